// The program started on the sample year with its real message loop, toured as
// scripts/screens tours it: after the login the main form is on the sample, and each
// window of the README is reached through the menu and pictured.
#include "app/sample/ScreenTour.h"

#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <fstream>

#include "app/aggregate/AggregateForms.h"
#include "app/books/BooksForms.h"
#include "app/core/CoreForms.h"
#include "app/core/ProgramStart.h"
#include "app/core/U_DM.h"
#include "app/journal/JournalForms.h"
#include "app/sample/SampleYear.h"
#include "platform/shell/program_folder.h"
#include "platform/ui/application.h"
#include "testing/temp_dir.h"

namespace app {
namespace {

namespace fs = std::filesystem;

TEST(ScreenTourTest, TheProgramStartsOnTheSampleAndEveryPictureIsTaken) {
  testing_support::TempDir program, pictures;
  // A program folder as scripts/prepare-program-folder lays it out: the program file
  // the start-up looks for, the work folder and the template charts.
  std::ofstream(program.file(shell::ExecutableName("Morvix1"))) << "";
  fs::copy(fs::path(MORVIX_SOURCE_DIR) / "app/programdir/KM", program.path() / "KM", fs::copy_options::recursive);
  ui::TApplication::Instance();
  RegisterCoreForms();
  RegisterJournalForms();
  RegisterAggregateForms();
  RegisterBooksForms();
  const fs::path kept = fs::current_path();

  PrepareSampleYear(program.path().string());
  TScreenTour tour(pictures.path().string(), 600000);
  RunProgram(program.path().string());
  fs::current_path(kept);

  for (const std::string& line : tour.Log()) ADD_FAILURE() << line;
  EXPECT_TRUE(tour.Done());
  // The program opened the sample year, not a folder of its own choosing.
  EXPECT_EQ(DataDir, (program.path() / kSampleFolderName).string() + "/");
  for (const char* file : kScreenFiles) {
    const QImage image(QString::fromStdString(pictures.file(file)));
    ASSERT_FALSE(image.isNull()) << file;
    EXPECT_GT(image.width(), 600) << file;
    EXPECT_GT(image.height(), 400) << file;
  }
}

}  // namespace
}  // namespace app
