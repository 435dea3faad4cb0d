// Stepped progress of the table maintenance runs (repair, verify, upgrade): one step text,
// a count of items, and a percentage reported whenever it has grown by the session's
// progress step since the last report, with 100 once at the end.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "engine/cursor/cursor.h"

namespace kolvex {

class TKOLVEXStepProgress {
 public:
  TKOLVEXStepProgress(TKOLVEXCursor& Cursor, std::string Step, int64_t Items)
      : FCursor(Cursor), FStep(std::move(Step)), FItems(Items) {}

  // Item Done (1-based) of the step is finished.
  void Item(int64_t Done) {
    if (FItems <= 0) return;
    const int32_t percent = int32_t(Done * 100 / FItems);
    if (percent >= FLast + int32_t(FCursor.ProgressPercent())) Report(percent);
  }
  // Reports a percentage as it is (the explicit 0 and 100 of a step).
  void Report(int32_t Percent) {
    FCursor.DoSteppedProgress(FStep, uint16_t(Percent));
    FLast = Percent;
  }
  void Finish() {
    if (FLast != 100) Report(100);
  }

 private:
  TKOLVEXCursor& FCursor;
  std::string FStep;
  int64_t FItems;
  int32_t FLast = 0;
};

}  // namespace kolvex
