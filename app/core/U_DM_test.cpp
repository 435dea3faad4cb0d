// The data module's shared routines on real tables: the work journal and its
// apportionment split, department selection, the work account copies, report dates,
// tax constants and the ratio conversion.
#include "app/core/U_DM.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <tuple>

#include "app/core/FormRegistry.h"
#include "app/core/LibMail.h"
#include "app/core/app_testing.h"
#include "platform/dataset/fields.h"
#include "engine/components/session.h"
#include "platform/report/report_dataset.h"
#include "platform/report/report_export.h"
#include "platform/shell/program_folder.h"
#include "engine/core/storage/commit_journal.h"
#include "testing/file_text.h"

namespace app {
namespace {

using testing::AppFixture;
using testing::FieldValues;
using testing::Row;
using testing::VoucherLine;

// ---- the components the other forms rely on ---------------------------------------------

TEST_F(AppFixture, DataModuleComponentsNameTheirDatabasesAndSettings) {
  // The expected values are written against the globals the data module shares with the forms:
  // ProgramDir has no trailing slash, while DataDir ends in one, so the slash is added to the
  // database directory before comparing.
  EXPECT_EQ(DM->KOLVEXSession1->GetSessionName(), "BBB");
  EXPECT_EQ(DM->KOLVEXSession1->GetPrivateDir(), shell::PrivateFolder());
  EXPECT_EQ(ProgramDir, std::filesystem::current_path().string());
  EXPECT_EQ(DM->KOLVEXDatabase3->GetDirectory(), ProgramDir);
  EXPECT_EQ(DM->KOLVEXDatabase1->GetDirectory() + "/", DataDir);
  EXPECT_EQ(DM->KOLVEXDatabase2->GetDirectory(), ProgramDir + "/WKData");
  // Pairs each table component with the database alias and table name it must open. Several
  // components share a table (head and DispHead), and the same table name lives under several
  // aliases, so both halves are checked. The comparison year's work journal has the name denpyou1B
  // because it sits in WWW beside this year's denpyou1.
  struct Case {
    TKOLVEXTable* table;
    const char *database, *name;
  } cases[] = {{DM->head, "WWW", "head"},         {DM->DispHead, "WWW", "head"},
               {DM->MHead, "AAA", "head"},        {DM->Bhead, "BBB", "head"},
               {DM->HeadM, "HM", "headM"},        {DM->RegTB, "HM", "Regist"},
               {DM->den1TB, "AAA", "denpyou1"},   {DM->den1BTB, "BBB", "denpyou1"},
               {DM->Wden1TB, "WWW", "denpyou1"},  {DM->Wden1BTB, "WWW", "denpyou1B"},
               {DM->BumonTB, "AAA", "BUMON"},     {DM->WBumonTB, "WWW", "BUMON"},
               {DM->WtukibetuTB, "WWW", "Mtukibetu"}, {DM->anbunwariTB, "AAA", "anbunwari"}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.table->GetDatabaseName(), c.database) << c.table->Name();
    EXPECT_EQ(c.table->GetTableName(), c.name) << c.table->Name();
  }
  // The department list shows every row until a caller switches its filter on.
  EXPECT_EQ(DM->BumonTB->Filter(), "code>0");
  EXPECT_FALSE(DM->BumonTB->Filtered());
  EXPECT_EQ(DM->den1TB->GetIndexFieldNames(), "SNo;Sub_No");
  EXPECT_EQ(DM->denpyou1TB->GetIndexFieldNames(), "hizuke");
  EXPECT_TRUE(DM->haitaTB->GetExclusive());
  EXPECT_EQ(DM->frxDBDatasetHead->UserName(), "frxDBDatasetHead");
  EXPECT_EQ(DM->frxDBDatasetHead->DataSet(), DM->DispHead);
  EXPECT_TRUE(DM->frxPDFExport1->OverwritePrompt) << "a save over an existing file asks first";
  EXPECT_FALSE(DM->frxPDFExport1->OpenAfterExport);
  EXPECT_TRUE(DM->frxXLSExport1->OpenAfterExport);
  // The cast gives both sides the same pointer type, so the component found by name is compared by
  // identity with the member.
  EXPECT_EQ(DM->FindComponent("LibMail1"), static_cast<db::TComponent*>(DM->LibMail1));
  EXPECT_EQ(DM->AQuery->GetDatabaseName(), "AAA");
  EXPECT_EQ(DM->WQuery->GetDatabaseName(), "WWW");
  EXPECT_EQ(DM->DS_Bumon->DataSet(), DM->BumonTB);
  EXPECT_EQ(ZeiSwitchDate, rtl::EncodeDate(2019, 10, 1));
  EXPECT_EQ(KamokuCodeLength, 5);
  EXPECT_TRUE(ShowNaitoriRows);
  EXPECT_TRUE(IsD1Edition());
  // The edition test reads EditionCode at the time of the call, so changing the global is enough
  // to change the answer and nothing has to be built again.
  EditionCode = "Brimex2";
  EXPECT_FALSE(IsD1Edition());
}

// ---- the work journal ---------------------------------------------------------------------

struct WorkLine {
  // The columns of a work journal row that the fill decides: the voucher number, the department
  // tag, the debit and credit amounts and FlgW.
  int SNo, FlgT;
  double L, R;
  int FlgW;
  // The amounts are compared exactly as doubles, without a tolerance. That holds because the split
  // yields whole numbers: a share of 3,330.3 left unrounded would fail here.
  bool operator==(const WorkLine&) const = default;
};
// Lets a failed comparison of whole journals print each row by its fields instead of as raw bytes.
std::ostream& operator<<(std::ostream& os, const WorkLine& w) {
  return os << "{SNo " << w.SNo << " FlgT " << w.FlgT << " L " << w.L << " R " << w.R << " W "
            << w.FlgW << "}";
}

// Every dialog stores its settings row on each close through PostSettingsRow: a row that
// holds its values already is not written again (the table's files stay as they were,
// their update stamps too); a changed field, a field cleared and a new row are written.
TEST_F(AppFixture, ASettingsRowIsWrittenOnlyWhenAFieldChanged) {
  AddRow("HM", "Regist", {{"ID", int32_t(7)}, {"P1", int32_t(1)}, {"S1", "五"}});
  // Joins the data and index files into one string, so a write to either shows up as a difference.
  // The wait comes first so that both snapshots are taken in the same settled state.
  auto onDisk = [&] {
    kolvex::WaitForJournalRetirements();
    return testing_support::ReadAll(program.file("Regist.dat")) + testing_support::ReadAll(program.file("Regist.idx"));
  };
  struct Case {
    const char* name;
    int id;
    std::function<void(db::TDataSet&)> set;
    bool written;
  };
  // The cases run in order on the same rows, each starting from what the one before left. P1 goes
  // from 1 to 2 in the third case, S1 is emptied in the fourth, and row 8 does not exist until the
  // last. Reordering them changes both the expected flags and the final query.
  const Case cases[] = {
      {"the same values set", 7, [](db::TDataSet& r) {
         r.FieldByName("P1")->SetAsInteger(1);
         r.FieldByName("S1")->SetAsString("五");
       }, false},
      {"nothing set", 7, [](db::TDataSet&) {}, false},
      {"one field changed", 7, [](db::TDataSet& r) { r.FieldByName("P1")->SetAsInteger(2); }, true},
      {"a field cleared", 7, [](db::TDataSet& r) { r.FieldByName("S1")->Clear(); }, true},
      {"a new row", 8, [](db::TDataSet& r) { r.FieldByName("P1")->SetAsInteger(0); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = onDisk();
    TKOLVEXTable& reg = *DM->RegTB;
    reg.Open();
    // Row 7 is found and edited. Row 8 is not, so it is appended and given its key here, before
    // the case sets its own fields.
    if (reg.FindKey({db::Variant(int32_t(c.id))})) {
      reg.Edit();
    } else {
      reg.Append();
      reg.FieldByName("ID")->SetAsInteger(c.id);
    }
    c.set(reg);
    // The result tells whether the row was written. The table must be back in browse state either
    // way, so an edit without changes has to be ended too and not left open.
    EXPECT_EQ(PostSettingsRow(reg), c.written);
    EXPECT_EQ(reg.State(), db::dsBrowse);
    // The table is closed before the second snapshot, as it was for the first, so the two differ
    // by the post alone.
    reg.Close();
    if (c.written) EXPECT_NE(onDisk(), before);
    else EXPECT_EQ(onDisk(), before) << "the unchanged row was written again";
  }
  // After the five cases row 7 holds the changed P1 and the cleared S1, which reads as empty text.
  // Row 8 holds the 0 it was given, which counts as a value and not as an empty field.
  const std::vector<testing::Row> rows = QueryRows("HM", "SELECT ID, P1, S1 FROM Regist WHERE ID IN (7, 8) ORDER BY ID");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].at("P1"), "2");
  EXPECT_EQ(rows[0].at("S1"), "");
  EXPECT_EQ(rows[1].at("P1"), "0");
}

// Three departments with ratios per mille and five vouchers, each standing for one way a line can
// be shared. The tests choose a department with Current, run the fill and read the work journal
// back with WorkLines.
class WorkJournalTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    AddRatioRow("52300", "建物賃借料", {333, 333, 334});
    AddRatioRow("52400", "修繕費", {500, 500, 0});
    AddRatioRow("41000", "会費収入", {});  // every account has a row; this one no ratios
    const double d = rtl::EncodeDate(2021, 5, 10);
    // The debit account has ratios and the credit account has no ratio row, yet both sides must
    // end up with the same share. FlgW is 1 here and 0 on the split lines expected below, while
    // the unsplit voucher 5 keeps its 1.
    AddVoucherLine({.SNo = 1, .hizuke = d, .Lcode = "52300", .Rcode = "11100", .Lkingaku = 10001,
                    .Rkingaku = 10001, .FlgW = 1});
    // With ratios 500/500/0 the odd 1 of 10,001 has two equal candidates, and department 3 gets
    // nothing at all.
    AddVoucherLine({.SNo = 2, .hizuke = d, .Lcode = "52400", .Rcode = "11100", .Lkingaku = 10001,
                    .Rkingaku = 10001});
    // FlgT 2 gives this line to department 2 directly, so departments 1 and 3 must not see it and
    // no ratio is applied.
    AddVoucherLine({.SNo = 3, .hizuke = d, .Lcode = "11100", .Rcode = "41000", .Lkingaku = 5000,
                    .Rkingaku = 5000, .FlgT = 2});
    // One side has ratios, and the other has a ratio row with none in it. This is the case where a
    // share of 0 on one side could erase the other.
    AddVoucherLine({.SNo = 4, .hizuke = d, .Lcode = "52300", .Rcode = "41000", .Lkingaku = 10001,
                    .Rkingaku = 10001});
    // Neither account has a ratio row, so each input department takes the full 2,000.
    AddVoucherLine({.SNo = 5, .hizuke = d, .Lcode = "11200", .Rcode = "11100", .Lkingaku = 2000,
                    .Rkingaku = 2000, .FlgW = 1});
  }

  // Sets the three globals that the fill takes the current department from. The number and its
  // text form must agree, so tests go through here instead of setting them one by one.
  static void Current(int Bumon, int Kind) {
    BumonID = Bumon;
    BumonCode = std::to_string(Bumon);
    BumonKind = Kind;
  }

  // Reads a work table in its own row order, which the expected lists follow by voucher number. It
  // closes the table again so that this cursor does not hold the journal during the next fill.
  std::vector<WorkLine> WorkLines(const std::string& Name = "denpyou1") {
    TKOLVEXTable& t = Table("WWW", Name);
    t.Open();
    std::vector<WorkLine> lines;
    for (t.First(); !t.Eof(); t.Next())
      lines.push_back({t.FieldByName("SNo")->AsInteger(), t.FieldByName("FlgT")->AsInteger(),
                       t.FieldByName("Lkingaku")->AsFloat(), t.FieldByName("Rkingaku")->AsFloat(),
                       t.FieldByName("FlgW")->AsInteger()});
    t.Close();
    return lines;
  }
};

