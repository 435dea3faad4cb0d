// Morvix1Screens: the program on the sample year of PROGRAM_FOLDER, toured by TScreenTour,
// which writes the pictures of the main windows into FOLDER.
//   Morvix1Screens PROGRAM_FOLDER FOLDER
// PROGRAM_FOLDER is a program folder laid out by scripts/prepare-program-folder.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "app/aggregate/AggregateForms.h"
#include "app/books/BooksForms.h"
#include "app/core/CoreForms.h"
#include "app/core/ProgramStart.h"
#include "app/journal/JournalForms.h"
#include "app/sample/SampleYear.h"
#include "app/sample/ScreenTour.h"
#include "platform/ui/application.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PROGRAM_FOLDER FOLDER\n", argv[0]);
    return 2;
  }
  const std::string program = std::filesystem::absolute(argv[1]).lexically_normal().string();
  const std::string folder = std::filesystem::absolute(argv[2]).string();
  ui::TApplication::Initialize(argc, argv);
  app::RegisterCoreForms();
  app::RegisterJournalForms();
  app::RegisterAggregateForms();
  app::RegisterBooksForms();
  try {
    app::PrepareSampleYear(program);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the sample year could not be made: %s\n", e.what());
    return 1;
  }
  app::TScreenTour tour(folder, 300000);
  app::RunProgram(program);
  for (const std::string& text : tour.Boxes()) std::fprintf(stderr, "a message on the way: %s\n", text.c_str());
  for (const std::string& line : tour.Log()) std::fprintf(stderr, "%s\n", line.c_str());
  if (!tour.Done()) return 1;
  for (const char* file : app::kScreenFiles) std::printf("%s/%s\n", folder.c_str(), file);
  return 0;
}
