// The program's entry point. The program folder is the current directory at start; it is
// captured before anything can change the current directory.
#include "platform/shell/program_folder.h"

int main() {
  shell::ProgramFolder();
  return 0;
}
