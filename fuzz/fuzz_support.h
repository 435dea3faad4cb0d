// What the fuzz targets share: the engine started once per process with a session, a
// scratch folder emptied for every input, a small table of every kind of value, a walk
// that reads everything a cursor can reach, and a reader that cuts an input into pieces.
// The targets are built both as libFuzzer programs (clang) and into replay programs that
// feed them saved inputs in the normal test suite.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/sessions/table_manager.h"

namespace kolvex {
class TKOLVEXCursor;
class TKOLVEXDatabaseManager;
class TKOLVEXSessionManager;
}  // namespace kolvex

namespace kolvex::fuzz {

// Starts the engine (once) and answers its session. Lock waits last a second.
TKOLVEXSessionManager& Session();

// The process's scratch folder (with a trailing "/"), emptied.
std::string FreshFolder();

// A folder of the process that is kept between inputs (for a table made once).
std::string KeptFolder(const std::string& Name);

// A database opened over Folder in the session and closed again at the end.
class ScratchDatabase {
 public:
  explicit ScratchDatabase(const std::string& Folder);
  ~ScratchDatabase();
  ScratchDatabase(const ScratchDatabase&) = delete;
  ScratchDatabase& operator=(const ScratchDatabase&) = delete;

  TKOLVEXDatabaseManager& Db() { return *FDb; }
  const std::string& Folder() const { return FFolder; }
  // A closed cursor on Table, owned by the caller.
  std::unique_ptr<TKOLVEXCursor> Cursor(const std::string& Table, bool Exclusive = false);

 private:
  std::string FFolder;
  TKOLVEXDatabaseManager* FDb = nullptr;
};

// "items": ID integer (unique primary), Name string(24) with the case-sensitive index
// "ByName", Note memo, Day date, Amount money, Price BCD(2), Flag boolean, Big largeint,
// Stamp timestamp, At time. Small index pages and BLOB blocks keep its files small.
TKOLVEXTableDefinition ItemsTable();
// Creates "items" in Db and appends Rows sample records (a few with long notes).
void MakeItems(TKOLVEXDatabaseManager& Db, int Rows);

// A fresh scratch folder holding a copy of "items" with Rows records (made once).
std::string FreshItemsFolder(int Rows);

// Verifies the closed table Table; true when the verify found nothing or raised (a
// table the engine refuses to open is no finding of the verify itself).
bool VerifiesClean(TKOLVEXDatabaseManager& Db, const std::string& Table);

// Reads every record of the open cursor in every index and in physical order, forwards
// and backwards, with every BLOB of each; stops with a trap when a walk never ends.
void WalkTable(TKOLVEXCursor& C);

// Runs Body; an engine error (or any other error the engine raises for bad input) is the
// expected answer to hostile input and is swallowed. Anything else passes on.
bool Refused(const std::function<void()>& Body);

// Cuts an input into pieces.
class InputReader {
 public:
  InputReader(const uint8_t* Data, size_t Size) : FData(Data), FSize(Size) {}
  uint8_t Byte();
  uint16_t Word();
  // A piece of at most Max bytes whose length the input gives in two bytes.
  std::vector<uint8_t> Piece(size_t Max);
  std::vector<uint8_t> Rest();
  std::string RestText() {
    std::vector<uint8_t> r = Rest();
    return std::string(r.begin(), r.end());
  }
  size_t Left() const { return FSize - FPos; }

 private:
  const uint8_t* FData;
  size_t FSize;
  size_t FPos = 0;
};

// The same in reverse: how a seed maker writes a piece.
void AppendPiece(std::vector<uint8_t>& Out, const std::vector<uint8_t>& Piece);

void WriteFile(const std::string& Path, const std::vector<uint8_t>& Bytes);
std::vector<uint8_t> ReadFile(const std::string& Path);

}  // namespace kolvex::fuzz
