// The data header of a closed table read straight from its data file (an older format
// converted to the 4.00 layout; layouts in data_file.h and table_old_format.h), the index
// and BLOB headers of an open table, and the raw access to a closed table's files that
// the header reader and the upgrade share.
#include <algorithm>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/core/os/files_registry.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/sessions/database_manager.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/storage/record_layout.h"
#include "engine/core/storage/table_manager.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_database_link.h"
#include "engine/cursor/table_files.h"
#include "engine/cursor/table_old_format.h"

namespace kolvex {

// --- the files of a closed table ----------------------------------------------------------------

TKOLVEXTableFileNames TableFileNames(const TKOLVEXCursor& Cursor) {
  const TKOLVEXEngineManager& engine = *GetEngineManager();
  TKOLVEXTableFileNames n;
  // The cursor's database says where its tables live; the in-memory database keeps them
  // in the registry's memory files.
  if (auto* link = dynamic_cast<TKOLVEXDatabaseManagerLink*>(Cursor.DatabaseManager()))
    n.InMemory = link->Database().InMemory();
  else if (auto* owner = dynamic_cast<TKOLVEXTableManagerOwner*>(Cursor.DatabaseManager()))
    n.InMemory = owner->InMemory();
  // No separator is inserted between the parts, so the directory string has to end in whatever
  // must precede the table name. With directory "d/", table "orders" and extension ".x" the data
  // file becomes "d/orders.x".
  const std::string base = Cursor.DatabaseManager()->GetDirectory() + Cursor.TableName();
  n.Data = base + engine.Settings().DataExtension;
  n.Index = base + engine.Settings().IndexExtension;
  n.Blob = base + engine.Settings().BlobExtension;
  n.DataUpgrade = base + engine.Settings().DataUpgradeExtension;
  n.IndexUpgrade = base + engine.Settings().IndexUpgradeExtension;
  n.BlobUpgrade = base + engine.Settings().BlobUpgradeExtension;
  // ".new" is added after the full name, extension included, so "d/orders.x" gives
  // "d/orders.x.new" and the three names stay distinct as long as the extensions differ.
  n.DataNew = n.Data + ".new";
  n.IndexNew = n.Index + ".new";
  n.BlobNew = n.Blob + ".new";
  return n;
}

// Only records which file is meant and where it is stored. One of the open or create methods must
// run before ReadAt or WriteAt.
TKOLVEXRawTableFile::TKOLVEXRawTableFile(const std::string& FileName, bool InMemory,
                                         std::string TableName)
    : FTableName(std::move(TableName)) {
  FFileName = FileName;
  FInMemory = InMemory;
}

// Both mode flags are set on every open, here and in the two methods below, so an object used
// again does not carry over the mode of its previous open.
void TKOLVEXRawTableFile::OpenShared() {
  FExclusive = false;
  FReadOnly = false;
  OpenFile();
}

void TKOLVEXRawTableFile::OpenExclusive() {
  FExclusive = true;
  FReadOnly = false;
  OpenFile();
}

void TKOLVEXRawTableFile::CreateExclusive() {
  FExclusive = true;
  FReadOnly = false;
  CreateFile();
}

// Reads at an absolute offset and returns the number of bytes obtained. The lock covers the seek
// and the read together, because the read depends on the position the seek has just set. A caller
// that passes IgnoreShort has to compare the returned count with what it needs.
int32_t TKOLVEXRawTableFile::ReadAt(int64_t Offset, void* Buffer, int32_t Count, bool IgnoreShort) {
  LockFile();
  try {
    Seek(Offset, 0);
    const int32_t read = Read(Buffer, Count, IgnoreShort);
    UnlockFile();
    return read;
  } catch (...) {
    // The lock must be released before the exception leaves, or the file would stay locked after a
    // failed seek or read.
    UnlockFile();
    throw;
  }
}

// Holds the lock over seek and write for the same reason as ReadAt. No count is returned, so a
// failure reaches the caller only as an exception.
void TKOLVEXRawTableFile::WriteAt(int64_t Offset, const void* Buffer, int32_t Count) {
  LockFile();
  try {
    Seek(Offset, 0);
    Write(Buffer, Count);
  } catch (...) {
    UnlockFile();
    throw;
  }
  UnlockFile();
}

bool TableFileExists(const TKOLVEXTableFileNames& Names, const std::string& FileName) {
  return GetFileRegistry()->FileExists(FileName, Names.InMemory, false);
}

// Returns the version byte at offset 8, or -1 when the file is missing or has fewer than 9 bytes.
// The byte is returned unchecked: whether it is a known version is for the caller to decide.
int32_t TableFileVersion(const TKOLVEXTableFileNames& Names, const std::string& FileName,
                         const std::string& TableName) {
  if (!TableFileExists(Names, FileName)) return -1;
  TKOLVEXRawTableFile file(FileName, Names.InMemory, TableName);
  file.OpenShared();
  uint8_t head[9] = {};
  const int32_t read = file.ReadAt(0, head, int32_t(sizeof head), true);
  file.CloseFile();
  return read == int32_t(sizeof head) ? head[8] : -1;
}

// --- the cursor's header operations ---------------------------------------------------------------

void TKOLVEXTableStructure::GetClosedDataHeader(TKOLVEXDataHeader& Header, std::string& Password,
                                                uint8_t* FileVersion) {
  // Cleared before anything can return or fail, so a password left in the caller's string is not
  // mistaken for that of an unencrypted table.
  Password.clear();
  if (FCursor.IsRemote()) {
    FCursor.Remote().RemoteCall(
        REQUEST_GETDATAHEADER, [this] { FCursor.Remote().PackString(FCursor.FTableName); },
        [&] {
          // The reply is unpacked in the order it arrives: the fixed-size header first, then the
          // password.
          uint8_t bytes[DataHeaderSize] = {};
          FCursor.Remote().UnpackValue(bytes, DataHeaderSize);
          ReadDataHeader(bytes, Header);
          Password = FCursor.Remote().UnpackString();
        });
    if (FileVersion != nullptr) *FileVersion = Header.VersionNum;
    return;
  }

  const TKOLVEXTableFileNames names = TableFileNames(FCursor);
  uint8_t bytes[DataHeaderSize] = {};
  // Declared outside the block below because the length and version checks run after the file has
  // been closed.
  int32_t read = 0;
  std::vector<uint8_t> definitions;
  {
    TKOLVEXRawTableFile file(names.Data, names.InMemory, FCursor.ProperTableName());
    file.OpenShared();
    try {
      // A short file is tolerated here, since an older header may be smaller than the current one.
      // The byte count decides later which layouts are possible.
      read = file.ReadAt(0, bytes, DataHeaderSize, true);
      // An old header needs its definitions for the record length of 4.00.
      if (read >= OldDataHeaderSize && bytes[8] < DataFileVersion) {
        TKOLVEXOldDataHeader old;
        ReadOldDataHeader(bytes, old);
        // The count comes from the file and sizes the buffer below, so it is bounded before any
        // memory is allocated.
        if (old.FieldCount > MaxFieldCount) FCursor.RaiseCursorError(KOLVEX_HEADERCORRUPT);
        definitions.resize(size_t(old.FieldCount) * size_t(OldFieldDefinitionSize(old.VersionNum)));
        if (!definitions.empty())
          file.ReadAt(OldDataHeaderSize, definitions.data(), int32_t(definitions.size()));
      }
    } catch (...) {
      file.CloseFile();
      throw;
    }
    file.CloseFile();
  }
  // The length is tested first, so byte 8 is judged only if it was really read and is not just the
  // zero the buffer started with.
  if (read < 9 || !TKOLVEXEngineManager::ValidVersion(bytes[8]))
    FCursor.RaiseCursorError(KOLVEX_BADSIGNATURE);
  // This is the version found on disk, taken before any conversion. For an older table it
  // therefore tells the caller what the converted Header no longer shows.
  if (FileVersion != nullptr) *FileVersion = bytes[8];

  if (bytes[8] == DataFileVersion) {
    if (read < DataHeaderSize) FCursor.RaiseCursorError(KOLVEX_BADSIGNATURE);
    ReadDataHeader(bytes, Header);
    // Either digest is enough, the one from the engine's settings or that of the built-in
    // signature; the header is refused only when both differ.
    if (!MD5DigestEqual(Header.FileSignature, GetEngineManager()->Settings().SignatureDigest) &&
        !MD5DigestEqual(Header.FileSignature, MD5String(KOLVEX_ENGINE_SIGNATURE)))
      FCursor.RaiseCursorError(KOLVEX_BADSIGNATURE);
    if (!Header.Encrypted) return;
    // The session's password whose check value matches: the table manager's open asks
    // the session for it (and for more while the session's owner supplies some).
    TKOLVEXTableManager* table =
        FCursor.FDatabaseManager->OpenTable(FCursor.FTableName, FCursor.FErrorTableName, false,
                                            FCursor.FTemporary, false, false, true, false);
    try {
      Password = table->Password();
    } catch (...) {
      // The table was opened just to obtain its password, so that hold is given back on the
      // failure path as well as on the normal one.
      FCursor.FDatabaseManager->CloseTable(table, false, false, false, true);
      throw;
    }
    FCursor.FDatabaseManager->CloseTable(table, false, false, false, true);
    return;
  }

  if (read < OldDataHeaderSize) FCursor.RaiseCursorError(KOLVEX_BADSIGNATURE);
  TKOLVEXOldDataHeader old;
  ReadOldDataHeader(bytes, old);
  // The password and description of an older encrypted table are scrambled with a key
  // this engine does not have: its password can never be checked.
  if (old.Encrypted) FCursor.RaiseCursorError(KOLVEX_NOTSUFFTABLERIGHTS);
  Header = ConvertOldDataHeader(old);
  std::vector<TKOLVEXFieldDefinition> fields(old.FieldCount);
  const int32_t size = OldFieldDefinitionSize(old.VersionNum);
  // Definitions lie back to back with a stride that depends on the old version, so number i starts
  // at i * size: with a size of 100, the third one starts at byte 200.
  for (uint16_t i = 0; i < old.FieldCount; ++i) {
    TKOLVEXOldFieldDefinition field;
    ReadOldFieldDefinition(definitions.data() + size_t(i) * size_t(size), old.VersionNum, field);
    fields[i] = ConvertOldFieldDefinition(field, old.VersionNum);
  }
  // The record length is computed from the converted fields, not taken from the old header. It is
  // capped because the header field has 16 bits: 70000 becomes 65535, where a plain cast would
  // wrap it to 4464.
  Header.RecordLength = uint16_t(std::min<uint32_t>(RecordLengthOf(fields), 0xFFFF));
}

// Header is left untouched when the cursor is closed or has no table manager, so callers should
// initialise it first.
void TKOLVEXTableStructure::GetIndexHeader(TKOLVEXIndexHeader& Header) const {
  if (FCursor.FIsOpen && FCursor.FTableManager != nullptr)
    Header = FCursor.FTableManager->IndexFile().GetHeader();
}

void TKOLVEXTableStructure::GetBlobHeader(TKOLVEXBlobHeader& Header) const {
  // A table without BLOB fields also leaves Header as it was, so an unchanged Header does not
  // prove that the cursor is closed.
  if (FCursor.FIsOpen && FCursor.FTableManager != nullptr && FCursor.FTableManager->HasBlobFields())
    Header = FCursor.FTableManager->BlobFile().GetHeader();
}

void TKOLVEXTableStructure::UpdateDataHeader(int32_t NewLocaleID, uint16_t NewUserMajorVersion,
                                             uint16_t NewUserMinorVersion, bool NewEncrypted,
                                             const std::string& NewPassword,
                                             const std::string& NewDescription,
                                             int32_t NewIndexPageSize, int32_t NewBlobBlockSize,
                                             int32_t NewLastAutoIncID) {
  // Unlike the two getters above, this does not test FTableManager, so the cursor must already
  // hold one when it is called.
  FCursor.FTableManager->UpdateDataHeader(NewLocaleID, NewUserMajorVersion, NewUserMinorVersion,
                                          NewEncrypted, NewPassword, NewDescription,
                                          NewIndexPageSize, NewBlobBlockSize, NewLastAutoIncID);
}

}  // namespace kolvex
