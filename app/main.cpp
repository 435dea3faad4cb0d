// The program's entry point. The program folder is the current directory at start; it is
// captured before anything can change the current directory. Every library puts its forms
// into the form registry, then the start routine runs the program. With "--sample" the
// program folder first gets the sample year (made once) and starts on it.
#include "app/aggregate/AggregateForms.h"
#include "app/books/BooksForms.h"
#include "app/core/CoreForms.h"
#include "app/core/ProgramStart.h"
#include "app/journal/JournalForms.h"
#include "app/sample/SampleYear.h"
#include "engine/core/os/os_system.h"
#include "platform/shell/program_folder.h"
#include "platform/ui/application.h"

#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char** argv) {
  // The ledger works through whole tables alone: the memory it frees is kept for the next
  // table rather than faulted in afresh.
  kolvex::OSKeepFreedMemory();
  const std::string folder = shell::ProgramFolder();
  ui::TApplication::Initialize(argc, argv);
  app::RegisterCoreForms();
  app::RegisterJournalForms();
  app::RegisterAggregateForms();
  app::RegisterBooksForms();
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) != "--sample") continue;
    try {
      app::PrepareSampleYear(folder);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Morvix1: the sample year could not be made: %s\n", e.what());
      return 1;
    }
  }
  app::RunProgram(folder);
  return 0;
}