TEST_F(WorkJournalTest, InputDepartmentsGetTheirSharesOfCommonLines) {
  // Shares worked by hand: 10,001 × 333/1000 = 3,330.3 -> 3,330 (twice), × 334 -> 3,340,
  // the remainder 1 to the largest ratio (334); 500/500: 5,000 each, remainder to the
  // first. A row without ratios leaves its side standing; a line without a ratio row
  // goes whole to every department.
  const std::map<int, std::vector<WorkLine>> expected = {
      {1, {{1, 1, 3330, 3330, 0}, {2, 1, 5001, 5001, 0}, {4, 1, 3330, 3330, 0}, {5, 1, 2000, 2000, 1}}},
      {2,
       {{1, 2, 3330, 3330, 0},
        {2, 2, 5000, 5000, 0},
        {3, 2, 5000, 5000, 0},
        {4, 2, 3330, 3330, 0},
        {5, 2, 2000, 2000, 1}}},
      // Its share of voucher 2 is 0 on both sides: dropped.
      {3, {{1, 3, 3341, 3341, 0}, {4, 3, 3341, 3341, 0}, {5, 3, 2000, 2000, 1}}}};
  // Nothing empties the journal between rounds. The exact match for departments 2 and 3 therefore
  // also shows that a fill with kind 1 replaces the rows of the department before it.
  for (const auto& [bumon, lines] : expected) {
    Current(bumon, 1);
    DM->WdenpyoMake();
    EXPECT_EQ(WorkLines(), lines) << "department " << bumon;
  }
}

TEST_F(WorkJournalTest, ZeroRatioSideDoesNotWipeTheLine) {
  // 52300 (333/333/334) against 41000, whose row has no ratios: department 2 keeps 3,330
  // on both sides instead of losing the line.
  Current(2, 1);
  DM->WdenpyoMake();
  const std::vector<WorkLine> lines = WorkLines();
  // Looks the line up by voucher number, so the result does not depend on which other vouchers
  // department 2 receives. The assertion after it stops the test before an end iterator would be
  // dereferenced.
  const auto it = std::find_if(lines.begin(), lines.end(), [](const WorkLine& w) { return w.SNo == 4; });
  ASSERT_NE(it, lines.end());
  EXPECT_EQ(*it, (WorkLine{4, 2, 3330, 3330, 0}));
}

