// AlterTable: the checks, the remote request, the choice between the three ways of giving
// a table its new structure, and the cheapest of them, the rewrite of the definitions in
// place. The index rebuild is in table_alter_indexes.cpp, the copy in table_alter_copy.cpp.
//
// Request 480 (after the cursor's id, each value as a 32-bit length and its bytes): table
// name, locale (4), user major (2) and minor (2) version, encrypted (1), password,
// description, index page size (4), BLOB block size (4), last auto-increment value (4),
// the full-text parameters as PackTextIndexParams packs them, suppress backups (1), send
// progress (1), send data-lost (1), the field count (2) and each field definition (768),
// the index count (1), the index definitions of positions 0 to the count (768 each) and
// the full-text definition (768).
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/sessions/table_manager.h"
#include "engine/core/storage/field_bytes.h"
#include "engine/core/text/locale_string_list.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/table/table_alter.h"

namespace kolvex {

namespace {

int32_t RoundUpTo8(int32_t Value) { return Value <= 0 ? Value : (Value + 7) / 8 * 8; }

// Closes the cursor when the alteration ends, whichever way it ends.
class TCloseAtEnd {
 public:
  explicit TCloseAtEnd(TKOLVEXCursor& Cursor) : FCursor(Cursor) {}
  ~TCloseAtEnd() {
    try {
      FCursor.CloseCursor(false);
    } catch (...) {
      // The alteration's own outcome is what the caller must hear about.
    }
  }
  TCloseAtEnd(const TCloseAtEnd&) = delete;
  TCloseAtEnd& operator=(const TCloseAtEnd&) = delete;

