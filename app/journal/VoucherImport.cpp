// Checking and writing vouchers that enter the year journal in bulk.
#include "app/journal/VoucherImport.h"

#include <set>

#include "app/core/U_DM.h"
#include "app/core/U_GaugeView.h"
#include "engine/components/database.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/field.h"
#include "platform/rtl/int_text.h"
#include "platform/rtl/strings.h"

namespace app {

namespace {

// The gauge window's caption while the vouchers are written.
const char* const kImportCaption = "仕訳読込中";

const char* const kMixedVoucher =
    "伝票の中に日付・整理伝票・未決済伝票の区分が異なる行がありますので、登録できません。";

// Cancels a pending edit, closes the table and rolls the transaction back; a failure
// while doing so does not hide the one that stopped the write.
void Abandon(kolvex::comp::TKOLVEXTable& Table, TKOLVEXDatabase& Database) {
  try {
    if (Table.Active() && db::IsEditMode(Table.State())) Table.Cancel();
    Table.Close();
    if (Database.InTransaction()) Database.Rollback();
  } catch (const std::exception&) {
  }
}

}  // namespace

TCsvText CsvDataLines(std::string_view T, TCsvQuotes Quotes) {
  TCsvText result;
  size_t i = 0;
  int line = 1;
  bool first = true;
  while (i < T.size()) {
    TTextLine record;
    record.Line = line;
    const size_t start = i;
    size_t end = T.size();
    bool quoted = false, fieldStart = true;
    while (i < T.size()) {
      const char c = T[i];
      if (c == '\r' || c == '\n') {
        const size_t n = c == '\r' && i + 1 < T.size() && T[i + 1] == '\n' ? 2 : 1;
        if (!quoted) end = i;
        i += n;
        ++line;
        if (!quoted) break;
        fieldStart = false;
        continue;
      }
      if (c == '"') {
        if (Quotes == TCsvQuotes::Toggle) quoted = !quoted;
        else if (!quoted) quoted = fieldStart;
        else if (i + 1 < T.size() && T[i + 1] == '"') ++i;  // a doubled quote stays inside
        else quoted = false;
      }
      fieldStart = c == ',' && !quoted;
      ++i;
    }
    record.OpenQuote = quoted;
    record.Text = T.substr(start, end - start);
    if (first) {
      result.Header = record;
      first = false;
      continue;
    }
    if (record.Text.empty()) {
      // Blank lines at the end are no data left behind.
      if (T.find_first_not_of("\r\n \t", i) != std::string_view::npos) result.StoppedAt = record.Line;
      break;
    }
    result.Lines.push_back(record);
  }
  return result;
}

std::string StoppedReadingNote(int StoppedAt, const std::string& Why) {
  if (StoppedAt == 0) return "";
  return "\rCSVファイルの" + std::to_string(StoppedAt) + "行目" + Why + "ため、そこで読込を終えました（" +
         std::to_string(StoppedAt + 1) + "行目以降は読み込んでいません）。";
}

std::string FileLineRefusal(int Line, const std::string& Reason) {
  return "CSVファイルの" + std::to_string(Line) + "行目" + Reason;
}

std::set<int> YearDepartmentCodes() {
  kolvex::comp::TKOLVEXQuery q;
  q.SetSessionName("BBB");
  q.SetDatabaseName("AAA");
  q.SetSQLText("Select code From BUMON");
  q.Open();
  std::set<int> codes;
  for (; !q.Eof(); q.Next()) codes.insert(q.Fields()[0]->AsInteger());
  q.Close();
  return codes;
}

bool YearHasDepartment(const std::set<int>& Codes, const std::string& Code) {
  int32_t number = 0;
  return rtl::TryStrToInt(rtl::Trim(Code), number) && Codes.contains(number);
}

std::string UnknownDepartmentNote(const TDepartmentLines& Lines, const std::string& Column) {
  if (Lines.empty()) return "";
  const std::set<int> codes = YearDepartmentCodes();
  std::string named;
  int count = 0;
  for (const auto& [line, code] : Lines) {
    if (YearHasDepartment(codes, code)) continue;
    if (++count <= 10) named += (named.empty() ? "" : "、") + std::to_string(line) + "行目（" + Column + "【" + code + "】）";
  }
  if (count == 0) return "";
  if (count > 10) named += " ほか" + std::to_string(count - 10) + "行";
  return "\rこの年度にない部門の行は読み込んでいません（" + std::to_string(count) + "行）：CSVファイルの" + named;
}

namespace {

// The journal's rules for a voucher that comes in whole, before the save's checks: one
// date and one set of marks on every line, no more lines than the year's lines per voucher.
std::string WholeVoucherRefusal(const std::vector<TJournalRow>& Rows) {
  for (const TJournalRow& r : Rows)
    if (r.hizuke != Rows.front().hizuke || r.FlgU != Rows.front().FlgU || r.FlgV != Rows.front().FlgV)
      return kMixedVoucher;
  // The voucher form shows and saves no more lines than this: a longer voucher would
  // lose its last lines at its next correction. (The year's setting is read before any
  // window can import; without it the widest.)
  const int lines = VoucherLines > 0 ? VoucherLines : 99;
  if (static_cast<int>(Rows.size()) > lines)
    return "伝票の行数【" + std::to_string(Rows.size()) + "】が1伝票の行数【" + std::to_string(lines) +
           "】を超えていますので、登録できません。";
  return "";
}

}  // namespace

std::string CheckWholeVoucher(std::vector<TJournalRow>& Rows, const TVoucherFacts& Facts,
                              rtl::TDateTime FiscalStart) {
  const std::string whole = WholeVoucherRefusal(Rows);
  if (!whole.empty()) return whole;
  return CheckVoucherRows(Rows, Facts, FiscalStart, true).Message;
}

std::string CheckFolderVouchers(const std::string& Database, int Bumon) {
  rtl::TDateTime start = FiscalStart;
  {
    kolvex::comp::TKOLVEXTable head;
    head.SetSessionName("BBB");
    head.SetDatabaseName("AAA");
    head.SetTableName("Head");
    head.Open();
    if (!head.IsEmpty()) start = head.FieldByName("会計期首")->AsDateTime();
    head.Close();
  }
  const TVoucherFacts facts;
  kolvex::comp::TKOLVEXQuery q;
  q.SetSessionName("BBB");
  q.SetDatabaseName(Database);
  // With one numbering sequence a voucher may hold lines of several departments: the
  // vouchers that hold a line of the department are checked whole.
  std::set<int> numbers;
  q.SetSQLText("Select Distinct SNo From denpyou1 Where FlgT=" + std::to_string(Bumon));
  q.Open();
  for (; !q.Eof(); q.Next()) numbers.insert(q.Fields()[0]->AsInteger());
  q.Close();
  if (numbers.empty()) return "";
  q.SetSQLText("Select * From denpyou1 Where SNo>=" + std::to_string(*numbers.begin()) +
               " And SNo<=" + std::to_string(*numbers.rbegin()) + " Order By SNo, Sub_No");
  q.Open();
  std::vector<TJournalRow> voucher;
  std::string refusal;
  auto check = [&]() {
    if (voucher.empty() || !refusal.empty()) return;
    const std::string reason = CheckWholeVoucher(voucher, facts, start);
    if (!reason.empty())
      refusal = "部門【" + std::to_string(Bumon) + "】の伝票番号【" + std::to_string(voucher.front().SNo) +
                "】の伝票は読み込めません。\r\n" + reason;
  };
  for (; !q.Eof() && refusal.empty(); q.Next()) {
    TJournalRow r = ReadJournalRow(q);
    if (!numbers.contains(r.SNo)) continue;
    if (!voucher.empty() && voucher.front().SNo != r.SNo) {
      check();
      voucher.clear();
      KeepResponsive();
    }
    voucher.push_back(std::move(r));
  }
  q.Close();
  check();
  return refusal;
}

std::string CheckImportRows(std::vector<TJournalRow>& Rows, int FirstLine, const TVoucherFacts& Facts,
                            rtl::TDateTime FiscalStart, const std::map<int, int>& FileLines) {
  const std::string where = FileLineRefusal(FirstLine, "からの伝票は登録できません。\r");
  const std::string nothing = "\rファイルのデータは読み込んでいません。";
  const std::string whole = WholeVoucherRefusal(Rows);
  if (!whole.empty()) return where + whole + nothing;
  const TVoucherRefusal refusal = CheckVoucherRows(Rows, Facts, FiscalStart, true);
  if (!refusal) return "";
  auto line = FileLines.find(refusal.SubNo);
  if (refusal.SubNo != 0 && line != FileLines.end())
    return where + FileLineRefusal(line->second, "の" + refusal.Detail) + nothing;
  return where + refusal.Message + nothing;
}

TImportResult WriteImportVouchers(kolvex::comp::TKOLVEXTable& Journal, std::vector<TImportVoucher>& Vouchers,
                                  int PerBumon, const std::string& FailurePointName) {
  TImportResult result;
  TKOLVEXDatabase& database = *DM->KOLVEXDatabase1;
  size_t lines = 0;
  for (const TImportVoucher& v : Vouchers) lines += v.Rows.size();
  TGaugeRun gauge(kImportCaption, static_cast<int>(lines));
  try {
    database.StartTransaction(nullptr);
    // Under the transaction, which keeps every other writer out of the journal until the
    // commit: the numbers follow from the journal as it stood at the start and from the
    // lines written since.
    TVoucherNumbering numbering(PerBumon);
    Journal.Open();
    for (TImportVoucher& v : Vouchers) {
      if (v.NewNumber) {
        // The database's next number after the vouchers written before it, past every
        // number another department holds.
        const TVoucherNumber number = numbering.Next(v.Bumon);
        if (number.Refused()) {
          Abandon(Journal, database);
          return {0, FileLineRefusal(v.FirstLine, "からの伝票は登録できません。\r") + number.Refusal};
        }
        for (TJournalRow& r : v.Rows) r.SNo = number.No;
      }
      for (const TJournalRow& r : v.Rows) {
        CheckFailurePoint(FailurePointName);
        if (!v.NewNumber &&
            Journal.FindKey({db::Variant(int32_t(r.SNo)), db::Variant(int32_t(r.Sub_No))})) {
          Journal.Edit();
          numbering.Forget();
        } else {
          Journal.Append();
          numbering.Appended(r.SNo, r.FlgT);
        }
        WriteJournalRow(Journal, r);
        Journal.Post();
        ++result.Posted;
        gauge.Step();
      }
    }
    Journal.Close();
    database.Commit(true);
  } catch (...) {
    Abandon(Journal, database);
    throw;
  }
  return result;
}

}  // namespace app
