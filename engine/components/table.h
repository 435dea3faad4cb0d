// TKOLVEXTable: the dataset over one table file of a database. It opens the table by name
// through an engine cursor, selects the active index by name or by field list, keeps the
// table's structure in FieldDefs and IndexDefs, reads the table's header properties also
// while closed (through a temporary cursor), answers Exists, and offers table, record
// and semaphore locks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/db_dataset.h"
#include "engine/components/field_defs.h"
#include "engine/components/index_defs.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/strings.h"

namespace kolvex::comp {

class TKOLVEXTable : public TKOLVEXDBDataSet {
 public:
  explicit TKOLVEXTable(db::TComponent* AOwner = nullptr);
  ~TKOLVEXTable() override;

  std::string GetEngineVersion() const { return "4.45 Build 4"; }

  // ---- the table and its options (changed only while closed)
  const std::string& GetTableName() const { return FTableName; }
  // A path ("/" or "\" in it) sets DatabaseName to its folder (with the trailing "/")
  // and TableName to its file name.
  void SetTableName(const std::string& Value);
  bool GetExclusive() const { return FExclusive; }
  void SetExclusive(bool Value);
  bool GetReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value);

  // ---- structure
  TKOLVEXFieldDefs& FieldDefs() { return FFieldDefs; }
  TKOLVEXIndexDefs& IndexDefs() { return FIndexDefs; }
  void SetFieldDefs(const TKOLVEXFieldDefs& Value) { FFieldDefs.Assign(Value); }
  void SetIndexDefs(const TKOLVEXIndexDefs& Value) { FIndexDefs.Assign(Value); }
  bool GetStoreDefs() const { return FStoreDefs; }
  void SetStoreDefs(bool Value) { FStoreDefs = Value; }
  // Reads the index definitions from the table (an open table's cursor, else a
  // temporary one) unless they are up to date.
  void UpdateIndexDefs() override;
  void GetIndexNames(db::TStrings& List);

  // ---- the active index. A field list is served by the index whose fields begin with
  // it ("項目 '%s' のインデックスを持っていません" when none; the old index stays active).
  std::string GetIndexName() const { return FFieldsIndex ? std::string() : FIndexName; }
  void SetIndexName(const std::string& Value) { SetIndex(Value, false); }
  std::string GetIndexFieldNames() const { return FFieldsIndex ? FIndexName : std::string(); }
  void SetIndexFieldNames(const std::string& Value) { SetIndex(Value, !Value.empty()); }

  // ---- facts of the table
  // True while open; closed: whether the table's files exist (false without a name).
  bool Exists();
  int32_t PhysicalRecordCount();
  std::string FullTableName();
  int64_t TableSize();
  // Header properties; a closed table reads them from its data file without opening it.
  std::string VersionNum();
  uint16_t UserMajorVersion();
  uint16_t UserMinorVersion();
  int32_t LocaleID();
  bool Encrypted();
  std::string Password();
  std::string Description();
  double LastUpdated();
  int32_t IndexPageSize();
  int32_t BlobBlockSize();
  int32_t LastAutoIncValue();
  // The full-text parameters (a closed table opens a temporary cursor for them): the
  // indexed fields, the stop words (a list the table owns), and the separator and word
  // characters 1..255 in code order.
  std::string TextIndexFields();
  db::TStrings* TextIndexStopWords();
  std::string TextIndexSpaceChars();
  std::string TextIndexIncludeChars();

  // The distinct values of the first FieldCount fields of the active index (all of its
  // fields with 0 or more than it has) among the visible records: within the range, equal
  // values by the index's comparison counted once. Read from the index's leaves alone;
  // with a filter in effect, cached updates or a remote table, the records are walked
  // (the position kept), so the count is exact either way. A pending edit is posted
  // first. "No index is active" in physical order.
  int32_t CountDistinctKeys(int FieldCount);

