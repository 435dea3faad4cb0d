// Checking and writing vouchers that enter the year journal in bulk.
#include "app/journal/VoucherImport.h"

#include "app/core/U_DM.h"
#include "app/core/U_GaugeView.h"
#include "engine/components/database.h"
#include "engine/components/table.h"
#include "platform/dataset/field.h"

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

std::vector<TTextLine> CsvDataLines(std::string_view T) {
  std::vector<TTextLine> lines;
  size_t i = 0;
  int number = 0;
  while (i < T.size()) {
    size_t end = i;
    while (end < T.size() && T[end] != '\r' && T[end] != '\n') ++end;
    const std::string_view text = T.substr(i, end - i);
    if (end < T.size()) end += T[end] == '\r' && end + 1 < T.size() && T[end + 1] == '\n' ? 2 : 1;
    i = end;
    if (++number == 1) continue;
    if (text.empty()) break;
    lines.push_back({number, text});
  }
  return lines;
}

std::string FileLineRefusal(int Line, const std::string& Reason) {
  return "CSVファイルの" + std::to_string(Line) + "行目" + Reason;
}

std::string CheckImportRows(std::vector<TJournalRow>& Rows, int FirstLine, const TVoucherFacts& Facts,
                            rtl::TDateTime FiscalStart) {
  const std::string where = FileLineRefusal(FirstLine, "からの伝票は登録できません。\r");
  const std::string nothing = "\rファイルのデータは読み込んでいません。";
  for (const TJournalRow& r : Rows)
    if (r.hizuke != Rows.front().hizuke || r.FlgU != Rows.front().FlgU || r.FlgV != Rows.front().FlgV)
      return where + kMixedVoucher + nothing;
  const TVoucherRefusal refusal = CheckVoucherRows(Rows, Facts, FiscalStart);
  if (refusal) return where + refusal.Message + nothing;
  return "";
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
    Journal.Open();
    for (TImportVoucher& v : Vouchers) {
      if (v.NewNumber) {
        // Taken under the transaction, after the vouchers written before it: the
        // database's next number, past every number another department holds.
        const TVoucherNumber number = NextVoucherNo(PerBumon, v.Bumon);
        if (number.Refused()) {
          Abandon(Journal, database);
          return {0, number.Refusal};
        }
        for (TJournalRow& r : v.Rows) r.SNo = number.No;
      }
      for (const TJournalRow& r : v.Rows) {
        CheckFailurePoint(FailurePointName);
        if (!v.NewNumber &&
            Journal.FindKey({db::Variant(int32_t(r.SNo)), db::Variant(int32_t(r.Sub_No))}))
          Journal.Edit();
        else
          Journal.Append();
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