TEST_F(WorkJournalTest, DepartmentZeroTakesEveryLineWholeOnce) {
  // For department 0 no line is split. Voucher 3 is taken although it belongs to department 2, its
  // FlgT becomes 0 like the rest, voucher 5 counts once instead of once per department, and
  // voucher 1 keeps its FlgW of 1.
  Current(0, 0);
  DM->WdenpyoMake();
  EXPECT_EQ(WorkLines(), (std::vector<WorkLine>{{1, 0, 10001, 10001, 1},
                                                {2, 0, 10001, 10001, 0},
                                                {3, 0, 5000, 5000, 0},
                                                {4, 0, 10001, 10001, 0},
                                                {5, 0, 2000, 2000, 1}}));
}

TEST_F(WorkJournalTest, SummaryDepartmentSumsItsMembersSharesInFlgTZeroRows) {
  // The aggregation's way: a summary department steps through its input departments and
  // the work journal collects them.
  Current(10, 0);
  // The kind stays 0 while the number steps through the members. Unlike with kind 1, each fill
  // then adds its rows to those already there and also carries its shares into rows with FlgT 0.
  for (int member : {1, 2, 3}) {
    Current(member, 0);
    DM->WdenpyoMake();
  }
  std::vector<WorkLine> zero;
  int memberLines = 0;
  // Separates the sums from the members' own rows, which share one table and differ in FlgT. The
  // member count is the 4, 5 and 3 lines the departments receive when filled one at a time.
  for (const WorkLine& w : WorkLines()) {
    if (w.FlgT == 0) zero.push_back(w);
    else ++memberLines;
  }
  EXPECT_EQ(memberLines, 4 + 5 + 3);
  // 3,330 + 3,330 + 3,341; 5,001 + 5,000; 2,000 three times; voucher 3 is department 2's.
  // The other columns are the year line's.
  EXPECT_EQ(zero, (std::vector<WorkLine>{{1, 0, 10001, 10001, 1},
                                         {2, 0, 10001, 10001, 0},
                                         {4, 0, 10001, 10001, 0},
                                         {5, 0, 6000, 6000, 1}}));
}

// The fill opens the work journal for itself; where another cursor of the program holds
// the table open, it fills through the shared open instead, with the same rows.
TEST_F(WorkJournalTest, SummaryFillWorksWhileAnotherCursorHoldsTheWorkJournal) {
  for (bool held : {false, true}) {
    SCOPED_TRACE(held ? "held open" : "alone");
    // Fills with kind 0 add to what is there, so the second pass must start from an empty table or
    // its count would include the first pass's rows. The delete runs before the other cursor
    // opens.
    Exec("WWW", "DELETE FROM denpyou1");
    TKOLVEXTable& other = Table("WWW", "denpyou1");
    if (held) other.Open();
    for (int member : {1, 2}) {
      Current(member, 0);
      DM->WdenpyoMake();
    }
    // The fill must leave the module's own cursor closed in both passes, whichever way it opened
    // the table.
    EXPECT_FALSE(DM->Wden1TB->Active());
    // The holding cursor has to go before the exclusive open further down, which is meant to find
    // leftovers of the fill and not this cursor.
    if (held) other.Close();
    int rows = 0;
    // Counts the rows of members 1 and 2 and skips the FlgT 0 sums: 4 lines for department 1 and 5
    // for department 2.
    for (const WorkLine& w : WorkLines()) rows += w.FlgT == 1 || w.FlgT == 2 ? 1 : 0;
    EXPECT_EQ(rows, 4 + 5);
    // The table takes an exclusive open again: nothing of the fill still holds it.
    DM->Wden1TB->SetExclusive(true);
    DM->Wden1TB->Open();
    DM->Wden1TB->Close();
    // Exclusive mode is a setting that outlives Close. It is reset so that the next pass begins
    // with the ordinary shared mode.
    DM->Wden1TB->SetExclusive(false);
  }
}

TEST_F(WorkJournalTest, ARowOfOneHundredTwentyDepartments) {
  // 119 departments at 8/1000 and the last at 48: 10,001 × 8/1000 -> 80, × 48/1000 -> 480,
  // sum 9,520 + 480 = 10,000, remainder 1 to the largest ratio, department 120.
  std::vector<int> ratios(119, 8);
  // 119 × 8 + 48 = 1,000, so the row is complete and the rest of 1 comes from rounding alone.
  ratios.push_back(48);
  AddRatioRow("53000", "共通費", ratios);
  AddVoucherLine({.SNo = 9, .Lcode = "53000", .Rcode = "11100", .Lkingaku = 10001, .Rkingaku = 10001});
  // Department 120 checks the far end of the row and receives 480 plus the remainder. Department 7
  // checks an ordinary column, which must stay at 80.
  for (const auto& [bumon, share] : std::vector<std::pair<int, double>>{{120, 481}, {7, 80}}) {
    Current(bumon, 1);
    DM->WdenpyoMake();
    const std::vector<WorkLine> lines = WorkLines();
    ASSERT_FALSE(lines.empty());
    // Voucher 9 has the highest number and is expected as the last row. The vouchers of the
    // fixture are still in the journal before it.
    EXPECT_EQ(lines.back(), (WorkLine{9, bumon, share, share, 0}));
    // The share array has one entry more than there are departments.
    EXPECT_EQ(AnbunShares.size(), 121u);
  }
}

TEST_F(WorkJournalTest, ComparisonYearIsSplitByThisYearsRatios) {
  testing_support::TempDir past;
  // Points the comparison year at an empty folder of its own. This must come before the two
  // statements that follow, because they write to BBB.
  DM->KOLVEXDatabase1B->SetDirectory(past.str());
  // Creates the year's tables in that folder with the same script the program uses for a year.
  Exec("BBB", MakeTable->MakeTableA->SQL().Text());
  AddVoucherLine({.SNo = 7, .Lcode = "52300", .Rcode = "11100", .Lkingaku = 10001, .Rkingaku = 10001},
                 "BBB");
  // No ratio row is added to BBB, so the split can only come from this year's 333/333/334.
  // Department 3 gets 3,340 plus the remainder 1.
  Current(3, 1);
  DM->WdenpyoBMake();
  EXPECT_EQ(WorkLines("denpyou1B"), (std::vector<WorkLine>{{7, 3, 3341, 3341, 0}}));
  // The comparison fill writes to its own work table and leaves this year's work journal alone, so
  // the two can be filled independently.
  EXPECT_TRUE(WorkLines("denpyou1").empty());
}

// ---- department selection ------------------------------------------------------------------

