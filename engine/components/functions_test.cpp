// Custom function declarations: changes only while the engine is stopped, packing into
// the engine's definitions, and calls from filters and SQL with the result rules.
#include "engine/components/functions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/components/engine_component.h"
#include "engine/components/params.h"
#include "engine/components/query.h"
#include "engine/components/table_testing.h"
#include "engine/core/data_types.h"
#include "engine/core/sessions/custom_functions.h"
#include "engine/core/sessions/engine_manager.h"
#include "platform/dataset/db_errors.h"
#include "testing/numbered_name.h"

namespace kolvex::comp {
namespace {

using testing_tables::ErrorOf;

constexpr const char* SEngineActive = "Cannot perform this operation when the engine is active";

// The engine and its function collection are reached through GlobalEngine() and outlive a single
// test, so both ends of the fixture put them back: stopped, no declarations, no hook.
class FunctionsTest : public ::testing::Test {
 protected:
  void SetUp() override { GlobalEngine()->SetActive(false); }
  void TearDown() override {
    // Stopping comes first because declarations may change only while the engine is inactive. The
    // hook is dropped as well, since a test may install a lambda that captures its own locals by
    // reference.
    GlobalEngine()->SetActive(false);
    GlobalEngine()->Functions().Clear();
    GlobalEngine()->SetOnCustomFunction(nullptr);
  }
  TKOLVEXFunctions& Functions() { return GlobalEngine()->Functions(); }
};

TEST_F(FunctionsTest, DeclarationsChangeOnlyWhileTheEngineIsStopped) {
  TKOLVEXFunction* f = Functions().CreateFunction(db::ftFloat, "Half");
  f->Params().CreateFunctionParam(db::ftInteger);
  // The collection accepts the duplicate, but its own ftMemo is never seen through Items:
  // FunctionRef leads every read to the first item whose name matches without regard to case.
  Functions().CreateFunction(db::ftMemo, "half");  // a second of the same name
  EXPECT_EQ(Functions().FunctionByName("HALF"), f);
  EXPECT_EQ(Functions().Items(1)->ResultType(), db::ftFloat);  // read through the first
  EXPECT_EQ(ErrorOf([&] { Functions().FunctionByName("Whole"); }), "Function 'Whole' not found");

  GlobalEngine()->SetActive(true);
  EXPECT_EQ(ErrorOf([&] { f->SetName("Half"); }), "");  // unchanged: nothing to refuse
  EXPECT_EQ(ErrorOf([&] { f->SetName("Other"); }), SEngineActive);
  EXPECT_EQ(ErrorOf([&] { f->SetResultType(db::ftInteger); }), SEngineActive);
  EXPECT_EQ(ErrorOf([&] { f->Params().CreateFunctionParam(db::ftString); }), SEngineActive);
  EXPECT_EQ(ErrorOf([&] { Functions().CreateFunction(db::ftString, "X"); }), SEngineActive);
  // The copy is empty, so an assignment that got through would wipe out both declarations. The
  // count of 2 checked below shows that the refusal comes before anything is cleared.
  TKOLVEXFunctions copy;
  EXPECT_EQ(ErrorOf([&] { Functions().Assign(copy); }), SEngineActive);
  EXPECT_EQ(f->Name(), "Half");
  EXPECT_EQ(f->ResultType(), db::ftFloat);
  EXPECT_EQ(f->Params().Count(), 1);
  EXPECT_EQ(Functions().Count(), 2);
  GlobalEngine()->SetActive(false);

  copy.Assign(Functions());
  EXPECT_TRUE(copy.IsEqual(Functions()));
  // IsEqual compares names and result types pair by pair, so changing ftFloat to ftInteger in the
  // first item of the copy is enough to make the two collections differ.
  copy.Items(0)->SetResultType(db::ftInteger);
  EXPECT_FALSE(copy.IsEqual(Functions()));
}

TEST_F(FunctionsTest, PackingAndItsRefusals) {
  TKOLVEXFunction* memo = Functions().CreateFunction(db::ftMemo, "Notes");
  // ftFixedChar and ftCurrency have no engine type of their own: they pack as a base type plus a
  // subtype, just as ftMemo becomes dtBlob with sdtMemo.
  memo->Params().CreateFunctionParam(db::ftFixedChar);
  memo->Params().CreateFunctionParam(db::ftCurrency);
  auto packed = Functions().PackFunctions();
  ASSERT_EQ(packed.size(), 1u);
  EXPECT_EQ(packed[0]->FunctionName, "Notes");
  EXPECT_EQ(packed[0]->ResultType, dtBlob);
  EXPECT_EQ(packed[0]->ResultSubType, sdtMemo);
  EXPECT_EQ(packed[0]->ParamCount, 2);
  EXPECT_EQ(packed[0]->ParamDefinitions[0], std::make_pair(uint8_t(dtString), uint8_t(sdtFixedChar)));
  EXPECT_EQ(packed[0]->ParamDefinitions[1], std::make_pair(uint8_t(dtFloat), uint8_t(sdtMoney)));
  // The slot just past ParamCount holds a zero pair, so unused parameter slots carry no leftover
  // type.
  EXPECT_EQ(packed[0]->ParamDefinitions[2], std::make_pair(uint8_t(0), uint8_t(0)));

  // Each case declares one thing that packing must refuse, with the exact message. ftCursor shows
  // that a parameter can have a field type set and still count as missing its data type.
  struct Case {
    std::function<void()> Declare;
    std::string Message;
  } cases[] = {
      {[&] { Functions().CreateFunction(db::ftUnknown, "NoResult"); },
       "No function result type for function 'NoResult'"},
      {[&] { Functions().CreateFunction(db::ftString, "NoParam")->Params().CreateFunctionParam(db::ftCursor); },
       "Function parameter data type missing for function 'NoParam'"},
      {[&] {
         TKOLVEXFunction* f = Functions().CreateFunction(db::ftString, "Wide");
         // 65 parameters is one more than the 64 a definition can hold; declaring them succeeds,
         // and only packing counts them.
         for (int i = 0; i < 65; ++i) f->Params().CreateFunctionParam(db::ftInteger);
       },
       "Too many parameters for function 'Wide' (65; at most 64)"},
      {[&] {
         // Indexes 0 to 1023 give 1024 distinct names, one above kMaxCustomFunctions.
         for (int i = 0; i < kMaxCustomFunctions + 1; ++i)
           Functions().CreateFunction(db::ftInteger, testing_support::NumberedName("F", i));
       },
       "Too many custom functions (1024; at most 1023)"},
  };
  for (const Case& c : cases) {
    // Without this the faulty declaration of the previous case would still be there and could be
    // reported in place of the one under test.
    Functions().Clear();
    c.Declare();
    EXPECT_EQ(ErrorOf([&] { Functions().PackFunctions(); }), c.Message);
    // The engine refuses to start with them, and stays stopped and clean.
    EXPECT_EQ(ErrorOf([&] { GlobalEngine()->SetActive(true); }), c.Message);
    EXPECT_FALSE(GlobalEngine()->GetActive());
  }
  // After the refused starts a valid declaration must still bring the engine up, and the lookup of
  // "FINE" for "Fine" shows that the engine's own search ignores case too.
  Functions().Clear();
  Functions().CreateFunction(db::ftInteger, "Fine");
  GlobalEngine()->SetActive(true);
  EXPECT_NE(GetFunctionDefinitionByName(*GetEngineManager(), "FINE"), nullptr);
}

// The result rules, straight through the engine's call of the hook.
TEST_F(FunctionsTest, ResultsFollowTheDeclaredType) {
  // The hook captures this by reference and hands it back as the result, so each step below sets
  // answer first and then makes the call.
  db::Variant answer;
  GlobalEngine()->SetOnCustomFunction(
      [&](TKOLVEXEngineInstance&, const std::string&, TKOLVEXParams&, db::Variant& Result) {
        Result = answer;
      });
  // Runs one call with the given declared result type and returns the raw result bytes, or
  // "<null>" when no buffer came back. Size starts at -1 so that a value left from an earlier call
  // cannot satisfy a check, and the buffer belongs to the caller, who releases it with std::free.
  auto call = [&](uint8_t Type, uint8_t SubType, int32_t& Size) {
    uint8_t* buffer = nullptr;
    Size = -1;
    CustomFunction(*GetEngineManager(), "F", 0, nullptr, nullptr, Type, SubType, Size, buffer);
    std::string bytes = buffer ? std::string(reinterpret_cast<char*>(buffer), size_t(Size)) : "<null>";
    std::free(buffer);
    return bytes;
  };
  auto asDouble = [](const std::string& Bytes) {
    double d = 0;
    std::memcpy(&d, Bytes.data(), 8);
    return d;
  };
  int32_t size = 0;
  answer = db::Null();
  EXPECT_EQ(call(dtInteger, 0, size), "<null>");
  // An Integer answer for a float result is converted, not copied: it arrives as the 8 bytes of
  // the double 7.0.
  answer = db::Variant(int32_t(7));
  EXPECT_EQ(asDouble(call(dtFloat, 0, size)), 7.0);
  EXPECT_EQ(size, 8);
  // String and memo results end with a zero byte, so 600 characters come back as 601 bytes; a
  // plain blob returns exactly the 600.
  const std::string long600(600, 'w');
  answer = db::Variant(long600);
  EXPECT_EQ(call(dtString, 0, size), long600 + std::string(1, '\0'));
  EXPECT_EQ(call(dtBlob, sdtMemo, size), long600 + std::string(1, '\0'));
  EXPECT_EQ(call(dtBlob, 0, size), long600);
  // A number has no conversion to a plain blob, so the result is NULL and not the bytes of the
  // integer.
  answer = db::Variant(int32_t(7));
  EXPECT_EQ(call(dtBlob, 0, size), "<null>");
  answer = db::Variant("12.5");
  EXPECT_EQ(asDouble(call(dtFloat, 0, size)), 12.5);
  // Text that cannot be read as the declared number gives NULL; no error is raised.
  answer = db::Variant("not a number");
  EXPECT_EQ(call(dtInteger, 0, size), "<null>");
  answer = db::Variant(true);
  // Only the first four characters are compared, which leaves the terminating zero out.
  EXPECT_EQ(call(dtString, 0, size).substr(0, 4), "True");
}

class FunctionsInUseTest : public testing_tables::BooksFixture {
 protected:
  void SetUp() override {
    GlobalEngine()->SetActive(false);
    TKOLVEXFunctions& f = GlobalEngine()->Functions();
    // The declarations have to be in place before the base fixture's SetUp, because they are
    // refused once the engine is active. For the same reason TearDown lets the base finish before
    // it clears them.
    f.CreateFunction(db::ftFloat, "Half")->Params().CreateFunctionParam(db::ftInteger);
    f.CreateFunction(db::ftString, "Label")->Params().CreateFunctionParam(db::ftString);
    GlobalEngine()->SetOnCustomFunction([](TKOLVEXEngineInstance&, const std::string& Name,
                                           TKOLVEXParams& Params, db::Variant& Result) {
      if (db::SameText(Name, "Half")) {
        // An Integer for a FLOAT result: converted; NULL in, NULL out.
        if (!Params[0]->IsNull()) Result = db::Variant(int32_t(Params[0]->AsInteger() / 2));
      } else if (db::SameText(Name, "Label")) {
        Result = db::Variant("[" + Params[0]->AsString() + "]");
      }
    });
    BooksFixture::SetUp();
  }
  void TearDown() override {
    BooksFixture::TearDown();
    GlobalEngine()->Functions().Clear();
    GlobalEngine()->SetOnCustomFunction(nullptr);
  }
};

TEST_F(FunctionsInUseTest, DeclaredFunctionsInAFilterAndInSelect) {
  TKOLVEXTable& t = NewTable("nums");
  t.FieldDefs().Add("N", db::ftInteger);
  t.FieldDefs().Add("Name", db::ftString, 10);
  t.IndexDefs().Add("", "N", {db::ixPrimary, db::ixUnique});
  t.CreateTable();
  t.Open();
  for (int n = 1; n <= 10; ++n) t.AppendRecord({db::Variant(n), db::Variant("名" + std::to_string(n))});
  // The hook divides integers, so both 6 / 2 and 7 / 2 give 3 and two rows pass; 5 gives 2 and 8
  // gives 4.
  t.SetFilter("Half(N) = 3");
  t.SetFiltered(true);
  std::vector<int> seen;
  for (t.First(); !t.Eof(); t.Next()) seen.push_back(t.FieldByName("N")->AsInteger());
  EXPECT_EQ(seen, (std::vector<int>{6, 7}));
  // Filtered is still on, so replacing the text is enough; the loop then starts again from First.
  t.SetFilter("Label(Name) = '[名3]'");
  seen.clear();
  for (t.First(); !t.Eof(); t.Next()) seen.push_back(t.FieldByName("N")->AsInteger());
  EXPECT_EQ(seen, (std::vector<int>{3}));
  t.Close();

  TKOLVEXQuery q;
  q.SetSessionName("Tests");
  q.SetDatabaseName("Books");
  q.SetSQLText("SELECT N, Half(N) AS H, Label(Name) AS L FROM nums WHERE N IN (5, 8) ORDER BY N");
  q.Open();
  // 5 / 2 is cut to 2 inside the hook before the conversion to the declared ftFloat, hence 2.0 and
  // not 2.5.
  EXPECT_EQ(q.FieldByName("H")->AsFloat(), 2.0);
  EXPECT_EQ(q.FieldByName("L")->AsString(), "[名5]");
  q.Next();
  EXPECT_EQ(q.FieldByName("H")->AsFloat(), 4.0);
  q.Close();

  // While the engine runs the declarations stay as they are.
  EXPECT_EQ(ErrorOf([] { GlobalEngine()->Functions().FunctionByName("Half")->SetResultType(db::ftInteger); }),
            SEngineActive);
}

}  // namespace
}  // namespace kolvex::comp
