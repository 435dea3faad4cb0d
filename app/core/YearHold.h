// A year folder taken for one operation on the whole year. Every window that copies,
// replaces or rewrites a year's tables as a whole (the backup, the new year, the repair,
// the department import and exchange, the imports that rewrite the chart or the
// departments, the renumbering of the journal) goes through this, so that no other
// program's save is lost, half-copied or silently left in a year being replaced.
#pragma once

#include <memory>
#include <string>

namespace kolvex::comp {
class TKOLVEXDatabase;
}

namespace app {

class TYearHold {
 public:
  // Folder: the year's folder as the data module's database names it (DataDir's database,
  // DM->KOLVEXDatabase1, for the current year), so that the hold is this program's own
  // opening of the year and not another one beside it.
  explicit TYearHold(const std::string& Folder);
  ~TYearHold();
  TYearHold(const TYearHold&) = delete;
  TYearHold& operator=(const TYearHold&) = delete;

  // The year for this program alone until the hold ends: false when another program
  // (of this computer or another, or another user's) has the year open, with Refusal()
  // saying so; nothing is held or changed then. While held, no other program opens it.
  bool TakeAlone();
  // For a copy that only reads the year: every table stays as it stands until the hold
  // ends, while other programs keep the year open and their saves wait for the copy.
  // False with Refusal() when a save of another program did not end in time.
  bool KeepForCopy();
  const std::string& Refusal() const { return FRefusal; }

 private:
  bool Connect();

  std::string FFolder;
  std::unique_ptr<kolvex::comp::TKOLVEXDatabase> FDatabase;
  bool FHeld = false, FKept = false;
  std::string FRefusal;
};

// The folder of the current year as the data module's database names it.
std::string CurrentYearFolder();

// The message of a year another program has open.
std::string YearInUseText(const std::string& Folder);

}  // namespace app
