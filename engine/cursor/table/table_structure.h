// TKOLVEXTableStructure: what a cursor does to its table as a whole rather than to its
// records: create, delete, rename, optimize, copy, empty, the internal backups, the change
// of structure (alter), adding and deleting indexes, the table headers, the upgrade of
// older formats, and repair and verify. Most of these work on the closed table and open
// the cursor for themselves.
//
// Owned by its cursor (TKOLVEXCursor::Structure()) and working for it, the way the filter
// set does: it reaches the cursor's files, fields and records as the cursor's friend.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/storage/field_def.h"
#include "engine/core/storage/index_definition.h"
#include "engine/core/text/char_set.h"

namespace kolvex {

class TKOLVEXCursor;
class TKOLVEXCursorDatabase;
struct TKOLVEXDataHeader;
struct TKOLVEXIndexHeader;
struct TKOLVEXBlobHeader;

class TKOLVEXTableStructure {
 public:
  explicit TKOLVEXTableStructure(TKOLVEXCursor& Cursor) : FCursor(Cursor) {}
  TKOLVEXTableStructure(const TKOLVEXTableStructure&) = delete;
  TKOLVEXTableStructure& operator=(const TKOLVEXTableStructure&) = delete;

  // Why a structure change or index build would lose a record (the data-lost callback's
  // Cause); index builds report dlKeyViolation.
  enum TDataLossCause : uint8_t {
    dlUnknown = 0,
    dlKeyViolation = 1,
    dlValidityCheckFail = 2,
    dlFieldDeletion = 3,
    dlFieldConversion = 4,
  };

  // --- table maintenance (table_maintenance.cpp, table_maintenance_copy.cpp) -------------------
  // Creates the table of the cursor's name in its database: page and block sizes rounded up
  // to a multiple of 8, the definition checked (nothing is written when it fails), 13060
  // when the table exists and OverwriteExisting is false. The full-text parameters are
  // the engine's defaults with NewTextIndexStopWords (when given) and each non-empty set in
  // their place. NewIndexDefinitions holds the 32 slots (0 primary, 1..NewIndexCount, 31
  // full text). The caller's definitions are not changed. LeaveOpen opens the cursor on
  // the new table; otherwise it ends closed.
  void CreateTable(int32_t NewLocaleID, uint16_t NewUserMajorVersion, uint16_t NewUserMinorVersion,
                   bool NewEncrypted, const std::string& NewPassword,
                   const std::string& NewDescription, int32_t NewIndexPageSize,
                   int32_t NewBlobBlockSize, int32_t NewLastAutoIncValue,
                   const std::vector<std::string>* NewTextIndexStopWords,
                   const TKOLVEXCharSet& NewTextIndexSpaceChars,
                   const TKOLVEXCharSet& NewTextIndexIncludeChars, bool OverwriteExisting,
                   uint16_t NewFieldCount, const TKOLVEXFieldDefinition* NewFieldDefinitions,
                   uint8_t NewIndexCount, const TKOLVEXIndexDefinition* NewIndexDefinitions,
                   bool LeaveOpen);
  // The closed table's files deleted / renamed in its folder; an encrypted table only with
  // the session holding its password. A rename onto an existing table is refused (13060).
  void DeleteTable();
  void RenameTable(const std::string& NewTableName);
  // Rewrites the closed table in the order of OptimizeIndexName (the primary index when
  // empty): record numbers from 1 without gaps, free slots and BLOB blocks gone, record
  // IDs and counters kept. The new files are built beside the old ones and swapped in
  // (table_swap.h); the old files stay under the backup extensions unless
  // SuppressBackups. Any failure leaves the old table as it was. Returns the records copied.
  int32_t OptimizeTable(const std::string& OptimizeIndexName, bool SuppressBackups,
                        bool SendProgress);
  // Copies the cursor's table (its visible fields; computed fields become stored ones) to
  // NewTableName in the database NewDatabaseName (empty: this one; "Memory"; else a
  // folder), with its indexes when CopyIndexes and its records when CopyData. Each copied
  // record keeps its ID and gets its hash computed for its new layout.
  void CopyTable(const std::string& NewDatabaseName, const std::string& NewTableName,
                 bool CopyIndexes, bool SendProgress, bool CopyData);
  // The open table emptied: definitions and full-text parameters stay, counters restart.
  void EmptyTable();
  // The open table's index file cut back to its header and definitions.
  void EmptyIndex();
  // The closed table's files renamed to the backup extensions in place.
  void InternalBackupTable();
  // This closed table's files moved to ActualTableName of ActualDatabaseManager (copied
  // when the folder differs, the originals deleted only once every copy is in place).
  void InternalRestoreTable(TKOLVEXCursorDatabase* ActualDatabaseManager,
                            const std::string& ActualTableName);
  // The open table's index file copied to the backup name in TempDatabaseManager's
  // folder, and its restore from there or the backup's removal.
  void InternalBackupIndex(TKOLVEXCursorDatabase* TempDatabaseManager);
  void InternalRestoreIndex(TKOLVEXCursorDatabase* TempDatabaseManager, bool RemoveOnly,
                            bool RemoveBackup);
  // Bytes of the open table's BLOB file in use by values and on the free chain.
  int64_t GetBlobSpaceUsed();

