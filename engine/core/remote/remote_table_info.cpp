// The client's reading of what a server describes: reply items, the position block and
// the static description of a table opened through a remote session. A server's reply is
// outside input like any request: every size is checked before it is used, and a
// description whose parts do not fit together is refused before a cursor relies on it.
#include "engine/core/remote/remote_table_info.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "engine/core/error_codes.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/table_manager.h"
#include "engine/core/storage/blob_file.h"
#include "engine/core/storage/data_file.h"
#include "engine/core/storage/field_bytes.h"
#include "engine/core/storage/field_def.h"
#include "engine/core/storage/index_definition.h"
#include "engine/core/storage/index_file.h"
#include "engine/core/storage/record_layout.h"

namespace kolvex {

namespace {

// From this server version on the description carries the table's password.
constexpr int64_t kTablePasswordVersion = 41600;
// Key field numbers of the two system fields.
constexpr uint16_t kRecordIDKeyField = 0xFFFF;
constexpr uint16_t kRecordHashKeyField = 0xFFFE;

[[noreturn]] void RaiseUnsound() { RaiseEngineError(KOLVEX_UNCOMPRESS); }

void ReadExact(TKOLVEXReplyReader& Reader, void* Buffer, int32_t Size) {
  if (Reader.Unpack(Buffer, Size) != Size) RaiseUnsound();
}

}  // namespace

int32_t ReadInt32Item(TKOLVEXReplyReader& Reader) {
  uint8_t bytes[4] = {};
  ReadExact(Reader, bytes, 4);
  return GetLEInt32(bytes);
}

double ReadDoubleItem(TKOLVEXReplyReader& Reader) {
  uint8_t bytes[8] = {};
  ReadExact(Reader, bytes, 8);
  double value = 0;
  std::memcpy(&value, bytes, 8);
  return value;
}

bool ReadBoolItem(TKOLVEXReplyReader& Reader) {
  uint8_t value = 0;
  ReadExact(Reader, &value, 1);
  return value != 0;
}

// --- a reply kept aside ----------------------------------------------------------------------

void TKOLVEXLocalReply::Assign(std::vector<uint8_t> Items) {
  FItems = std::move(Items);
  FPos = 0;
}

void TKOLVEXLocalReply::Clear() {
  FItems.clear();
  FPos = 0;
}

size_t TKOLVEXLocalReply::NextItem(int32_t& Length) {
  if (FItems.size() - FPos < 4) RaiseUnsound();
  Length = GetLEInt32(FItems.data() + FPos);
  if (Length < 0 || size_t(Length) > FItems.size() - FPos - 4) RaiseUnsound();
  return FPos + 4;
}

int32_t TKOLVEXLocalReply::Unpack(void* Buffer, int32_t Capacity) {
  int32_t length = 0;
  const size_t at = NextItem(length);
  if (length > Capacity) RaiseUnsound();
  if (length > 0) std::memcpy(Buffer, FItems.data() + at, size_t(length));
  FPos = at + size_t(length);
  return length;
}

void TKOLVEXLocalReply::UnpackString(std::string& Text) {
  int32_t length = 0;
  const size_t at = NextItem(length);
  Text.assign(reinterpret_cast<const char*>(FItems.data() + at), size_t(length));
  FPos = at + size_t(length);
}

int32_t TKOLVEXLocalReply::Skip() {
  int32_t length = 0;
  FPos = NextItem(length) + size_t(length);
  return length;
}

// --- the position block -----------------------------------------------------------------------

void ReadCursorInfo(TKOLVEXReplyReader& Reader, TKOLVEXCursorCounts& Info, uint8_t* Bookmark) {
  struct Reading {
    TKOLVEXReplyReader& reader;
    void operator()(int32_t& Value) const { Value = ReadInt32Item(reader); }
    void operator()(double& Value) const { Value = ReadDoubleItem(reader); }
    void operator()(bool& Value) const { Value = ReadBoolItem(reader); }
    void operator()(uint8_t* Into, int32_t& Size) const {
      Size = reader.Unpack(Into, int32_t(KeyBufferSize));
    }
  };
  WalkCursorInfo(Info, Bookmark, Reading{Reader});
}

void ReadCursorInfo(TKOLVEXReplyReader& Reader, TKOLVEXCursorInfo& Info) {
  ReadCursorInfo(Reader, static_cast<TKOLVEXCursorCounts&>(Info), Info.Bookmark.data());
  std::fill(Info.Bookmark.begin() + Info.BookmarkSize, Info.Bookmark.end(), uint8_t(0));
}

void TKOLVEXTableManager::AssignVariableTableInfo(const TKOLVEXCursorCounts& Info) {
  if (Info.PhysicalRecordsUsed < 0 || Info.TotalRecordCount < 0) RaiseUnsound();
  // Sent with every record of a read-ahead and nearly always what the header already
  // says: the header (with its texts) is copied only when something changed.
  const TKOLVEXDataHeader& current = FDataFile->Header();
  const double lastUpdated = Info.LastUpdated - DataHeaderDateOffset;
  if (current.NextEndingRecord == Info.PhysicalRecordsUsed + 1 &&
      current.LastAutoIncID == Info.LastAutoIncID &&
      std::memcmp(&current.LastUpdated, &lastUpdated, sizeof lastUpdated) == 0 &&
      current.RecordCount == Info.TotalRecordCount)
    return;
  TKOLVEXDataHeader header = current;
  header.NextEndingRecord = Info.PhysicalRecordsUsed + 1;
  header.LastAutoIncID = Info.LastAutoIncID;
  header.LastUpdated = lastUpdated;
  header.RecordCount = Info.TotalRecordCount;
  FDataFile->AssignRemoteHeader(header);
}

// --- the static description ---------------------------------------------------------------------

void TKOLVEXTableManager::UnpackStaticTableInfo(TKOLVEXReplyReader& Reader, int64_t ServerVersion) {
  FReadOnly = ReadBoolItem(Reader);
  FMarkedReadOnly = ReadBoolItem(Reader);
  if (FMarkedReadOnly) FReadOnly = true;

  std::vector<uint8_t> bytes(IndexDefinitionSize, 0);
  ReadExact(Reader, bytes.data(), DataHeaderSize);
  TKOLVEXDataHeader header;
  ReadDataHeader(bytes.data(), header);
  if (header.FieldCount > MaxFieldCount || header.IndexPageSize < MinIndexPageSize ||
      header.IndexPageSize > MaxIndexPageSize || header.BlobBlockSize < MinBlobBlockSize ||
      header.BlobBlockSize > MaxBlobBlockSize || header.NextEndingRecord < 1 ||
      header.RecordCount < 0)
    RaiseUnsound();
  std::string password;
  if (ServerVersion >= kTablePasswordVersion) Reader.UnpackString(password);

  // Field definitions: each stored field where the record layout puts it, the record
  // length the one they make; a cursor reads and writes its records by these offsets.
  std::vector<TKOLVEXFieldDefinition> fields(header.FieldCount);
  for (TKOLVEXFieldDefinition& field : fields) {
    std::fill(bytes.begin(), bytes.end(), uint8_t(0));
    ReadExact(Reader, bytes.data(), int32_t(FieldDefinitionSize));
    ReadFieldDefinition(bytes.data(), field, true);
    field.ExpressionTokens = nullptr;
  }
  std::vector<TKOLVEXFieldDefinition> laidOut = fields;
  AssignFieldOffsets(std::span<TKOLVEXFieldDefinition>(laidOut));
  for (size_t i = 0; i < fields.size(); ++i)
    if (!fields[i].ExpressionField && fields[i].Offset != laidOut[i].Offset) RaiseUnsound();
  if (RecordLengthOf(std::span<const TKOLVEXFieldDefinition>(fields)) != header.RecordLength ||
      header.RecordLength > MaxRecordLength)
    RaiseUnsound();

  std::fill(bytes.begin(), bytes.end(), uint8_t(0));
  ReadExact(Reader, bytes.data(), IndexHeaderSize);
  TKOLVEXIndexHeader indexHeader;
  ReadIndexHeader(bytes.data(), indexHeader);
  if (indexHeader.IndexCount > MaxSecondaryIndexes) RaiseUnsound();
  std::array<TKOLVEXIndexDefinition, IndexPositionCount> indexes{};
  auto readIndex = [&](TKOLVEXIndexDefinition& Definition) {
    std::fill(bytes.begin(), bytes.end(), uint8_t(0));
    ReadExact(Reader, bytes.data(), int32_t(IndexDefinitionSize));
    ReadIndexDefinition(bytes.data(), Definition);
    // Keys are built from these fields: each must be one the table has.
    for (uint16_t fieldNum : Definition.KeyFields) {
      if (fieldNum == 0) break;
      if (fieldNum != kRecordIDKeyField && fieldNum != kRecordHashKeyField &&
          fieldNum > header.FieldCount)
        RaiseUnsound();
    }
    if (Definition.KeySize > KeyBufferSize) RaiseUnsound();
  };
  for (int32_t pos = 0; pos <= indexHeader.IndexCount; ++pos) readIndex(indexes[size_t(pos)]);
  readIndex(indexes[TextIndexPosition]);

  std::fill(bytes.begin(), bytes.end(), uint8_t(0));
  ReadExact(Reader, bytes.data(), BlobHeaderSize);
  TKOLVEXBlobHeader blobHeader;
  ReadBlobHeader(bytes.data(), blobHeader);

  // Everything read and checked: the table takes it.
  FDataFile->SetFieldDefinitions(uint16_t(fields.size()), fields.data());
  FDataFile->AssignRemoteHeader(header);
  FIndexFile->AssignRemoteHeader(indexHeader);
  for (int32_t pos = 0; pos < IndexPositionCount; ++pos)
    if (pos <= indexHeader.IndexCount || pos == TextIndexPosition)
      FIndexFile->SetIndexDefinition(pos, indexes[size_t(pos)]);
  // Setting a definition clears its root page; the server's header keeps them.
  FIndexFile->AssignRemoteHeader(indexHeader);
  FBlobFile->AssignRemoteHeader(blobHeader);
  FDataPassword.FPassword = password;
  ConfigureIndexAndBlobFiles();
}

}  // namespace kolvex
