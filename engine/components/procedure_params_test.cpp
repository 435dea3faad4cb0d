// Server procedure parameters in the form they travel in: a round trip of three types,
// and the forged forms a client or server could send, each refused before it is read.
#include "engine/components/procedure_params.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/components/engine_instance.h"
#include "engine/components/params.h"
#include "engine/core/data_types.h"
#include "engine/core/error_codes.h"
#include "engine/core/sessions/session_manager.h"

namespace kolvex::comp {
namespace {

// Packed builds a valid travelling form of an integer, a text and a BLOB, which is the starting
// point of both tests. One test unpacks it unchanged and compares the values. The other damages a
// single detail at a time and expects the given engine error and an empty list.
TKOLVEXProcedureParams Packed() {
  TKOLVEXParams params;
  params.CreateParam(db::ftInteger, "Year")->SetValue(db::Variant(2024));
  params.CreateParam(db::ftString, "Ledger")->SetValue(db::Variant(std::string("一般会計")));
  // The length 3 is passed because the literal contains a zero byte.
  params.CreateParam(db::ftBlob, "Image")->SetBlobData("\x01\x00\x02", 3);
  TKOLVEXProcedureParams packed;
  PackProcedureParams(params, packed);
  return packed;
}

TEST(ProcedureParamsTest, ThreeTypesTravelAndComeBack) {
  const TKOLVEXProcedureParams packed = Packed();
  ASSERT_EQ(packed.Definitions.size(), 3u);
  // Only the BLOB's bytes go into the separate list; the integer and the text lie in the value
  // buffer itself.
  ASSERT_EQ(packed.Blobs.size(), 1u);
  TKOLVEXParams back;
  UnpackProcedureParams(packed, back, KOLVEX_REMOTEINVREQUEST);
  ASSERT_EQ(back.Count(), 3);
  EXPECT_EQ(back.ParamByName("Year")->Value().AsInteger(), 2024);
  EXPECT_EQ(back.ParamByName("Ledger")->Value().AsString(), "一般会計");
  EXPECT_EQ(back.ParamByName("Image")->Value().AsString(), std::string("\x01\x00\x02", 3));
}

TEST(ProcedureParamsTest, ForgedParametersAreRefusedBeforeAnythingIsRead) {
  struct Case {
    const char* what;
    std::function<void(TKOLVEXProcedureParams&)> forge;
  };
  // In a BLOB slot the length begins at offset 1 and the index at offset 5, behind the flag.
  // Writing 7 at offset 5 asks for index 7 in a list of one, and 200 at offset 1 no longer agrees
  // with the 3 bytes held.
  const std::vector<Case> cases = {
      {"1024 parameters", [](TKOLVEXProcedureParams& p) { p.Definitions.resize(1024, p.Definitions[0]); }},
      {"offset past the buffer", [](TKOLVEXProcedureParams& p) { p.Definitions[1].Offset = 60000; }},
      {"value running past the end",
       [](TKOLVEXProcedureParams& p) { p.Definitions[1].DataSize = uint16_t(p.Buffer.size()); }},
      {"unknown type", [](TKOLVEXProcedureParams& p) { p.Definitions[0].DataType = 99; }},
      {"slot smaller than its type",
       [](TKOLVEXProcedureParams& p) { p.Definitions[0].DataType = dtBCD; p.Definitions[0].DataSize = 4; }},
      {"BLOB index past the list",
       [](TKOLVEXProcedureParams& p) { p.Buffer[p.Definitions[2].Offset + 5] = 7; }},
      {"BLOB longer than its bytes",
       [](TKOLVEXProcedureParams& p) { p.Buffer[p.Definitions[2].Offset + 1] = 200; }},
      {"empty buffer", [](TKOLVEXProcedureParams& p) { p.Buffer.clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh form for each case keeps one damage from hiding another.
    TKOLVEXProcedureParams forged = Packed();
    c.forge(forged);
    TKOLVEXParams params;
    // The old item must be gone after the refusal, which shows that the list is emptied even when
    // nothing is unpacked.
    params.CreateParam(db::ftInteger, "Old");
    // Zero stays in place when no engine error is raised, so an accepted form fails the check
    // below.
    uint16_t code = 0;
    try {
      UnpackProcedureParams(forged, params, KOLVEX_REMOTEINVREQUEST);
    } catch (const EKOLVEXEngineError& e) {
      code = e.ErrorCode;
    }
    EXPECT_EQ(code, KOLVEX_REMOTEINVREQUEST);
    EXPECT_EQ(params.Count(), 0);
  }
}

}  // namespace
}  // namespace kolvex::comp
