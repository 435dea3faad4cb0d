// Server procedure parameters: checked unpacking and packing.
#include "engine/components/procedure_params.h"

#include <cstring>
#include <string>
#include <vector>

#include "engine/components/params.h"
#include "engine/core/data_types.h"
#include "engine/core/error_codes.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/session_manager.h"
#include "engine/expr/expr_token.h"
#include "platform/rtl/exceptions.h"

namespace kolvex::comp {

namespace {

constexpr size_t kMaxProcedureParams = 1023;
// A BLOB's slot as it travels: flag, Int32 length, Int32 index into the BLOB list.
constexpr uint16_t kTravellingBlobSize = 8;

[[noreturn]] void Refuse(uint16_t Code, const std::string& Message) {
  ErrorContext context;
  context.Message = Message;
  GetEngineManager()->RaiseError(Code, context);
}

// The bytes the parameter list reads from a value of the type; 0 for a type it cannot
// hold. Texts and byte strings read at most their DataSize.
int32_t ValueSize(const TKOLVEXFieldDefinition& D) {
  switch (EngineTypeToParamType(D.DataType, D.SubType)) {
    case db::ftSmallint: case db::ftWord: case db::ftBoolean: return 2;
    case db::ftInteger: case db::ftAutoInc: case db::ftDate: case db::ftTime: return 4;
    case db::ftFloat: case db::ftCurrency: case db::ftDateTime: case db::ftLargeint: return 8;
    case db::ftBCD: return 34;
    case db::ftString: case db::ftFixedChar: case db::ftGuid: return 1;
    case db::ftBytes: case db::ftVarBytes: return 0;
    case db::ftUnknown: return -1;
    default: return D.DataType == dtBlob ? kTravellingBlobSize : -1;
  }
}

}  // namespace

void UnpackProcedureParams(const TKOLVEXProcedureParams& Source, TKOLVEXParams& Params,
                           uint16_t Code) {
  Params.Clear();
  const size_t count = Source.Definitions.size();
  if (count > kMaxProcedureParams) Refuse(Code, "too many procedure parameters");
  // The list reads BLOBs through a native address: the checked values are copied into
  // a buffer of its own layout, each BLOB slot pointing at the received bytes.
  std::vector<TKOLVEXFieldDefinition> definitions(Source.Definitions);
  std::vector<uint8_t> buffer;
  for (size_t i = 0; i < count; ++i) {
    TKOLVEXFieldDefinition& d = definitions[i];
    const int32_t needed = ValueSize(d);
    if (needed < 0) Refuse(Code, "procedure parameter " + std::to_string(i + 1) + " has an unknown type");
    const uint16_t slot = d.DataType == dtBlob ? kTravellingBlobSize : d.DataSize;
    if (slot < needed ||
        size_t(d.Offset) + 1 + slot > Source.Buffer.size())
      Refuse(Code, "procedure parameter " + std::to_string(i + 1) + " lies outside its buffer");
    const uint8_t* at = Source.Buffer.data() + d.Offset;
    const size_t offset = buffer.size();
    d.Offset = static_cast<uint16_t>(offset);
    if (d.DataType != dtBlob) {
      buffer.insert(buffer.end(), at, at + 1 + slot);
      continue;
    }
    d.DataSize = kParamBlobDescriptorSize;
    buffer.resize(offset + 1 + kParamBlobDescriptorSize, 0);
    buffer[offset] = at[0];
    if (at[0] == 0) continue;
    int32_t length = 0;
    uint32_t index = 0;
    std::memcpy(&length, at + 1, 4);
    std::memcpy(&index, at + 5, 4);
    if (index >= Source.Blobs.size() || length < 0 || size_t(length) != Source.Blobs[index].size())
      Refuse(Code, "procedure parameter " + std::to_string(i + 1) + " names BLOB bytes it does not have");
    const uint8_t* bytes = Source.Blobs[index].data();
    std::memcpy(buffer.data() + offset + 1, &length, 4);
    std::memcpy(buffer.data() + offset + 5, &bytes, sizeof(bytes));
  }
  if (buffer.size() > 0xFFFF) Refuse(Code, "procedure parameters take too many bytes");
  try {
    Params.UnpackParams(static_cast<int>(count), definitions.data(), buffer.data());
  } catch (const rtl::EConvertError& e) {
    // A date or time outside the calendar came over the wire: the request is refused as
    // any other malformed one, and no parameter of it is kept.
    Params.Clear();
    Refuse(Code, std::string("procedure parameter value: ") + e.what());
  }
}

void PackProcedureParams(const TKOLVEXParams& Params, TKOLVEXProcedureParams& Dest) {
  Dest = TKOLVEXProcedureParams();
  TKOLVEXPackedParams packed;
  Params.PackParams(packed);
  if (packed.Definitions.size() > kMaxProcedureParams)
    Refuse(KOLVEX_REMOTEINVREQUEST, "too many procedure parameters");
  for (TKOLVEXFieldDefinition d : packed.Definitions) {
    const uint8_t* at = packed.Buffer.data() + d.Offset;
    const size_t offset = Dest.Buffer.size();
    d.Offset = static_cast<uint16_t>(offset);
    if (d.DataType != dtBlob) {
      Dest.Buffer.insert(Dest.Buffer.end(), at, at + 1 + d.DataSize);
    } else {
      d.DataSize = kTravellingBlobSize;
      Dest.Buffer.resize(offset + 1 + kTravellingBlobSize, 0);
      Dest.Buffer[offset] = at[0];
      if (at[0] != 0) {
        int32_t length = 0;
        const uint8_t* bytes = nullptr;
        std::memcpy(&length, at + 1, 4);
        std::memcpy(&bytes, at + 5, sizeof(bytes));
        const uint32_t index = static_cast<uint32_t>(Dest.Blobs.size());
        Dest.Blobs.emplace_back(bytes, bytes + length);
        std::memcpy(Dest.Buffer.data() + offset + 1, &length, 4);
        std::memcpy(Dest.Buffer.data() + offset + 5, &index, 4);
      }
    }
    Dest.Definitions.push_back(d);
  }
}

}  // namespace kolvex::comp
