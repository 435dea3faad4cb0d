// AlterTable by copy: the record layout changes, so every live record is carried over,
// field by field, into a new table of the new structure, which then takes the old table's
// place.
//
// The old table is never written to. The new table is built in the old table's own
// folder under a temporary name, so that moving it in is a rename within one folder and
// never a move across file systems. Only when the copy ran to its end are the files
// swapped: the old files move to their backup names, the new ones to the table's name,
// and the backups are then deleted (SuppressBackups) or kept. A failure of the swap puts
// every file back where it was. A copy that the data-lost callback stops, or that fails,
// deletes the new table and leaves the old one as it was.
//
// Fields are matched by FieldNum: the caller's numbers say which old field a new one is.
// The new table itself numbers its fields by position, as every table does, and its index
// definitions name key fields by those positions.
#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/os/files_registry.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/table_manager.h"
#include "engine/core/storage/record_layout.h"
#include "engine/core/storage/value_convert.h"
#include "engine/core/text/names.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/table/table_alter.h"
#include "engine/cursor/table/table_swap.h"

namespace kolvex {

namespace {

// The longest string a memo gives a string field.
inline constexpr size_t MemoToStringBytes = 512;

// Removes what a copy that did not complete made of the new table.
void DeleteNewTable(const TKOLVEXTableFolder& Folder, const std::string& Name) noexcept {
  try {
    if (Folder.TableExists(Name)) Folder.DeleteTable(Name);
  } catch (...) {
    // A table that cannot be removed stays under its temporary name; the old table is
    // whole either way.
  }
}

}  // namespace

void TKOLVEXTableAlteration::CopyRecords() {
  TKOLVEXTableManager& old = *FCursor.TableManager();
  TKOLVEXTableManagerOwner* owner = old.FDatabaseManager;
  const bool inMemory = owner->InMemory();

  // --- the new table's definition: fields numbered by position ---
  const uint16_t newCount = uint16_t(FRequest.Fields.size());
  auto positionOf = [&](uint16_t Number) -> uint16_t {
    if (Number == RecordIDFieldNum || Number == RecordHashFieldNum) return Number;
    for (uint16_t pos = 1; pos <= newCount; ++pos)
      if (FRequest.Fields[pos - 1].FieldNum == Number) return pos;
    FCursor.RaiseCursorError(KOLVEX_OUTOFRANGE, std::to_string(Number));
  };
  std::vector<TKOLVEXFieldDefinition> fields = FRequest.Fields;
  for (uint16_t pos = 1; pos <= newCount; ++pos) fields[pos - 1].FieldNum = pos;
  std::vector<TKOLVEXIndexDefinition> indexes(IndexPositionCount);
  auto translate = [&](int32_t Pos) {
    TKOLVEXIndexDefinition index = FRequest.Indexes[Pos];
    for (uint16_t& number : index.KeyFields) {
      if (number == 0) break;
      number = positionOf(number);
    }
    indexes[Pos] = index;
  };
  for (int32_t pos = 0; pos <= FRequest.IndexCount; ++pos) translate(pos);
  translate(TextIndexPosition);
  // Where each old field goes: the new position, 0 when it is dropped.
  const uint16_t oldCount = old.FieldCount();
  std::vector<uint16_t> target(oldCount + 1, 0);
  for (uint16_t pos = 1; pos <= oldCount; ++pos)
    for (uint16_t n = 1; n <= newCount; ++n)
      if (FRequest.Fields[n - 1].FieldNum == old.GetFieldDefinitionByPos(pos)->FieldNum) target[pos] = n;

  const TKOLVEXTableFolder folder(FCursor.DatabaseManager());
  const std::string newName = folder.TempTableName();
  // Written before the new table exists: a crash from here on leaves nothing that the next
  // open of the table does not clear away or finish.
  TKOLVEXTableSwap swap(folder, FCursor.TableName(), newName, !FRequest.SuppressBackups && !inMemory,
                        FCursor.ProperTableName());
  bool completed = false;
  try {
    TKOLVEXCursor dest(FCursor.DatabaseManager(), true);
    dest.SetTableName(newName);
    dest.SetErrorTableName(FCursor.ProperTableName());
    dest.FExclusive = true;
    dest.FSuppressRecordIDs = true;
    dest.FSuppressTriggers = true;
    dest.Structure().CreateTable(
        FRequest.LocaleID, FRequest.UserMajorVersion, FRequest.UserMinorVersion, FRequest.Encrypted,
        FRequest.Password, FRequest.Description, FRequest.IndexPageSize, FRequest.BlobBlockSize,
        FRequest.LastAutoIncValue, &FRequest.StopWords, FRequest.SpaceChars, FRequest.IncludeChars,
        false, newCount, fields.data(), FRequest.IndexCount, indexes.data(), true);
    dest.SwitchIndexPos(PhysicalOrderPosition);
    completed = CopyInto(dest, target);
    if (completed) {
      if (dest.LastAutoIncID() < FRequest.LastAutoIncValue)
        dest.SetLastAutoIncID(FRequest.LastAutoIncValue);
      dest.SetLastRecordID(FCursor.LastRecordID());
    }
    dest.CloseCursor(false);
  } catch (...) {
    DeleteNewTable(folder, newName);
    throw;
  }
  if (!completed) {
    DeleteNewTable(folder, newName);
    return;
  }
  // The old table's files must be closed before they move.
  const std::string table = FCursor.TableName();
  FCursor.CloseCursor(false);
  try {
    swap.Swap();
  } catch (...) {
    DeleteNewTable(folder, newName);
    throw;
  }
}

bool TKOLVEXTableAlteration::CopyInto(TKOLVEXCursor& Dest, const std::vector<uint16_t>& Target) {
  TKOLVEXTableManager& old = *FCursor.TableManager();
  TKOLVEXTableManager& fresh = *Dest.TableManager();
  const int32_t used = FCursor.PhysicalRecordsUsed();
  const size_t stored = size_t(FCursor.PhysicalRecordSize());
  std::vector<uint8_t> record(std::max<size_t>(FCursor.RecordSize(), stored), 0);
  std::vector<uint8_t> copy(Dest.RecordSize(), 0);
  std::vector<uint8_t> value;
  std::vector<uint8_t> content;
  for (int32_t number = 1; number <= used; ++number) {
    const bool live = ReadSlot(number, record, stored);
    if (live) {
      Dest.InitRecord(copy.data());
      for (uint16_t pos = 1; pos < Target.size(); ++pos) {
        const TKOLVEXFieldDefinition& from = *old.GetFieldDefinitionByPos(pos);
        if (from.Hidden) continue;
        if (Target[pos] == 0) {
          if (!DataLost(TKOLVEXTableStructure::dlFieldDeletion, from.FieldName)) return false;
          continue;
        }
        const uint16_t to = Target[pos];
        const TKOLVEXFieldDefinition& into = *fresh.GetFieldDefinitionByPos(to);
        if (!CopyField(Dest, record.data(), from, copy.data(), into, value, content) &&
            !DataLost(TKOLVEXTableStructure::dlFieldConversion, from.FieldName))
          return false;
      }
      TKOLVEXCursor::PutRecordID(copy.data(), TKOLVEXCursor::GetRecordID(record.data()));
      try {
        Dest.AppendRecord(copy.data(), false, true, false, false, false);
      } catch (const EKOLVEXEngineError& e) {
        Dest.Blobs().FreeAllBlobs(true, true);
        bool goOn = true;
        if (e.ErrorCode == KOLVEX_KEYVIOL)
          goOn = DataLost(TKOLVEXTableStructure::dlKeyViolation, e.ErrorIndexName);
        else if (e.ErrorCode == KOLVEX_MINVALERR || e.ErrorCode == KOLVEX_MAXVALERR ||
                 e.ErrorCode == KOLVEX_REQDERR)
          goOn = DataLost(TKOLVEXTableStructure::dlValidityCheckFail, e.ErrorFieldName);
        else
          goOn = DataLost(TKOLVEXTableStructure::dlUnknown, e.what());
        if (!goOn) return false;
      }
      Dest.Blobs().FreeAllBlobs(true, true);
      if (FTestRecordHook != nullptr) FTestRecordHook(number);
    }
    Progress(number, used);
  }
  FinishProgress();
  return true;
}

bool TKOLVEXTableAlteration::CopyField(TKOLVEXCursor& Dest, const uint8_t* Record,
                                       const TKOLVEXFieldDefinition& From, uint8_t* Copy,
                                       const TKOLVEXFieldDefinition& Into,
                                       std::vector<uint8_t>& Value,
                                       std::vector<uint8_t>& Content) {
  if (IsFieldBlank(Record, From)) {
    Dest.PutPhysicalField(Into.FieldNum, Copy, nullptr);
    return true;
  }
  auto writeBlob = [&](const void* Bytes, int32_t Size) {
    if (Size <= 0) {
      Dest.PutPhysicalField(Into.FieldNum, Copy, nullptr);
      return;
    }
    int32_t size = 0;
    Dest.Blobs().OpenBlob(Into.FieldNum, Copy, bomReadWrite, true, false, size);
    Dest.Blobs().PutBlob(Into.FieldNum, Copy, 0, Bytes, Size, true);
  };
  const uint8_t* stored = FieldValuePtr(Record, From);
  if (From.DataType == dtBlob) {
    FCursor.ReadStoredBlob(From, Record, Content);
    if (Into.DataType == dtBlob) {
      writeBlob(Content.data(), int32_t(Content.size()));
      return true;
    }
    if (From.SubType == sdtMemo && Into.DataType == dtString) {
      // The string field keeps what it can hold, never cut inside a character.
      std::string text(reinterpret_cast<const char*>(Content.data()),
                       std::min(Content.size(), MemoToStringBytes));
      text.resize(std::min(text.size(), std::strlen(text.c_str())));
      text.resize(Utf8CutLength(text, Into.DataSize > 0 ? size_t(Into.DataSize - 1) : 0));
      Dest.PutPhysicalField(Into.FieldNum, Copy, text.empty() ? nullptr : text.c_str());
      return true;
    }
    Dest.PutPhysicalField(Into.FieldNum, Copy, nullptr);
    return false;
  }
  if (Into.DataType == dtBlob) {
    const size_t size = From.DataType == dtString
                            ? strnlen(reinterpret_cast<const char*>(stored), From.DataSize)
                            : size_t(From.DataSize);
    writeBlob(stored, int32_t(size));
    return true;
  }
  const size_t room = std::max<size_t>({From.DataSize, Into.DataSize,
                                        GetDataTypeMaxSize(From.DataType, From.SubType),
                                        GetDataTypeMaxSize(Into.DataType, Into.SubType)}) + 1;
  Value.assign(room, 0);
  std::memcpy(Value.data(), stored, From.DataSize);
  if (!ConvertFieldValue(From.DataType, From.DataSize, From.DataDecimals, Into.DataType,
                         Into.DataSize, Into.DataDecimals, Value.data())) {
    Dest.PutPhysicalField(Into.FieldNum, Copy, nullptr);
    return false;
  }
  Dest.PutPhysicalField(Into.FieldNum, Copy, Value.data());
  return true;
}

}  // namespace kolvex
