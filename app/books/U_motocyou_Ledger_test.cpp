// The ledger builder over a small work journal: every row of WTBL2 against figures
// worked out by hand.
#include <functional>
#include <string>
#include <vector>

#include "app/books/U_motocyou.h"
#include "app/books/books_testing.h"
#include "app/core/U_DM.h"
#include "platform/rtl/date_time.h"

namespace app {
namespace {

using testing::VoucherLine;

// The year is fixed at 2023 for the whole journal, so month keys come out as 202304 for April and
// 202306 for June.
rtl::TDateTime D(int M, int Day) { return rtl::EncodeDate(2023, M, Day); }

// Keeps a null amount apart from a zero: null gives an empty cell, 0 gives "0". The cast drops any
// fraction, so the expected rows hold whole amounts without separators, such as "-4000".
std::string Amount(const db::TField& F) {
  if (F.IsNull()) return "";
  return std::to_string(static_cast<long long>(F.AsCurrency().ToDouble()));
}

// A test adds accounts and voucher lines, sets LedgerState and the option variables, then runs the
// builder. The results come back two ways: as rows read from WTBL2, and as totals passed to
// OnTotals. The members are public because the parameter lambdas further down work on the fixture
// from outside.
class LedgerTest : public testing::BooksFixture {
 public:
  void SetUp() override {
    BooksFixture::SetUp();
    // The builder reads its choices from this shared state and writes Kind, Mode and KamokuCode
    // back to it, so each test starts from a fresh copy.
    LedgerState = TLedgerState{};
    // 1 stands for an input department, 0 for a summary department; the tests of member copies
    // switch it to 0.
    BumonKind = 1;
    // Both end days belong to the period. Lines dated outside it don't enter a ledger.
    SetPeriod(D(4, 1), D(6, 30));
    // The last figure is the opening balance, which the 繰越 row shows before any voucher is added.
    AddWorkAccount({"10100", "現金", 0, 1, 0, 0, 0, 100000});
    AddWorkAccount({"10200", "普通預金", 0, 1, 0, 0, 0, 0});
    // The fifth value is 1 for accounts whose balance grows on the credit side: here 500 plus a
    // credit of 200 gives 700. The full-width spaces in the name are deliberate, as the opening
    // row of the all-accounts build is expected to show them as ordinary spaces.
    AddWorkAccount({"21000", "借　入　金", 0, 1, 1, 0, 0, 500});
    AddWorkAccount({"41000", "会費収入", 0, 2, 1});
    AddWorkAccount({"42000", "寄付金収入", 0, 2, 1});
    AddWorkAccount({"51000", "事務費", 0, 2, 0});
    // The 3 sets this account apart from the posting accounts: a build of every account gives six
    // ledgers from these seven.
    AddWorkAccount({"50000", "支出の部", 3, 2, 0});
    // Called once for each ledger built, so the size of the vector also tells how many ledgers a
    // run produced.
    builder.OnTotals = [this](const TLedgerTotals& T) { totals.push_back(T); };
  }
  // The builder leaves WTBL2 open for the screen's grid; it must close before the
  // engine stops.
  void TearDown() override {
    builder.WTBL2().Close();
    BooksFixture::TearDown();
  }

  // Adds one journal line. Debit and credit have separate amounts, and a side may have an empty
  // code and 0, which is how the further lines of a compound voucher are written.
  void Line(int SNo, int Sub, rtl::TDateTime Date, const std::string& Debit, double L, const std::string& Credit,
            double R, const std::function<void(VoucherLine&)>& More = {}) {
    VoucherLine v;
    v.SNo = SNo;
    v.Sub_No = Sub;
    v.hizuke = Date;
    v.Lcode = Debit;
    v.Rcode = Credit;
    v.Lkingaku = L;
    v.Rkingaku = R;
    v.tekiyou1 = "伝票" + std::to_string(SNo);
    // Runs after the ordinary fields are filled, so a callback can choose by them (V.SNo == 3) as
    // well as overwrite them.
    if (More) More(v);
    AddVoucherLine(v, "WWW");
  }

  // The journal of the cash account: V1 and V2 on one date, nothing in May, a compound
  // line in June.
  void CashJournal(const std::function<void(VoucherLine&)>& More = {}) {
    // From the opening 100,000 the cash balance runs 120,000, 117,000, 167,000 and 182,000. More
    // is applied to each of the five lines, so a case can mark single vouchers by number.
    Line(1, 1, D(4, 3), "10100", 20000, "41000", 20000, More);
    Line(2, 1, D(4, 3), "51000", 3000, "10100", 3000, More);
    Line(3, 1, D(6, 10), "10100", 50000, "42000", 50000, More);
    // Voucher 4 debits cash with 15,000 against credits of 10,000 and 5,000. Its second line has
    // no debit account, so cash shows one row of 15,000 with 諸口 as the counter account and no
    // counter code.
    Line(4, 1, D(6, 20), "10100", 15000, "41000", 10000, More);
    Line(4, 2, D(6, 20), "", 0, "42000", 5000, More);
  }