  // Moves this open table to Table's active record: both must be the same table
  // ("Source and destination tables are incompatible").
  void GotoCurrent(TKOLVEXTable& Table);

  // ---- locks
  void LockTable();
  void UnlockTable();
  bool RecordIsLocked();
  bool TableIsLocked();
  bool LockSemaphore(int32_t Value);
  bool UnlockSemaphore(int32_t Value);

  // ---- bulk data through the cursor
  void ImportTable(const std::string& FileToImport, char Delimiter, bool ReadHeaders,
                   db::TStrings* FieldsToImport, const std::string& DateFormat,
                   const std::string& TimeFormat, char DecSeparator) override;
  void ExportTable(const std::string& ExportToFile, char Delimiter, bool WriteHeaders,
                   db::TStrings* FieldsToExport, const std::string& DateFormat,
                   const std::string& TimeFormat, char DecSeparator) override;
  void LoadFromStream(db::TStream& SourceStream) override;
  void SaveToStream(db::TStream& DestStream) override;

  void DataEvent(db::TDataEvent Event, intptr_t Info) override;
  std::string ClassName() const override { return "TKOLVEXTable"; }

  // ---- provider support (dataset_provider.cpp)
  // The index of IndexName or IndexFieldNames when its fields resolve, else the first
  // primary, else the first unique index whose fields resolve; null when none.
  std::unique_ptr<db::TIndexDef> PSGetDefaultOrder() override;
  // The index definitions of the asked kinds (all with none asked).
  std::unique_ptr<db::TIndexDefs> PSGetIndexDefs(db::TIndexOptions IndexTypes) override;
  std::string PSGetTableName() override { return FTableName; }
  // A non-empty command names the table.
  void PSSetCommandText(const std::string& CommandText) override;
  // With parameters: opens and shows the range from them to them (a named one sets the
  // field of its name, an unnamed one the index field of its place); without, the range
  // ends. Then back to the first row.
  void PSSetParams(db::TParams* Params) override;
  // The fields of the first unique index whose fields are all in the dataset.
  std::string PSGetKeyFields() override;

  // ---- keys and ranges (table_keys.cpp)
  void SetKey() { StartKeyEdit(kiLookup, true); }
  void EditKey() { StartKeyEdit(kiLookup, false); }
  void SetRangeStart() { StartKeyEdit(kiRangeStart, true); }
  void SetRangeEnd() { StartKeyEdit(kiRangeEnd, true); }
  void EditRangeStart() { StartKeyEdit(kiRangeStart, false); }
  void EditRangeEnd() { StartKeyEdit(kiRangeEnd, false); }
  bool GotoKey();
  void GotoNearest();
  bool FindKey(const std::vector<db::Variant>& KeyValues);
  void FindNearest(const std::vector<db::Variant>& KeyValues);
  void ApplyRange();
  void CancelRange();
  void SetRange(const std::vector<db::Variant>& StartValues,
                const std::vector<db::Variant>& EndValues);
  bool Ranged() const;

  // ---- master/detail (table_master_detail.cpp)
  db::TDataSource* GetDataSource() const override;
  db::TDataSource* GetMasterSource() const;
  // "Circular datalinks are not allowed" when Value is fed by this table.
  void SetMasterSource(db::TDataSource* Value);
  std::string GetMasterFields() const;
  void SetMasterFields(const std::string& Value);
  void GetDetailLinkFields(std::vector<db::TField*>& MasterFields,
                           std::vector<db::TField*>& DetailFields) override;

