// The intent record of a file swap: a record damaged in any way is never taken for one
// that allows renaming, and the owner's own failures put everything back.
#include "engine/core/storage/swap_intent.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/core/engine_error.h"
#include "engine/core/os/os_files_injection.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"
#include "testing/file_text.h"

namespace kolvex {
namespace {

using testing_support::RunInChild;
using testing_support::TempDir;

using testing_support::ReadAll;

class SwapIntentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* f : {"t.dat", "t.idx"}) std::ofstream(dir.file(f)) << "old " << f;
    for (const char* f : {"n.dat", "n.idx"}) std::ofstream(dir.file(f)) << "new " << f;
  }
  std::vector<TKOLVEXSwapEntry> Entries() const {
    return {{dir.file("t.dat"), dir.file("t.dbk"), dir.file("n.dat")},
            {dir.file("t.idx"), dir.file("t.ibk"), dir.file("n.idx")}};
  }
  TempDir dir;
};

TEST_F(SwapIntentTest, DamagedRecordIsNeverTakenForAWholeOne) {
  // A record left in state 2 by an owner that died right after writing it.
  ASSERT_EQ(RunInChild([&] {
              TKOLVEXSwapIntent intent(dir.str(), "T", "T");
              intent.Begin(Entries(), false);
              // Swap: the two new files' syncs, then the record's write and truncation;
              // it stops before the record's sync, with state 2 written.
              OSArmFileFault(5, kOSFaultAllKinds, TOSFaultAction::Exit, 77);
              intent.Swap();
              return 0;
            }),
            77);
  const std::string image = ReadAll(dir.file("t.ksw"));
  const std::vector<uint8_t> whole(image.begin(), image.end());
  ASSERT_EQ(CheckSwapIntentImage(whole), 2);
  for (size_t cut = 0; cut < whole.size(); ++cut)
    EXPECT_EQ(CheckSwapIntentImage(std::vector<uint8_t>(whole.begin(), whole.begin() + long(cut))), -1) << cut;
  for (size_t at = 0; at < whole.size(); ++at) {
    std::vector<uint8_t> flipped = whole;
    flipped[at] ^= 0x04;
    EXPECT_EQ(CheckSwapIntentImage(flipped), -1) << at;
  }
  // The whole record finishes the swap at the next open; a torn copy would have deleted
  // nothing but itself.
  EXPECT_TRUE(RecoverSwapIntent(dir.str(), "t", "t"));
  EXPECT_EQ(ReadAll(dir.file("t.dat")), "new n.dat");
  EXPECT_EQ(ReadAll(dir.file("t.idx")), "new n.idx");
  EXPECT_FALSE(std::filesystem::exists(dir.file("t.dbk")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("t.ksw")));
}

TEST_F(SwapIntentTest, TornRecordUndoesOnlyWhatWasBeingBuilt) {
  {
    TKOLVEXSwapIntent intent(dir.str(), "T", "T");
    intent.Begin(Entries(), false);
    intent.Detach();  // as a process that died while building
  }
  std::filesystem::resize_file(dir.file("t.ksw"), 20);
  EXPECT_TRUE(RecoverSwapIntent(dir.str(), "T", "T"));
  // Torn: its names cannot be trusted, so the live files and even the new ones stay.
  EXPECT_EQ(ReadAll(dir.file("t.dat")), "old t.dat");
  EXPECT_TRUE(std::filesystem::exists(dir.file("n.dat")));
  {
    TKOLVEXSwapIntent intent(dir.str(), "T", "T");
    intent.Begin(Entries(), false);
    intent.Detach();
  }
  // Whole, in state 1: the new files go, the live ones stay.
  EXPECT_TRUE(RecoverSwapIntent(dir.str(), "T", "T"));
  EXPECT_EQ(ReadAll(dir.file("t.dat")), "old t.dat");
  EXPECT_FALSE(std::filesystem::exists(dir.file("n.dat")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("t.ksw")));
}

TEST_F(SwapIntentTest, ARefusedRenameMovesEverythingBack) {
  std::filesystem::create_directory(dir.file("t.ibk"));  // the index cannot move aside
  {
    TKOLVEXSwapIntent intent(dir.str(), "T", "T");
    intent.Begin(Entries(), true);
    EXPECT_ANY_THROW(intent.Swap());
    EXPECT_FALSE(intent.Swapping());
  }
  EXPECT_EQ(ReadAll(dir.file("t.dat")), "old t.dat");
  EXPECT_EQ(ReadAll(dir.file("t.idx")), "old t.idx");
  EXPECT_FALSE(std::filesystem::exists(dir.file("t.ksw")));
}

TEST_F(SwapIntentTest, AnIntentHeldByALiveOwnerMakesTheTableInUse) {
  TKOLVEXSwapIntent intent(dir.str(), "T", "T");
  intent.Begin(Entries(), false);
  EXPECT_ANY_THROW(RecoverSwapIntent(dir.str(), "T", "T"));
  EXPECT_EQ(ReadAll(dir.file("t.dat")), "old t.dat");
}

}  // namespace
}  // namespace kolvex
