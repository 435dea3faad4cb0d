// Engine sessions, server procedures called remotely: the parameters travel as their
// definitions and their record slots; BLOB values follow their slots as items of their own.
//
//   | Word count | def 1 (768) | ... | def n | slot 1 (DataSize + 1) [| BLOB bytes] | ... |
//
// The reply is read with the same caution as any other: the count is bounded, every slot
// must be an item of exactly its size, and nothing is allocated for bytes the reply does
// not hold.
#include <algorithm>
#include <cstring>

#include "engine/core/data_types.h"
#include "engine/core/error_codes.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/session_manager.h"
#include "engine/core/storage/field_bytes.h"
#include "engine/core/storage/field_def.h"

namespace kolvex {
namespace {

constexpr int32_t BlobSlotSize = 9;  // flag, Int32 length, 4-byte reference

[[noreturn]] void RaiseDamagedReply() { RaiseEngineError(KOLVEX_UNCOMPRESS); }

}  // namespace

void TKOLVEXSessionManager::PackParameters(const TKOLVEXProcedureParams& Params) {
  const auto count = uint16_t(std::min<size_t>(Params.Definitions.size(), MaxProcedureParams));
  PackUInt16(count);
  uint8_t stored[FieldDefinitionSize];
  for (uint16_t i = 0; i < count; ++i) {
    WriteFieldDefinition(Params.Definitions[i], stored);
    Pack(stored, int32_t(FieldDefinitionSize));
  }
  size_t blob = 0;
  for (uint16_t i = 0; i < count; ++i) {
    const TKOLVEXFieldDefinition& d = Params.Definitions[i];
    if (d.DataType == dtBlob) {
      uint8_t slot[BlobSlotSize] = {};
      const std::vector<uint8_t>* bytes = blob < Params.Blobs.size() ? &Params.Blobs[blob] : nullptr;
      if (size_t(d.Offset) < Params.Buffer.size()) slot[0] = Params.Buffer[d.Offset];
      PutLE32(slot + 1, uint32_t(bytes != nullptr ? bytes->size() : 0));
      PutLE32(slot + 5, uint32_t(blob));
      Pack(slot, BlobSlotSize);
      Pack(bytes != nullptr ? bytes->data() : nullptr, bytes != nullptr ? int32_t(bytes->size()) : 0);
      ++blob;
      continue;
    }
    const size_t size = size_t(d.DataSize) + 1;
    std::vector<uint8_t> slot(size, 0);
    if (size_t(d.Offset) + size <= Params.Buffer.size())
      std::memcpy(slot.data(), Params.Buffer.data() + d.Offset, size);
    Pack(slot.data(), int32_t(size));
  }
}

void TKOLVEXSessionManager::UnpackParameters(TKOLVEXProcedureParams& Params) {
  Params = TKOLVEXProcedureParams{};
  const uint16_t count = UnpackUInt16();
  if (count > MaxProcedureParams) RaiseDamagedReply();
  // Every definition is an item of 768 bytes: a count the reply cannot hold is refused
  // before anything is allocated for it.
  if (int64_t(count) * (4 + int64_t(FieldDefinitionSize)) > RemainingReplySize()) RaiseDamagedReply();
  Params.Definitions.resize(count);
  uint8_t stored[FieldDefinitionSize];
  int64_t total = 0;
  for (TKOLVEXFieldDefinition& d : Params.Definitions) {
    if (Unpack(stored, int32_t(FieldDefinitionSize)) != int32_t(FieldDefinitionSize)) RaiseDamagedReply();
    ReadFieldDefinition(stored, d);
    if (d.DataType == dtBlob) d.DataSize = 8;
    d.Offset = uint16_t(total);
    total += int64_t(d.DataSize) + 1;
    if (total > 0xFFFF + 1) RaiseDamagedReply();  // an offset must fit its 16 bits
  }
  // Each slot arrives as an item of its size: the buffer is never larger than the reply.
  if (total > RemainingReplySize()) RaiseDamagedReply();
  Params.Buffer.assign(size_t(total), 0);
  for (TKOLVEXFieldDefinition& d : Params.Definitions) {
    const int32_t size = int32_t(d.DataSize) + 1;
    if (d.DataType != dtBlob) {
      if (Unpack(Params.Buffer.data() + d.Offset, size) != size) RaiseDamagedReply();
      continue;
    }
    uint8_t slot[BlobSlotSize];
    if (Unpack(slot, BlobSlotSize) != BlobSlotSize) RaiseDamagedReply();
    const int32_t length = GetLEInt32(slot + 1);
    if (length < 0 || length > RemainingReplySize()) RaiseDamagedReply();
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    if (Unpack(bytes.data(), length) != length) RaiseDamagedReply();
    PutLE32(slot + 5, uint32_t(Params.Blobs.size()));
    Params.Blobs.push_back(std::move(bytes));
    std::memcpy(Params.Buffer.data() + d.Offset, slot, BlobSlotSize);
  }
}

void TKOLVEXSessionManager::CallRemoteProcedure(const std::string& ProcedureName,
                                                const TKOLVEXProcedureParams& Params,
                                                TKOLVEXProcedureParams& Result) {
  Result = TKOLVEXProcedureParams{};
  if (!FIsRemote) return;
  StartRemoteRequest();
  try {
    CheckForConnection(true);
    SetRequestCode(REQUEST_PROCEDURE);
    BeginPack();
    PackString(ProcedureName);
    PackParameters(Params);
    EndPack();
    SendReceive();
    CheckForException();
    UnpackParameters(Result);
  } catch (...) {
    EndRemoteRequest();
    throw;
  }
  EndRemoteRequest();
}

}  // namespace kolvex