class FakeHeigou : public ui::TForm, public TFormResults {
 public:
  // A form that also answers integer results, as the consolidation dialog does. The registry test
  // creates it through a factory and reads its result by name.
  explicit FakeHeigou(db::TComponent* Owner) : ui::TForm(Owner) { SetName("heigou"); }
  int HeigouC = 0;
  int IntResult(const std::string& Name) const override {
    // An unknown name throws instead of returning 0, because 0 is a valid value of HeigouC and a
    // misspelt name would otherwise go unnoticed.
    if (Name != "HeigouC") throw std::logic_error("no result " + Name);
    return HeigouC;
  }
  std::string ClassName() const override { return "FakeHeigou"; }
};

class BumonChkTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    // The year's header and the work header below get different texts for the same columns. A test
    // can then tell from the value alone whether a field was kept, copied from the year or set
    // from the department.
    AddRow("AAA", "Head",
           {{"法人名", std::string("年度の法人名")},
            {"施設名", std::string("年度の施設名")},
            {"代表者", std::string("山田太郎")},
            {"会計期首", db::Variant::Date(rtl::EncodeDate(2021, 4, 1))},
            {"自期日", db::Variant::Date(rtl::EncodeDate(2021, 4, 1))},
            {"至期日", db::Variant::Date(rtl::EncodeDate(2022, 3, 31))},
            {"PM1", int32_t(1)},
            {"PM2", int32_t(1)},
            {"職印１", std::string("理事長")},
            {"image1", db::Variant::Bytes(std::string("\x89PNG\0\x01\x02", 7))}});
    // Leaves 至期日 and 会計期首 empty while 代表者 and 自期日 are filled, so both branches of filling only
    // empty fields are met.
    AddRow("WWW", "Head",
           {{"代表者", std::string("作業の代表者")},
            {"職印１", std::string("古い職印")},
            {"自期日", db::Variant::Date(rtl::EncodeDate(2021, 10, 1))},
            {"施設名", std::string("前の部門")}});
    AddDepartment(0, "合　計", false);
    // The name has full-width blanks at both ends and in the middle to exercise the clean-up. F2
    // holds the number that the entered password is checked against.
    AddDepartment(1, "　本部　会計　", true, 2, {{"F2", int32_t(1234)}});
    AddDepartment(2, "別院", false, 1);
    Houjinmei = "宗教法人　明星寺";
    // No department has the number 7, so a selection that was refused is recognised by the value
    // still being there.
    BumonID = 7;
  }

  // Takes the first row without checking, so the work header must hold at least one. SetUp adds
  // it.
  Row WorkHead() { return QueryRows("WWW", "SELECT * FROM Head")[0]; }
};

TEST_F(BumonChkTest, InputDepartmentBecomesCurrentAndFillsTheWorkHeader) {
  ASSERT_TRUE(SelectDepartment(1, true));
  EXPECT_EQ(BumonID, 1);
  EXPECT_EQ(BumonCode, "1");
  // The full-width blanks at the ends are dropped and the one inside becomes an ordinary blank.
  EXPECT_EQ(BumonName, "本部 会計");
  EXPECT_EQ(BumonKind, 1);
  EXPECT_EQ(BumonF1, 1);
  EXPECT_EQ(BumonF4, 2);
  EXPECT_EQ(SelectedBumonID, 1);
  // The count covers all three rows, including the total with number 0.
  EXPECT_EQ(BumonCount, 3);
  EXPECT_EQ(SNoPerBumon, 1);
  EXPECT_EQ(DateStyle, 1);
  EXPECT_EQ(FiscalStart, rtl::EncodeDate(2021, 4, 1));
  // The department table is left open on the selected row, so callers can read its other columns
  // straight away.
  EXPECT_EQ(DM->BumonTB->FieldByName("code")->AsInteger(), 1);

  const Row head = WorkHead();
  // Comes from Houjinmei with its full-width blank intact, not from the year's header, which holds
  // another text. The clean-up of department names does not apply to it.
  EXPECT_EQ(head.at("法人名"), "宗教法人　明星寺");
  // Replaced by the department's name although both headers had a value for it.
  EXPECT_EQ(head.at("施設名"), "本部 会計");
  EXPECT_EQ(head.at("会計期首"), "2021/04/01");
  EXPECT_EQ(head.at("代表者"), "作業の代表者");  // filled: kept
  EXPECT_EQ(head.at("自期日"), "2021/10/01");    // the period the dialogs set: kept
  EXPECT_EQ(head.at("至期日"), "2022/03/31");    // empty: from the year
  EXPECT_EQ(head.at("職印１"), "理事長");        // the seals always from the year
  // The length is given because the bytes contain a zero, which would end a plain string literal
  // after four characters. The picture must arrive complete past that point.
  EXPECT_EQ(head.at("image1"), std::string("\x89PNG\0\x01\x02", 7));
  EXPECT_EQ(head.at("PM1"), "1");
  EXPECT_TRUE(driver.Boxes().empty());
}

TEST_F(BumonChkTest, RefusalsChangeNothing) {
  struct Case {
    int bumon;
    bool bchk;
    int rights;
    const char* message;
  } cases[] = {{2, true, 0, "ここは入力部門ではないので、選択できません。"},
               {1, true, 1, "権限がないので、選択できません。"}};
  EnteredPassword = "9999";
  for (const Case& c : cases) {
    // The first case fails because the department takes no input, with the rights check off. The
    // second is an input department with the check on and a password that does not match.
    RightsCheck = c.rights;
    // The driver keeps the boxes of earlier cases, so each refusal is measured as exactly one
    // more.
    const size_t before = driver.Boxes().size();
    EXPECT_FALSE(SelectDepartment(c.bumon, c.bchk)) << c.message;
    ASSERT_EQ(driver.Boxes().size(), before + 1);
    EXPECT_EQ(driver.Boxes().back().Text, c.message);
    // Neither the current department nor the work header may change, so both checks have to be
    // made before anything is stored.
    EXPECT_EQ(BumonID, 7);
    EXPECT_EQ(WorkHead().at("施設名"), "前の部門");
  }
  // The right password passes.
  EnteredPassword = "1234";
  // RightsCheck is still 1 from the last case, so this call goes through the password comparison
  // and does not bypass it.
  EXPECT_TRUE(SelectDepartment(1, true));
}

TEST_F(BumonChkTest, AutomaticApportionment) {
  // With JA set the department keeps its number, but its name and kind are replaced and the work
  // header prints the replacement. Code that tests for kind 1 does not match this state.
  DM->JA = 1;
  ASSERT_TRUE(SelectDepartment(1));
  EXPECT_EQ(BumonName, "自動按分");
  EXPECT_EQ(BumonKind, 999);
  EXPECT_EQ(BumonID, 1);
  EXPECT_EQ(WorkHead().at("施設名"), "自動按分");
}

// A summary department's consolidation dialog, answered as a user does, is tested with the
// dialog itself among the aggregation's tests.

TEST_F(BumonChkTest, SummaryDepartmentWithoutARegisteredDialogIsAProgrammingError) {
  // Called without the input check, department 2 is not refused but leads to the consolidation
  // dialog, which is created by its registered name. Without a registration the call throws
  // instead of carrying on without an answer.
  UnregisterForm("Theigou");
  EXPECT_THROW(SelectDepartment(2), std::logic_error);
}

// ---- work account tables ------------------------------------------------------------------

class WorkAccountsTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    const auto money = [](double v) { return db::Variant(db::DoubleToCurrency(v)); };
    // The period columns (前残高, 借方, 比) get values on purpose, so that a copy which carried them
    // along would be noticed.
    AddDeptAccount(1, "11100", "現金",
                   {{"FlgA", int32_t(3)}, {"FlgL", int32_t(4)}, {"当初予算", money(100)},
                    {"期首繰越", money(500)}, {"前残高", money(999)}, {"借方", money(10)},
                    {"比", 0.5}, {"次年度予算", money(7)}, {"注記", std::string("手元")},
                    {"SNo", int32_t(3)}, {"FlgP", int32_t(2)}});
    // The same account code in another department. Copying or writing back by code alone would mix
    // the two rows.
    AddDeptAccount(2, "11100", "現金（別院）", {{"借方", money(20)}});
    AddRow("AAA", "Mkamoku2",
           {{"B_ID", int32_t(1)}, {"SNo", int32_t(1)}, {"科目名", std::string("会費収入")},
            {"期首繰越", money(6)}, {"前残高", money(5)}, {"code", std::string("-11")}});
    AddSubAccount("11100", "001", "手提げ金庫", {1, 2});
    // This sub-account has a previous balance because, unlike accounts, sub-accounts are expected
    // to bring it along.
    AddRow("AAA", "Mhojokamoku",
           {{"B_ID", int32_t(1)}, {"kamoku_CD", std::string("11100")}, {"hojo_CD", std::string("002")},
            {"補助科目名", std::string("小口")}, {"前残高", money(60)}});
    BumonID = 1;
    BumonCode = "1";
  }
};

TEST_F(WorkAccountsTest, CopyFillsTheWorkTablesWithoutThePeriodColumns) {
  AddRow("WWW", "kamoku", {{"code", std::string("99999")}});  // a stale row goes
  DM->WkamokuCopy();
  const std::vector<Row> kamoku = QueryRows("WWW", "SELECT * FROM kamoku");
  // One row means two things: the stale 99999 was removed, and department 2's row with the same
  // code was not taken.
  ASSERT_EQ(kamoku.size(), 1u);
  const Row& k = kamoku[0];
  EXPECT_EQ(k.at("code"), "11100");
  EXPECT_EQ(k.at("科目名"), "現金");
  EXPECT_EQ(k.at("FlgA"), "3");
  EXPECT_EQ(k.at("FlgL"), "4");
  EXPECT_EQ(k.at("当初予算"), "100");
  EXPECT_EQ(k.at("期首繰越"), "500");
  // These columns must be empty and not 0; a zero would read back as the text 0.
  for (const char* period : {"前残高", "借方", "貸方", "残高", "残高合計", "差異", "比"})
    EXPECT_EQ(k.at(period), "") << period;
  EXPECT_EQ(k.at("次年度予算"), "7");
  EXPECT_EQ(k.at("注記"), "手元");
  EXPECT_EQ(k.at("SNo"), "3");
  EXPECT_EQ(k.at("FlgP"), "2");

  const std::vector<Row> kamoku2 = QueryRows("WWW", "SELECT * FROM kamoku2");
  ASSERT_EQ(kamoku2.size(), 1u);
  EXPECT_EQ(kamoku2[0].at("code"), "-11");
  EXPECT_EQ(kamoku2[0].at("期首繰越"), "6");
  EXPECT_EQ(kamoku2[0].at("前残高"), "");

  // Sub-accounts come whole.
  const std::vector<Row> hojo =
      QueryRows("WWW", "SELECT hojo_CD, 補助科目名, 前残高 FROM hojokamoku ORDER BY hojo_CD");
  // Sub-account 001 exists for both departments. A copy that ignored the department would give
  // three rows.
  ASSERT_EQ(hojo.size(), 2u);
  EXPECT_EQ(hojo[1].at("補助科目名"), "小口");
  EXPECT_EQ(hojo[1].at("前残高"), "60");
}

TEST_F(WorkAccountsTest, SubAccountNamesAreRefreshedAndWorkRowsWrittenBack) {
  // The work tables must be filled first, since the refresh below changes names in existing work
  // rows and adds none.
  DM->WkamokuCopy();
  Exec("AAA", "UPDATE Mhojokamoku SET 補助科目名='金庫' WHERE B_ID=1 AND hojo_CD='001'");
  AddRow("AAA", "Mhojokamoku",
         {{"B_ID", int32_t(1)}, {"kamoku_CD", std::string("11100")}, {"hojo_CD", std::string("003")},
          {"補助科目名", std::string("新しい補助")}});
  DM->WkhojoCopy();
  const std::vector<Row> hojo =
      QueryRows("WWW", "SELECT hojo_CD, 補助科目名 FROM hojokamoku ORDER BY hojo_CD");
  ASSERT_EQ(hojo.size(), 2u);  // no row added
  EXPECT_EQ(hojo[0].at("補助科目名"), "金庫");

  // No condition is needed, because the work table holds the accounts of the current department
  // alone.
  Exec("WWW", "UPDATE kamoku SET 借方=1234");
  Exec("WWW", "UPDATE hojokamoku SET 貸方=77 WHERE hojo_CD='002'");
  DM->CopyWdataToMdata();
  const std::vector<Row> rows = QueryRows("AAA", "SELECT B_ID, 借方, 期首繰越 FROM Mkamoku ORDER BY B_ID");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].at("借方"), "1234");
  // The opening balance went out with the copy and came back with the write-back, so it must still
  // be 500.
  EXPECT_EQ(rows[0].at("期首繰越"), "500");
  EXPECT_EQ(rows[1].at("借方"), "20");  // the other department untouched
  EXPECT_EQ(QueryRows("AAA", "SELECT 貸方 FROM Mhojokamoku WHERE B_ID=1 AND hojo_CD='002'")[0].at("貸方"),
            "77");
}

TEST_F(WorkAccountsTest, MonthlyTablesTakeTheDepartmentsAccounts) {
  // Both monthly tables carry the same twelve flag columns, so the column list is written once and
  // spliced into each statement.
  const std::string flags =
      "\"FlgA\" SMALLINT, \"FlgB\" SMALLINT, \"FlgC\" SMALLINT, \"FlgD\" SMALLINT, \"FlgE\" SMALLINT, "
      "\"FlgF\" SMALLINT, \"FlgG\" SMALLINT, \"FlgH\" SMALLINT, \"FlgI\" SMALLINT, \"FlgJ\" SMALLINT, "
      "\"FlgK\" SMALLINT, \"FlgL\" SMALLINT";
  Exec("WWW", "CREATE TABLE \"Mtukibetu\" (\"code\" VARCHAR(15), \"科目名\" VARCHAR(120), " + flags +
                  ", \"kubun\" INTEGER, \"月1\" MONEY, PRIMARY KEY (\"RecordID\"))");
  Exec("WWW", "CREATE TABLE \"Mtukibetu2\" (\"SNo\" INTEGER, \"科目名\" VARCHAR(120), " + flags +
                  ", \"Code\" VARCHAR(15), PRIMARY KEY (\"RecordID\"))");
  // A leftover row that the copy has to remove. The single row expected afterwards would otherwise
  // be two.
  AddRow("WWW", "Mtukibetu", {{"code", std::string("00000")}});
  DM->WtukibetuCopy();
  const std::vector<Row> monthly = QueryRows("WWW", "SELECT * FROM Mtukibetu");
  ASSERT_EQ(monthly.size(), 1u);
  EXPECT_EQ(monthly[0].at("code"), "11100");
  EXPECT_EQ(monthly[0].at("科目名"), "現金");
  EXPECT_EQ(monthly[0].at("FlgL"), "4");
  // Columns without a counterpart among the accounts stay empty after the copy.
  EXPECT_EQ(monthly[0].at("kubun"), "");
  const std::vector<Row> monthly2 = QueryRows("WWW", "SELECT * FROM Mtukibetu2");
  ASSERT_EQ(monthly2.size(), 1u);
  EXPECT_EQ(monthly2[0].at("SNo"), "1");
  EXPECT_EQ(monthly2[0].at("Code"), "-11");
}

