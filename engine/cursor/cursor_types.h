// The types a cursor's callers meet besides the cursor itself: the maintenance callbacks,
// the record objects of the component layer's hooks, key field lists and the full-text
// parameters.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "engine/core/text/char_set.h"

namespace kolvex {

class TKOLVEXCursor;

// --- callbacks of maintenance (each installed with a client object handed back first) ----
using pKOLVEXSteppedProgressCallback = void (*)(void* ClientData, const std::string& Step,
                                                uint16_t PercentDone);
using pKOLVEXLogCallback = void (*)(void* ClientData, const std::string& LogMessage);
using pKOLVEXProgressCallback = void (*)(void* ClientData, uint16_t PercentDone);
// A structure change or index build would lose data (Cause: 0 unknown, 1 key violation,
// 2 validity check, 3 field deletion, 4 field conversion). Continue false stops the work;
// StopAsking true answers every later question the same way.
using pKOLVEXDataLostCallback = void (*)(void* ClientData, uint8_t Cause,
                                         const std::string& ContextInfo, bool& Continue,
                                         bool& StopAsking);
// Applying cached updates failed for one record; Response 0 raise, 1 abort, 2 retry, 3 skip.
using pKOLVEXCacheErrorCallback = void (*)(void* ClientData, TKOLVEXCursor* Cursor,
                                           int32_t RecordNumber, uint8_t* RecordBuffer,
                                           uint8_t* OldRecordBuffer, const std::exception& E,
                                           uint8_t OperationType, bool Retrying,
                                           uint8_t& Response);

// An object the component layer's trigger and error hooks make for a cursor (their view
// of its record); the cursor frees it when it closes.
class TKOLVEXCursorRecordObject {
 public:
  virtual ~TKOLVEXCursorRecordObject() = default;
};

// The 128 key field numbers of an index (the list ends at the first 0).
using TKOLVEXKeyFields = std::array<uint16_t, 128>;
using TKOLVEXDescendingKeyFields = std::array<bool, 128>;

// The cursor's full-text parameters: stop words, and the characters that separate and
// that make up words.
struct TKOLVEXTextIndexParams {
  std::vector<std::string> StopWords;
  TKOLVEXCharSet SpaceChars;
  TKOLVEXCharSet IncludeChars;
};

}  // namespace kolvex
