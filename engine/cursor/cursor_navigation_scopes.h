// Small guards the cursor's navigation, record writes, BLOB and full-text code share: a
// local read bracketed by BeginRead and ReadUnlockTable (TCursorReadScope, which the
// filters share too: filter/filter_cursor.h), and an active index restored on every way
// out.
#pragma once

#include <cstdint>

#include "engine/cursor/cursor.h"

namespace kolvex {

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