  // Each row of WTBL2 as "key|voucher|date|text|debit|credit|balance|counter|code|Flg".
  std::vector<std::string> Rows() {
    kolvex::comp::TKOLVEXTable& t = Table("WWW", "WTBL2");
    t.Open();
    std::vector<std::string> rows;
    for (; !t.Eof(); t.Next()) {
      std::string date;
      // The date is null on opening and total rows, and on a line that repeats the date of the
      // line above it; all of these give an empty cell.
      if (!t.FieldByName("hizuke")->IsNull()) {
        int y = 0, m = 0, d = 0;
        rtl::DecodeDate(t.FieldByName("hizuke")->AsDateTime(), y, m, d);
        date = std::to_string(m) + "-" + std::to_string(d);
      }
      // Null and empty text look the same here. AllColumns below keeps them apart for the tests
      // that need it.
      auto text = [&](const char* n) { return t.FieldByName(n)->IsNull() ? std::string() : t.FieldByName(n)->AsString(); };
      rows.push_back(text("Bumonmei") + "|" + text("Denpyou_No") + "|" + date + "|" + text("tekiyou1") + "|" +
                     Amount(*t.FieldByName("Lkingaku")) + "|" + Amount(*t.FieldByName("Rkingaku")) + "|" +
                     Amount(*t.FieldByName("zandaka")) + "|" + text("aitekamoku") + "|" + text("aiteCode") + "|" +
                     text("Flg"));
    }
    t.Close();
    return rows;
  }

  // Builds the ledger of a single account. Mode is set on each call, so an earlier range or
  // all-accounts choice can't carry over.
  void Build(const std::string& Code) {
    LedgerState.KamokuCode = Code;
    // Mode 0 takes the account in KamokuCode, 1 takes every posting account, and 2 takes the range
    // from FromCode to ToCode.
    LedgerState.Mode = 0;
    builder.MakeLedgerTable();
  }