  // --- alter table (table_alter.cpp, table_alter_indexes.cpp, table_alter_copy.cpp) ------------
  // Gives the closed table a new structure (the cursor set exclusive, no transaction, the
  // table writable). Fields keep their identity through FieldNum: a new definition with
  // the number of an existing field is that field; an existing number missing from the
  // new ones is dropped. Page and block sizes are rounded up to a multiple of 8;
  // NewLastAutoIncValue -1 keeps the current value; a null stop-word list or an empty
  // character set keeps the current full-text parameter. Only names, descriptions and
  // header values changed: the definitions are rewritten in place. Only indexes or
  // full-text parameters changed: the changed indexes are rebuilt over the records.
  // Otherwise every record is copied into a new table of the new structure, which then
  // takes the old one's place (the old files deleted with SuppressBackups, else kept
  // under the backup names). Records that cannot be carried over go to the data-lost
  // callback; a Continue false ends the alteration with the table as it was.
  void AlterTable(int32_t NewLocaleID, uint16_t NewUserMajorVersion,
                  uint16_t NewUserMinorVersion, bool NewEncrypted, const std::string& NewPassword,
                  const std::string& NewDescription, int32_t NewIndexPageSize,
                  int32_t NewBlobBlockSize, int32_t NewLastAutoIncValue,
                  const std::vector<std::string>* NewTextIndexStopWords,
                  const TKOLVEXCharSet& NewTextIndexSpaceChars,
                  const TKOLVEXCharSet& NewTextIndexIncludeChars, bool SuppressBackups,
                  bool SendProgress, bool SendDataLost, uint16_t NewFieldCount,
                  const TKOLVEXFieldDefinition* NewFieldDefinitions, uint8_t NewIndexCount,
                  const TKOLVEXIndexDefinition* NewIndexDefinitions);

  // --- index builds (table_index_builds.cpp) ---------------------------------------------------
  // Adds an index to a table open exclusively and builds its keys. Key violations of a
  // unique index: with SuppressKeyViolation the violating records are removed; else the
  // data-lost callback decides (Continue: remove them, else abandon); without a callback
  // the build fails with 9729. Records are removed only once every key was built; a build
  // that fails or is abandoned leaves the table as it was. KeySize and KeyFieldCount of
  // NewIndexDefinition are computed.
  void AddPrimaryIndex(TKOLVEXIndexDefinition& NewIndexDefinition, bool SuppressKeyViolation,
                       bool SendProgress, bool SendDataLost);
  void AddSecondaryIndex(TKOLVEXIndexDefinition& NewIndexDefinition, bool SuppressKeyViolation,
                         bool SendProgress, bool SendDataLost);
  void DeleteIndex(const std::string& DeleteIndexName);
  void DeleteIndexByPos(uint8_t CurIndexPos, bool AddPrimaryIfNeeded, bool AdjustIndexDefinitions);
  // Every primary and secondary index; the full-text index stays.
  void DeleteAllIndexes();

