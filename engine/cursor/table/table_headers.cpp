// The data header of a closed table read straight from its data file (an older format
// converted to the 4.00 layout; layouts in data_file.h and table_old_format.h), and the
// index and BLOB headers of an open table. The raw access to a closed table's files is
// table_files.cpp.
#include <algorithm>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/core/os/files_registry.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/sessions/database_manager.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/table_manager.h"
#include "engine/core/storage/record_layout.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/database_manager_link.h"
#include "engine/cursor/table/table_files.h"
#include "engine/cursor/table/table_old_format.h"

namespace kolvex {

// --- the cursor's header operations ---------------------------------------------------------------

void TKOLVEXTableStructure::GetClosedDataHeader(TKOLVEXDataHeader& Header, std::string& Password,
                                                uint8_t* FileVersion) {
  Password.clear();
  if (FCursor.IsRemote()) {
    FCursor.Remote().RemoteCall(
        REQUEST_GETDATAHEADER, [this] { FCursor.Remote().PackString(FCursor.FTableName); },
        [&] {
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
  int32_t read = 0;
  std::vector<uint8_t> definitions;
  {
    TKOLVEXRawTableFile file(names.Data, names.InMemory, FCursor.ProperTableName());
    file.OpenShared();
    try {
      read = file.ReadAt(0, bytes, DataHeaderSize, true);
      // An old header needs its definitions for the record length of 4.00.
      if (read >= OldDataHeaderSize && bytes[8] < DataFileVersion) {
        TKOLVEXOldDataHeader old;
        ReadOldDataHeader(bytes, old);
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
  if (read < 9 || !TKOLVEXEngineManager::ValidVersion(bytes[8]))
    FCursor.RaiseCursorError(KOLVEX_BADSIGNATURE);
  if (FileVersion != nullptr) *FileVersion = bytes[8];

  if (bytes[8] == DataFileVersion) {
    if (read < DataHeaderSize) FCursor.RaiseCursorError(KOLVEX_BADSIGNATURE);
    ReadDataHeader(bytes, Header);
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
  for (uint16_t i = 0; i < old.FieldCount; ++i) {
    TKOLVEXOldFieldDefinition field;
    ReadOldFieldDefinition(definitions.data() + size_t(i) * size_t(size), old.VersionNum, field);
    fields[i] = ConvertOldFieldDefinition(field, old.VersionNum);
  }
  Header.RecordLength = uint16_t(std::min<uint32_t>(RecordLengthOf(fields), 0xFFFF));
}

void TKOLVEXTableStructure::GetIndexHeader(TKOLVEXIndexHeader& Header) const {
  if (FCursor.FIsOpen && FCursor.FTableManager != nullptr)
    Header = FCursor.FTableManager->IndexFile().GetHeader();
}

void TKOLVEXTableStructure::GetBlobHeader(TKOLVEXBlobHeader& Header) const {
  if (FCursor.FIsOpen && FCursor.FTableManager != nullptr && FCursor.FTableManager->HasBlobFields())
    Header = FCursor.FTableManager->BlobFile().GetHeader();
}

void TKOLVEXTableStructure::UpdateDataHeader(int32_t NewLocaleID, uint16_t NewUserMajorVersion,
                                             uint16_t NewUserMinorVersion, bool NewEncrypted,
                                             const std::string& NewPassword,
                                             const std::string& NewDescription,
                                             int32_t NewIndexPageSize, int32_t NewBlobBlockSize,
                                             int32_t NewLastAutoIncID) {
  FCursor.FTableManager->UpdateDataHeader(NewLocaleID, NewUserMajorVersion, NewUserMinorVersion,
                                          NewEncrypted, NewPassword, NewDescription,
                                          NewIndexPageSize, NewBlobBlockSize, NewLastAutoIncID);
}

}  // namespace kolvex
