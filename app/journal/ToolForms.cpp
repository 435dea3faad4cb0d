// Helpers of the journal's tool windows.
#include "app/journal/ToolForms.h"

#include <filesystem>
#include <system_error>

#include "app/core/U_DM.h"
#include "platform/dataset/field.h"
#include "platform/ui/std_controls.h"

namespace app::tools {

// The form owns the label in either case; Parent only decides where it is shown, and null places
// it on the form itself.
ui::TControl* MakeLabel(ui::TForm* Form, const std::string& Caption, int Left, int Top, int Width,
                        ui::TControl* Parent) {
  auto* l = new ui::TLabel(Form);
  l->SetParent(Parent != nullptr ? Parent : Form);
  l->SetBounds(Left, Top, Width, 20);
  l->SetCaption(Caption);
  return l;
}

// The table is returned unopened, so the caller can still set it up before opening it. Owner, not
// the caller, is responsible for freeing it.
kolvex::comp::TKOLVEXTable* NewTable(db::TComponent* Owner, const char* Name, const char* Database,
                                     const char* Table) {
  auto* t = new kolvex::comp::TKOLVEXTable(Owner);
  t->SetName(Name);
  t->SetSessionName("BBB");
  t->SetDatabaseName(Database);
  t->SetTableName(Table);
  return t;
}

kolvex::comp::TKOLVEXQuery* NewQuery(db::TComponent* Owner, const char* Name, const char* Database,
                                     const std::string& SQL) {
  auto* q = new kolvex::comp::TKOLVEXQuery(Owner);
  q->SetName(Name);
  q->SetSessionName("BBB");
  q->SetDatabaseName(Database);
  q->SetSQLText(SQL);
  return q;
}

// Works on the shared DM->RegTB and moves its cursor: after true, the row found is the current
// one, which EditRegistRow relies on. A pending edit is settled first, because the search leaves
// the current row.
bool FindRegistRow(int ID) {
  TKOLVEXTable& reg = *DM->RegTB;
  if (!reg.Active()) reg.Open();
  reg.CheckBrowseMode();
  return reg.FindKey({db::Variant(int32_t(ID))});
}

// Leaves the table in edit or insert state without posting. The caller fills in the remaining
// fields and must call Post.
void EditRegistRow(int ID) {
  TKOLVEXTable& reg = *DM->RegTB;
  if (FindRegistRow(ID)) {
    reg.Edit();
  } else {
    reg.Append();
    reg.FieldByName("ID")->SetAsInteger(ID);
  }
}

void CloseDataSets(db::TComponent& Owner) {
  // Counts down so that the indexes still to visit stay valid even if a component drops out of the
  // list.
  for (int i = Owner.ComponentCount() - 1; i >= 0; --i) {
    if (auto* dataSet = dynamic_cast<db::TDataSet*>(Owner.Components(i))) {
      try {
        // A half-made edit is discarded before closing. The try stands inside the loop, so one
        // data set that fails does not keep the others open.
        if (db::IsEditMode(dataSet->State())) dataSet->Cancel();
        dataSet->Close();
      } catch (const std::exception&) {
      }
    }
  }
}

void BackToProgramDir() {
  std::error_code ec;
  // The error_code form does not throw, so a folder that has vanished simply leaves the current
  // directory as it was.
  if (!ProgramDir.empty()) std::filesystem::current_path(ProgramDir, ec);
}

std::string FileNameOf(const std::string& Name) {
  std::string s = Name;
  // Replaces one character by one, so "a/b" becomes "a_b" and the length stays the same.
  for (char& c : s)
    if (c == '/' || c == '\\' || c == '\0') c = '_';
  return s;
}

}  // namespace app::tools
