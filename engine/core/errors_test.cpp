// The engine's error table: codes, names and message texts as users see them.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"

namespace kolvex {
namespace {

EKOLVEXEngineError Raise(uint16_t code, const ErrorContext& c) {
  try {
    RaiseEngineError(code, c);
  } catch (const EKOLVEXEngineError& e) {
    return e;
  }
  ADD_FAILURE() << "RaiseError returned";
  return EKOLVEXEngineError(0);
}

TEST(EngineErrors, MessagesFilledFromContext) {
  ErrorContext c;
  c.TableName = "customer";
  c.IndexName = "ByName";
  c.FieldName = "Amount";
  c.DatabaseName = "AAA";
  c.RemoteName = "srv";
  c.UserName = "admin";
  c.Message = "Unexpected end";
  c.Line = 1;
  c.Column = 12;
  c.SessionID = 7;
  struct Case { uint16_t code; const char* text; };
  const Case cases[] = {
      {10051, "Filter error for the table 'customer' - Unexpected end at line 1, column 12"},
      {10243, "Cannot lock the session (ID: 7)"},
      {9729, "Duplicate key found in the index 'ByName' of the table 'customer'"},
      {9730, "The value for the field 'Amount' in the table 'customer' is below the minimum allowable value"},
      {10229, "Transaction cannot lock the database 'AAA'"},
      {11288, "The user 'admin' is not authorized to perform this operation with the database 'AAA' on the database server at 'srv'"},
      {11949, "SQL parsing error - Unexpected end at line 1, column 12"},
      {11016, "There is insufficient operating system memory available for the current operation"},
      // A request given up for want of the server's memory says so; the SQL trigger's code
      // has no text (a request given up for its slowness once took it).
      {11319, "The request to the database server at 'srv' was given up: the server's memory for requests is full with other users' requests now, please try again later"},
      {11316, "An unknown error occurred"},
      {0, "An unknown error occurred"},
      {11284, "An unknown error occurred"},
      {4711, "An unknown error occurred"},
  };
  for (const auto& k : cases) {
    EKOLVEXEngineError e = Raise(k.code, c);
    EXPECT_EQ(e.ErrorCode, k.code);
    EXPECT_EQ(e.Message(), "KOLVEX Engine Error # " + std::to_string(k.code) + " " + k.text);
  }
}

TEST(EngineErrors, EveryMessageFillsItsPlaceholders) {
  ErrorContext c;
  c.TableName = c.DatabaseName = c.FieldName = c.IndexName = c.RemoteName = c.UserName = c.Message =
      c.ProcedureName = c.EventName = "x";
  Raise(KOLVEX_NONE, c);
  int known = 0;
  for (uint32_t code = 0; code <= 0xFFFF; ++code) {
    const std::string text = EngineErrorString(static_cast<uint16_t>(code));
    EXPECT_EQ(text.find('%'), std::string::npos) << code << ": " << text;
    if (text != "An unknown error occurred") ++known;
  }
  EXPECT_GT(known, 0);
}

// The codes error_codes.h names, read from the source tree (the build folder lies inside
// it, so it is found above this program).
std::vector<std::pair<std::string, uint16_t>> ErrorsTestNamedCodes() {
  std::vector<std::pair<std::string, uint16_t>> codes;
  std::filesystem::path dir = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  for (; !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
    std::ifstream header(dir / "engine" / "core" / "error_codes.h");
    if (!header) continue;
    const std::regex constant(R"(inline constexpr uint16_t (KOLVEX_\w+) = (\d+);)");
    std::string line;
    std::smatch m;
    while (std::getline(header, line))
      if (std::regex_search(line, m, constant)) codes.emplace_back(m[1], uint16_t(std::stoi(m[2])));
    break;
  }
  return codes;
}

// Every code the engine can raise tells the user in words what went wrong: a code added
// without its message would show "An unknown error occurred".
TEST(EngineErrors, EveryNamedCodeHasAMessageOfItsOwn) {
  const auto named = ErrorsTestNamedCodes();
  ASSERT_FALSE(named.empty()) << "error_codes.h not found above " << std::filesystem::read_symlink("/proc/self/exe");
  bool sawEof = false;
  for (const auto& [name, code] : named) {
    sawEof |= name == "KOLVEX_EOF" && code == KOLVEX_EOF;
    // No error at all, and the marker of a callback between server and client, which
    // never reaches a user, have no text.
    if (code == KOLVEX_NONE || code == KOLVEX_REMOTECALLBACK) continue;
    EXPECT_NE(EngineErrorString(code), "An unknown error occurred") << name << " " << code;
  }
  EXPECT_TRUE(sawEof);
}

TEST(EngineErrors, UnknownOSErrorShowsTheSystemNumber) {
  ErrorContext c;
  c.TableName = "customer";
  errno = EOVERFLOW;
  EXPECT_EQ(OSError(), KOLVEX_OSUNKNOWN);
  EKOLVEXEngineError e = Raise(KOLVEX_OSUNKNOWN, c);
  EXPECT_EQ(e.OSErrorCode, EOVERFLOW);
  EXPECT_EQ(e.Message(), "KOLVEX Engine Error # 11047 An unknown operating system error " +
                             std::to_string(EOVERFLOW) + " occurred with the table or backup file 'customer'");
}

TEST(EngineErrors, LongContextCutTo254) {
  ErrorContext c;
  c.TableName = std::string(300, 't');
  Raise(KOLVEX_NOCURRREC, c);
  EXPECT_EQ(EngineErrorString(KOLVEX_NOCURRREC).size(), 254u);
  // A cut that would fall inside a character leaves the whole character out.
  c.TableName = std::string(221, 't') + "表表";
  Raise(KOLVEX_NOCURRREC, c);
  const std::string cut = EngineErrorString(KOLVEX_NOCURRREC);
  EXPECT_EQ(cut, "No current record in the table '" + std::string(221, 't'));
}

TEST(EngineErrors, ConstantNames) {
  EXPECT_EQ(EngineErrorConstant(4711), "");
  EXPECT_EQ(EngineErrorConstant(10243), "");
  EXPECT_EQ(EngineErrorConstant(11284), "KOLVEX_REMOTECALLBACK");
  EXPECT_EQ(EngineErrorConstant(8965), "KOLVEX_INDEXCORRUPT");
}

TEST(EngineErrors, PendingNumbersClearedAfterRaise) {
  errno = ENOENT;
  EXPECT_EQ(OSError(), KOLVEX_OSENOENT);
  EKOLVEXEngineError first = Raise(KOLVEX_OSENOENT, {});
  EXPECT_EQ(first.OSErrorCode, ENOENT);
  EKOLVEXEngineError second = Raise(KOLVEX_READERR, {});
  EXPECT_EQ(second.OSErrorCode, 0);
  EXPECT_EQ(ExceptionToEngineCode(std::runtime_error("x")), KOLVEX_OSUNKNOWN);
  EXPECT_EQ(ExceptionToEngineCode(second), KOLVEX_READERR);
}

// Two sessions on two threads: thread A's failing call leaves ENOENT pending; before A
// raises, thread B fails with EACCES and raises, and then raises a second, plain error.
// Each error carries its own thread's number, and B's raise clears nothing of A's.
TEST(EngineErrors, EachThreadRaisesWithItsOwnOSError) {
  std::promise<void> aFailed, bDone;
  std::future<void> aFailedSeen = aFailed.get_future(), bDoneSeen = bDone.get_future();
  auto a = std::async(std::launch::async, [&] {
    errno = ENOENT;
    OSError();
    aFailed.set_value();
    bDoneSeen.wait();
    return Raise(KOLVEX_OSENOENT, {}).OSErrorCode;
  });
  auto b = std::async(std::launch::async, [&] {
    aFailedSeen.wait();
    errno = EACCES;
    OSError();
    const int32_t own = Raise(KOLVEX_OSEACCES, {}).OSErrorCode;
    const int32_t plain = Raise(KOLVEX_READERR, {}).OSErrorCode;
    bDone.set_value();
    return std::make_pair(own, plain);
  });
  const auto [own, plain] = b.get();
  EXPECT_EQ(own, EACCES);
  EXPECT_EQ(plain, 0);
  EXPECT_EQ(a.get(), ENOENT);
}

}  // namespace
}  // namespace kolvex