  // ---- many rows appended at once (table_batch_append.cpp)
  // For a writer that holds the table (opened exclusively, or locked) and adds many rows,
  // e.g. a scratch table refilled from another one. BeginBatchAppend puts the table in
  // insert mode on a row of its own; the caller sets the row's fields as for an Append
  // (or copies a record with CopyRecordFrom) and AddBatchRow puts the row in the batch and
  // starts the next one as a new record. EndBatchAppend writes what still waits and
  // returns to browse mode on the first row. Two ways in:
  //  - a table opened exclusively that is empty, whose only unique index is the primary
  //    one and whose fields carry no checks, takes the rows as a load: each goes into the
  //    next slot without its keys, and every index is built once from its sorted keys at
  //    the end. The rows must come in the primary index's order with no key twice; at the
  //    first one that does not, the load is ended and the rest go in as below. A load is
  //    not a transaction: a crash during it leaves the table to be emptied and refilled,
  //    which is what a scratch table gets anyway;
  //  - otherwise the rows wait and go in a stretch at a time: as runs, a transaction of
  //    the database each, where the engine can take runs (a local table with no BLOB,
  //    computed or auto-increment fields, the database in no transaction), else one by
  //    one. A row the engine refuses (a key violation, a failed check) raises as Post
  //    would; the rows of its stretch are then not written, and the batch is over.
  void BeginBatchAppend();
  void AddBatchRow();
  void EndBatchAppend();
  // Ends a batch after a failure of the caller: the rows still waiting are not written
  // (those a load took stay).
  void CancelBatchAppend();
  bool InBatchAppend() const { return FBatchAppend; }
  // Whether Source's records are laid out as this table's: the same fields in the same
  // places (name, type, size, case), none computed and none a BLOB.
  bool SameRecordLayout(TKOLVEXDataSet& Source);
  // The batch row's fields become those of Source's current record (SameRecordLayout).
  void CopyRecordFrom(TKOLVEXDataSet& Source);

  // ---- creation and maintenance (table_maintenance.cpp)
  void CreateTable(int32_t NewLocaleID = 0, uint16_t NewUserMajorVersion = 1,
                   uint16_t NewUserMinorVersion = 0, bool NewEncrypted = false,
                   const std::string& NewPassword = "", const std::string& NewDescription = "",
                   int32_t NewIndexPageSize = 4096, int32_t NewBlobBlockSize = 512,
                   int32_t NewLastAutoIncValue = -1, const std::string& NewTextIndexFields = "",
                   db::TStrings* NewTextIndexStopWords = nullptr,
                   const std::string& NewTextIndexSpaceChars = "",
                   const std::string& NewTextIndexIncludeChars = "");
  // As CreateTable on the existing table: fields keep their numbers, new ones (number 0)
  // are numbered after the largest, and the engine restructures the table.
  void AlterTable(int32_t NewLocaleID = 0, uint16_t NewUserMajorVersion = 1,
                  uint16_t NewUserMinorVersion = 0, bool NewEncrypted = false,
                  const std::string& NewPassword = "", const std::string& NewDescription = "",
                  int32_t NewIndexPageSize = 4096, int32_t NewBlobBlockSize = 512,
                  int32_t NewLastAutoIncValue = -1, const std::string& NewTextIndexFields = "",
                  db::TStrings* NewTextIndexStopWords = nullptr,
                  const std::string& NewTextIndexSpaceChars = "",
                  const std::string& NewTextIndexIncludeChars = "", bool SuppressBackups = false);
  void AddIndex(const std::string& Name, const std::string& Fields, db::TIndexOptions Options,
                const std::string& DescFields = "", TIndexCompression Compression = icNone,
                bool NoKeyStatistics = false);
  void DeleteIndex(const std::string& Name);
  void DeleteAllIndexes();
  void DeleteTable();
  void EmptyTable();
  void RenameTable(const std::string& NewTableName);
  void CopyTable(const std::string& NewDatabaseName, const std::string& NewTableName,
                 bool CopyData = true);
  void OptimizeTable(const std::string& OptimizeIndexName = "", bool SuppressBackups = false);
  bool VerifyTable();
  bool RepairTable(bool ForceIndexRebuild = false);
  void UpgradeTable();

