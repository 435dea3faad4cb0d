// The program's start routine.
#include "app/core/ProgramStart.h"

#include <filesystem>
#include <map>
#include <system_error>
#include <vector>

#include "app/core/ErrorText.h"
#include "app/core/FormRegistry.h"
#include "app/core/U_DM.h"
#include "app/core/U_Fanc.h"
#include "app/core/U_GaugeView.h"
#include "app/core/U_KOLvexVup.h"
#include "app/core/U_MakeTable.h"
#include "app/core/U_PW.h"
#include "app/core/U_PassChk.h"
#include "app/core/U_main.h"
#include "app/core/U_webView.h"
#include "platform/rtl/strings.h"
#include "platform/ui/application.h"

namespace app {

// Carries one run from the program folder to the final clean-up. RunProgram makes the main form
// and the data module, then walks this list in order and files each window it makes in the
// StartForms map. StartForm reads that map, both for the global pointers set before the message
// loop and for later callers. After the loop the listed windows go in reverse order. The array
// size is repeated in the header, so a new name means changing both.
const char* const kStartForms[19] = {
    "TKOLvexVup", "TMakeTable", "TPassChk",  "TFanc",    "TCalc1",       "TCalc2",  "TCalc3",
    "TCalc5",     "TCalcM",     "TShiwakeMem3", "TGaugeView", "Tkikan",   "Tkikan1B", "Tkikan3C",
    "TkikanD",    "TInput_Work3", "TwebView", "TPW",      "Tkamoku"};

namespace {

// Orders names without regard to case, so "TKIKAN" and "Tkikan" reach the same entry.
struct NameLess {
  bool operator()(const std::string& A, const std::string& B) const {
    return rtl::CompareText(A, B) < 0;
  }
};

// Built on first use, so it is ready whenever the first caller comes. The map does not own the
// forms.
std::map<std::string, ui::TForm*, NameLess>& StartForms() {
  static std::map<std::string, ui::TForm*, NameLess> forms;
  return forms;
}

}  // namespace

ui::TForm* StartForm(const std::string& Name) {
  // Uses find because operator[] would add a null entry for each unknown name.
  auto it = StartForms().find(Name);
  return it == StartForms().end() ? nullptr : it->second;
}

void SetStartForm(const std::string& Name, ui::TForm* Form) {
  if (Form == nullptr) StartForms().erase(Name);
  else StartForms()[Name] = Form;
}

void RunProgram(const std::string& ProgramFolder) {
  std::error_code ec;
  std::filesystem::current_path(ProgramFolder, ec);
  ui::TApplication& application = *ui::Application;
  application.SetTitle(kProductTitle);
  // An error no window catches is told with its cause in Japanese, the engine's own text
  // kept below it; the handler is the program's only while it runs.
  struct TOwnWords {
    ui::TApplication& Owner;
    // Members are initialised in declaration order, so Owner must stay above Before, which reads
    // it.
    decltype(ui::TApplication::OnExceptionText) Before = std::move(Owner.OnExceptionText);
    ~TOwnWords() { Owner.OnExceptionText = std::move(Before); }
  } ownWords{application};
  application.OnExceptionText = [](const std::exception& E) { return ErrorText(E); };

  Tmain* main = nullptr;
  application.CreateForm(main);
  DM = new TDM(&application);
  std::vector<std::pair<std::string, ui::TForm*>> made;
  for (const char* name : kStartForms) {
    // The level names are a plain component of the core, not a window.
    if (std::string(name) == "TFanc") {
      // Kept out of both the map and the made list, so StartForm does not find it and it is
      // deleted by hand below.
      Fanc = new TFanc(&application);
      continue;
    }
    if (!IsFormRegistered(name)) continue;
    ui::TForm* form = CreateRegisteredForm(name, &application);
    made.emplace_back(name, form);
    SetStartForm(name, form);
  }
  // A name left out of the map gives null, and the cast passes it on, so these globals are null
  // when their form is not registered.
  KOLvexVup = dynamic_cast<TKOLvexVup*>(StartForm("TKOLvexVup"));
  MakeTable = dynamic_cast<TMakeTable*>(StartForm("TMakeTable"));
  PassChk = dynamic_cast<TPassChk*>(StartForm("TPassChk"));
  GaugeView = dynamic_cast<TGaugeView*>(StartForm("TGaugeView"));
  webView = dynamic_cast<TwebView*>(StartForm("TwebView"));
  PW = dynamic_cast<TPW*>(StartForm("TPW"));

  application.Run();

  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    // The name goes before the form is released, so StartForm cannot hand out a window already let
    // go.
    SetStartForm(it->first, nullptr);
    it->second->Release();
  }
  delete Fanc;
  Fanc = nullptr;
  main->Release();
  delete DM;
}

}  // namespace app
