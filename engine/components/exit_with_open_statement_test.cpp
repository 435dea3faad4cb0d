// A program that ends with an SQL statement and a table still open leaves them to the
// engine's tear-down at exit; the cursors freed there hand their scan buffers on after the
// thread's own objects are gone. The program must still end cleanly (in a sanitized build
// the sanitizers check its heap).
#include <gtest/gtest.h>

#include "testing/program_process.h"
#include "testing/temp_dir.h"

namespace kolvex::comp {
namespace exit_with_open_statement_test {

TEST(ExitWithOpenStatement, AProgramEndingWithAStatementAndCursorsOpenEndsCleanly) {
  testing_support::TempDir dir;
  testing_support::ProgramProcess probe(KOLVEX_EXIT_PROBE, {dir.str()}, dir.str());
  EXPECT_EQ(probe.Join(std::chrono::seconds(120)), 0);
}

// Session components a program keeps in static owners of its own are destroyed after the
// engine's tear-down at exit, with their databases, a table and a statement still open:
// they leave the engine's session list without touching freed memory.
TEST(ExitWithOpenStatement, SessionsInAStaticOwnerOutliveTheEngineCleanly) {
  testing_support::TempDir dir;
  testing_support::ProgramProcess probe(KOLVEX_STATIC_SESSIONS_PROBE, {dir.str()}, dir.str());
  EXPECT_EQ(probe.Join(std::chrono::seconds(120)), 0);
}

}  // namespace exit_with_open_statement_test
}  // namespace kolvex::comp