  using TProgressEvent = std::function<void(TKOLVEXTable& Sender, uint16_t PercentDone)>;
  using TSteppedProgressEvent =
      std::function<void(TKOLVEXTable& Sender, const std::string& Step, uint16_t PercentDone)>;
  using TLogEvent = std::function<void(TKOLVEXTable& Sender, const std::string& LogMessage)>;
  using TDataLostEvent =
      std::function<void(TKOLVEXTable& Sender, int Cause, const std::string& ContextInfo,
                         bool& Continue, bool& StopAsking)>;
  TProgressEvent OnIndexProgress, OnCopyProgress, OnOptimizeProgress, OnAlterProgress;
  TSteppedProgressEvent OnVerifyProgress, OnRepairProgress, OnUpgradeProgress;
  TLogEvent OnVerifyLog, OnRepairLog, OnUpgradeLog;
  TDataLostEvent OnDataLost;

 protected:
  void AddFieldDefinition(int FieldNo, const std::string& Name, db::TFieldType DataType, int Size,
                          bool Required, const std::string& DefaultValue,
                          const std::string& MinValue, const std::string& MaxValue,
                          const std::string& Description, uint8_t CharCase,
                          uint8_t Compression) override;
  void ClearFieldDefinitions() override;
  TKOLVEXCursor* CreateCursor() override;
  void ApplyIndexRange() override;
  void InternalInitFieldDefs() override;
  bool GetCanModify() const override { return FCanModify && !FReadOnly; }
  void DoOnNewRecord() override;
  bool StartApplyTransaction() override;
  void EndApplyTransaction(bool Commit) override;
  void SaveAndClearFilters() override;
  void RestoreFilters() override;

 private:
  // The engine index name for an index name or field list (empty: the primary index).
  std::string ResolveIndexName(const std::string& Text, bool FieldsIndex);
  void SetIndex(const std::string& Value, bool FieldsIndex);
  // The table's open cursor, else a temporary one on the table (opened when asked),
  // closed and freed after Body.
  void WithCursor(bool Open, const std::function<void(TKOLVEXCursor&)>& Body);
  template <typename T>
  T HeaderValue(const std::function<T(TKOLVEXCursor&)>& Read);
  std::vector<const TKOLVEXFieldDefinition*> TextColumns(db::TStrings* Names);

  bool FStoreDefs = false;
  bool FAddingTableDef = false;
  bool FClearingTableDef = false;
  TKOLVEXFieldDefs FFieldDefs;
  TKOLVEXIndexDefs FIndexDefs;
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FFieldsIndex = false;
  std::string FTableName;
  std::string FIndexName;
  std::unique_ptr<db::TStringList> FTempStopWords;

  // The batch of appended rows: their records back to back, waiting for the engine.
  void FlushBatchRows();
  bool BeginBatchLoad();
  void EndBatchLoad();
  bool FBatchAppend = false;
  bool FBatchLoad = false;     // the rows go in as a load
  // A load of a table with a unique primary index checks each row's key against the last.
  bool FBatchKeysChecked = false, FBatchLastKeySet = false;
  std::vector<uint8_t> FBatchKey, FBatchLastKey;
  std::vector<uint8_t> FBatchRows;
  uint16_t FBatchFieldsFrom = 0;  // the first byte of the records that fields occupy

  // Master/detail: the link and the master range it gives.
  void MasterChanged();
  void MasterDisabled();
  void ApplyMasterRange();
  std::unique_ptr<db::TMasterDataLink> FMasterLink;
  std::string FSaveMasterFields;
  db::TDataSource* FSaveMasterSource = nullptr;
  // Maintenance: purpose Purpose held and Body run on the table's own cursor (open, in
  // browse mode) or on a temporary one (opened when OpenIt, exclusive when Exclusive).
  void WithMaintenanceCursor(int Purpose, bool OpenIt, bool Exclusive,
                             const std::function<void(TKOLVEXCursor&, bool Own)>& Body);
};

}  // namespace kolvex::comp
