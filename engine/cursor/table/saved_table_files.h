// TKOLVEXSavedTableFiles: copies of a table's data and BLOB files, taken before an index
// build (of an alteration or of a new index) removes the records a unique key rejects.
#pragma once

#include <string>

namespace kolvex {

class TKOLVEXTableManager;

// Copies of a table's data and BLOB files, taken beside them before an index build removes
// the records that violate a new unique index, so that a failure on the way can put both
// files back as they were. The copies are deleted when dropped or put back.
class TKOLVEXSavedTableFiles {
 public:
  explicit TKOLVEXSavedTableFiles(TKOLVEXTableManager& Table);
  ~TKOLVEXSavedTableFiles() { Discard(); }
  TKOLVEXSavedTableFiles(const TKOLVEXSavedTableFiles&) = delete;
  TKOLVEXSavedTableFiles& operator=(const TKOLVEXSavedTableFiles&) = delete;

  void Take();
  // The files as they were when the copies were taken (nothing when none were); the
  // caller drops the cached blocks and re-reads the headers.
  void PutBack();
  void Discard() noexcept;

 private:
  TKOLVEXTableManager& FTable;
  std::string FDataName, FBlobName;
  bool FInMemory = false;
  bool FTaken = false;
};

}  // namespace kolvex
