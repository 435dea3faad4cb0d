// What the journal's tool windows (CSV exchange, load, department change, code
// reassignment) build their controls and datasets with, and the remembered settings
// rows of Regist they share.
#pragma once

#include <string>

#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/ui/form.h"

namespace app::tools {

// A control of Form named Name, placed at the given bounds on Parent (the form when
// none is given).
template <class T>
T* Make(ui::TForm* Form, const char* Name, int Left, int Top, int Width, int Height,
        ui::TControl* Parent = nullptr) {
  T* c = new T(Form);
  c->SetName(Name);
  c->SetParent(Parent != nullptr ? Parent : Form);
  c->SetBounds(Left, Top, Width, Height);
  return c;
}

// A control owned by Owner, named Name, placed at the given bounds on Parent.
template <class T>
T* Make(db::TComponent* Owner, ui::TControl* Parent, const char* Name, int Left, int Top, int Width,
        int Height) {
  T* c = new T(Owner);
  c->SetName(Name);
  c->SetParent(Parent);
  c->SetBounds(Left, Top, Width, Height);
  return c;
}

// A label with its caption.
ui::TControl* MakeLabel(ui::TForm* Form, const std::string& Caption, int Left, int Top, int Width,
                        ui::TControl* Parent = nullptr);

kolvex::comp::TKOLVEXTable* NewTable(db::TComponent* Owner, const char* Name, const char* Database,
                                     const char* Table);
kolvex::comp::TKOLVEXQuery* NewQuery(db::TComponent* Owner, const char* Name, const char* Database,
                                     const std::string& SQL);

// Opens DM->RegTB and puts it on row ID; false when there is no such row.
bool FindRegistRow(int ID);
// Opens DM->RegTB and puts row ID into edit mode, appending it (with ID set) when missing.
void EditRegistRow(int ID);

// Closes every dataset the form owns, ignoring failures: for form destructors.
void CloseDataSets(db::TComponent& Owner);

// Makes ProgramDir the current directory again, as the tool windows leave it.
void BackToProgramDir();

// A file name made of a corporation name: characters a path cannot hold in a name become
// "_".
std::string FileNameOf(const std::string& Name);

}  // namespace app::tools