  TLedgerBuilder builder;
  // Grows with each build and is not emptied by one; a test with several builds must index, take
  // the back, or clear it first.
  std::vector<TLedgerTotals> totals;
};

TEST_F(LedgerTest, CashLedgerOfTheQuarter) {
  CashJournal();
  Build("10100");
  // The balance stands on the last line of a date and the date on the first: voucher 1 has no
  // balance, voucher 2 no date. May has no lines and so no month row. The closing figure is
  // 100,000 + 85,000 - 3,000 = 182,000.
  EXPECT_EQ(Rows(), (std::vector<std::string>{
                        "10100|||繰越|||100000|||",
                        "10100|1|4-3|伝票1|20000|||会費収入|41000|",
                        "10100|2||伝票2||3000|117000|事務費|51000|",
                        "10100||| ＊＊ 04 月　計　＊＊|20000|3000|117000|||1",
                        "10100|3|6-10|伝票3|50000||167000|寄付金収入|42000|",
                        "10100|4|6-20|伝票4|15000||182000|諸　口||",
                        "10100||| ＊＊ 06 月　計　＊＊|65000|0|182000|||1",
                        "10100|||　　　　合　　　計|85000|3000|182000|||",
                    }));
  ASSERT_EQ(totals.size(), 1u);
  EXPECT_EQ(LedgerAmountText(totals[0].Debit), "85,000");
  EXPECT_EQ(LedgerAmountText(totals[0].Credit), "3,000");
  EXPECT_EQ(LedgerAmountText(totals[0].Balance), "182,000");
  // Counts the ledger's voucher rows, not journal lines: voucher 4 has two lines in the journal
  // but one row here.
  EXPECT_EQ(totals[0].Lines, 4);
  // Kind records which ledger was built last: 1 for an account, 2 for a sub-account.
  EXPECT_EQ(LedgerState.Kind, 1);
  EXPECT_EQ(LedgerState.Mode, 0);
  // The month key of the screen's and the prints' grouping.
  std::vector<std::string> months;
  kolvex::comp::TKOLVEXTable& w = builder.WTBL2();
  for (w.First(); !w.Eof(); w.Next()) months.push_back(w.FieldByName("nengatu")->AsString());
  // The key follows the date column: voucher 2 repeats the date of voucher 1 and has no key, while
  // vouchers 3 and 4 differ in date and both carry 202306. Opening and total rows have none.
  EXPECT_EQ(months, (std::vector<std::string>{"", "202304", "", "", "202306", "202306", "", ""}));
}

// One row of the parameter table. The name becomes part of the test's name, so it must be unique
// and hold only letters, digits or underscores.
struct LedgerCase {
  const char* name;
  std::function<void(LedgerTest&)> prepare;
  const char* code;
  std::vector<std::string> rows;
};

class LedgerCases : public LedgerTest, public ::testing::WithParamInterface<LedgerCase> {};

TEST_P(LedgerCases, BuildsTheRows) {
  // Has to come before Build, since it sets both the journal and the options that the build reads.
  // It runs after SetUp, so it can override the defaults given there.
  GetParam().prepare(*this);
  Build(GetParam().code);
  EXPECT_EQ(Rows(), GetParam().rows);
}

// Two cases mark the edges. An empty period still gives an opening row, a month row numbered 00
// and a total row. An account missing from the work table gives no opening row, and its balance
// starts from zero, so one debit of 400 ends at 400.
INSTANTIATE_TEST_SUITE_P(
    Ledger, LedgerCases,
    ::testing::Values(
        LedgerCase{"CreditSideAccount",
                   [](LedgerTest& T) {
                     // Credits raise this account and debits lower it: 500 + 200 = 700, then 700 -
                     // 50 = 650.
                     T.Line(1, 1, D(4, 5), "10100", 200, "21000", 200);
                     T.Line(2, 1, D(4, 10), "21000", 50, "10100", 50);
                   },
                   "21000",
                   {"21000|||繰越|||500|||", "21000|1|4-5|伝票1||200|700|現金|10100|",
                    "21000|2|4-10|伝票2|50||650|現金|10100|", "21000||| ＊＊ 04 月　計　＊＊|50|200|650|||1",
                    "21000|||　　　　合　　　計|50|200|650|||"}},
        LedgerCase{"EmptyPeriod", [](LedgerTest&) {}, "10100",
                   {"10100|||繰越|||100000|||", "10100||| ＊＊ 00 月　計　＊＊|0|0|100000|||1",
                    "10100|||　　　　合　　　計|0|0|100000|||"}},
        LedgerCase{"OnlyClosingLines",
                   [](LedgerTest& T) {
                     // Option 2 shows just the lines with FlgU 1. The hidden vouchers don't move
                     // the balance either, so voucher 3 goes straight from the opening: 100,000 +
                     // 50,000 = 150,000.
                     SeiriOption = 2;
                     T.CashJournal([](VoucherLine& V) { V.FlgU = V.SNo == 3 ? 1 : 0; });
                   },
                   "10100",
                   {"10100|||繰越|||100000|||", "10100|3|6-10|伝票3|50000||150000|寄付金収入|42000|",
                    "10100||| ＊＊ 06 月　計　＊＊|50000|0|150000|||1",
                    "10100|||　　　　合　　　計|50000|0|150000|||"}},
        LedgerCase{"ClosingLinesLeftOut",
                   [](LedgerTest& T) {
                     // Option 1 is the reverse and drops lines with FlgU 1. Without the 3,000 of
                     // voucher 2 the ledger closes at 185,000 instead of 182,000.
                     SeiriOption = 1;
                     T.CashJournal([](VoucherLine& V) { V.FlgU = V.SNo == 2 ? 1 : 0; });
                   },
                   "10100",
                   // V2 left out: V1 is the last shown line of 04-03 and keeps its balance.
                   {"10100|||繰越|||100000|||", "10100|1|4-3|伝票1|20000||120000|会費収入|41000|",
                    "10100||| ＊＊ 04 月　計　＊＊|20000|0|120000|||1",
                    "10100|3|6-10|伝票3|50000||170000|寄付金収入|42000|",
                    "10100|4|6-20|伝票4|15000||185000|諸　口||", "10100||| ＊＊ 06 月　計　＊＊|65000|0|185000|||1",
                    "10100|||　　　　合　　　計|85000|0|185000|||"}},
        LedgerCase{"UnsettledLineAfterTheLastOfItsDate",
                   [](LedgerTest& T) {
                     // Option 1 drops lines with FlgV 1. Voucher 5 is dropped but shares its date
                     // with voucher 4, so the last line of a date must be found among the shown
                     // lines, or voucher 4 would lose its balance of 182,000.
                     MikessaiOption = 1;
                     T.CashJournal();
                     T.Line(5, 1, D(6, 20), "10100", 1000, "41000", 1000, [](VoucherLine& V) { V.FlgV = 1; });
                   },
                   "10100",
                   {"10100|||繰越|||100000|||", "10100|1|4-3|伝票1|20000|||会費収入|41000|",
                    "10100|2||伝票2||3000|117000|事務費|51000|", "10100||| ＊＊ 04 月　計　＊＊|20000|3000|117000|||1",
                    "10100|3|6-10|伝票3|50000||167000|寄付金収入|42000|",
                    "10100|4|6-20|伝票4|15000||182000|諸　口||", "10100||| ＊＊ 06 月　計　＊＊|65000|0|182000|||1",
                    "10100|||　　　　合　　　計|85000|3000|182000|||"}},
        LedgerCase{"SummaryDepartmentAllAtOnceOneSequence",
                   [](LedgerTest& T) {
                     // Both members hold a copy of voucher 1, and it must count once: 100,000 +
                     // 20,000 = 120,000, where counting both would give 140,000.
                     BumonKind = 0;
                     for (int dept : {1, 2})
                       T.Line(1, 1, D(4, 3), "10100", 20000, "41000", 20000, [dept](VoucherLine& V) { V.FlgT = dept; });
                     // Held by one member alone, so it shows that a line is not lost for lacking a
                     // copy in the first department.
                     T.Line(2, 1, D(4, 7), "51000", 3000, "10100", 3000, [](VoucherLine& V) { V.FlgT = 2; });
                   },
                   "10100",
                   {"10100|||繰越|||100000|||", "10100|1|4-3|伝票1|20000||120000|会費収入|41000|",
                    "10100|2|4-7|伝票2||3000|117000|事務費|51000|", "10100||| ＊＊ 04 月　計　＊＊|20000|3000|117000|||1",
                    "10100|||　　　　合　　　計|20000|3000|117000|||"}},
        LedgerCase{"SummaryDepartmentPerDepartment",
                   [](LedgerTest& T) {
                     BumonKind = 0;
                     // With 0 the members' rows are listed one by one and the summed row is left
                     // out. The 8,000 and 12,000 make 20,000; adding the summed row as well would
                     // double it.
                     T.builder.ZAhyoji = 0;
                     T.Line(1, 1, D(4, 3), "10100", 20000, "41000", 20000);  // the summed row (FlgT 0)
                     T.Line(1, 1, D(4, 3), "10100", 8000, "41000", 8000, [](VoucherLine& V) { V.FlgT = 1; });
                     T.Line(1, 1, D(4, 3), "10100", 12000, "41000", 12000, [](VoucherLine& V) { V.FlgT = 2; });
                   },
                   "10100",
                   {"10100|||繰越|||100000|||", "10100|1|4-3|伝票1|8000|||会費収入|41000|",
                    "10100|1||伝票1|12000||120000|会費収入|41000|", "10100||| ＊＊ 04 月　計　＊＊|20000|0|120000|||1",
                    "10100|||　　　　合　　　計|20000|0|120000|||"}},
        LedgerCase{"InternalTransactionsLeftOut",
                   [](LedgerTest& T) {
                     BumonKind = 1;
                     // Leaves out lines with FlgW 1, so the 7,000 of voucher 2 reaches neither the
                     // balance nor the totals.
                     T.builder.naitoriF = true;
                     T.Line(1, 1, D(4, 3), "10100", 20000, "41000", 20000);
                     T.Line(2, 1, D(4, 4), "10100", 7000, "41000", 7000, [](VoucherLine& V) { V.FlgW = 1; });
                   },
                   "10100",
                   {"10100|||繰越|||100000|||", "10100|1|4-3|伝票1|20000||120000|会費収入|41000|",
                    "10100||| ＊＊ 04 月　計　＊＊|20000|0|120000|||1",
                    "10100|||　　　　合　　　計|20000|0|120000|||"}},
        LedgerCase{"AccountMissingFromTheWorkTable",
                   [](LedgerTest& T) { T.Line(1, 1, D(5, 2), "10900", 400, "41000", 400); }, "10900",
                   {"10900|1|5-2|伝票1|400||400|会費収入|41000|", "10900||| ＊＊ 05 月　計　＊＊|400|0|400|||1",
                    "10900|||　　　　合　　　計|400|0|400|||"}}),
    [](const ::testing::TestParamInfo<LedgerCase>& Info) { return std::string(Info.param.name); });

TEST_F(LedgerTest, EveryPostingAccountInCodeOrder) {
  Line(1, 1, D(4, 3), "10100", 20000, "41000", 20000);
  LedgerState.Mode = 1;
  builder.MakeLedgerTable();
  std::vector<std::string> keys;
  std::vector<std::string> openings;
  for (const std::string& r : Rows())
    if (r.find("繰越") != std::string::npos) openings.push_back(r);
  // When several accounts are built together, the opening text carries the account name in
  // brackets. A single-account build shows the bare 繰越.
  EXPECT_EQ(openings, (std::vector<std::string>{
                          "10100|||【現金】    繰越|||100000|||",
                          "10200|||【普通預金】    繰越|||0|||",
                          "21000|||【借 入 金】    繰越|||500|||",
                          "41000|||【会費収入】    繰越|||0|||",
                          "42000|||【寄付金収入】    繰越|||0|||",
                          "51000|||【事務費】    繰越|||0|||",
                      }));
  ASSERT_EQ(totals.size(), 6u);
  EXPECT_EQ(LedgerAmountText(totals[3].Credit), "20,000");  // 41000
  // The builder puts Mode back to 0 after a run over several accounts, so the next build is a
  // single one unless the caller chooses again.
  EXPECT_EQ(LedgerState.Mode, 0);
  EXPECT_EQ(LedgerState.KamokuCode, "51000");  // the last ledger built
}

// Both ends of the range are included; 10100, 10200 and 51000 fall outside it.
TEST_F(LedgerTest, AccountRange) {
  LedgerState.Mode = 2;
  LedgerState.FromCode = "21000";
  LedgerState.ToCode = "42000";
  builder.MakeLedgerTable();
  std::vector<std::string> keys;
  // Collapses neighbouring rows with the same code. A code that came back after another account's
  // rows would appear twice, so this checks grouping and order as well as the choice of accounts.
  for (const std::string& r : Rows())
    if (keys.empty() || keys.back() != r.substr(0, 5)) keys.push_back(r.substr(0, 5));
  EXPECT_EQ(keys, (std::vector<std::string>{"21000", "41000", "42000"}));
}

TEST_F(LedgerTest, ABuildReplacesTheLastOne) {
  CashJournal();
  Build("10100");
  Build("41000");
  for (const std::string& r : Rows()) EXPECT_EQ(r.substr(0, 5), "41000");
}

// The cash account's sub-accounts: 001 本堂 60,000 and 002 庫裏 40,000 before the
// period, and a transfer between them in May.
class SubLedgerTest : public LedgerTest {
 public:
  void SetUp() override {
    LedgerTest::SetUp();
    // The two openings, 60,000 and 40,000, add up to the 100,000 of the cash account itself.
    AddWorkSubAccount("10100", "001", "本堂", 60000, 0, 0, 0);
    AddWorkSubAccount("10100", "002", "庫裏", 40000, 0, 0, 0);
    // LHcode is the sub-account on the debit side, RHcode the one on the credit side.
    Line(1, 1, D(4, 3), "10100", 20000, "41000", 20000, [](VoucherLine& V) { V.LHcode = "001"; });
    Line(2, 1, D(4, 5), "51000", 3000, "10100", 3000, [](VoucherLine& V) { V.RHcode = "002"; });
    // Cash stands on both sides, so this voucher must appear in both sub-ledgers: as a credit of
    // 1,000 in 001 and a debit of 1,000 in 002.
    Line(3, 1, D(5, 1), "10100", 1000, "10100", 1000, [](VoucherLine& V) {
      V.LHcode = "002";
      V.RHcode = "001";
    });
  }
};

// The key is the account code followed by the sub-account code, and the opening text is 繰り越し
// rather than 繰越. The balance runs 60,000 + 20,000 = 80,000, then 80,000 - 1,000 = 79,000.
const std::vector<std::string> kHondo = {
    "10100001|||繰り越し|||60000|||",
    "10100001|1|4-3|伝票1|20000||80000|会費収入|41000|",
    "10100001||| ＊＊ 04 月　計　＊＊|20000|0|80000|||1",
    "10100001|3|5-1|伝票3||1000|79000|現金|10100|",
    "10100001||| ＊＊ 05 月　計　＊＊|0|1000|79000|||1",
    "10100001|||　　　　合　　　計|20000|1000|79000|||",
};
// Starts from its own opening, not from where 001 ended: 40,000 - 3,000 + 1,000 = 38,000.
const std::vector<std::string> kKuri = {
    "10100002|||繰り越し|||40000|||",
    "10100002|2|4-5|伝票2||3000|37000|事務費|51000|",
    "10100002||| ＊＊ 04 月　計　＊＊|0|3000|37000|||1",
    "10100002|3|5-1|伝票3|1000||38000|現金|10100|",
    "10100002||| ＊＊ 05 月　計　＊＊|1000|0|38000|||1",
    "10100002|||　　　　合　　　計|1000|3000|38000|||",
};

TEST_F(SubLedgerTest, OneSubAccountEmptiesTheLastBuild) {
  // Fills WTBL2 with the account's rows first, which the sub-account build must then clear. It
  // also leaves KamokuCode at 10100, which that build relies on.
  Build("10100");
  LedgerState.HojoCode = "001";
  LedgerState.FlgC = "0";
  builder.MakeSubLedgerTable();
  EXPECT_EQ(Rows(), kHondo);
  EXPECT_EQ(LedgerState.Kind, 2);
  // The first entry belongs to the account ledger above, so the sub-account's totals are at index
  // 1.
  ASSERT_EQ(totals.size(), 2u);
  EXPECT_EQ(totals[1].Lines, 2);
  EXPECT_EQ(LedgerAmountText(totals[1].Balance), "79,000");
}

TEST_F(SubLedgerTest, RangeBuildsEverySubAccountInOrder) {
  // For sub-ledgers Mode 1 means a range given by account and sub-account pairs, both ends
  // included, whereas for account ledgers it means every posting account.
  LedgerState.Mode = 1;
  LedgerState.HojoFromKamoku = "10100";
  LedgerState.HojoFromHojo = "001";
  LedgerState.HojoToKamoku = "10100";
  LedgerState.HojoToHojo = "002";
  builder.MakeSubLedgerTable();
  std::vector<std::string> both = kHondo;
  both.insert(both.end(), kKuri.begin(), kKuri.end());
  EXPECT_EQ(Rows(), both);
  EXPECT_EQ(LedgerState.Mode, 0);
}

// An account ledger with naitoriF drops lines with FlgW 1, but a sub-account ledger keeps them:
// voucher 4 makes three lines and 79,000 + 500 = 79,500.
TEST_F(SubLedgerTest, InputDepartmentKeepsInternalTransactions) {
  builder.naitoriF = true;
  Line(4, 1, D(5, 9), "10100", 500, "41000", 500, [](VoucherLine& V) {
    V.LHcode = "001";
    V.FlgW = 1;
  });
  LedgerState.KamokuCode = "10100";
  LedgerState.HojoCode = "001";
  builder.MakeSubLedgerTable();
  ASSERT_FALSE(totals.empty());
  EXPECT_EQ(totals.back().Lines, 3);
  EXPECT_EQ(LedgerAmountText(totals.back().Balance), "79,500");
}

// A group account over the two bank and cash accounts (FlgG 2).
class GroupLedgerTest : public LedgerTest {
 public:
  void SetUp() override {
    LedgerTest::SetUp();
    AddWorkAccount({"10900", "資金合計", 0, 1, 0, 12, 0, 1000});
    // Marks the members in the work table itself. It must follow the base SetUp, which adds the
    // two accounts.
    Exec("WWW", "UPDATE kamoku SET FlgG=2 WHERE code='10100' or code='10200'");
    Line(1, 1, D(5, 10), "10200", 5000, "42000", 5000);
    Line(2, 1, D(5, 12), "51000", 3000, "10100", 3000);
    Line(3, 1, D(5, 14), "51000", 700, "41000", 700);  // no member: not in the ledger
  }
};

TEST_F(GroupLedgerTest, SovraSeesTheMembersLines) {
  // This edition reads the lines of the member accounts. A member's debit lands in the credit
  // column: 1,000 - 5,000 = -4,000, then + 3,000 = -1,000. The counter columns name the member,
  // not the account on the other side of the voucher.
  EditionCode = "Sovrav2";
  Build("10900");
  EXPECT_EQ(Rows(), (std::vector<std::string>{
                        "10900|||繰り越し|||1000|||",
                        "10900|1|5-10|伝票1||5000|-4000|普通預金|10200|",
                        "10900|2|5-12|伝票2|3000||-1000|現金|10100|",
                        "10900||| ＊＊ 05 月　計　＊＊|3000|5000|-1000|||1",
                        "10900|||　　　　合　　　計|3000|5000|-1000|||",
                    }));
  kolvex::comp::TKOLVEXTable& t = Table("WWW", "WTBL2");
  t.Open();
  // The group build gives WTBL2 a different set of columns, so code that reads these two fields
  // can't count on them after it.
  EXPECT_EQ(t.FindField("FlgT"), nullptr);
  EXPECT_EQ(t.FindField("FlgU"), nullptr);
  t.Close();
}

// Without that edition code the members are not looked at. No line is posted to 10900 itself, so
// the opening 1,000 stands through an empty month 00.
TEST_F(GroupLedgerTest, OtherEditionsBuildAnOrdinaryLedger) {
  Build("10900");
  EXPECT_EQ(Rows(), (std::vector<std::string>{
                        "10900|||繰越|||1000|||",
                        "10900||| ＊＊ 00 月　計　＊＊|0|0|1000|||1",
                        "10900|||　　　　合　　　計|0|0|1000|||",
                    }));
}

// The account and sub-account ledgers read the account's lines alone and name them from
// the work tables: every row and column of WTBL2 as the full query with its four joins
// gives it.
class LedgerNamesTest : public LedgerTest {
 public:
  void SetUp() override {
    LedgerTest::SetUp();
    AddWorkSubAccount("10100", "001", "本堂", 60000, 0, 0, 0);
    AddWorkSubAccount("41000", "001", "年会費", 0, 0, 0, 0);
  }

