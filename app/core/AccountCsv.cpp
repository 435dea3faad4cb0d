// Checks of the account files that update the chart by code.
#include "app/core/AccountCsv.h"

#include <map>

#include "app/core/Mylib.h"
#include "app/core/MylibISAM2.h"
#include "engine/components/query.h"
#include "platform/dataset/field.h"
#include "platform/ui/dialogs.h"

namespace app {

namespace {

// Compares the names in an account file with the chart before an import. The chart is read into a
// map by code, the file's rows are looked up in it, and the differences become the text of a
// Yes/No question. Nothing is written here, and blank names are left to the separate refusal rule.
const char* const kAccountNameField = "科目名";

std::map<std::string, std::string> AccountNamesByCode() {
  kolvex::comp::TKOLVEXQuery q;
  q.SetSessionName("BBB");
  q.SetDatabaseName("AAA");
  q.SetSQLText("select code, 科目名 from kamoku");
  q.Open();
  std::map<std::string, std::string> names;
  for (; !q.Eof(); q.Next()) names[q.Fields()[0]->AsString()] = q.Fields()[1]->AsString();
  q.Close();
  return names;
}

}  // namespace

std::string AccountNameRefusal(const std::string& FieldName, const std::string& Text) {
  if (FieldName != kAccountNameField || !NarrowSpacesTrim(Text).empty()) return "";
  return "は空白ですので、読み込めません。科目名を入れてください。";
}

std::string RenamedAccounts(const std::string& FileName) {
  const std::map<std::string, std::string> names = AccountNamesByCode();
  const std::vector<CsvRecord> records = ReadCsvFile(FileName);
  std::string lines;
  int n = 0;
  // Record 0 is skipped as the heading row; with an empty file the loop does not run, since 1 is
  // not below 0.
  for (size_t r = 1; r < records.size(); ++r) {
    const std::vector<std::string>& v = records[r].Values;
    if (v.size() < 2) continue;
    auto it = names.find(v[0]);
    // A blank name is refused by the import, not asked about.
    if (it == names.end() || it->second == v[1] || NarrowSpacesTrim(v[1]).empty()) continue;
    // Each rename is counted but only ten are written out: with 13 renames n ends at 13, and the
    // closing line reports 13 - 10 = 3 others.
    if (++n <= 10) lines += it->first + " " + it->second + " → " + v[1] + "\r";
  }
  if (n > 10) lines += "ほか" + std::to_string(n - 10) + "科目\r";
  return lines;
}

bool ConfirmRenamedAccounts(const std::string& FileName) {
  const std::string renamed = RenamedAccounts(FileName);
  if (renamed.empty()) return true;
  return ui::MessageDlg("ファイルの科目名が勘定科目の科目名と異なります。次の科目の科目名が変わります。\r" + renamed +
                            "科目名を変更して読み込んでもよろしいですか？",
                        ui::mtConfirmation, {ui::mbYes, ui::mbNo}) == ui::mrYes;
}

}  // namespace app
