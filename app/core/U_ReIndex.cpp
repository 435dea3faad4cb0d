// The repair. The data module's tables are closed first, since a table held open cannot
// be repaired; a table that fails (held by another program, say) does not stop the
// others, and the final message names it rather than reporting a clean repair.
#include "app/core/U_ReIndex.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>
#include <system_error>

#include "app/core/FormRegistry.h"
#include "app/core/U_DM.h"
#include "app/core/U_GaugeView.h"
#include "engine/components/database.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/ui/dialogs.h"

namespace app {

namespace fs = std::filesystem;

namespace {

// The gauge window's caption while the tables are repaired.
const char* const kRepairCaption = "データ修復中";

// The table names of the folder's ".dat" files (any letter case), sorted.
std::vector<std::string> TablesIn(const std::string& Folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(Folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::string ext = it->path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == ".dat") names.push_back(it->path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void RunScript(const std::string& SQL) {
  DM->AQuery->Close();
  DM->AQuery->SetSQLText(SQL);
  DM->AQuery->ExecSQL();
  DM->AQuery->Close();
}

}  // namespace

TReIndex::TReIndex(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("ReIndex");
  Table1 = new TKOLVEXTable(this);
  Table1->SetName("Table1");
  Table1->SetSessionName("BBB");
  Table1->SetDatabaseName("AAA");
  Table2 = new TKOLVEXTable(this);
  Table2->SetName("Table2");
  Table2->SetSessionName("BBB");
  Table2->SetDatabaseName("WWW");
}

TReIndex::~TReIndex() = default;

void RegisterTReIndex() {
  RegisterForm("TReIndex",
               [](db::TComponent* Owner) -> ui::TForm* { return ui::TForm::Create<TReIndex>(Owner); });
}

void TReIndex::RepairFolder(TKOLVEXTable& Table, const std::vector<std::string>& Names, const std::string& Prefix,
                            TGaugeRun& Gauge) {
  for (const std::string& name : Names) {
    Gauge.Step();
    try {
      Table.Close();
      Table.SetTableName(name);
      Table.RepairTable(true);
      Table.OptimizeTable();
    } catch (const std::exception&) {
      FFailed.push_back(Prefix + name);
    }
    Table.Close();
  }
}

void TReIndex::RenumberLearningTable() {
  TKOLVEXTable& t = *Table2;
  t.Close();
  t.SetTableName("WKTBL0");
  t.SetIndexFieldNames("renNo");
  t.Open();
  std::vector<int> keys;
  for (t.First(); !t.Eof(); t.Next()) keys.push_back(t.FieldByName("renNo")->AsInteger());
  const int n = static_cast<int>(keys.size());
  // Out of the way first, from the last row, so that no new number meets an old one;
  // the rows keep their order throughout.
  auto renumber = [&t](int From, int To) {
    if (!t.FindKey({db::Variant(int32_t(From))})) return;
    t.Edit();
    t.FieldByName("renNo")->SetAsInteger(To);
    t.Post();
  };
  for (int k = 0; k < n; ++k) renumber(keys[n - 1 - k], 10000 - k);
  for (int i = 0; i < n; ++i) renumber(10000 - (n - 1 - i), i + 1);
  t.Close();
}

void TReIndex::Work() {
  FFailed.clear();
  DM->BumonTB->Close();
  DM->KOLVEXDatabase1->CloseDataSets();
  DM->KOLVEXDatabase2->CloseDataSets();
  try {
    try {
      RunScript("DROP INDEX IF EXISTS Bumon .  PRIMARY;\n"
                "Alter Table Bumon Add Primary key(\"code\");");
    } catch (const std::exception&) {
      FFailed.push_back("BUMON");
    }
    try {
      RunScript("DROP INDEX IF EXISTS Mkamoku .  PRIMARY;\n"
                "Alter Table Mkamoku Add Primary key(\"B_ID\",\"code\");\n"
                "CREATE INDEX IF NOT EXISTS \"FlgCBcode\" ON \"Mkamoku\" (\"B_ID\",\"FlgC\",\"FlgB\",\"code\");");
    } catch (const std::exception&) {
      FFailed.push_back("Mkamoku");
    }
    // One step of the gauge per table; a large journal's repair is one step of its own.
    const std::vector<std::string> data = TablesIn(DataDir), work = TablesIn(WorkDir);
    TGaugeRun gauge(kRepairCaption, static_cast<int>(data.size() + work.size()));
    RepairFolder(*Table1, data, "", gauge);
    RepairFolder(*Table2, work, "WKData/", gauge);
  } catch (const std::exception&) {
    ui::MessageDlg("エラーが発生しました。\n\r" + DataDir, ui::mtError, ui::mbOKOnly);
  }
  try {
    RenumberLearningTable();
    std::string text = "データ修復及びインデックスの再構築が終わりました。";
    if (!FFailed.empty()) {
      text += "\r\n次のテーブルは使用中などのため修復できませんでした。";
      for (const std::string& name : FFailed) text += "\r\n　" + name;
      ui::MessageDlg(text, ui::mtWarning, ui::mbOKOnly);
    } else {
      ui::MessageDlg(text, ui::mtInformation, ui::mbOKOnly);
    }
  } catch (const std::exception&) {
    Table2->Close();
    ui::MessageDlg("エラーが発生しました。ミルテアまでご連絡ください。", ui::mtError, ui::mbOKOnly);
  }
  DM->BumonTB->Open();
}

}  // namespace app