  // Every column of every row of WTBL2.
  std::vector<std::string> AllColumns() {
    // Null is written as "-", so a column left null by one way of building and set to empty text
    // by the other shows up as a difference.
    kolvex::comp::TKOLVEXTable& t = Table("WWW", "WTBL2");
    t.Open();
    std::vector<std::string> rows;
    for (; !t.Eof(); t.Next()) {
      std::string row;
      for (int i = 0; i < t.FieldCount(); ++i)
        row += (t.Fields()[i]->IsNull() ? std::string("-") : t.Fields()[i]->AsString()) + "|";
      rows.push_back(row);
    }
    t.Close();
    return rows;
  }

  // ByJoin selects the full query, which serves as the reference; false selects the reading of the
  // account's lines alone, with names looked up in the work tables.
  std::vector<std::string> BuildWith(bool ByJoin, bool Sub) {
    builder.NamesByJoin = ByJoin;
    LedgerState.Mode = 0;
    LedgerState.KamokuCode = "10100";
    if (Sub) {
      LedgerState.HojoCode = "001";
      LedgerState.FlgC.assign(1, '0');
      builder.MakeSubLedgerTable();
    } else {
      builder.MakeLedgerTable();
    }
    builder.WTBL2().Close();
    return AllColumns();
  }
};

TEST_F(LedgerNamesTest, NamesFromTheTablesGiveTheRowsOfTheJoins) {
  auto sub = [](const char* L, const char* R) {
    return [L, R](VoucherLine& V) {
      V.LHcode = L;
      V.RHcode = R;
    };
  };
  struct Case {
    const char* name;
    std::function<void()> lines;
    bool sub = false;
    int kind = 1;  // BumonKind: 0 a summary department, whose members' copies of a line come once
  };
  const std::vector<Case> cases = {
      {"the first and the last voucher, a compound line, codes and sub-codes the tables lack",
       [&] {
         Line(1, 1, D(4, 1), "10100", 20000, "41000", 20000, sub("001", "001"));
         // Neither account 99990 nor sub-account 002 is in the work tables, so both ways must
         // agree on what a missing name leaves in the row.
         Line(2, 1, D(4, 9), "99990", 300, "10100", 300, sub("", "002"));
         Line(3, 1, D(5, 2), "10100", 1500, "41000", 1000, sub("999", ""));
         Line(3, 2, D(5, 2), "", 0, "42000", 500);
         Line(9, 1, D(6, 30), "51000", 70, "10100", 70, sub("", "001"));
       }},
      {"a sub-account's ledger",
       [&] {
         Line(1, 1, D(4, 1), "10100", 20000, "41000", 20000, sub("001", "001"));
         // Sub-code 001 stands here on the side of account 41000, while cash has 002. A match must
         // take account and sub-account from the same side, or this line would slip into the
         // ledger of 10100 001.
         Line(2, 1, D(4, 2), "10100", 10, "41000", 10, sub("002", "001"));
         Line(3, 1, D(6, 30), "51000", 70, "10100", 70, sub("", "001"));
       },
       true},
      {"a summary department's range: each member's copy of a line, the first counted",
       [&] {
         for (int member : {1, 2}) {
           // The copies carry different amounts, 1,000 and 2,000, so choosing another copy than
           // the first would change the rows.
           Line(1, 1, D(4, 3), "10100", 1000 * member, "41000", 1000 * member,
                [member](VoucherLine& V) { V.FlgT = member; });
           Line(5, 1, D(5, 3), "51000", 30, "10100", 30, [member](VoucherLine& V) {
             V.FlgT = member;
             V.RHcode = "001";
           });
         }
       },
       false,
       0},
      {"a deleted voucher",
       [&] {
         Line(1, 1, D(4, 1), "10100", 20000, "41000", 20000);
         Line(2, 1, D(4, 9), "51000", 300, "10100", 300);
         Line(3, 1, D(5, 2), "10100", 1500, "41000", 1500);
         Exec("WWW", "DELETE FROM denpyou1 WHERE SNo=2");
       }},
      {"an empty year", [] {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one fixture and one journal table, so the previous case's lines have to go
    // first.
    Exec("WWW", "DELETE FROM denpyou1");
    BumonKind = c.kind;
    c.lines();
    const std::vector<std::string> byJoin = BuildWith(true, c.sub);
    const std::vector<std::string> alone = BuildWith(false, c.sub);
    EXPECT_EQ(alone, byJoin);
    // Guards against a hollow match: two empty tables would also be equal.
    EXPECT_GE(byJoin.size(), 2u);
  }
}

// The account's lines read alone apply the lines query's filter, its choices and its
// dropping of repeated copies themselves: every column of every row as the full query,
// with its filter applied by the engine, gives it, and the number of line rows worked out
// by hand.
TEST_F(LedgerNamesTest, TheLinesAloneGiveTheRowsOfTheQueryWithItsFilter) {
  struct Case {
    const char* name;
    std::function<void()> setup;  // the lines and the choices
    const char* code;
    // Compared with the totals of both builds, so an error shared by the two ways is still caught.
    int lines;  // line rows of the ledger
    bool sub = false;
  };
  // Sets the department and the internal mark together; a call with one argument writes FlgW as 0.
  auto dept = [](int T, int W = 0) {
    return [T, W](VoucherLine& V) {
      V.FlgT = T;
      V.FlgW = W;
    };
  };
  const std::vector<Case> cases = {
      {"an account with no lines",
       [&] { Line(1, 1, D(4, 3), "51000", 300, "41000", 300); }, "10200", 0},
      {"an account on both sides of a line and on each side of others",
       [&] {
         // Voucher 1 has the account on both sides and still counts as one line, so three vouchers
         // give three.
         Line(1, 1, D(4, 3), "10100", 500, "10100", 500);
         Line(2, 1, D(4, 3), "10100", 20000, "41000", 20000);
         Line(3, 1, D(4, 4), "51000", 700, "10100", 700);
       },
       "10100", 3},
      {"a month range: the lines before and after it left out",
       [&] {
         SetPeriod(D(5, 1), D(5, 31));
         Line(1, 1, D(4, 30), "10100", 1, "41000", 1);
         Line(2, 1, D(5, 1), "10100", 2, "41000", 2);
         Line(3, 1, D(5, 31), "51000", 3, "10100", 3);
         Line(4, 1, D(6, 1), "10100", 4, "41000", 4);
       },
       "10100", 2},
      {"an input department leaving out internal transactions, one with no mark",
       [&] {
         BumonKind = 1;
         builder.naitoriF = true;
         Line(1, 1, D(4, 3), "10100", 100, "41000", 100);
         Line(2, 1, D(4, 4), "10100", 200, "41000", 200, dept(0, 1));
         Line(3, 1, D(4, 5), "10100", 300, "41000", 300);
         // A null mark must count as not internal. A plain comparison with 1 in SQL is neither
         // true nor false for null and would lose voucher 3.
         Exec("WWW", "UPDATE denpyou1 SET FlgW=NULL WHERE SNo=3");
       },
       "10100", 2},
      {"a summary department per department: the summed rows left out, a row with no department kept",
       [&] {
         BumonKind = 0;
         builder.ZAhyoji = 0;
         Line(1, 1, D(4, 3), "10100", 300, "41000", 300);
         Line(1, 1, D(4, 3), "10100", 100, "41000", 100, dept(1));
         Line(1, 1, D(4, 3), "10100", 200, "41000", 200, dept(2));
         Line(2, 1, D(4, 9), "51000", 50, "10100", 50, dept(2));
         Line(3, 1, D(4, 9), "51000", 60, "10100", 60, dept(5));
         // Null is not the same as department 0: the summed row of voucher 1 is dropped, but this
         // one stays, giving two copies of voucher 1 plus vouchers 2 and 3.
         Exec("WWW", "UPDATE denpyou1 SET FlgT=NULL WHERE SNo=3");
       },
       "10100", 4},
      {"a summary department numbering per department: the members' copies of its own vouchers left out",
       [&] {
         BumonKind = 0;
         SNoPerBumon = 1;
         Line(1, 1, D(4, 3), "10100", 100, "41000", 100, dept(1));
         Line(990001, 1, D(4, 5), "10100", 900, "41000", 900);
         Line(990001, 1, D(4, 5), "10100", 400, "41000", 400, dept(1));
         Line(990001, 1, D(4, 5), "10100", 500, "41000", 500, dept(2));
         Line(990002, 1, D(4, 6), "10100", 70, "41000", 70, dept(3));
         // Here a null department is not treated as 0, so the line is left out. What counts is
         // voucher 1 and the copy of 990001 with FlgT 0.
         Exec("WWW", "UPDATE denpyou1 SET FlgT=NULL WHERE SNo=990002");
       },
       "10100", 2},
      {"a summary department all at once: the first copy counted, even when the filter leaves it out",
       [&] {
         BumonKind = 0;
         builder.naitoriF = true;
         Line(1, 1, D(4, 3), "10100", 100, "41000", 100, dept(1));
         Line(1, 1, D(4, 3), "10100", 100, "41000", 100, dept(2));
         // The first copy is marked internal and the second is not. The first is picked before the
         // filter drops it, so the second does not take its place and voucher 2 gives no row.
         // Vouchers 1 and 3 make the two lines.
         Line(2, 1, D(4, 4), "10100", 30, "41000", 30, dept(1, 1));
         Line(2, 1, D(4, 4), "10100", 30, "41000", 30, dept(2));
         Line(3, 1, D(4, 5), "10100", 40, "41000", 40, dept(1));
         Line(4, 1, D(4, 6), "10100", 50, "41000", 50, dept(2));
         Line(4, 1, D(4, 6), "10100", 50, "41000", 50, dept(3));
         // No department sorts first: that copy is counted, and the filter leaves it out.
         Exec("WWW", "UPDATE denpyou1 SET FlgT=NULL WHERE SNo=4 and FlgT=2");
       },
       "10100", 2},
      {"a sub-account keeps internal transactions, and the adjustment and unsettled choices hold",
       [&] {
         builder.naitoriF = true;
         SeiriOption = 1;
         MikessaiOption = 1;
         auto on001 = [](int W, int U, int V) {
           return [W, U, V](VoucherLine& L) {
             L.LHcode = "001";
             L.FlgW = W;
             L.FlgU = U;
             L.FlgV = V;
           };
         };
         // Voucher 1 stays although it is internal; 2 and 3 fall to the two options, and 5 has no
         // sub-account. Vouchers 1 and 4 remain.
         Line(1, 1, D(4, 3), "10100", 100, "41000", 100, on001(1, 0, 0));
         Line(2, 1, D(4, 4), "10100", 200, "41000", 200, on001(0, 1, 0));
         Line(3, 1, D(4, 5), "10100", 300, "41000", 300, on001(0, 0, 1));
         Line(4, 1, D(4, 6), "10100", 400, "41000", 400, on001(0, 0, 0));
         Line(5, 1, D(4, 7), "10100", 500, "41000", 500);  // no sub-account
       },
       "10100", 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exec("WWW", "DELETE FROM denpyou1");
    // Puts back each choice a case may have changed, before its setup runs. A new case that
    // touches another option needs a reset here too, or it leaks into the cases after it.
    SetPeriod(D(4, 1), D(6, 30));
    BumonKind = 1;
    SNoPerBumon = 0;
    SeiriOption = MikessaiOption = 0;
    builder.ZAhyoji = 1;
    builder.naitoriF = false;
    c.setup();
    std::vector<std::vector<std::string>> built;
    // The order fixes the indexes used below: built[0] is the query's result, built[1] that of the
    // lines read alone.
    for (const bool byJoin : {true, false}) {
      builder.NamesByJoin = byJoin;
      LedgerState.Mode = 0;
      LedgerState.KamokuCode = c.code;
      LedgerState.HojoCode = "001";
      LedgerState.FlgC.assign(1, '0');
      // Emptied before each build so that index 0 is the one just made.
      totals.clear();
      if (c.sub) builder.MakeSubLedgerTable();
      else builder.MakeLedgerTable();
      builder.WTBL2().Close();
      built.push_back(AllColumns());
      ASSERT_EQ(totals.size(), 1u);
      EXPECT_EQ(totals[0].Lines, c.lines) << (byJoin ? "by the query" : "alone");
    }
    EXPECT_EQ(built[1], built[0]);
  }
}

}  // namespace
}  // namespace app
