// Locate by fields no index begins with goes through a temporary filter; until the filter
// objects are part of the cursor such a search finds nothing.
#include "engine/cursor/cursor.h"

namespace kolvex {

bool TKOLVEXCursor::LocateByFilter(uint16_t, const TKOLVEXKeyFields&, uint8_t*, uint16_t, bool,
                                   const uint8_t*) {
  return false;
}

}  // namespace kolvex
