// Small guards the cursor's navigation, record writes, BLOB and full-text code share: a
// local read bracketed by BeginRead and ReadUnlockTable, and an active index restored on
// every way out.
#pragma once

#include <cstdint>

#include "engine/cursor/cursor.h"

namespace kolvex {

// A local read of the cursor: BeginRead now, ReadUnlockTable when the scope ends (also on
// failure). A remote cursor reads nothing locally, so the guard does nothing for it.
class TCursorReadScope {
 public:
  explicit TCursorReadScope(TKOLVEXCursor& Cursor, bool Active = true)
      : FCursor(Cursor), FActive(Active && !Cursor.IsRemote()) {
    if (FActive) {
      try {
        FCursor.BeginRead();
      } catch (...) {
        // BeginRead may have taken the read lock before its refresh failed.
        Release();
        throw;
      }
    }
  }
  ~TCursorReadScope() { Release(); }
  TCursorReadScope(const TCursorReadScope&) = delete;
  TCursorReadScope& operator=(const TCursorReadScope&) = delete;

 private:
  void Release() noexcept {
    if (!FActive) return;
    FActive = false;
    try {
      FCursor.ReadUnlockTable();
    } catch (...) {
      // A read lock that cannot be released is released with the table; the read's own
      // outcome is what the caller needs.
    }
  }

  TKOLVEXCursor& FCursor;
  bool FActive;
};

// Selects the index position that was active when it was made again when it ends.
class TCursorIndexScope {
 public:
  explicit TCursorIndexScope(TKOLVEXCursor& Cursor)
      : FCursor(Cursor), FIndexPos(Cursor.IndexPos()) {}
  ~TCursorIndexScope() {
    try {
      if (FCursor.IndexPos() != FIndexPos) FCursor.SwitchIndexPos(FIndexPos);
    } catch (...) {
      // Loading a key description only fails on a damaged definition, which the open
      // already accepted.
    }
  }
  TCursorIndexScope(const TCursorIndexScope&) = delete;
  TCursorIndexScope& operator=(const TCursorIndexScope&) = delete;

  uint8_t IndexPos() const { return FIndexPos; }

 private:
  TKOLVEXCursor& FCursor;
  uint8_t FIndexPos;
};

}  // namespace kolvex
