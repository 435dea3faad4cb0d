// What a database server tells its client about a table and a cursor: the table's static
// description sent when a client first opens it, and the position block sent after
// nearly every cursor operation. The position block is described once, here, and both
// the server's packing and the client's reading walk that one description.
//
// Static description (each line one reply item):
//   read-only (bool), marked read-only (bool), data header (512 bytes), [table password
//   (text), servers from 4.16 on], field definitions 1..FieldCount (768 bytes each),
//   index header (512), index definitions 0..IndexCount (768 each), index definition 31
//   (768), BLOB header (512).
//
// Position block: see TKOLVEXCursorInfo; items 4 to 7 are the table's variable
// information, which the client's table manager takes into its data header.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/storage/index_key.h"

namespace kolvex {

// Reads the items of a reply in order: the session's reply, or a copy a cursor keeps.
class TKOLVEXReplyReader {
 public:
  virtual ~TKOLVEXReplyReader() = default;
  // The next item into Buffer (at most Capacity bytes); its length. 15002 when the item
  // passes the reply's end or does not fit.
  virtual int32_t Unpack(void* Buffer, int32_t Capacity) = 0;
  virtual void UnpackString(std::string& Text) = 0;
};

// Typed items of a reader: each must have exactly its size (15002 otherwise).
int32_t ReadInt32Item(TKOLVEXReplyReader& Reader);
double ReadDoubleItem(TKOLVEXReplyReader& Reader);
bool ReadBoolItem(TKOLVEXReplyReader& Reader);

// A reply's remaining items copied out of the session's buffer, so that the session's
// buffer is free for other requests while the items are read one by one.
class TKOLVEXLocalReply final : public TKOLVEXReplyReader {
 public:
  void Assign(std::vector<uint8_t> Items);
  void Clear();
  int32_t Unpack(void* Buffer, int32_t Capacity) override;
  void UnpackString(std::string& Text) override;
  // Passes over one item; its length.
  int32_t Skip();
  int32_t Remaining() const { return int32_t(FItems.size() - FPos); }

 private:
  // The offset of the next item's bytes, after checking it lies within the copy.
  size_t NextItem(int32_t& Length);

  std::vector<uint8_t> FItems;
  size_t FPos = 0;
};

// The position block's numbers and flags, in the order they travel; the bookmark travels
// between the record count and the flags. Kept apart from the bookmark's buffer so that
// a cursor reading one block per record fills its own buffer and no 4 KiB copy.
struct TKOLVEXCursorCounts {
  int32_t RecordNumber = 0;          // the client's FSequenceNumber
  int32_t PhysicalRecordNumber = 0;  // the client's FCurRecordNumber
  int32_t RecordCount = 0;           // records the cursor sees (range and filters)
  int32_t PhysicalRecordsUsed = 0;   // slots of the data file, free ones included
  int32_t LastAutoIncID = 0;
  double LastUpdated = 0;            // a date-time
  int32_t TotalRecordCount = 0;      // records of the table
  int32_t BookmarkSize = 0;          // bytes of the bookmark that travel
  bool BOF = false;
  bool EOF_ = false;
};

// The position block with a bookmark buffer of its own.
struct TKOLVEXCursorInfo : TKOLVEXCursorCounts {
  std::array<uint8_t, KeyBufferSize> Bookmark{};
};

// Walks the position block's items in order. Visit is called with (int32_t&), (double&),
// (uint8_t* bookmark, int32_t& size) and (bool&).
template <class Visitor>
void WalkCursorInfo(TKOLVEXCursorCounts& Info, uint8_t* Bookmark, Visitor&& Visit) {
  Visit(Info.RecordNumber);
  Visit(Info.PhysicalRecordNumber);
  Visit(Info.RecordCount);
  Visit(Info.PhysicalRecordsUsed);
  Visit(Info.LastAutoIncID);
  Visit(Info.LastUpdated);
  Visit(Info.TotalRecordCount);
  Visit(Bookmark, Info.BookmarkSize);
  Visit(Info.BOF);
  Visit(Info.EOF_);
}

template <class Visitor>
void WalkCursorInfo(TKOLVEXCursorInfo& Info, Visitor&& Visit) {
  WalkCursorInfo(Info, Info.Bookmark.data(), std::forward<Visitor>(Visit));
}

// Reads a position block; the bookmark goes to Bookmark (room for KeyBufferSize bytes),
// untouched past the bytes received.
void ReadCursorInfo(TKOLVEXReplyReader& Reader, TKOLVEXCursorCounts& Info, uint8_t* Bookmark);
// Reads a position block; the bookmark may be shorter than the buffer (the rest zero).
void ReadCursorInfo(TKOLVEXReplyReader& Reader, TKOLVEXCursorInfo& Info);

}  // namespace kolvex
