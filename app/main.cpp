// The program's entry point. The program folder is the current directory at start; it is
// captured before anything can change the current directory. Every library puts its forms
// into the form registry, then the start routine runs the program.
#include "app/aggregate/AggregateForms.h"
#include "app/books/BooksForms.h"
#include "app/core/CoreForms.h"
#include "app/core/ProgramStart.h"
#include "app/journal/JournalForms.h"
#include "platform/shell/program_folder.h"
#include "platform/ui/application.h"

int main(int argc, char** argv) {
  const std::string folder = shell::ProgramFolder();
  ui::TApplication::Initialize(argc, argv);
  app::RegisterCoreForms();
  app::RegisterJournalForms();
  app::RegisterAggregateForms();
  app::RegisterBooksForms();
  app::RunProgram(folder);
  return 0;
}
