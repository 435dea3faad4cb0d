// The voucher checks 1-6 over journal rows, and the numbering of new vouchers on real
// journals: one sequence, ranges per department, numbers other departments hold, full
// ranges.
#include "app/journal/VoucherRules.h"

#include <gtest/gtest.h>

#include "app/journal/journal_testing.h"

namespace app {
namespace {

using testing::JournalFixture;

// Runs CheckVoucherRows on hand-built rows against a small fixed chart, and runs TVoucherFacts and
// NextVoucherNo against the tables of JournalFixture. Line and Text build rows that pass the date
// check unless a test changes the date, and Facts supplies the accounts they refer to. The two
// large tests are tables of cases, where the name of a case is printed when it fails. Expected
// messages are written out in full, so a change of wording in the rules has to be made here as
// well.
rtl::Currency Yen(int64_t Amount) { return rtl::Currency{Amount * rtl::Currency::Scale}; }

// One line: debit code, sub-account and amount, credit code, sub-account and amount
// (an amount below 0 is "none"), department (-1: none).
TJournalRow Line(int Sub, const std::string& L, const std::string& LH, int64_t LAmount,
                 const std::string& R, const std::string& RH, int64_t RAmount, int Dept = 1) {
  TJournalRow r;
  r.SNo = 7;
  r.Sub_No = Sub;
  // Lies inside the fiscal year from 1 April 2024 that the tests pass in, so check 1 stays quiet
  // unless a test sets another date.
  r.hizuke = rtl::EncodeDate(2024, 5, 10);
  r.Lcode = L, r.LHcode = LH, r.Rcode = R, r.RHcode = RH;
  // Zero is kept as a real amount; just a negative argument leaves the side without one.
  if (LAmount >= 0) r.Lkingaku = Yen(LAmount);
  if (RAmount >= 0) r.Rkingaku = Yen(RAmount);
  // Department 0 has to be stored as a value, because checks 4 and 5 apply to it and not to a
  // missing department.
  if (Dept >= 0) r.FlgT = Dept;
  return r;
}

// A row with neither codes nor amounts needs no department, so with the default it passes check 3.
TJournalRow Text(int Sub, const std::string& Description, int Dept = -1) {
  TJournalRow r = Line(Sub, "", "", -1, "", "", -1, Dept);
  r.tekiyou1 = Description;
  return r;
}

// Account 10000 is a heading, 10200 and 10300 are kept by sub-accounts, and 52300 is the one
// apportioned account. 52100 is listed with a total of 0 while 10100 is not listed at all; both
// must count as not apportioned. The object is built once and shared, which works because its
// methods are const.
const TVoucherFacts& Facts() {
  static const TVoucherFacts facts(
      {{"10000", 0}, {"10100", 0}, {"10200", 1}, {"10300", 1}, {"52100", 0}, {"52300", 0}},
      {{"52300", 1000}, {"52100", 0}}, {"10000"},
      std::set<std::pair<std::string, std::string>>{{"10200", "001"}, {"10200", "002"}, {"10300", "001"}});
  return facts;
}

const char* const kRulesIncomplete = "伝票が不備ですから登録できません。";

// Most cases break one rule and keep the others, so the number answered shows which check spoke.
// The last case breaks two, a credit code without amount and unequal totals, and must answer 3 and
// not 6.
TEST(VoucherChecks, FirstFailingCheckIsAnswered) {
  TJournalRow early = Line(1, "52100", "", 1000, "10100", "", 1000);
  // The day before the fiscal year starts, the nearest date that must be refused.
  early.hizuke = rtl::EncodeDate(2024, 3, 31);
  // With no credit code the line skips check 4, and then fails check 5 because 4000 differs from
  // no amount.
  TJournalRow onlyDebitInShared = Line(1, "52300", "", 4000, "", "", -1, 0);
  struct Case {
    const char* name;
    std::vector<TJournalRow> rows;
    int check;
    std::string message;
    bool errorBox;
  } cases[] = {
      {"accepted, with a description-only line without department",
       {Line(1, "52100", "", 3300, "", "", -1), Line(2, "", "", -1, "10200", "001", 3300), Text(3, "備考")},
       0, "", false},
      {"department 0 between an apportioned account and another",
       {Line(1, "52300", "", 5000, "10100", "", 5000, 0)}, 0, "", false},
      {"a date before the fiscal-year start", {early}, 1,
       "会計期首よりも古い年月日になっていますので、訂正してください。", false},
      {"an account kept by sub-accounts without one, the last one named",
       {Line(1, "10300", "", 1000, "", "", -1), Line(2, "", "", -1, "10200", "", 1000)}, 2,
       "【10200】に補助科目がありませんので登録できません。", false},
      {"a debit code without amount", {Line(1, "52100", "", -1, "10100", "", 1000)}, 3, kRulesIncomplete, true},
      {"a credit amount without code", {Line(1, "52100", "", 1000, "", "", 1000)}, 3, kRulesIncomplete, true},
      {"a coded line without department", {Line(1, "52100", "", 1000, "10100", "", 1000, -1)}, 3,
       kRulesIncomplete, true},
      {"department 0 with no apportioned account", {Line(2, "52100", "", 1000, "10100", "", 1000, 0)}, 4,
       "番号【2】の仕訳は、按分科目ではありませんので、伝票登録は出来ません。", false},
      {"department 0 between two apportioned accounts", {Line(3, "52300", "", 1000, "52300", "", 1000, 0)},
       4, "番号【3】の仕訳は、按分科目どうしの仕訳ですので、伝票登録は出来ません。", false},
      {"department 0 with different amounts", {Line(1, "52300", "", 5000, "10100", "", 4000, 0)}, 5,
       "番号【1】の仕訳は複合仕訳になっていますので、伝票登録は出来ません。", false},
      {"department 0 with one side only passes the pairing test but not the amounts",
       {onlyDebitInShared}, 5, "番号【1】の仕訳は複合仕訳になっていますので、伝票登録は出来ません。", false},
      {"a date after the year's last day",
       {[] {
         TJournalRow r = Line(1, "52100", "", 1000, "10100", "", 1000);
         // The first day of the next fiscal year, the earliest date refused at the other end.
         r.hizuke = rtl::EncodeDate(2025, 4, 1);
         return r;
       }()},
       1, "会計期末よりも新しい年月日になっていますので、訂正してください。", false},
      {"an account not in the chart, named with its line and side",
       {Line(1, "52100", "", 1000, "10100", "", 1000), Line(2, "52100", "", 5, "99999", "", 5)}, 7,
       "番号【2】の貸方科目コード【99999】は勘定科目にありませんので、登録できません。", false},
      {"a heading", {Line(1, "10000", "", 1000, "10100", "", 1000)}, 7,
       "番号【1】の借方科目コード【10000】は仕訳に使えない科目（見出し・計算行）ですので、登録できません。", false},
      {"a sub-account the account does not have", {Line(1, "10200", "009", 1000, "10100", "", 1000)}, 7,
       "番号【1】の借方補助科目コード【009】は科目【10200】の補助科目にありませんので、登録できません。", false},
      {"a description wider than the journal keeps, named with its line",
       {Line(1, "52100", "", 1000, "10100", "", 1000), Text(2, std::string(20, 'a') + "あいうえおかきくけこさ")}, 9,
       "番号【2】の摘要１「" + std::string(20, 'a') + "あいうえおかきくけこ…」は半角40文字（全角20文字）を超えていますので、登録できません。",
       false},
      {"the largest amount a line takes", {Line(1, "52100", "", 999'999'999'999, "10100", "", 999'999'999'999)}, 0,
       "", false},
      {"a debit of 13 digits, named with its line and side",
       {Line(1, "52100", "", 1'000'000'000'000, "10100", "", 1'000'000'000'000)}, 10,
       "番号【1】の借方金額「1,000,000,000,000」は扱える金額 999,999,999,999円（12桁）を超えていますので、登録できません。",
       false},
      {"a credit of 13 digits on the second line",
       {Line(1, "52100", "", 999'999'999'999, "", "", -1), Line(2, "", "", -1, "10100", "", 1'000'000'000'000)}, 10,
       "番号【2】の貸方金額「1,000,000,000,000」は扱える金額 999,999,999,999円（12桁）を超えていますので、登録できません。",
       false},
      {"debit total different from credit total",
       {Line(1, "52100", "", 4400, "", "", -1), Line(2, "", "", -1, "10100", "", 4300)}, 6, kRulesIncomplete,
       true},
      {"pairing is told before the totals",
       {Line(1, "52100", "", 4400, "", "", -1), Line(2, "", "", -1, "10100", "", -1)}, 3, kRulesIncomplete, true},
  };
  // Taken by non-const reference because CheckVoucherRows may empty sub-account codes in the rows.
  for (Case& c : cases) {
    // The last argument turns on check 9; without it the case with the wide description would be
    // accepted.
    const TVoucherRefusal r = CheckVoucherRows(c.rows, Facts(), rtl::EncodeDate(2024, 4, 1), true);
    EXPECT_EQ(r.Check, c.check) << c.name;
    EXPECT_EQ(r.Message, c.message) << c.name;
    EXPECT_EQ(r.ErrorBox, c.errorBox) << c.name;
  }
}

TEST(VoucherChecks, SubAccountCodesOfAccountsWithoutSubAccountsAreEmptied) {
  // Codes 001, 009 and 003 do not exist for their accounts, yet check 7 lets them through because
  // those accounts keep no sub-accounts. The amounts balance, so nothing else refuses the voucher.
  std::vector<TJournalRow> rows = {Line(1, "52100", "001", 1000, "10200", "002", 1000),
                                   Line(2, "52300", "009", 500, "10100", "003", 500)};
  EXPECT_FALSE(CheckVoucherRows(rows, Facts(), rtl::EncodeDate(2024, 4, 1)));
  EXPECT_EQ(rows[0].LHcode, "");     // 52100 keeps no sub-accounts
  EXPECT_EQ(rows[0].RHcode, "002");  // 10200 does
  EXPECT_EQ(rows[1].LHcode, "");
  EXPECT_EQ(rows[1].RHcode, "");
  // A refused date stops before the sub-accounts are looked at.
  std::vector<TJournalRow> early = {Line(1, "52100", "001", 1000, "10100", "", 1000)};
  early[0].hizuke = rtl::EncodeDate(2023, 4, 1);
  EXPECT_EQ(CheckVoucherRows(early, Facts(), rtl::EncodeDate(2024, 4, 1)).Check, 1);
  // The code is still there, since the emptying belongs to check 2 and the date check returned
  // before it.
  EXPECT_EQ(early[0].LHcode, "001");
}

// Totals past what an amount holds: three debits of 900 trillion yen against credits
// chosen so that, wrapped round, both sides would compare equal. Each of them is past the
// largest amount a line takes, refused at the first before any total is summed.
TEST(VoucherChecks, TotalsPastTheRangeOfAnAmountAreRefusedWithTheirLine) {
  // A raw value and not a call of Yen: 900 trillion yen × 10000 is 9e18, just under the 64-bit
  // limit of about 9.22e18. Three of them make 27e18, and taking away 2^64 leaves the
  // 8,553,255,926,290,448,384 used for the credit.
  const rtl::Currency big{9'000'000'000'000'000'000};
  // 3 × 9e18 wrapped once past 2^64.
  const rtl::Currency wrapped{8'553'255'926'290'448'384};
  std::vector<TJournalRow> rows;
  for (int n = 1; n <= 3; ++n) {
    TJournalRow r = Line(n, "52100", "", -1, "", "", -1);
    r.Lkingaku = big;
    rows.push_back(r);
  }
  TJournalRow credit = Line(4, "", "", -1, "10100", "", -1);
  credit.Rkingaku = wrapped;
  rows.push_back(credit);
  const TVoucherRefusal r = CheckVoucherRows(rows, Facts(), rtl::EncodeDate(2024, 4, 1));
  // Check 10 and not 8: the limit for a single amount is tested for all rows before any adding
  // begins.
  EXPECT_EQ(r.Check, 10);
  EXPECT_EQ(r.SubNo, 1);
  // A result of 0 from rfind with start position 0 means that the message begins with this text.
  EXPECT_EQ(r.Message.rfind("番号【1】の借方金額「900,000,000,000,000」は扱える金額", 0), 0u) << r.Message;
}

// What is typed into an amount box, against the limit of 999,999,999,999 yen: the 13th
// digit is refused however the figure is written, a text that is no number is left to
// the field.
TEST(VoucherChecks, ATypedAmountPastTwelveDigitsIsRefusedByItsDigits) {
  // Covers the steps of the digit reading: leading zeros do not count towards the twelve digits,
  // commas and a sign are skipped, a letter ends the test without a refusal, and a fraction is
  // ignored.
  const struct {
    const char* typed;
    bool refused;
  } cases[] = {{"999999999999", false},     {"999,999,999,999", false}, {"-999999999999", false},
               {"000999999999999", false},  {"1000000000000", true},    {"1,000,000,000,000", true},
               {"-1000000000000", true},    {"9999999999999999", true}, {"", false},
               {"12a", false},              {"999999999999.5", false}};
  for (const auto& c : cases) EXPECT_EQ(!TypedAmountRefusal(c.typed).empty(), c.refused) << c.typed;
  EXPECT_EQ(TypedAmountRefusal("1000000000000"),
            "金額「1,000,000,000,000」は扱える金額 999,999,999,999円（12桁）を超えています。12桁までの金額を入力してください。");
}

// The expected values rest on the rows the fixture puts into the account tables, so they change
// together with that data.
TEST_F(JournalFixture, VoucherFactsComeFromTheYearsChartAndRatios) {
  const TVoucherFacts facts;
  EXPECT_EQ(facts.SubAccountFlag("10200"), 1);
  EXPECT_EQ(facts.SubAccountFlag("10100"), 0);
  // A missing account must give nullopt and not 0, since 0 is the flag of an existing account such
  // as 10100.
  EXPECT_EQ(facts.SubAccountFlag("99999"), std::nullopt);
  EXPECT_TRUE(facts.IsHeading("52000"));
  EXPECT_FALSE(facts.IsHeading("52100"));
  EXPECT_TRUE(facts.HasSubAccount("10200", "002"));
  // A false answer shows that the sub-accounts were really loaded; without them any code would be
  // accepted.
  EXPECT_FALSE(facts.HasSubAccount("10200", "003"));
  EXPECT_EQ(facts.RatioTotal("52300"), 1000);
  EXPECT_EQ(facts.RatioTotal("52100"), 0);
}

// Lists the journal's lines as pairs of number and department, followed by the number the next
// voucher must take. In the case with 30005 as department 3's highest, 30006 and 30007 belong to
// others, so the answer is 30008 even though 30009 is taken too.
TEST_F(JournalFixture, NextVoucherNumbers) {
  struct Held {
    int SNo, FlgT;
  };
  struct Case {
    const char* name;
    int perBumon, bumon;
    std::vector<Held> journal;
    int expected;  // 0: refused with the message
    std::string refusal;
  } cases[] = {
      {"one sequence, empty journal", 0, 3, {}, 1, ""},
      {"one sequence follows the highest number of any department", 0, 1, {{7, 1}, {30012, 3}}, 30013, ""},
      {"department 3, empty", 1, 3, {{20005, 2}}, 30001, ""},
      {"department 0, empty", 1, 0, {{30001, 3}}, 990001, ""},
      {"department 98 is the last with a range", 1, 98, {}, 980001, ""},
      {"department 3 after 30017", 1, 3, {{30016, 3}, {30017, 3}, {40002, 4}}, 30018, ""},
      {"numbers of one sequence moved into the range, past another department's 58", 1, 3,
       {{1, 3}, {2, 3}, {57, 3}, {58, 2}}, 30058, ""},
      {"numbers other departments hold are passed over", 1, 3, {{30005, 3}, {30006, 2}, {30007, 1}, {30009, 2}},
       30008, ""},
      {"a full range is refused", 1, 3, {{39999, 3}}, 0,
       "部門【3】の伝票番号が上限の39999に達しましたので、これ以上登録できません。"},
      {"department 0's range ends at 999999", 1, 0, {{999999, 0}}, 0,
       "部門【0】の伝票番号が上限の999999に達しましたので、これ以上登録できません。"},
      {"a range that others fill up is refused", 1, 3, {{39998, 3}, {39999, 2}}, 0,
       "部門【3】の伝票番号が上限の39999に達しましたので、これ以上登録できません。"},
      {"department 99 would share department 0's numbers", 1, 99, {}, 0,
       "部門【99】には部門別の伝票番号を付けられません（部門別の番号は部門98までです）ので、登録できません。"},
  };
  for (const Case& c : cases) {
    // Every case starts from an empty journal, as lines left from the one before would raise the
    // highest number.
    Exec("AAA", "DELETE FROM denpyou1");
    for (const Held& h : c.journal) AddVoucher(h.SNo, h.FlgT, "52100", "10100", 100);
    // Builds a new numbering on each call, so nothing remembered from the previous case can reach
    // this one.
    const TVoucherNumber n = NextVoucherNo(c.perBumon, c.bumon);
    EXPECT_EQ(n.No, c.expected) << c.name;
    EXPECT_EQ(n.Refusal, c.refusal) << c.name;
    EXPECT_EQ(n.Refused(), c.expected == 0) << c.name;
  }
}

}  // namespace
}  // namespace app
