// What the tests of many remote clients against a server child share: which engine errors
// are lock waits to retry, and the server's log printed when a test has failed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>

#include "engine/core/error_codes.h"
#include "testing/server_fixture.h"

namespace kolvex {

inline bool IsLockWait(uint16_t Code) {
  switch (Code) {
    case KOLVEX_READLOCK:
    case KOLVEX_WRITELOCK:
    case KOLVEX_TRANSLOCK:
    case KOLVEX_LOCKED:
    case KOLVEX_RECLOCKFAILED:
    case 10243:  // the server session is busy for a moment
      return true;
    default:
      return false;
  }
}

// Held by a test: when it has failed, the server's log goes to stderr.
struct ServerLogOnFailure {
  testing_support::ServerFixture& Server;
  ~ServerLogOnFailure() {
    if (!::testing::Test::HasFailure()) return;
    for (const auto& line : Server.Log()) std::fprintf(stderr, "dbsrvr: %s\n", line.c_str());
  }
};

}  // namespace kolvex
