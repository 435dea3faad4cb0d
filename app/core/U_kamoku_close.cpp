// The account settings form's close: every department, and the two total rows 999 and
// 1000, get the chart as it now stands in Mkamoku, Mkamoku2 and Mhojokamoku, keeping
// their own budgets, balances and sub-account names; rows of accounts and sub-accounts
// that are gone are removed; the work copies of department 1 are refreshed.
#include <optional>
#include <string>
#include <vector>

#include "app/core/U_DM.h"
#include "app/core/U_GaugeView.h"
#include "app/core/U_kamoku.h"
#include "app/core/WritableAgain.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/field.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

// The per-department rows of the two total rows.
constexpr int kTotalBumon = 999, kGrandTotalBumon = 1000;

// Sub-account codes from this one on are the fixed ones of the template charts, whose
// names every department shares.
const char* const kFixedSubAccounts = "900";

const char* const kSyncCaption = "勘定科目書込中";

// The radio group's choice of per-department sub-account names.
enum { kOwnNames = 0, kSharedNames = 1 };

// Copies the fields of Target after B_ID from Source's fields of the same name.
void CopyChartRow(const TKOLVEXTable& Source, TKOLVEXTable& Target) {
  for (int i = 1; i < Target.FieldCount(); ++i) {
    db::TField& to = *Target.Fields()[i];
    if (const db::TField* from = Source.FindField(to.FieldName())) CopyFieldValue(*from, to);
  }
}

}  // namespace

void Tkamoku::FormClose() {
  // 1. The per-department names choice.
  TKOLVEXTable& reg = *DM->RegTB;
  reg.Open();
  if (reg.FindKey({db::Variant(int32_t(151))})) {
    reg.Edit();
  } else {
    reg.Append();
  }
  reg.FieldByName("ID")->SetAsInteger(151);
  reg.FieldByName("P2")->SetAsInteger(RadioGroup2->ItemIndex());
  PostSettingsRow(reg);
  reg.Close();
  // 2. (The pending edits were written when the close was asked.) 3. A template chart
  // belongs to no department.
  if (!TemplateMode()) SyncDepartments();
  // 10.
  for (TKOLVEXTable* t : {CBumonbetuTB, CBumonbetu2TB, kamokuTB, kamoku2TB, hojoTB}) t->Close();
}

void Tkamoku::SyncDepartments() {
  kamokuTB->Open();
  kamoku2TB->Open();
  hojoTB->Open();
  BumonTB->Open();
  const int rows = BumonTB->RecordCount();
  const bool deleteAbsent = RadioGroup1->ItemIndex() == 0;
  for (TKOLVEXTable* t : {kamokuTB, kamoku2TB}) t->DisableControls();

  // 4. and 5. The accounts and the fund-statement accounts of each department, then of
  // the two total rows: a step a department, the window served as the rows are written.
  std::optional<TGaugeRun> gauge(std::in_place, kSyncCaption, rows + 1);
  MkamokuTB->Open();
  Mkamoku2TB->Open();
  for (int v = 0; v <= rows + 1; ++v) {
    gauge->SetProgress(v);
    if (BumonTB->FindKey({db::Variant(int32_t(v))})) {
      SyncAccounts(*kamokuTB, *MkamokuTB, "code", v);
      SyncAccounts(*kamoku2TB, *Mkamoku2TB, "SNo", v);
    } else if (deleteAbsent) {
      DeleteDepartmentRows("Mkamoku", v);
      DeleteDepartmentRows("Mkamoku2", v);
    }
    if (v == rows || v == rows + 1) {
      const int total = v == rows ? kTotalBumon : kGrandTotalBumon;
      SyncAccounts(*kamokuTB, *MkamokuTB, "code", total);
      SyncAccounts(*kamoku2TB, *Mkamoku2TB, "SNo", total);
    }
  }
  MkamokuTB->Close();
  Mkamoku2TB->Close();
  gauge.reset();
  RunSQL("AAA", "Delete From Mkamoku where code Not In (Select code from kamoku) ");
  RunSQL("AAA", "Delete From Mkamoku2 where SNo Not In (Select SNo from kamoku2) ");

  // 8. Sub-accounts of accounts that no longer keep sub-accounts go first, so that no
  // department is given them and none keeps them after this close.
  hojoTB->Close();
  RunSQL("AAA",
         "Delete From hojokamoku\n"
         " where  kamoku_CD Not In (Select code from hojokamoku , kamoku where kamoku_CD=code and FlgD=1)");
  hojoTB->Open();
  // 6. The sub-accounts of each department and of the two total rows.
  MhojoTB->Open();
  for (int v = 0; v <= rows + 1; ++v) {
    if (BumonTB->FindKey({db::Variant(int32_t(v))})) SyncSubAccounts(v, false);
    else if (deleteAbsent) DeleteDepartmentRows("Mhojokamoku", v);
    if (v == rows) SyncSubAccounts(kTotalBumon, true);
    if (v == rows + 1) SyncSubAccounts(kGrandTotalBumon, true);
  }
  // 7. Department rows of sub-accounts that are gone.
  for (MhojoTB->First(); !MhojoTB->Eof();) {
    if (hojoTB->FindKey({MhojoTB->FieldByName("kamoku_CD")->AsVariant(),
                         MhojoTB->FieldByName("hojo_CD")->AsVariant()}))
      MhojoTB->Next();
    else
      MhojoTB->Delete();
  }
  MhojoTB->Close();
  BumonTB->Close();
  for (TKOLVEXTable* t : {kamokuTB, kamoku2TB}) t->EnableControls();

  // 9. The work copies of department 1.
  const std::string savedCode = BumonCode;
  const int savedID = BumonID;
  BumonCode = "1";
  BumonID = 1;
  try {
    DM->WkamokuCopy();
  } catch (...) {
    BumonCode = savedCode;
    BumonID = savedID;
    throw;
  }
  BumonCode = savedCode;
  BumonID = savedID;
}

