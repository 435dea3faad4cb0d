// The program's entry point. The program folder is the current directory at start; it is
// captured before anything can change the current directory. Until the start-up forms
// exist the program shows an empty main form and runs until it is closed.
#include "app/aggregate/U_heigou.h"
#include "platform/shell/program_folder.h"
#include "platform/ui/application.h"
#include "platform/ui/form.h"

int main(int argc, char** argv) {
  shell::ProgramFolder();
  ui::TApplication::Initialize(argc, argv);
  // The forms the core opens by name.
  app::RegisterTheigou();
  ui::TForm* mainForm = nullptr;
  ui::Application->CreateForm(mainForm);
  mainForm->SetCaption("Morvix1");
  ui::Application->Run();
  return 0;
}
