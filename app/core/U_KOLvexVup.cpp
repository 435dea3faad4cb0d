// The conversion of a "3.00" data folder.
//
// The old layout kept a department's level in BUMON.F1 (1 for an input department, n > 1
// for a summary department whose members are of level n - 1) and each account's ratios
// in kamoku's columns A00, A01, ... (A00 the total, A<k> department k's share). Now F1 is
// 1 for input departments and empty otherwise, F4 holds the level, and anbunwari holds
// one row per apportioned account with a column "bumon<code>" per department.
#include "app/core/U_KOLvexVup.h"

#include <fnmatch.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include "app/core/U_DM.h"
#include "app/core/U_GaugeView.h"
#include "app/core/U_MakeTable.h"
#include "app/core/WritableAgain.h"
#include "engine/components/database.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/field.h"
#include "platform/rtl/strings.h"

namespace app {

TKOLvexVup* KOLvexVup = nullptr;

namespace {

// The gauge window's caption while old tables are upgraded.
const char* const kUpgradeCaption = "テーブル変換中";

using kolvex::comp::TKOLVEXQuery;
using kolvex::comp::TKOLVEXTable;

// anbunwari's fields from this position on (合計, then the departments) take the
// account's field ten places further on (A00, A01, ...).
constexpr int kFirstRatioField = 5;
constexpr int kRatioFieldShift = 10;
// Mkamoku's budget fields of the year, cleared when they become last year's figures.
constexpr int kFirstBudgetField = 16, kLastBudgetField = 24;

TKOLVEXTable* NewTable(db::TComponent* Owner, const char* Name, const char* TableName) {
  auto* t = new TKOLVEXTable(Owner);
  t->SetName(Name);
  t->SetSessionName("BBB");
  t->SetDatabaseName("AAA");
  t->SetTableName(TableName);
  return t;
}

void RunSQL(TKOLVEXQuery& Q, const std::string& SQL) {
  Q.Close();
  Q.SetSQLText(SQL);
  ExecChangingSQL(Q);
  Q.Close();
}

// Walks T from its first row, calling Step on each; Step returns false when it deleted
// the row (the cursor then stands on the next one already). The table stays open.
template <class F>
void EachRow(TKOLVEXTable& T, F&& Step) {
  for (T.First(); !T.Eof();)
    if (Step()) T.Next();
}

// Edits the current row with Change and posts; a failure cancels the edit.
template <class F>
void EditRow(TKOLVEXTable& T, F&& Change) {
  T.Edit();
  try {
    Change();
    T.Post();
  } catch (...) {
    if (db::IsEditMode(T.State())) T.Cancel();
    throw;
  }
}

}  // namespace

std::vector<std::string> FilesMatching(const std::string& Folder, const std::string& Mask) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(Folder, ec)) {
    if (!entry.is_regular_file(ec)) continue;
    const std::string name = entry.path().filename().string();
    if (::fnmatch(Mask.c_str(), name.c_str(), FNM_CASEFOLD) == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TKOLvexVup::TKOLvexVup(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("KOLvexVup");
  SetCaption("KOLvexVup");
  Table1 = new TKOLVEXTable(this);
  Table1->SetName("Table1");
  Table1->SetSessionName("BBB");
  Query1 = new TKOLVEXQuery(this);
  Query1->SetName("Query1");
  Query1->SetSessionName("BBB");
  Query1->SetDatabaseName("AAA");
  kamokuTB = NewTable(this, "kamokuTB", "kamoku");
  MkamokuTB = NewTable(this, "MkamokuTB", "Mkamoku");
  BumonTB = NewTable(this, "BumonTB", "BUMON");
  anbunwariTB = NewTable(this, "anbunwariTB", "anbunwari");
}

TKOLvexVup::~TKOLvexVup() {
  if (KOLvexVup == this) KOLvexVup = nullptr;
}

std::vector<std::string> TKOLvexVup::UpgradeOldTables(const std::string& Folder,
                                                      const std::string& DatabaseName) {
  std::vector<std::string> tables;
  const std::vector<std::string> files = FilesMatching(Folder, "*.dat");
  // The gauge shows once a table of the old format turns up: a folder of the current
  // format opens without it.
  std::optional<TGaugeRun> gauge;
  for (const std::string& file : files) {
    const std::string table = file.substr(0, file.size() - 4);
    tables.push_back(table);
    Table1->Close();
    Table1->SetDatabaseName(DatabaseName);
    Table1->SetTableName(table);
    if (Table1->VersionNum() == "3.00") {
      if (!gauge) {
        gauge.emplace(kUpgradeCaption, static_cast<int>(files.size()));
        gauge->Step(static_cast<int>(tables.size()) - 1);  // the tables checked before it
      }
      Table1->UpgradeTable();
    }
    if (gauge) gauge->Step();
  }
  return tables;
}

void TKOLvexVup::KOLvexVUP2() {
  DM->KOLVEXDatabase1->CloseDataSets();
  DM->KOLVEXDatabase2->CloseDataSets();
  // 1. The data folder's tables.
  UpgradeOldTables(DataDir, "AAA");
  // 2. The work folder's; its journal is rebuilt from the year's at the next run.
  std::error_code ec;
  if (std::filesystem::is_directory(WorkDir, ec)) {
    for (const std::string& table : UpgradeOldTables(WorkDir, "WWW")) {
      if (!rtl::SameText(table, "denpyou1")) continue;
      Table1->Close();
      Table1->SetDatabaseName("WWW");
      Table1->SetTableName(table);
      Table1->DeleteTable();
    }
  }
  Table1->Close();
  // 3. What single editions changed in the old charts.
  if (EditionCode == "Sovrax1") ConvertSovrax1Accounts();
  if (EditionCode == "Brimex2") CarryBudgetsToLastYear();
  // 4. The current layout.
  MakeTable->MkTableA();
  // 5 - 7.
  AddRatioColumns();
  CopyRatios();
  MoveLevels();
}

void TKOLvexVup::ConvertSovrax1Accounts() {
  RunSQL(*Query1, "update kamoku Set FlgA=8, FlgG=111 where FlgG=120");
  RunSQL(*Query1, "update kamoku Set FlgA=7 where 科目名 Like '当年度収支差額%'");
  RunSQL(*Query1, "delete From kamoku where code >= '90000'");
  // The income total (A) goes in where the year's income total is directly followed by
  // the carry-over from the previous year.
  bool insert = false;
  kamokuTB->Open();
  bool afterIncomeTotal = false;
  for (kamokuTB->First(); !kamokuTB->Eof() && !insert; kamokuTB->Next()) {
    const std::string name = kamokuTB->FieldByName("科目名")->AsString();
    insert = afterIncomeTotal && name.find("前年度繰越金") != std::string::npos;
    afterIncomeTotal = name.find("当年度収入合計") != std::string::npos;
  }
  kamokuTB->Close();
  if (insert)
    RunSQL(*Query1,
           "insert into kamoku(code,科目名,FlgA,FlgB,FlgC) Values('61100','収入合計(A)',7,2,1)");
}

void TKOLvexVup::CarryBudgetsToLastYear() {
  MkamokuTB->SetFiltered(false);
  MkamokuTB->Open();
  try {
    const int last = std::min(kLastBudgetField, MkamokuTB->FieldCount() - 1);
    EachRow(*MkamokuTB, [&] {
      EditRow(*MkamokuTB, [&] {
        CopyFieldValue(*MkamokuTB->FieldByName("予算"), *MkamokuTB->FieldByName("前年実績"));
        for (int i = kFirstBudgetField; i <= last; ++i) MkamokuTB->Fields()[i]->Clear();
      });
      return true;
    });
  } catch (...) {
    MkamokuTB->Close();
    throw;
  }
  MkamokuTB->Close();
}

void TKOLvexVup::AddRatioColumns() {
  BumonTB->Open();
  try {
    int position = 0;
    EachRow(*BumonTB, [&] {
      if (BumonTB->FieldByName("Bumonmei")->AsString().empty()) {
        BumonTB->Delete();
        return false;
      }
      if (position++ == 0) {
        EditRow(*BumonTB, [&] { BumonTB->FieldByName("F1")->Clear(); });
      } else {
        const std::string column = "bumon" + BumonTB->FieldByName("code")->AsString();
        // A column that exists already is kept (a conversion run a second time).
        if (!TableHasField("AAA", "anbunwari", column))
          RunSQL(*Query1, " Alter Table anbunwari add " + column + " Integer ");
      }
      return true;
    });
  } catch (...) {
    BumonTB->Close();
    throw;
  }
  BumonTB->Close();
}

void TKOLvexVup::CopyRatios() {
  kamokuTB->SetFilter("FlgB>=2");
  kamokuTB->SetFiltered(true);
  kamokuTB->Open();
  anbunwariTB->Open();
  try {
    const int ratioFields =
        std::min(anbunwariTB->FieldCount(), kamokuTB->FieldCount() - kRatioFieldShift);
    EachRow(*kamokuTB, [&] {
      anbunwariTB->Append();
      try {
        for (int i = 0; i < 4; ++i) CopyFieldValue(*kamokuTB->Fields()[i], *anbunwariTB->Fields()[i]);
        for (int i = kFirstRatioField; i < ratioFields; ++i)
          CopyFieldValue(*kamokuTB->Fields()[i + kRatioFieldShift], *anbunwariTB->Fields()[i]);
        anbunwariTB->Post();
      } catch (...) {
        anbunwariTB->Cancel();
        throw;
      }
      return true;
    });
  } catch (...) {
    anbunwariTB->Close();
    kamokuTB->Close();
    kamokuTB->SetFiltered(false);
    throw;
  }
  anbunwariTB->Close();
  kamokuTB->Close();
  kamokuTB->SetFiltered(false);
}

void TKOLvexVup::MoveLevels() {
  BumonTB->Open();
  try {
    auto setLevel = [&](int Level, int OldLevel) {
      EditRow(*BumonTB, [&] {
        BumonTB->FieldByName("F4")->SetAsInteger(Level);
        db::TField& f1 = *BumonTB->FieldByName("F1");
        if (OldLevel == 1) f1.SetAsInteger(1);
        else f1.Clear();
      });
    };
    if (EditionCode == "Dusorx4") {
      // Levels 2 and 3 become 1 and 2; 0 and 1 stay.
      EachRow(*BumonTB, [&] {
        const int w = BumonTB->FieldByName("F1")->AsInteger();
        setLevel(w < 2 ? w : w - 1, w);
        return true;
      });
    } else {
      // From the last row up: a summary department of old level w starts level w - 1,
      // and the input departments above it belong one level below.
      int u = 0;
      for (BumonTB->Last(); !BumonTB->Bof(); BumonTB->Prior()) {
        const int w = BumonTB->FieldByName("F1")->AsInteger();
        if (w != 1) u = w - 1;
        setLevel(w == 1 ? u + 1 : u, w);
      }
    }
  } catch (...) {
    BumonTB->Close();
    throw;
  }
  BumonTB->Close();
}

}  // namespace app