void Tkamoku::SyncAccounts(TKOLVEXTable& Source, TKOLVEXTable& Target, const std::string& Key,
                           int Bumon) {
  for (Source.First(); !Source.Eof(); Source.Next()) {
    if (Target.FindKey({db::Variant(int32_t(Bumon)), Source.FieldByName(Key)->AsVariant()})) {
      Target.Edit();
    } else {
      Target.Append();
    }
    Target.FieldByName("B_ID")->SetAsInteger(Bumon);
    CopyChartRow(Source, Target);
    Target.Post();
    KeepResponsive();
  }
}

void Tkamoku::SyncSubAccounts(int Bumon, bool Totals) {
  const int choice = RadioGroup2->ItemIndex();
  for (hojoTB->First(); !hojoTB->Eof(); hojoTB->Next()) {
    KeepResponsive();
    const std::string code = hojoTB->FieldByName("hojo_CD")->AsString();
    if (MhojoTB->FindKey({db::Variant(int32_t(Bumon)), hojoTB->FieldByName("kamoku_CD")->AsVariant(),
                          hojoTB->FieldByName("hojo_CD")->AsVariant()})) {
      // A department's own name of an ordinary sub-account stays, unless the names are
      // shared; the total rows always show the master's names.
      const bool fixed = code >= kFixedSubAccounts;
      const bool named = !MhojoTB->FieldByName("補助科目名")->AsString().empty();
      bool keep = false;
      if (!Totals && choice == kOwnNames) keep = named && !fixed;
      else if (!Totals && choice != kSharedNames) keep = !fixed;
      if (keep) continue;
      MhojoTB->Edit();
    } else {
      MhojoTB->Append();
    }
    MhojoTB->FieldByName("B_ID")->SetAsInteger(Bumon);
    CopyChartRow(*hojoTB, *MhojoTB);
    MhojoTB->Post();
  }
}

void Tkamoku::DeleteDepartmentRows(const std::string& Table, int Bumon) {
  RunSQL("AAA", "Delete From " + Table + " where B_ID=" + std::to_string(Bumon));
}

void Tkamoku::RunSQL(const std::string& DatabaseName, const std::string& SQL) {
  Query2->Close();
  Query2->SetDatabaseName(DatabaseName);
  Query2->SetSQLText(SQL);
  ExecChangingSQL(*Query2);
  Query2->Close();
}

void Tkamoku::FillDepartmentSubAccounts() {
  PostAccounts();
  BumonTB->Open();
  hojoTB->Open();
  MhojoTB->Open();
  for (int v = 0; v <= BumonCount; ++v) {
    if (!BumonTB->FindKey({db::Variant(int32_t(v))}) ||
        BumonTB->FieldByName("Bumonmei")->AsString().empty())
      continue;
    for (hojoTB->First(); !hojoTB->Eof(); hojoTB->Next()) {
      if (MhojoTB->FindKey({db::Variant(int32_t(v)), hojoTB->FieldByName("kamoku_CD")->AsVariant(),
                            hojoTB->FieldByName("hojo_CD")->AsVariant()})) {
        if (!MhojoTB->FieldByName("補助科目名")->AsString().empty()) continue;
        MhojoTB->Edit();
      } else {
        MhojoTB->Append();
      }
      MhojoTB->FieldByName("B_ID")->SetAsInteger(v);
      CopyChartRow(*hojoTB, *MhojoTB);
      MhojoTB->Post();
    }
  }
  MhojoTB->Close();
  hojoTB->Close();
  BumonTB->Close();
}

}  // namespace app
