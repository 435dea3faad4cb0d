// The core's forms by name.
#include "app/core/CoreForms.h"

#include "app/core/FormRegistry.h"
#include "app/core/U_DataPath.h"
#include "app/core/U_GaugeView.h"
#include "app/core/U_KOLvexVup.h"
#include "app/core/U_MakeTable.h"
#include "app/core/U_PW.h"
#include "app/core/U_PassChk.h"
#include "app/core/U_head.h"
#include "app/core/U_kamoku.h"
#include "app/core/U_webView.h"

namespace app {
namespace {

// Fills the form registry with factories, so that a core form is built when it is asked for by
// name, not at registration. The template argument fixes the class inside a lambda that captures
// nothing, and the owner arrives with each call.
template <class T>
void Register(const char* Name) {
  RegisterForm(Name, [](db::TComponent* Owner) -> ui::TForm* { return ui::TForm::Create<T>(Owner); });
}

}  // namespace

void RegisterCoreForms() {
  Register<TKOLvexVup>("TKOLvexVup");
  Register<TMakeTable>("TMakeTable");
  Register<TPassChk>("TPassChk");
  Register<TGaugeView>("TGaugeView");
  Register<TwebView>("TwebView");
  Register<TPW>("TPW");
  Register<Thead>("Thead");
  Register<TDataPath>("TDataPath");
  RegisterTkamoku();
}

}  // namespace app
