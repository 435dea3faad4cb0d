// Journal entry's forms by name.
#include "app/journal/JournalForms.h"

#include "app/core/FormRegistry.h"
#include "app/journal/U_Input3.h"
#include "app/journal/U_Input_Work3.h"
#include "app/journal/U_ShiwakeMem3.h"
#include "app/journal/U_input4.h"

namespace app {
namespace {

template <class T>
void Register(const char* Name) {
  RegisterForm(Name, [](db::TComponent* Owner) -> ui::TForm* { return ui::TForm::Create<T>(Owner); });
}

}  // namespace

void RegisterJournalForms() {
  Register<TInput3>("TInput3");
  Register<Tinput4>("Tinput4");
  Register<TShiwakeMem3>("TShiwakeMem3");
  Register<TInput_Work3>("TInput_Work3");
}

}  // namespace app
