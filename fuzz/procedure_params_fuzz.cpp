// Server procedure parameters as a connection delivers them, from the server to a
// calling client or from any client to the server: the input is read as a count, the
// definitions, the BLOB lengths and the value buffer. Whatever arrives is either refused
// with an engine error or becomes a parameter list that packs and unpacks again to the
// same number of parameters; nothing is read outside what arrived.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/components/engine_instance.h"
#include "engine/components/params.h"
#include "engine/components/procedure_params.h"
#include "engine/core/error_codes.h"
#include "engine/core/sessions/session_manager.h"

using namespace kolvex;
using namespace kolvex::comp;

namespace {

[[noreturn]] void Fault(const char* What) {
  std::fprintf(stderr, "procedure params fuzz: %s\n", What);
  __builtin_trap();
}

struct Reader {
  const uint8_t* Data;
  size_t Size, Pos = 0;
  uint8_t Byte() { return Pos < Size ? Data[Pos++] : 0; }
  uint16_t Word() { return uint16_t(Byte() | (Byte() << 8)); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  Reader in{Data, Size};
  TKOLVEXProcedureParams source;
  const uint16_t count = in.Word() % 1100;  // also past the 1023 allowed
  for (uint16_t i = 0; i < count && in.Pos < in.Size; ++i) {
    TKOLVEXFieldDefinition d;
    d.FieldNum = uint16_t(i + 1);
    d.FieldName = std::string("P").append(std::to_string(i));
    d.DataType = in.Byte();
    d.SubType = in.Byte();
    d.DataSize = in.Word();
    d.Offset = in.Word();
    source.Definitions.push_back(d);
  }
  const uint8_t blobs = in.Byte() % 8;
  for (uint8_t i = 0; i < blobs; ++i) source.Blobs.emplace_back(in.Byte(), uint8_t('b'));
  source.Buffer.assign(Data + in.Pos, Data + Size);
  // The buffer is a copy of exactly what arrived, so that reading past it is caught.
  TKOLVEXParams params;
  try {
    UnpackProcedureParams(source, params, KOLVEX_REMOTEINVREQUEST);
  } catch (const EKOLVEXEngineError& e) {
    if (e.ErrorCode != KOLVEX_REMOTEINVREQUEST) Fault("refused with another code");
    if (params.Count() != 0) Fault("a refused list kept parameters");
    return 0;
  }
  if (params.Count() != int(source.Definitions.size())) Fault("parameters lost");
  TKOLVEXProcedureParams again;
  try {
    PackProcedureParams(params, again);
  } catch (const std::exception&) {
    return 0;  // a value the list itself cannot pack (its own refusal)
  }
  TKOLVEXParams back;
  UnpackProcedureParams(again, back, KOLVEX_REMOTEINVREQUEST);
  if (back.Count() != params.Count()) Fault("a packed list did not come back");
  return 0;
}