// ---- report dates ----------------------------------------------------------------------------

TEST_F(AppFixture, dspDateWritesTheReportWording) {
  // Kubun 1 marks a start, 2 an end and 0 a plain date; 3, or a style other than 0 and 1, gives
  // empty text. Style 0 writes the era year in two digits, so 2021 is 令和03, and 30 April 2019 is
  // still 平成31. Month and day are padded with a blank for kubun 1 and 2 but not for 0. Brimex2
  // puts the mark in front instead of behind.
  struct Case {
    const char* edition;
    int style;
    int y, m, d, kubun;
    const char* text;
  } cases[] = {
      {"Morvix1", 1, 2021, 4, 1, 1, "2021年 4月 1日から"},
      {"Morvix1", 0, 2021, 4, 1, 1, "令和03年 4月 1日から"},
      {"Morvix1", 0, 2022, 3, 31, 2, "令和04年 3月31日まで"},
      {"Morvix1", 1, 2021, 12, 10, 2, "2021年12月10日まで"},
      {"Morvix1", 1, 2021, 12, 10, 0, "2021年12月10日"},
      {"Morvix1", 0, 2019, 4, 30, 0, "平成31年4月30日"},
      {"Brimex2", 1, 2021, 4, 1, 1, "(自)2021年 4月 1日"},
      {"Brimex2", 0, 2022, 3, 31, 2, "(至)令和04年 3月31日"},
      {"Morvix1", 1, 2021, 4, 1, 3, ""},
      {"Morvix1", 2, 2021, 4, 1, 1, ""},
  };
  for (const Case& c : cases) {
    EditionCode = c.edition;
    DateStyle = c.style;
    EXPECT_EQ(DM->dspDate(rtl::EncodeDate(c.y, c.m, c.d), c.kubun), c.text)
        << c.edition << " " << c.style << " " << c.y << "-" << c.m << "-" << c.d << " " << c.kubun;
  }
}

TEST_F(AppFixture, rekiGivesTheReportHeaderItsDateFormats) {
  AddRow("WWW", "Head",
         {{"会計期首", db::Variant::Date(rtl::EncodeDate(2021, 4, 1))},
          {"自期日", db::Variant::Date(rtl::EncodeDate(2021, 4, 1))},
          {"至期日", db::Variant::Date(rtl::EncodeDate(2022, 3, 31))}});
  struct Case {
    int style;
    const char *kishu, *from, *to;
  } cases[] = {{0, "令和03 年度", "令和03年 4月 1日から", "令和04年 3月31日まで"},
               {1, "2021 年度", "2021年 4月 1日から", "2022年 3月31日まで"}};
  for (const Case& c : cases) {
    // The second style runs on the same components, so reki must replace the formats of the first
    // call and not just fill in absent ones.
    DateStyle = c.style;
    DM->reki(0);
    // The print routines open the header after reki.
    DM->DispHead->Open();
    EXPECT_EQ(DM->DispHead->FieldByName("会計期首")->DisplayText(), c.kishu);
    EXPECT_EQ(DM->DispHead->FieldByName("自期日")->DisplayText(), c.from);
    EXPECT_EQ(DM->DispHead->FieldByName("至期日")->DisplayText(), c.to);
    // The report reads the very field object that carries the format, so the printed text is the
    // one checked above.
    EXPECT_EQ(DM->frxDBDatasetHead->FindField("至期日"), DM->DispHead->FieldByName("至期日"));
    // Closed so that the next reki again meets a closed header, in the order the print routines
    // use.
    DM->DispHead->Close();
  }
}

// ---- tax constants ---------------------------------------------------------------------------

TEST_F(AppFixture, ConstInitil2SwitchesRatesOnTheChangeDate) {
  // The change day itself already has the new rates. Of the 10%, 7.8 points are national tax and
  // 2.2 local, which gives 22/78. The reduced 8% splits into 6.24 and 1.76, the same ratio.
  DM->ConstInitil2(rtl::EncodeDate(2019, 10, 1));
  EXPECT_DOUBLE_EQ(ZeiFactor, 1.1);
  EXPECT_DOUBLE_EQ(ZeiRate, 0.1);
  EXPECT_DOUBLE_EQ(ZeiKokuzei, 0.078);
  EXPECT_DOUBLE_EQ(ZeiChihouRatio, 22.0 / 78.0);
  EXPECT_DOUBLE_EQ(ZeiFactorReduced, 1.08);
  EXPECT_DOUBLE_EQ(ZeiRateReduced, 0.08);
  EXPECT_DOUBLE_EQ(ZeiKokuzeiReduced, 0.0624);
  EXPECT_DOUBLE_EQ(ZeiChihouRatioReduced, 22.0 / 78.0);
  EXPECT_EQ(ZeiClassFactor, (std::array<std::array<double, 2>, 3>{{{0, 0}, {0, 1.1}, {0, 1.1}}}));

  // The last day of the old rates, where 6.3 national and 1.7 local points give 17/63. Running it
  // after the newer date shows that the reduced factor is cleared and not left over.
  DM->ConstInitil2(rtl::EncodeDate(2019, 9, 30));
  EXPECT_DOUBLE_EQ(ZeiFactor, 1.08);
  EXPECT_DOUBLE_EQ(ZeiRate, 0.08);
  EXPECT_DOUBLE_EQ(ZeiKokuzei, 0.063);
  EXPECT_DOUBLE_EQ(ZeiChihouRatio, 17.0 / 63.0);
  // No reduced rate before the change: its factor is 0, which is what the tax
  // computations test, and every tax class takes the one rate.
  EXPECT_DOUBLE_EQ(ZeiFactorReduced, 0);
  EXPECT_EQ(ZeiClassFactor, (std::array<std::array<double, 2>, 3>{{{0, 0}, {0, 1.08}, {0, 1.08}}}));
  // What the figures rest on does not depend on the call before: the same day from
  // cleared values gives the same.
  const auto before = std::tuple{ZeiFactor, ZeiRate, ZeiKokuzei, ZeiChihouRatio, ZeiFactorReduced, ZeiClassFactor};
  // Wipes everything the call should set, so a value that was merely left over from the earlier
  // call would show as 0 in the comparison.
  ZeiFactor = ZeiRate = ZeiKokuzei = ZeiChihouRatio = 0;
  ZeiFactorReduced = ZeiRateReduced = ZeiKokuzeiReduced = ZeiChihouRatioReduced = 0;
  ZeiClassFactor = {};
  DM->ConstInitil2(rtl::EncodeDate(2019, 9, 30));
  EXPECT_EQ((std::tuple{ZeiFactor, ZeiRate, ZeiKokuzei, ZeiChihouRatio, ZeiFactorReduced, ZeiClassFactor}), before);
}

