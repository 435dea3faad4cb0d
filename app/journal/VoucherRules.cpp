// The journal row, the voucher numbering and the checks before a voucher is stored.
#include "app/journal/VoucherRules.h"

#include <algorithm>
#include <memory>

#include "app/core/AmountLimit.h"
#include "app/core/FiscalPeriod.h"
#include "app/core/Mylib.h"
#include "app/core/U_DM.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/dataset.h"
#include "platform/dataset/field.h"
#include "platform/rtl/format.h"
#include "platform/rtl/strings.h"

namespace app {

namespace {

// Converts journal records to TJournalRow values and back, gives new vouchers their numbers and
// decides whether a voucher's rows may be stored. TVoucherFacts loads the account tables into
// memory when it is built, and CheckVoucherRows then asks it about codes without going back to the
// database. TVoucherNumbering remembers what it read of denpyou1, so its answers hold only while
// the writer reports its lines through Appended and calls Forget after overwriting one. Refusals
// travel back as messages in the return values; showing them is left to the caller.
const char* const kBeforeFiscalStart = "会計期首よりも古い年月日になっていますので、訂正してください。";
const char* const kAfterFiscalEnd = "会計期末よりも新しい年月日になっていますので、訂正してください。";
const char* const kIncomplete = "伝票が不備ですから登録できません。";

// Numbering per department serves the departments 1 to 98: department 99 would number
// into department 0's range, which starts at 990001.
constexpr int kLastNumberedBumon = 98;
// Department 3 owns 30000 to 39999. The same figure separates numbers of the single sequence from
// numbers already inside a range, so no department's range may start below it.
constexpr int kRangeSize = 10000;
// With 0 × 10000 as its base, department 0 would own the numbers below 10000, which Next treats as
// not yet moved into a range.
constexpr int kBumon0Base = 990000;
// FlgB of the row that ends the chart.
constexpr int kChartEnd = 3;

// Keeps NULL apart from 0, because the checks treat them differently: department 0 brings in
// checks 4 and 5, while a coded line with a NULL department fails check 3.
std::optional<int> OptionalInt(const db::TField& F) {
  if (F.IsNull()) return std::nullopt;
  return F.AsInteger();
}
// An amount of 0 yen is still an amount: it pairs with a code in check 3 and keeps a row from
// being IsEmpty. NULL does neither.
std::optional<rtl::Currency> OptionalAmount(const db::TField& F) {
  if (F.IsNull()) return std::nullopt;
  return F.AsCurrency();
}
// Empty text is stored as NULL, so a sub-account code emptied by check 2 reaches the table as no
// value.
void SetText(db::TField& F, const std::string& Text) {
  if (Text.empty()) F.Clear();
  else F.SetAsString(FitText(Text, F));
}
void SetInt(db::TField& F, const std::optional<int>& Value) {
  if (Value) F.SetAsInteger(*Value);
  else F.Clear();
}
void SetAmount(db::TField& F, const std::optional<rtl::Currency>& Value) {
  if (Value) F.SetAsCurrency(*Value);
  else F.Clear();
}

// A query on Database of the data module's session.
std::unique_ptr<kolvex::comp::TKOLVEXQuery> NewQuery(const std::string& Database,
                                                     const std::string& SQL) {
  // The query comes back set up but not opened; the caller owns it and opens it.
  auto q = std::make_unique<kolvex::comp::TKOLVEXQuery>();
  q->SetSessionName("BBB");
  q->SetDatabaseName(Database);
  q->SetSQLText(SQL);
  return q;
}

// The single integer a one-value SELECT gives (0 for NULL or no row).
int SelectInt(const std::string& Database, const std::string& SQL) {
  auto q = NewQuery(Database, SQL);
  q->Open();
  // MAX answers one row even for an empty journal, with NULL in it. The resulting 0 makes the
  // first number 1 once the caller adds one.
  const int value = q->Eof() ? 0 : q->Fields()[0]->AsInteger();
  q->Close();
  return value;
}

std::string LineNo(const TJournalRow& Row) { return std::to_string(Row.Sub_No); }

}  // namespace

// ---- the journal row ------------------------------------------------------------------------

TJournalRow ReadJournalRow(const db::TDataSet& D) {
  TJournalRow r;
  r.SNo = D.FieldByName("SNo")->AsInteger();
  r.Sub_No = D.FieldByName("Sub_No")->AsInteger();
  r.hizuke = D.FieldByName("hizuke")->AsDateTime();
  r.Lcode = D.FieldByName("Lcode")->AsString();
  r.Rcode = D.FieldByName("Rcode")->AsString();
  r.LHcode = D.FieldByName("LHcode")->AsString();
  r.RHcode = D.FieldByName("RHcode")->AsString();
  r.Lkingaku = OptionalAmount(*D.FieldByName("Lkingaku"));
  r.Rkingaku = OptionalAmount(*D.FieldByName("Rkingaku"));
  r.tekiyou1 = D.FieldByName("tekiyou1")->AsString();
  r.tekiyou2 = D.FieldByName("tekiyou2")->AsString();
  r.LflgS = OptionalInt(*D.FieldByName("LflgS"));
  r.RflgS = OptionalInt(*D.FieldByName("RflgS"));
  r.FlgT = OptionalInt(*D.FieldByName("FlgT"));
  r.FlgU = OptionalInt(*D.FieldByName("FlgU"));
  r.FlgV = OptionalInt(*D.FieldByName("FlgV"));
  r.FlgW = D.FieldByName("FlgW")->AsInteger();
  return r;
}

// Only sets fields. The caller brings D into insert or edit state beforehand and posts the record
// afterwards.
void WriteJournalRow(db::TDataSet& D, const TJournalRow& r) {
  D.FieldByName("SNo")->SetAsInteger(r.SNo);
  D.FieldByName("Sub_No")->SetAsInteger(r.Sub_No);
  D.FieldByName("hizuke")->SetAsDateTime(r.hizuke);
  SetText(*D.FieldByName("Lcode"), r.Lcode);
  SetText(*D.FieldByName("Rcode"), r.Rcode);
  SetText(*D.FieldByName("LHcode"), r.LHcode);
  SetText(*D.FieldByName("RHcode"), r.RHcode);
  SetAmount(*D.FieldByName("Lkingaku"), r.Lkingaku);
  SetAmount(*D.FieldByName("Rkingaku"), r.Rkingaku);
  // Descriptions are cut to the journal's width first and then fitted to the field like the other
  // texts. The cut gives no message; check 9 is the place where a loss is reported beforehand.
  SetText(*D.FieldByName("tekiyou1"), CopyLeftBytes(r.tekiyou1, JournalDescriptionWidth));
  SetText(*D.FieldByName("tekiyou2"), CopyLeftBytes(r.tekiyou2, JournalDescriptionWidth));
  SetInt(*D.FieldByName("LflgS"), r.LflgS);
  SetInt(*D.FieldByName("RflgS"), r.RflgS);
  SetInt(*D.FieldByName("FlgT"), r.FlgT);
  SetInt(*D.FieldByName("FlgU"), r.FlgU);
  SetInt(*D.FieldByName("FlgV"), r.FlgV);
  D.FieldByName("FlgW")->SetAsInteger(r.FlgW);
}

// ---- voucher numbers ------------------------------------------------------------------------

TVoucherNumber NextVoucherNo(int PerBumon, int Bumon, const std::string& Database) {
  // The numbering object lives for this one call, so nothing is remembered and the journal is read
  // afresh each time.
  return TVoucherNumbering(PerBumon, Database).Next(Bumon);
}

TVoucherNumbering::TVoucherNumbering(int PerBumon, std::string Database)
    : FPerBumon(PerBumon), FDatabase(std::move(Database)) {}

// Answers a number without reserving it: a second call gives the same one until Appended reports a
// line that uses it.
TVoucherNumber TVoucherNumbering::Next(int Bumon) {
  if (FPerBumon != 1) {
    if (!FHighest) FHighest = SelectInt(FDatabase, "SELECT MAX(SNo) FROM denpyou1");
    return {*FHighest + 1, ""};
  }

  const std::string bumon = std::to_string(Bumon);
  if (Bumon < 0 || Bumon > kLastNumberedBumon)
    return {0, "部門【" + bumon + "】には部門別の伝票番号を付けられません（部門別の番号は部門" +
                   std::to_string(kLastNumberedBumon) + "までです）ので、登録できません。"};
  // Department 3 gets base 30000 and last 39999, department 0 gets 990000 and 999999. A department
  // without vouchers starts at base + 1, since its highest number counts as 0.
  const int base = Bumon == 0 ? kBumon0Base : Bumon * kRangeSize;
  const int last = base + kRangeSize - 1;

  // The first request for a department creates its sequence and reads its highest number; later
  // requests reuse the entry, which Appended keeps current.
  auto [it, added] = FSequences.try_emplace(Bumon);
  TSequence& s = it->second;
  if (added) {
    s.Highest = SelectInt(FDatabase, "SELECT MAX(SNo) FROM denpyou1 WHERE FlgT = " + bumon);
    // One past the end of the range means that no held numbers have been read yet.
    s.HeldFrom = last + 1;
  }
  int n = s.Highest + 1;
  // A highest number of 57 in department 3 gives 58, which becomes 30058. A highest number of
  // 30017 gives 30018 and is left as it is.
  if (n < kRangeSize) n += base;
  // Every line at or above n belongs to another department: the department's own
  // highest number is below n. Numbers they hold are passed over.
  if (n <= last) {
    // Reads just the stretch from n up to what is already known. The first time for department 3
    // with n = 30006 that is 30006 to 39999; afterwards HeldFrom is 30006 and later, higher
    // numbers need no query.
    if (n < s.HeldFrom) {
      auto held = NewQuery(FDatabase, "SELECT DISTINCT SNo FROM denpyou1 WHERE SNo >= " + std::to_string(n) +
                                          " AND SNo < " + std::to_string(s.HeldFrom));
      held->Open();
      for (; !held->Eof(); held->Next()) s.Held.insert(held->Fields()[0]->AsInteger());
      held->Close();
      s.HeldFrom = n;
    }
    while (s.Held.contains(n)) ++n;
  }
  // Tested after the held numbers are passed over, because that step can also leave the range:
  // with 39998 as the highest number and 39999 held by another department, n ends at 40000.
  if (n > last)
    return {0, "部門【" + bumon + "】の伝票番号が上限の" + std::to_string(last) +
                   "に達しましたので、これ以上登録できません。"};
  return {n, ""};
}

void TVoucherNumbering::Appended(int SNo, const std::optional<int>& FlgT) {
  // A highest number that was never read stays unset, since the later SELECT will find this line
  // in the table by itself. The same goes for departments without a sequence.
  if (FHighest) FHighest = std::max(*FHighest, SNo);
  // A line raises the highest number of its own department but counts as held for every sequence
  // whose known stretch reaches it. A line without a department matches no sequence and is still
  // recorded as held.
  for (auto& [bumon, s] : FSequences) {
    if (FlgT == bumon) s.Highest = std::max(s.Highest, SNo);
    if (SNo >= s.HeldFrom) s.Held.insert(SNo);
  }
}

// Everything is dropped because the remembered values cannot be corrected downwards: the
// second-highest number is not kept, nor which department holds a number in Held.
void TVoucherNumbering::Forget() {
  FHighest.reset();
  FSequences.clear();
}

// ---- the checks -------------------------------------------------------------------------------

TVoucherFacts::TVoucherFacts(const std::string& Database) : FSubAccounts(std::set<std::pair<std::string, std::string>>()) {
  // One table object serves all three tables in turn, so it is closed before each change of name.
  // FSubAccounts starts as an empty set and not as nullopt, so sub-account codes are checked even
  // when hojokamoku has no rows.
  kolvex::comp::TKOLVEXTable t;
  t.SetSessionName("BBB");
  t.SetDatabaseName(Database);
  t.SetTableName("kamoku");
  t.Open();
  for (; !t.Eof(); t.Next()) {
    const std::string code = t.FieldByName("code")->AsString();
    const int b = t.FieldByName("FlgB")->AsInteger(), h = t.FieldByName("FlgH")->AsInteger();
    // The chart's end row (FlgB 3, "科目表の終わり") marks where the chart stops: a code
    // of it is no account of the chart, not a heading of one.
    if (b == kChartEnd) continue;
    // Headings get an entry here too. This lets AccountCodeRefusal tell a code missing from the
    // chart from one that exists but takes no postings.
    FSubAccountFlags[code] = t.FieldByName("FlgD")->AsInteger();
    // As the voucher form's account look-up: an empty FlgA is not an open account either.
    const db::TField& a = *t.FieldByName("FlgA");
    // Any one of these conditions closes the account. The bounds on h are exclusive, so 21 and 79
    // are closed while 20 and 80 are not.
    if (a.IsNull() || a.AsInteger() != 0 || (b == 2 && 20 < h && h < 80) || t.FieldByName("FlgG")->AsInteger() == 31)
      FHeadings.insert(code);
  }
  t.Close();
  t.SetTableName("hojokamoku");
  t.Open();
  for (; !t.Eof(); t.Next())
    FSubAccounts->insert({t.FieldByName("kamoku_CD")->AsString(), t.FieldByName("hojo_CD")->AsString()});
  t.Close();
  t.SetTableName("anbunwari");
  t.Open();
  for (; !t.Eof(); t.Next())
    FRatioTotals[t.FieldByName("code")->AsString()] = t.FieldByName("合計")->AsInteger();
  t.Close();
}

TVoucherFacts::TVoucherFacts(std::map<std::string, int> SubAccountFlags, std::map<std::string, int> RatioTotals,
                             std::set<std::string> Headings,
                             std::optional<std::set<std::pair<std::string, std::string>>> SubAccounts)
    : FSubAccountFlags(std::move(SubAccountFlags)),
      FRatioTotals(std::move(RatioTotals)),
      FHeadings(std::move(Headings)),
      FSubAccounts(std::move(SubAccounts)) {}

std::optional<int> TVoucherFacts::SubAccountFlag(const std::string& Code) const {
  auto it = FSubAccountFlags.find(Code);
  if (it == FSubAccountFlags.end()) return std::nullopt;
  return it->second;
}

bool TVoucherFacts::IsHeading(const std::string& Code) const { return FHeadings.contains(Code); }

bool TVoucherFacts::HasSubAccount(const std::string& Code, const std::string& Sub) const {
  return !FSubAccounts || FSubAccounts->contains({Code, Sub});
}

int TVoucherFacts::RatioTotal(const std::string& Code) const {
  auto it = FRatioTotals.find(Code);
  // An account that is not listed gives 0, which differs from 1000 and so counts as not
  // apportioned in check 4.
  return it == FRatioTotals.end() ? 0 : it->second;
}

// The chart is asked first, since the flag it returns decides whether the sub-account matters at
// all.
std::string AccountCodeRefusal(const TVoucherFacts& Facts, const std::string& Code, const std::string& HCode) {
  const std::optional<int> flgD = Facts.SubAccountFlag(Code);
  if (!flgD) return "科目コード【" + Code + "】は勘定科目にありませんので、登録できません。";
  if (Facts.IsHeading(Code))
    return "科目コード【" + Code + "】は仕訳に使えない科目（見出し・計算行）ですので、登録できません。";
  // An empty sub-account code is left to check 2. For an account with another flag the code is not
  // looked up, because check 2 empties it anyway.
  if (*flgD == 1 && !HCode.empty() && !Facts.HasSubAccount(Code, HCode))
    return "補助科目コード【" + HCode + "】は科目【" + Code + "】の補助科目にありませんので、登録できません。";
  return "";
}

namespace {

// SubNo stays 0 and Detail empty, so a caller that builds its own wording from Detail has to use
// Message here.
TVoucherRefusal WholeRefusal(int Check, const std::string& Message, bool ErrorBox = false) {
  TVoucherRefusal r;
  r.Check = Check, r.Message = Message, r.ErrorBox = ErrorBox;
  return r;
}

TVoucherRefusal LineRefusal(int Check, const TJournalRow& Row, const std::string& Detail, bool ErrorBox = false) {
  return {Check, "番号【" + LineNo(Row) + "】の" + Detail, ErrorBox, Row.Sub_No, Detail};
}

// Check 7 for one side of a line: the refusal's detail, or empty.
std::string ChartRefusal(const TVoucherFacts& Facts, const char* Side, const std::string& Code,
                         const std::string& HCode) {
  // A side without a code has nothing to look up; an amount standing there without a code is found
  // by check 3.
  if (Code.empty()) return "";
  const std::string refusal = AccountCodeRefusal(Facts, Code, HCode);
  return refusal.empty() ? "" : Side + refusal;
}

// Check 9 for one description: the refusal's detail, or empty. The journal keeps a
// description to its width; a wider one would lose its end without a word.
std::string DescriptionRefusal(const char* Name, const std::string& Text) {
  // Measured in display columns: 20 Latin letters and 11 full-width characters make 42 and are
  // refused, and the message shows the first 40 columns.
  if (rtl::DisplayWidth(Text) <= JournalDescriptionWidth) return "";
  return std::string(Name) + "「" + std::string(rtl::CutToDisplayWidth(Text, JournalDescriptionWidth)) + "…」は半角" +
         std::to_string(JournalDescriptionWidth) + "文字（全角" + std::to_string(JournalDescriptionWidth / 2) +
         "文字）を超えていますので、登録できません。";
}

}  // namespace

// Each check goes through all rows before the next one begins, so a late line failing an early
// check is told before an early line failing a late one. The numbers name the checks and do not
// give their order. Rows is changed by check 2 alone, and those changes remain even if that check
// or a later one refuses the voucher.
TVoucherRefusal CheckVoucherRows(std::vector<TJournalRow>& Rows, const TVoucherFacts& Facts,
                                 rtl::TDateTime FiscalStart, bool WholeDescriptions) {
  const rtl::TDateTime fiscalEnd = FiscalYearEnd(FiscalStart);
  for (const TJournalRow& r : Rows) {
    if (r.hizuke < FiscalStart) return WholeRefusal(1, kBeforeFiscalStart);
    // Compared with the start of the following day, so a time of day on the last day of the year
    // still passes.
    if (r.hizuke >= fiscalEnd + 1) return WholeRefusal(1, kAfterFiscalEnd);
  }

  for (const TJournalRow& r : Rows)
    for (const std::string& detail :
         {ChartRefusal(Facts, "借方", r.Lcode, r.LHcode), ChartRefusal(Facts, "貸方", r.Rcode, r.RHcode)})
      if (!detail.empty()) return LineRefusal(7, r, detail);

  // Runs before the totals, so the sums of check 8 are built from amounts within the limit.
  for (const TJournalRow& r : Rows)
    for (const std::string& detail :
         {AmountLimitRefusal("借方金額", r.Lkingaku), AmountLimitRefusal("貸方金額", r.Rkingaku)})
      if (!detail.empty()) return LineRefusal(10, r, detail);

  for (const TJournalRow& r : Rows)
    if (WholeDescriptions)
      for (const std::string& detail :
           {DescriptionRefusal("摘要１", r.tekiyou1), DescriptionRefusal("摘要２", r.tekiyou2)})
        if (!detail.empty()) return LineRefusal(9, r, detail);

  std::string lacking;
  // A code without an entry, such as the empty code of a one-sided line, is left alone. A later
  // find overwrites lacking, so the last such account is the one named.
  auto subAccount = [&](const std::string& Code, std::string& HCode) {
    const std::optional<int> flgD = Facts.SubAccountFlag(Code);
    if (!flgD) return;
    if (*flgD != 1) HCode.clear();
    else if (HCode.empty()) lacking = Code;
  };
  for (TJournalRow& r : Rows) {
    subAccount(r.Lcode, r.LHcode);
    subAccount(r.Rcode, r.RHcode);
  }
  if (!lacking.empty()) return WholeRefusal(2, "【" + lacking + "】に補助科目がありませんので登録できません。");

  for (const TJournalRow& r : Rows) {
    // True when code and amount are both there without each other's counterpart: an empty code
    // with an amount, or a code without one. A side with neither is in order.
    const bool debitUnpaired = r.Lcode.empty() == r.Lkingaku.has_value();
    const bool creditUnpaired = r.Rcode.empty() == r.Rkingaku.has_value();
    const bool noDepartment = (!r.Lcode.empty() || !r.Rcode.empty()) && !r.FlgT;
    if (debitUnpaired || creditUnpaired || noDepartment) return WholeRefusal(3, kIncomplete, true);
  }

  for (const TJournalRow& r : Rows) {
    // A line without a department is skipped as well, since nullopt differs from 0. One-sided
    // lines pass on to check 5, where an amount against none counts as different.
    if (r.FlgT != 0 || r.Lcode.empty() || r.Rcode.empty()) continue;
    const bool debitShared = Facts.RatioTotal(r.Lcode) == 1000;
    const bool creditShared = Facts.RatioTotal(r.Rcode) == 1000;
    if (!debitShared && !creditShared)
      return LineRefusal(4, r, "仕訳は、按分科目ではありませんので、伝票登録は出来ません。");
    if (debitShared && creditShared)
      return LineRefusal(4, r, "仕訳は、按分科目どうしの仕訳ですので、伝票登録は出来ません。");
  }

  for (const TJournalRow& r : Rows)
    if (r.FlgT == 0 && r.Lkingaku != r.Rkingaku)
      return LineRefusal(5, r, "仕訳は複合仕訳になっていますので、伝票登録は出来ません。");

  // Summed with a check: a total past what an amount holds would otherwise wrap and
  // could make an unbalanced voucher look balanced.
  rtl::Currency debit, credit;
  for (const TJournalRow& r : Rows) {
    // Amounts are held in ten-thousandths of a yen, so a line at the limit adds nearly 1e16 and a
    // 64-bit total overflows at about the 923rd such line on one side.
    const bool over = (r.Lkingaku && __builtin_add_overflow(debit.Value, r.Lkingaku->Value, &debit.Value)) ||
                      (r.Rkingaku && __builtin_add_overflow(credit.Value, r.Rkingaku->Value, &credit.Value));
    if (over) return LineRefusal(8, r, "行で金額の合計が扱える範囲を超えますので、登録できません。");
  }
  if (debit != credit) return WholeRefusal(6, kIncomplete, true);
  return {};
}

namespace {
// Written out by hand, so it has to be changed together with MaxAmount.
const char* const kAmountLimitText = "999,999,999,999円（12桁）";
}

std::string AmountLimitRefusal(const std::string& What, const std::optional<rtl::Currency>& Amount) {
  if (!Amount) return "";
  // The limit is brought to the scale of Value, and the comparison covers both signs because
  // negative amounts are allowed.
  const int64_t limit = static_cast<int64_t>(MaxAmount) * rtl::Currency::Scale;
  if (Amount->Value <= limit && Amount->Value >= -limit) return "";
  return What + "「" + rtl::FormatCurr("#,##0", *Amount) + "」は扱える金額 " + kAmountLimitText +
         "を超えていますので、登録できません。";
}

std::string TypedAmountRefusal(const std::string& Typed) {
  // The whole yen typed: leading zeros, blanks, commas and a sign aside.
  std::string digits;
  bool started = false;
  // Works on the characters and never converts to a number, so even a very long entry cannot
  // overflow. Reading stops at the decimal point: 999999999999.5 counts as twelve digits and
  // passes.
  for (char c : Typed) {
    if (c == '.') break;
    if (c >= '0' && c <= '9') {
      if (c != '0') started = true;
      if (started) digits += c;
    } else if (c != ',' && c != ' ' && c != '-' && c != '+') {
      return "";
    }
  }
  const std::string limit = std::to_string(static_cast<int64_t>(MaxAmount));
  // With equal lengths and no leading zeros, comparing the texts gives the same order as comparing
  // the numbers.
  if (digits.size() < limit.size() || (digits.size() == limit.size() && digits <= limit)) return "";
  std::string shown;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever the digits left are a multiple of three: for 13 digits before
    // positions 1, 4, 7 and 10, giving 1,000,000,000,000. A typed sign is not shown.
    if (i > 0 && (digits.size() - i) % 3 == 0) shown += ',';
    shown += digits[i];
  }
  return std::string("金額「") + shown + "」は扱える金額 " + kAmountLimitText + "を超えています。" +
         std::to_string(MaxAmountDigits) + "桁までの金額を入力してください。";
}

}  // namespace app
