// The table stream: records of a cursor with their field list in one memory block, the
// form in which tables travel to and from a memory stream and in which cached updates go
// between a table and its in-memory cache (TKOLVEXCursor::SaveToStream, LoadFromStream).
//
// Layout (all integers little-endian):
//
//   +------------------+  16  signature: MD5 digest of the engine signature text (a reader
//   |                  |      also accepts the digest of the built-in text)
//   +------------------+   8  engine version of the writer, Int64 = version x 10,000
//   +------------------+   2  field count n (Word), 1..1024
//   | field 1 .. n     |      per field: DataType (1), DataSize (2; 1 below version 4.02),
//   |                  |      DataDecimals (1), name length L (1), L name bytes
//   +------------------+
//   | record ...       |      modes 1 and 2 only: record number (Int32), record ID (Int32),
//   |                  |      record hash (16; absent below version 4.18), status (1)
//   |                  |      then per field in header order: not-null byte (1 value,
//   |                  |      0 NULL); for a value: a BLOB as its size (Int32 >= 0) and
//   |                  |      that many bytes, any other type as the stream field's
//   |                  |      DataSize bytes in the type's fixed record form
//   +------------------+      ... records follow each other up to the end of the block
//
// Modes: 0 plain records; 1 records with number, ID and hash (the filling of a cache);
// 2 the changes of a cache: status 1 a deleted record, record number 0 a new record, any
// other a modified one.
//
// Invariants a reader relies on only after checking them: every piece lies wholly inside
// the block (a piece cut short is error 11312 naming what was cut), each field name is a
// logical field of the reading cursor, and a BLOB value goes only into a BLOB field.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace kolvex {

// Versions written and read (fixed point x 10,000).
inline constexpr int64_t TableStreamVersion = 44500;
inline constexpr int64_t TableStreamWordSizeVersion = 40200;  // DataSize as a Word from here
inline constexpr int64_t TableStreamHashVersion = 41800;      // record hash from here
inline constexpr int32_t TableStreamSignatureSize = 16;
inline constexpr int32_t TableStreamMaxFields = 1024;

// Stream modes.
enum : uint8_t { smPlain = 0, smCache = 1, smChanges = 2 };

// One field of a stream header.
struct TKOLVEXStreamField {
  uint8_t DataType = 0;
  uint16_t DataSize = 0;
  uint8_t DataDecimals = 0;
  std::string Name;
};

// Appends little-endian values to a growing block.
class TKOLVEXStreamWriter {
 public:
  explicit TKOLVEXStreamWriter(std::vector<uint8_t>& Dest) : FDest(Dest) {}
  void Bytes(const void* Data, size_t Count);
  void Byte(uint8_t Value) { Bytes(&Value, 1); }
  void Word(uint16_t Value);
  void Int32(int32_t Value);
  void Int64(int64_t Value);

 private:
  std::vector<uint8_t>& FDest;
};

// Reads pieces of a block; each read answers false, reading nothing, when the piece would
// pass the end of the block.
class TKOLVEXStreamReader {
 public:
  TKOLVEXStreamReader(const uint8_t* Data, size_t Size) : FData(Data), FSize(Size) {}
  bool Bytes(void* Dest, size_t Count);
  bool Skip(size_t Count);
  bool Byte(uint8_t& Value) { return Bytes(&Value, 1); }
  bool Word(uint16_t& Value);
  bool Int32(int32_t& Value);
  bool Int64(int64_t& Value);
  size_t Position() const { return FPos; }
  size_t Remaining() const { return FSize - FPos; }
  bool AtEnd() const { return FPos >= FSize; }
  size_t Size() const { return FSize; }

 private:
  const uint8_t* FData;
  size_t FSize;
  size_t FPos = 0;
};

// Plain progress of a bulk run: a whole percentage reported whenever it has grown by the
// session's progress step since the last report, and 100 once at the end.
class TKOLVEXBulkProgress {
 public:
  TKOLVEXBulkProgress(uint16_t Step, void (*Report)(void*, uint16_t), void* Target)
      : FStep(Step == 0 ? 1 : Step), FReport(Report), FTarget(Target) {}
  // Done of Total finished; nothing without a total.
  void Update(int64_t Done, int64_t Total) {
    if (Total <= 0) return;
    const int32_t percent = int32_t(std::min<int64_t>(Done, Total) * 100 / Total);
    if (percent >= FLast + FStep) Report(percent);
  }
  void Finish() {
    if (FLast != 100) Report(100);
  }

 private:
  void Report(int32_t Percent) {
    FLast = Percent;
    FReport(FTarget, uint16_t(Percent));
  }
  int32_t FStep;
  void (*FReport)(void*, uint16_t);
  void* FTarget;
  int32_t FLast = 0;
};

}  // namespace kolvex