class ConstInitilTest : public AppFixture {
 protected:
  // Replaces the year's header by a single row. The caller's extra fields are put after the
  // defaults, so a column given in both, such as PM5, is listed twice with the caller's value
  // last.
  void SetHead(int TaxMethod, int Done, const FieldValues& More = {}) {
    Exec("AAA", "DELETE FROM Head");
    FieldValues v = {{"PM3", int32_t(TaxMethod)}, {"PM9", int32_t(Done)}, {"PM4", int32_t(2)},
                     {"PM5", int32_t(1)}};
    v.insert(v.end(), More.begin(), More.end());
    AddRow("AAA", "Head", v);
  }
  // Reads the tax classes by voucher number. std::stoi throws on empty text, so each voucher line
  // must have both classes filled.
  std::vector<std::tuple<int, int, int>> Classes() {
    std::vector<std::tuple<int, int, int>> out;
    for (const Row& r : QueryRows("AAA", "SELECT SNo, LflgS, RflgS FROM denpyou1 ORDER BY SNo"))
      out.emplace_back(std::stoi(r.at("SNo")), std::stoi(r.at("LflgS")), std::stoi(r.at("RflgS")));
    return out;
  }
};

TEST_F(ConstInitilTest, SimplifiedMethodShiftsTheTaxClassesOnce) {
  // Three lines around the change date. The first is a day too early and keeps 6 and 7. The second
  // falls on the day itself: 6 becomes 7, while 3 is too low to move. The third goes from 12 to 13
  // and from 8 to 9.
  AddVoucherLine({.SNo = 1, .hizuke = rtl::EncodeDate(2019, 9, 30), .LflgS = 6, .RflgS = 7});
  AddVoucherLine({.SNo = 2, .hizuke = rtl::EncodeDate(2019, 10, 1), .LflgS = 6, .RflgS = 3});
  AddVoucherLine({.SNo = 3, .hizuke = rtl::EncodeDate(2020, 1, 5), .LflgS = 12, .RflgS = 8});
  SetHead(1, 0);
  DM->ConstInitil();
  const std::vector<std::tuple<int, int, int>> shifted = {{1, 6, 7}, {2, 7, 3}, {3, 13, 9}};
  EXPECT_EQ(Classes(), shifted);
  EXPECT_EQ(QueryRows("AAA", "SELECT PM9 FROM Head")[0].at("PM9"), "1");
  EXPECT_EQ(TaxMethod, 1);
  EXPECT_EQ(TaxShiftDone, 1);
  EXPECT_EQ(NaitoriMode, 2);
  EXPECT_EQ(VoucherLines, 99);
  EXPECT_EQ(ZeiKubunCaption[0], "非課税   ");
  EXPECT_EQ(ZeiKubunCaption[7], "率90(10%)");
  EXPECT_EQ(ZeiKubunCaption[12], "率40(10%)");
  EXPECT_EQ(ZeiRateByKubun, (std::array<double, 7>{0, 0.05, 0.08, 0.1, 0, 0, 0}));
  EXPECT_DOUBLE_EQ(MinashiRatio[6], 0.6);
  // MinashiRatio holds what is left after the deemed rate: caption 7 names 90, and 1 − 0.9 gives
  // 0.1.
  EXPECT_DOUBLE_EQ(MinashiRatio[7], 0.1);
  EXPECT_DOUBLE_EQ(MinashiRatio[0], 0);
  EXPECT_EQ(BpointMode, 1);

  // PM9 is now 1, so the shift is skipped. Without that mark voucher 2 would move on from 7 to 8
  // each time the constants are loaded.
  DM->ConstInitil();
  EXPECT_EQ(Classes(), shifted);
}

TEST_F(ConstInitilTest, FailedShiftLeavesNoClassShiftedAndRunsAgainLater) {
  // The classes 6 to 9 are neighbours, so shifting them one class at a time in rising order would
  // catch the same entry again and carry 6 past 7. The result at the end shows that each moves by
  // exactly one.
  AddVoucherLine({.SNo = 1, .hizuke = rtl::EncodeDate(2019, 10, 1), .LflgS = 6, .RflgS = 7});
  AddVoucherLine({.SNo = 2, .hizuke = rtl::EncodeDate(2019, 11, 1), .LflgS = 8, .RflgS = 9});
  SetHead(1, 0);
  int shifts = 0;
  FailurePoint = [&](const std::string& point) {
    // The counter rises only when the named point is reached, and the exception comes at the third
    // time, when the shift is already under way.
    if (point == "conv_kanizei" && ++shifts == 3) throw rtl::Exception("power cut");
  };
  EXPECT_THROW(DM->ConstInitil(), rtl::Exception);
  // The hook refers to the local counter, so it must be removed before the test ends.
  FailurePoint = nullptr;
  // The classes and PM9 have to be undone together. If some classes stayed shifted while PM9 still
  // said 0, the next run would shift those a second time.
  EXPECT_EQ(Classes(), (std::vector<std::tuple<int, int, int>>{{1, 6, 7}, {2, 8, 9}}));
  EXPECT_EQ(QueryRows("AAA", "SELECT PM9 FROM Head")[0].at("PM9"), "0");
  DM->ConstInitil();
  EXPECT_EQ(Classes(), (std::vector<std::tuple<int, int, int>>{{1, 7, 8}, {2, 9, 10}}));
}