 private:
  TKOLVEXCursor& FCursor;
};

}  // namespace

void (*TKOLVEXTableAlteration::FTestRecordHook)(int32_t) = nullptr;

void TKOLVEXTableStructure::AlterTable(
    int32_t NewLocaleID, uint16_t NewUserMajorVersion, uint16_t NewUserMinorVersion,
    bool NewEncrypted, const std::string& NewPassword, const std::string& NewDescription,
    int32_t NewIndexPageSize, int32_t NewBlobBlockSize, int32_t NewLastAutoIncValue,
    const std::vector<std::string>* NewTextIndexStopWords,
    const TKOLVEXCharSet& NewTextIndexSpaceChars, const TKOLVEXCharSet& NewTextIndexIncludeChars,
    bool SuppressBackups, bool SendProgress, bool SendDataLost, uint16_t NewFieldCount,
    const TKOLVEXFieldDefinition* NewFieldDefinitions, uint8_t NewIndexCount,
    const TKOLVEXIndexDefinition* NewIndexDefinitions) {
  FCursor.CheckTransaction();
  FCursor.CheckNotOpen();
  FCursor.CheckExclusive();
  FCursor.CheckNotReadOnly();
  // The counts bound what is read of the caller's arrays: checked before anything is copied.
  if (NewFieldCount == 0 || NewFieldCount > MaxFieldCount || NewFieldDefinitions == nullptr)
    FCursor.RaiseCursorError(KOLVEX_FLDLIMIT);
  if (NewIndexCount > MaxSecondaryIndexes || NewIndexDefinitions == nullptr)
    FCursor.RaiseCursorError(KOLVEX_INDEXLIMIT);

  TKOLVEXAlterRequest request;
  request.LocaleID = NewLocaleID;
  request.UserMajorVersion = NewUserMajorVersion;
  request.UserMinorVersion = NewUserMinorVersion;
  request.Encrypted = NewEncrypted;
  request.Password = NewPassword;
  request.Description = NewDescription;
  request.IndexPageSize = RoundUpTo8(NewIndexPageSize);
  request.BlobBlockSize = RoundUpTo8(NewBlobBlockSize);
  request.LastAutoIncValue = NewLastAutoIncValue;
  request.StopWordsGiven = NewTextIndexStopWords != nullptr;
  if (NewTextIndexStopWords != nullptr) request.StopWords = *NewTextIndexStopWords;
  request.SpaceChars = NewTextIndexSpaceChars;
  request.IncludeChars = NewTextIndexIncludeChars;
  request.SuppressBackups = SuppressBackups;
  request.SendProgress = SendProgress;
  request.SendDataLost = SendDataLost;
  request.Fields.assign(NewFieldDefinitions, NewFieldDefinitions + NewFieldCount);
  request.IndexCount = NewIndexCount;
  for (int32_t pos = 0; pos <= NewIndexCount; ++pos) request.Indexes[pos] = NewIndexDefinitions[pos];
  request.Indexes[TextIndexPosition] = NewIndexDefinitions[TextIndexPosition];
  FCursor.CheckTableDefinition(request.Encrypted, request.Password, request.LocaleID, NewFieldCount,
                               request.Fields.data(), request.IndexPageSize, request.IndexCount,
                               request.Indexes.data(), request.BlobBlockSize, false);

  if (FCursor.IsRemote()) {
    FCursor.Remote().RemoteCall(REQUEST_ALTERTABLE, [&] {
      auto packWord = [this](uint16_t Value) {
        uint8_t bytes[2];
        PutLE16(bytes, Value);
        FCursor.Remote().PackValue(bytes, 2);
      };
      FCursor.Remote().PackString(FCursor.FTableName);
      FCursor.Remote().PackInt32(request.LocaleID);
      packWord(request.UserMajorVersion);
      packWord(request.UserMinorVersion);
      FCursor.Remote().PackBool(request.Encrypted);
      FCursor.Remote().PackString(request.Password);
      FCursor.Remote().PackString(request.Description);
      FCursor.Remote().PackInt32(request.IndexPageSize);
      FCursor.Remote().PackInt32(request.BlobBlockSize);
      FCursor.Remote().PackInt32(request.LastAutoIncValue);
      FCursor.FFullText.PackTextIndexParams(NewTextIndexStopWords, request.SpaceChars,
                                                    request.IncludeChars);
      FCursor.Remote().PackBool(SuppressBackups);
      FCursor.Remote().PackBool(SendProgress);
      FCursor.Remote().PackBool(SendDataLost);
      packWord(NewFieldCount);
      std::vector<uint8_t> packed(FieldDefinitionSize);
      for (const TKOLVEXFieldDefinition& field : request.Fields) {
        std::fill(packed.begin(), packed.end(), uint8_t(0));
        WriteFieldDefinition(field, packed.data());
        FCursor.Remote().PackValue(packed.data(), int32_t(packed.size()));
      }
      FCursor.Remote().PackByte(request.IndexCount);
      packed.assign(IndexDefinitionSize, 0);
      auto packIndex = [&](const TKOLVEXIndexDefinition& Definition) {
        std::fill(packed.begin(), packed.end(), uint8_t(0));
        WriteIndexDefinition(Definition, packed.data());
        FCursor.Remote().PackValue(packed.data(), int32_t(packed.size()));
      };
      for (int32_t pos = 0; pos <= request.IndexCount; ++pos) packIndex(request.Indexes[pos]);
      packIndex(request.Indexes[TextIndexPosition]);
    }, nullptr);
    return;
  }

  // A password the new table is made with is the session's only while the table is copied
  // (creating the new files adds it): afterwards the table asks for it as any other does.
  struct TLentPassword {
    TKOLVEXTableManagerOwner* Session = nullptr;
    std::string Password;
    ~TLentPassword() {
      if (Session != nullptr) Session->DeletePassword(Password);
    }
  } lent;
  FCursor.OpenCursor();
  TCloseAtEnd close(FCursor);
  FCursor.CheckNotReadOnly();  // the files themselves may be read-only
  if (TKOLVEXTableManagerOwner* session = FCursor.TableManager()->FDatabaseManager;
      request.Encrypted && !request.Password.empty() && session->GetDataPassword(request.Password) == nullptr) {
    lent.Session = session;
    lent.Password = request.Password;
  }
  TKOLVEXTableAlteration alteration(FCursor, request);
  alteration.Run();
}

// --- the way ------------------------------------------------------------------------------------------------

bool TKOLVEXTableAlteration::TextParamsChanged() {
  const TKOLVEXLocaleStringList& current = FCursor.FullText().TextStopWords();
  TKOLVEXLocaleStringList wanted;
  wanted.SetLocaleID(FCursor.LocaleID());
  for (const std::string& word : FRequest.StopWords) wanted.Add(word);
  if (wanted.Count() != current.Count()) return true;
  for (int i = 0; i < wanted.Count(); ++i)
    if (wanted.Strings(i) != current.Strings(i)) return true;
  return FRequest.SpaceChars != FCursor.FullText().TextSpaceChars() ||
         FRequest.IncludeChars != FCursor.FullText().TextIncludeChars();
}

TKOLVEXTableAlteration::TWay TKOLVEXTableAlteration::ChooseWay() {
  TKOLVEXTableManager& table = *FCursor.TableManager();
  // What the caller left unsaid keeps the table's current value.
  FCursor.FullText().GetTextIndexParams();
  if (!FRequest.StopWordsGiven) {
    const TKOLVEXLocaleStringList& current = FCursor.FullText().TextStopWords();
    FRequest.StopWords.clear();
    for (int i = 0; i < current.Count(); ++i) FRequest.StopWords.push_back(current.Strings(i));
  }
  if (FRequest.SpaceChars.Empty()) FRequest.SpaceChars = FCursor.FullText().TextSpaceChars();
  if (FRequest.IncludeChars.Empty()) FRequest.IncludeChars = FCursor.FullText().TextIncludeChars();
  if (FRequest.LastAutoIncValue == -1) FRequest.LastAutoIncValue = FCursor.LastAutoIncID();

  const uint16_t fieldCount = uint16_t(FRequest.Fields.size());
  bool copy = FRequest.Encrypted != table.Encrypted() ||
              (FRequest.Encrypted && FRequest.Password != table.Password()) ||
              FRequest.IndexPageSize != table.IndexPageSize() ||
              FRequest.BlobBlockSize != table.BlobBlockSize() ||
              FRequest.LocaleID != table.LocaleID() || fieldCount != table.FieldCount();
  for (uint16_t pos = 1; pos <= fieldCount && !copy; ++pos)
    copy = TKOLVEXCursor::FieldDefinitionChanged(*table.GetFieldDefinitionByPos(pos),
                                                 FRequest.Fields[pos - 1]);
  if (copy) return TWay::Copy;

  FTextChanged = TextParamsChanged();
  FChanged.fill(false);
  const uint8_t oldCount = table.IndexCount();
  for (int32_t pos = 0; pos <= FRequest.IndexCount; ++pos)
    FChanged[pos] = pos > oldCount ||
                    FCursor.IndexDefinitionChanged(FRequest.Indexes[pos], table.GetIndexDefinition(pos),
                                                   FRequest.Fields.data(), fieldCount);
  FChanged[TextIndexPosition] =
      FCursor.IndexDefinitionChanged(FRequest.Indexes[TextIndexPosition],
                                     table.GetIndexDefinition(TextIndexPosition),
                                     FRequest.Fields.data(), fieldCount);
  const bool rebuild = FRequest.IndexCount != oldCount || FTextChanged ||
                       std::any_of(FChanged.begin(), FChanged.end(), [](bool c) { return c; });
  return rebuild ? TWay::IndexRebuild : TWay::InPlace;
}

void TKOLVEXTableAlteration::Run() {
  switch (ChooseWay()) {
    case TWay::InPlace:
      AlterInPlace();
      break;
    case TWay::IndexRebuild:
      RebuildIndexes();
      break;
    case TWay::Copy:
      CopyRecords();
      break;
  }
}

// --- in place ----------------------------------------------------------------------------------------------------

void TKOLVEXTableAlteration::WriteDefinitionsInPlace() {
  TKOLVEXTableManager& table = *FCursor.TableManager();
  for (uint16_t pos = 1; pos <= FRequest.Fields.size(); ++pos) {
    // Names, descriptions and value texts change; where the field lies does not.
    TKOLVEXFieldDefinition field = FRequest.Fields[pos - 1];
    const TKOLVEXFieldDefinition& stored = *table.GetFieldDefinitionByPos(pos);
    field.FieldNum = pos;
    field.Offset = stored.Offset;
    table.UpdateFieldDefinitionByPos(pos, field);
  }
  for (int32_t pos = 0; pos <= FRequest.IndexCount; ++pos)
    table.UpdateIndexDefinition(pos, FRequest.Indexes[pos]);
}

void TKOLVEXTableAlteration::UpdateHeader() {
  FCursor.Structure().UpdateDataHeader(
      FRequest.LocaleID, FRequest.UserMajorVersion, FRequest.UserMinorVersion, FRequest.Encrypted,
      FRequest.Password, FRequest.Description, FRequest.IndexPageSize, FRequest.BlobBlockSize,
      FRequest.LastAutoIncValue);
}

void TKOLVEXTableAlteration::AlterInPlace() {
  WriteDefinitionsInPlace();
  UpdateHeader();
  TKOLVEXTableManager& table = *FCursor.TableManager();
  table.FlushBuffers(false, true, true, false, true);
}

// --- shared -----------------------------------------------------------------------------------------------

bool TKOLVEXTableAlteration::DataLost(uint8_t Cause, const std::string& Context) {
  // With nobody to ask, only dropping a field is the caller's evident intent; any other
  // loss ends the alteration with its error, and the table stays as it was (as an index
  // build without a callback does).
  if (FCursor.FDataLostCallback == nullptr && Cause != TKOLVEXTableStructure::dlFieldDeletion) {
    if (std::current_exception()) throw;  // called while handling the failure itself
    if (Cause == TKOLVEXTableStructure::dlKeyViolation)
      FCursor.RaiseCursorError(KOLVEX_KEYVIOL, "", Context);
    FCursor.RaiseCursorError(KOLVEX_INVALIDFLDTYPE, Context, "",
                             "a stored value does not convert to the field's new type");
  }
  if (!FStopAsking) FCursor.DoDataLost(Cause, Context, FContinue, FStopAsking);
  return FContinue;
}

bool TKOLVEXTableAlteration::ReadSlot(int32_t Number, std::vector<uint8_t>& Record,
                                      size_t Stored) {
  TKOLVEXRecord* slot = nullptr;
  if (!FCursor.GetRecord(Number, true, false, slot, 1) &&
      !FCursor.GetRecord(Number, false, false, slot, 1))
    FCursor.RaiseCursorError(KOLVEX_KEYORRECDELETED);
  const bool live = slot->Status() != rsDeleted;
  if (live) std::memcpy(Record.data(), slot->Data(), Stored);
  FCursor.PutRecord(slot);
  return live;
}

void TKOLVEXTableAlteration::Progress(int32_t Done, int32_t Total) {
  if (Total <= 0) return;
  const int32_t percent = int32_t(int64_t(Done) * 100 / Total);
  const int32_t step = std::max<int32_t>(FCursor.ProgressPercent(), 1);
  if (percent >= FLastPercent + step) {
    FCursor.DoProgress(uint16_t(percent));
    FLastPercent = percent;
  }
}

void TKOLVEXTableAlteration::FinishProgress() {
  if (FLastPercent != 100) FCursor.DoProgress(100);
  FLastPercent = 100;
}

}  // namespace kolvex