  // --- table headers (table_headers.cpp) ---------------------------------------------------------
  // The data header of the closed table, read from its data file and given in the 4.00
  // layout (an older format converted), and for an encrypted table the session's password
  // that opens it (10498 when the session has none). A remote cursor asks the server.
  // FileVersion, when given, receives the version byte the file holds (the converted
  // header says 6 for every format).
  void GetClosedDataHeader(TKOLVEXDataHeader& Header, std::string& Password,
                           uint8_t* FileVersion = nullptr);
  // Copies of the open table's index and BLOB headers; nothing while closed.
  void GetIndexHeader(TKOLVEXIndexHeader& Header) const;
  void GetBlobHeader(TKOLVEXBlobHeader& Header) const;
  void UpdateDataHeader(int32_t NewLocaleID, uint16_t NewUserMajorVersion,
                        uint16_t NewUserMinorVersion, bool NewEncrypted,
                        const std::string& NewPassword, const std::string& NewDescription,
                        int32_t NewIndexPageSize, int32_t NewBlobBlockSize,
                        int32_t NewLastAutoIncID);

  // --- upgrade of older table formats (table_upgrade.cpp) ---------------------------------------
  // Converts the closed table from format 1.00 .. 3.00 to 4.00 and repairs it; a table of
  // the current or an unknown format is only logged. The three files are converted into
  // new files first and then swapped together, so that a failure leaves the old table.
  void UpgradeTable(bool SendProgress, bool SendLog);
  // An old default, minimum or maximum text in the locale's forms as a text of the ANSI
  // forms (the locale's settings must be installed by the caller).
  static void ConvertOldFieldValueText(const std::string& Text, uint8_t DataType,
                                       std::string& Result);

  // --- repair and verify (table_repair.cpp) ------------------------------------------------------
  // Checks the closed table and, unless VerifyOnly, mends it; every finding is one log
  // line. True when nothing was found (a forced index rebuild does not count). The run and
  // what it collects (record IDs seen, BLOB blocks claimed) are TKOLVEXTableRepair's.
  bool RepairTable(bool VerifyOnly, bool FixBlobSignatures, bool SendProgress, bool SendLog,
                   bool ForceIndexRebuild, bool RecoverDeletedRecords = false);

  // Removes a record that a build left without a key in the indexes where Unbuilt(pos)
  // answers true: from every other index, with its BLOBs and words, and frees its slot.
  void DropPartlyIndexedRecord(int32_t RecordNumber, const std::function<bool(int32_t)>& Unbuilt);

 private:
  // Copies the visible records of Source (from its first, in its order) into its open
  // cursor: Map[i] is the destination field number of Source's logical field i + 1 (0:
  // not copied). Each record keeps its ID and gets the hash of its new layout. Progress
  // goes to Reporter's callback (none when null); LastReported is the last percentage.
  int32_t CopyRecordsFrom(TKOLVEXCursor& Source, const std::vector<uint16_t>& Map,
                          TKOLVEXCursor* Reporter, uint16_t& LastReported);

  // The key size and field count a new definition gets; 10026 when out of bounds.
  void CalcNewKeySize(TKOLVEXIndexDefinition& Definition, bool Primary);
  void AddIndex(TKOLVEXIndexDefinition& Definition, bool Primary, bool SuppressKeyViolation,
                bool SendProgress, bool SendDataLost);
  // Walks the records into the newly installed index at NewPos; false when the data-lost
  // callback abandoned the build. Records to remove are collected in Drops.
  bool BuildNewIndex(uint8_t NewPos, const std::string& ErrorIndexName,
                     bool SuppressKeyViolation, std::vector<int32_t>& Drops);

  TKOLVEXCursor& FCursor;
};

}  // namespace kolvex