TEST_F(ConstInitilTest, GeneralMethodCaptionsAndStatementTitles) {
  SetHead(0, 0, {{"PM5", int32_t(0)}});
  // Marks three entries before the call. Under the general method 8 and 9 are left as they were,
  // while 10 is cleared, so the captions after a call partly depend on what was there before.
  ZeiKubunCaption[8] = "八";
  ZeiKubunCaption[9] = "九";
  ZeiKubunCaption[10] = "十";
  DM->ConstInitil();
  EXPECT_EQ(VoucherLines, 20);
  const std::array<const char*, 14> captions = {"非課税", "課　税", "個別対応", "使途特定",
                                                "使途不特定", "その他特定", "その他２", "",
                                                "八", "九", "", "軽減8%", "個別軽減8%",
                                                "特定軽減8%"};
  for (size_t i = 0; i < captions.size(); ++i) EXPECT_EQ(ZeiKubunCaption[i], captions[i]) << i;
  // The general method shifts nothing and must leave the mark at 0, or a later change to the
  // simplified method would skip its shift.
  EXPECT_EQ(QueryRows("AAA", "SELECT PM9 FROM Head")[0].at("PM9"), "0");

  struct Title {
    const char* edition;
    std::map<int, const char*> entries;
  } titles[] = {
      {"Morvix1",
       {{0, "貸借対照表"}, {1, "収支計算書"}, {7, "貸借対照表内訳表"}, {8, "収支内訳表"},
        {11, "当年度予算内訳表"}, {14, "次年度予算内訳表"}}},
      {"Brimey2d", {{1, "事業活動収支計算書"}, {2, "資金収支計算書"}, {18, "資金収支明細書"}}},
      {"Lunetx2", {{3, "人件費内訳表"}, {21, "資金収支予算書"}}},
      {"Dusorx4", {{14, "予算内訳表(正味財産増減)"}, {24, "資金収支予算書"}}},
      {"Ezpenz1", {{1, "損益計算書"}, {23, "予算書"}}},
  };
  // The editions run one after another on the same title array without clearing it. Only the
  // listed entries are compared, except for Morvix1, where each unlisted entry must be empty as
  // well.
  for (const Title& t : titles) {
    EditionCode = t.edition;
    DM->ConstInitil();
    for (int i = 0; i < 25; ++i) {
      const auto it = t.entries.find(i);
      if (it != t.entries.end()) {
        EXPECT_EQ(StatementTitle[i], it->second) << t.edition << " " << i;
      } else if (std::string(t.edition) == "Morvix1") {
        EXPECT_EQ(StatementTitle[i], "") << i;
      }
    }
  }
  // Brimey2d put a title in this entry earlier in the loop, so finding it empty shows that titles
  // do not carry over from one edition to the next.
  EXPECT_EQ(StatementTitle[2], "");  // Ezpenz1 has no fund statement
}

TEST_F(ConstInitilTest, EzpenzCaptionsFollowItsOptions) {
  EditionCode = "Ezpenz1";
  SetHead(0, 0, {{"PM6", int32_t(1)}, {"PM7", int32_t(1)}});
  DM->ConstInitil();
  EXPECT_EQ(ZeinukiOption, 1);
  // Entries 1 and 7 change with the header's options. The trailing blanks of the caption in entry
  // 7 are part of its value.
  EXPECT_EQ(ZeiKubunCaption[1], "仕入率90%");
  EXPECT_EQ(ZeiKubunCaption[7], "その他   ");
  // The second header is loaded over the captions of the first, so entry 7 must be emptied
  // actively: it held a caption a moment ago.
  SetHead(0, 0, {{"PM6", int32_t(0)}, {"PM7", int32_t(0)}});
  DM->ConstInitil();
  EXPECT_EQ(ZeinukiOption, 0);
  EXPECT_EQ(ZeiKubunCaption[3], "内税10%");
  EXPECT_EQ(ZeiKubunCaption[4], "");
  EXPECT_EQ(ZeiKubunCaption[7], "");
}

// ---- ratio conversion ------------------------------------------------------------------------

class RatioConversionTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    // The department columns must exist before the rows below can be stored with bumon1 and
    // bumon2.
    EnsureRatioColumns(2);
    // The third row differs in FlgA, which keeps it out of the conversion: it must still read
    // 100/40/60 when the other two have been multiplied by ten.
    const struct {
      const char* code;
      int flgA, total, r1, r2;
    } rows[] = {{"52300", 0, 100, 30, 70}, {"52400", 0, 100, 50, 50}, {"52500", 1, 100, 40, 60}};
    for (const auto& r : rows)
      AddRow("AAA", "anbunwari",
             {{"code", std::string(r.code)}, {"FlgA", int32_t(r.flgA)}, {"合計", int32_t(r.total)},
              {"bumon1", int32_t(r.r1)}, {"bumon2", int32_t(r.r2)}});
  }
  // Gives each row as total/first/second in order of code, so the last entry is the row with FlgA
  // 1.
  std::vector<std::string> Ratios() {
    std::vector<std::string> out;
    for (const Row& r : QueryRows("AAA", "SELECT code, 合計, bumon1, bumon2 FROM anbunwari ORDER BY code"))
      out.push_back(r.at("合計") + "/" + r.at("bumon1") + "/" + r.at("bumon2"));
    return out;
  }
};

TEST_F(RatioConversionTest, PerCentBecomesPerMilleOnce) {
  DM->anbunrituhenkou();
  ASSERT_EQ(driver.Boxes().size(), 1u);
  EXPECT_EQ(driver.Boxes()[0].Text,
            "按分割を100分率から1000分率に変更しましたので、現在の按分率に10をかける処理を行います。");
  const std::vector<std::string> converted = {"1000/300/700", "1000/500/500", "100/40/60"};
  EXPECT_EQ(Ratios(), converted);
  // A second conversion would turn 300 into 3,000. The row with FlgA 1 still totals 100 at this
  // point and must not set off another run or another message.
  DM->anbunrituhenkou();
  EXPECT_EQ(Ratios(), converted);
  EXPECT_EQ(driver.Boxes().size(), 1u);
}

TEST_F(RatioConversionTest, FailureHalfWayLeavesEveryRatioPerCent) {
  FailurePoint = [](const std::string& point) {
    if (point == "anbunrituhenkou") throw rtl::Exception("power cut");
  };
  EXPECT_THROW(DM->anbunrituhenkou(), rtl::Exception);
  // This hook throws each time its point is reached, so it has to be removed before the retry.
  FailurePoint = nullptr;
  // All rows must be back at the old scale. A mixture would leave some shares ten times too large
  // beside the others.
  EXPECT_EQ(Ratios(), (std::vector<std::string>{"100/30/70", "100/50/50", "100/40/60"}));
  // The next opening converts them all.
  DM->anbunrituhenkou();
  EXPECT_EQ(Ratios(), (std::vector<std::string>{"1000/300/700", "1000/500/500", "100/40/60"}));
}

// ---- the form registry ------------------------------------------------------------------------

TEST(FormRegistryTest, UnknownNamesAndResultlessFormsAreProgrammingErrors) {
  // This test runs without the application fixture, so it brings up the application object itself
  // before any form is created.
  ui::TApplication::Instance();
  EXPECT_THROW(CreateRegisteredForm("TNoSuchForm", nullptr), std::logic_error);
  {
    // The registration lasts as long as this block; the check after it confirms that the name is
    // gone again.
    TScopedFormRegistration r("TNoSuchForm", [](db::TComponent* Owner) {
      return ui::TForm::Create<FakeHeigou>(Owner);
    });
    ui::TForm* f = CreateRegisteredForm("tnosuchform", nullptr);  // names ignore case
    EXPECT_EQ(FormIntResult(*f, "HeigouC"), 0);
    // The form was created without an owner, so no other component will free it and the test has
    // to release it.
    f->Release();
    ui::TForm* plain = ui::TForm::Create<ui::TForm>(nullptr);
    // An ordinary form provides no results, and asking it for one throws instead of giving a
    // default that could be taken for an answer.
    EXPECT_THROW(FormIntResult(*plain, "HeigouC"), std::logic_error);
    plain->Release();
  }
  EXPECT_FALSE(IsFormRegistered("TNoSuchForm"));
}

}  // namespace
}  // namespace app
