// The engine datasets: TKOLVEXBaseDataSet (a dataset over an engine cursor's record
// buffers) and TKOLVEXDataSet, which adapts one engine cursor to the dataset framework:
// fetching into the buffer ring, field values in the engine's record form, editing,
// bookmarks, counts and BLOB streams.
//
// Record buffer of TKOLVEXDataSet (one per row of the ring, zero-filled, FRecBufSize
// bytes; offsets are 32-bit so that a record near the engine's 64 KB limit plus
// calculated fields cannot wrap):
//
//   0               FRecordSize      FRecInfoOfs        FBookmarkOfs       FRecBufSize
//   | engine record | calculated area | record number(4) | cursor bookmark |
//   |  (cursor form)| (not-null byte  |  bookmark flag(1)|  (BookmarkSize) |
//   |               |  + value each)  |                  |                 |
//
// The bookmark size depends on the active index: the layout is recomputed whenever the
// index changes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "platform/dataset/dataset.h"
#include "platform/dataset/provider_support.h"

namespace kolvex::comp {

class TKOLVEXBlobStream;
class TKOLVEXDataSetUpdateObject;
class TKOLVEXRecord;

// A dataset over the record buffers of an engine cursor.
class TKOLVEXBaseDataSet : public db::TDataSet {
 public:
  explicit TKOLVEXBaseDataSet(db::TComponent* AOwner = nullptr) : db::TDataSet(AOwner) {}

  TKOLVEXCursor* Handle() const { return FHandle; }
  std::string ClassName() const override { return "TKOLVEXBaseDataSet"; }

  // BLOB values of the active record, through the engine's BLOB calls (logical or
  // physical field numbers as UsePhysicalFields says).
  int GetBlobFieldData(int FieldNo, std::string& Buffer) override;
  std::unique_ptr<db::TStream> CreateBlobStream(db::TField* Field, db::TBlobStreamMode Mode) override;
  void CloseBlob(db::TField* Field) override;

 protected:
  friend class TKOLVEXBlobStream;

  // The record buffer the current state stands for; false when there is none.
  virtual bool GetActiveRecordBuffer(uint8_t*& Buffer) = 0;
  // Adds a platform field definition (nothing for ftUnknown; ftAutoInc never required).
  virtual void AddFieldDefinition(int FieldNo, const std::string& Name, db::TFieldType DataType,
                                  int Size, bool Required, const std::string& DefaultValue,
                                  const std::string& MinValue, const std::string& MaxValue,
                                  const std::string& Description, uint8_t CharCase,
                                  uint8_t Compression);
  // Whether the BLOB calls of this dataset use the table's physical field numbers.
  virtual bool UsePhysicalFields() const { return false; }
  // Adds a definition per visible engine field of Cursor (logical or physical).
  void AddEngineFieldDefinitions(TKOLVEXCursor* Cursor, bool Physical);
  virtual void ClearFieldDefinitions();
  // The field definitions of the engine's fields (numbered as UsePhysicalFields says).
  void InternalInitFieldDefs() override;

  // A field value between the engine's record form and the field's native form (they
  // differ for var-bytes: the engine keeps Length bytes without a length word).
  bool ReadEngineField(uint16_t FieldNo, const uint8_t* Record, void* Dest, bool Physical);
  bool ReadVarBytesField(uint16_t FieldNo, const TKOLVEXFieldDefinition& Definition,
                         const uint8_t* Record, void* Dest, bool Physical);
  void WriteEngineField(uint16_t FieldNo, uint8_t* Record, const void* Source, bool Physical);

  // The cursor the dataset reads, not owned here: a table dataset's own cursor lies in
  // TKOLVEXDataSet::FOwnedHandle, a query's result belongs to its statement, a record
  // dataset's is attached to it.
  TKOLVEXCursor* FHandle = nullptr;
};

// Key buffer of key searches and ranges: its header and a record of the cursor's form.
struct TKOLVEXKeyBuffer {
  bool Modified = false;
  bool Exclusive = false;
  int FieldCount = 0;
  // The first key field whose text value was longer than the field (-1: none). Stored
  // cut, it would match the shorter prefix, so an exact search with this key finds
  // nothing and a nearest search passes the records holding the prefix.
  int OverlongField = -1;
  std::vector<uint8_t> Data;
};

enum TKOLVEXKeyIndex { kiLookup, kiRangeStart, kiRangeEnd, kiCurRangeStart, kiCurRangeEnd, kiSave };

class TKOLVEXDataSet : public TKOLVEXBaseDataSet, public db::IProviderSupport {
 public:
  explicit TKOLVEXDataSet(db::TComponent* AOwner = nullptr);
  ~TKOLVEXDataSet() override;

  // ---- provider support (dataset_provider.cpp): the update object and OnUpdateRecord
  // apply the changes a provider hands the dataset.
  using TUpdateRecordEvent = std::function<void(TKOLVEXDataSet& DataSet, db::TUpdateKind UpdateKind,
                                                db::TUpdateAction& UpdateAction)>;
  TUpdateRecordEvent OnUpdateRecord;
  TKOLVEXDataSetUpdateObject* UpdateObject() const { return FUpdateObject; }
  // Links Value to this dataset alone: a dataset it was linked to loses it, and the
  // object this dataset had is unlinked.
  void SetUpdateObject(TKOLVEXDataSetUpdateObject* Value);
  // An engine error becomes an update error with its code.
  db::EUpdateError PSGetUpdateException(const std::exception& E, const db::EUpdateError* Prior) override;
  bool PSIsSQLSupported() override { return true; }
  // Back to the first row, the cursor refreshed.
  void PSReset() override;
  // Applied when OnUpdateRecord answers uaApplied.
  bool PSUpdateRecord(db::TUpdateKind UpdateKind, db::TDataSet& Delta) override;

  // ---- counts and position
  int RecordCount() const override;
  bool IsSequenced() const override;
  int RecNo() const override;
  void SetRecNo(int Value) override;
  // Records visible through range and filters (0 without a cursor).
  virtual int FilterRecordCount() const;

  // ---- bookmarks
  int CompareBookmarks(const db::TBookmark& B1, const db::TBookmark& B2) override;
  bool BookmarkValid(const db::TBookmark& Bookmark) override;

  // ---- editing: in dsSetKey Post keeps the key and Cancel restores the saved one.
  void Post() override;
  void Cancel() override;

  // ---- field data
  using db::TDataSet::GetFieldData;
  bool GetFieldData(db::TField* Field, void* Buffer) override;
  bool GetFieldData(int FieldNo, void* Buffer) override;
  void SetFieldData(db::TField* Field, const void* Buffer) override;
  void SetStateFieldValue(db::TDataSetState State, db::TField* Field,
                          const db::Variant& Value) override;
  // The active record copied into Buffer (FRecordSize bytes); false without one.
  bool GetCurrentRecord(uint8_t* Buffer);
  // The active row's record as the dataset holds it (its engine record first), without
  // asking the cursor; null without one. Valid until the dataset moves or changes state.
  const uint8_t* ActiveRecordData();

  // ---- engine properties
  int32_t GetRecordID();
  void SetRecordID(int32_t Value);
  std::string GetRecordHash();
  void FlushBuffers();
  int GetRemoteReadSize() const { return FRemoteReadSize; }
  void SetRemoteReadSize(int Value);
  int GetLocalReadSize() const { return FLocalReadSize; }
  void SetLocalReadSize(int Value);
  void SetBlockReadSize(int Value) override;
  bool GetAutoDisplayLabels() const { return FAutoDisplayLabels; }
  void SetAutoDisplayLabels(bool Value);
  TKOLVEXOptimizeLevel FilterOptimizeLevel() const;
  uint16_t KeySize() const { return FKeySize; }
  int IndexFieldCount() const { return FIndexFieldCount; }
  bool GetIsIndexField(const db::TField* Field) const override;
  // Reads the key description of the cursor's active index.
  void GetIndexInfo();
  // The buffer layout for the record size and the cursor's bookmark size.
  uint32_t RecBufSize() const { return FRecBufSize; }

  // ---- bulk data (the table's maintenance)
  virtual void ImportTable(const std::string& FileToImport, char Delimiter, bool ReadHeaders,
                           db::TStrings* FieldsToImport, const std::string& DateFormat,
                           const std::string& TimeFormat, char DecSeparator) = 0;
  virtual void ExportTable(const std::string& ExportToFile, char Delimiter, bool WriteHeaders,
                           db::TStrings* FieldsToExport, const std::string& DateFormat,
                           const std::string& TimeFormat, char DecSeparator) = 0;
  virtual void LoadFromStream(db::TStream& SourceStream) = 0;
  virtual void SaveToStream(db::TStream& DestStream) = 0;

  std::string ClassName() const override { return "TKOLVEXDataSet"; }

  // ---- keys (dataset_keys.cpp)
  // The value of the active index's key field Index ("Field index out of range").
  db::TField* IndexFields(int Index) const;
  void SetIndexFields(int Index, const db::Variant& Value);
  // The FieldCount of the key being edited; only in dsSetKey.
  int KeyFieldCount() const;
  void SetKeyFieldCount(int Value);

  // ---- filters (dataset_filters.cpp)
  void SetFilter(const std::string& Value) override;
  void SetFiltered(bool Value) override;
  void SetFilterOptions(db::TFilterOptions Value) override;
  void SetOnFilterRecord(db::TFilterRecordEvent Handler) override;
  double FilterExecutionTime() const { return FFilterExecutionTime; }
  // The filters searched even while Filtered is off; false when nothing matches.
  bool FindFirst() { return FindRecord(true, true); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindPrior() { return FindRecord(false, false); }
  bool FindLast() { return FindRecord(true, false); }

  // ---- locate and new records (dataset_locate.cpp)
  // Moves to the first record matching; false when none does, and also when the record
  // found is gone (another user deleted it) before the dataset could show it.
  bool Locate(const std::string& KeyFields, const db::Variant& KeyValues,
              db::TLocateOptions Options) override;
  bool GetCopyOnAppend() const { return FCopyOnAppend; }
  void SetCopyOnAppend(bool Value) { FCopyOnAppend = Value; }

  // ---- cached updates (dataset_cached_updates.cpp)
  using TCachedUpdateErrorEvent =
      std::function<void(TKOLVEXDataSet& Sender, TKOLVEXRecord& CurrentRecord,
                         const std::exception& E, db::TUpdateKind UpdateType,
                         db::TUpdateAction& Action)>;
  TCachedUpdateErrorEvent OnCachedUpdateError;
  bool CachingUpdates() const { return FCachingUpdates; }
  void BeginCachedUpdates();
  // Writes the cache into the table all or nothing, then ends caching also on failure.
  void ApplyCachedUpdates();
  void CancelCachedUpdates();

 protected:
  // ---- the dataset's own virtual operations
  bool GetActiveRecordBuffer(uint8_t*& Buffer) final;
  // The buffer of a state other than browsing.
  bool GetStateRecordBuffer(uint8_t*& Buffer);
  virtual void SaveAndClearFilters();
  virtual void ResetFiltersAndRange();
  virtual void RestoreFilters();

  // ---- keys and ranges (dataset_keys.cpp)
  void ClearKeyBuffer(int Index);
  void StartKeyEdit(int Index, bool Clear);
  void EndKeyEdit(bool Keep) { EndKeyEditing(Keep); }
  void SetKeyFields(int Index, const std::vector<db::Variant>& Values);
  // Gives the range buffers to the cursor; false when they are the ones in effect.
  bool ApplyKeyRange();
  bool ResetKeyRange();

  // ---- filters (dataset_filters.cpp)
  void ActivateFilters();
  void DeactivateFilters();
  int32_t AddExpressionFilter(const std::string& Text, db::TFilterOptions Options);
  int32_t AddCallbackFilter();
  void ReplaceFilter(int32_t& Handle, int32_t NewHandle);
  void SetInternalFiltered(bool Value);
  static bool FilterRecordCallback(void* ClientData, int32_t RecordNumber,
                                   const uint8_t* RecordBuffer);
  bool FindRecord(bool Restart, bool GoForward);
  // The stored record being edited, when a range or filter could hide it after the post
  // (empty otherwise).
  std::vector<uint8_t> RecordBeforeEdit();
  // After a post that moved the record out of range or filter, the cursor stands on the
  // next visible record at the record's old place rather than near its new key.
  void StandOnNextAfterLeavingView(const std::vector<uint8_t>& Before);

  // ---- cached updates (dataset_cached_updates.cpp)
  // The transaction around applying the cache when the database has none; returns
  // whether one was started. The dataset alone has no database: none.
  virtual bool StartApplyTransaction() { return false; }
  virtual void EndApplyTransaction(bool /*Commit*/) {}
  static void CacheErrorCallback(void* ClientData, TKOLVEXCursor* Cursor, int32_t RecordNumber,
                                 uint8_t* RecordBuffer, uint8_t* OldRecordBuffer,
                                 const std::exception& E, uint8_t OperationType, bool Retrying,
                                 uint8_t& Response);

  // ---- locate (dataset_locate.cpp)
  bool LocateRecord(const std::string& KeyFields, const db::Variant& KeyValues,
                    db::TLocateOptions Options) override;
  void DoOnNewRecord() override;
  virtual TKOLVEXCursor* CreateCursor() { return nullptr; }
  // Whether the cursor CreateCursor gave last has the structure the field definitions
  // were read from at the last opening, so that they need not be read again.
  virtual bool CursorKeepsFieldDefs() const { return false; }
  // Whether a close may keep the default fields for an opening that follows at once.
  virtual bool KeepFieldsOverClose() const { return false; }
  // Drops default fields a close kept when no opening took them again.
  void DropKeptFields();
  // Closes and frees the cursor unless it is a result set.
  virtual void FreeCursor();
  virtual void ApplyIndexRange() {}
  virtual void ApplyDisplayLabels();
  virtual void ApplyFieldOrigins();

  // ---- framework hooks
  void OpenCursor(bool InfoQuery) override;
  void CloseCursor() override;
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return FHandle != nullptr; }
  db::TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(db::TRecordBuffer& Buffer) override;
  void InternalInitRecord(db::TRecordBuffer Buffer) override;
  void InitRecord(db::TRecordBuffer Buffer) override;
  void ClearCalcFields(db::TRecordBuffer Buffer) override;
  db::TGetResult GetRecord(db::TRecordBuffer Buffer, db::TGetMode Mode, bool DoCheck) override;
  // A resync that is not exact reads the current record first through the cursor's
  // GetResyncRecord (see FResyncRead).
  void Resync(db::TResyncMode Mode) override;
  int GetNextRecords() override;
  int GetPriorRecords() override;
  int GetRecordSize() const override { return static_cast<int>(FRecordSize); }
  db::TBookmarkFlag GetBookmarkFlag(db::TRecordBuffer Buffer) override;
  void SetBookmarkFlag(db::TRecordBuffer Buffer, db::TBookmarkFlag Flag) override;
  void GetBookmarkData(db::TRecordBuffer Buffer, void* Data) override;
  void SetBookmarkData(db::TRecordBuffer Buffer, const void* Data) override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalGotoBookmark(const void* Bookmark) override;
  void InternalSetToRecord(db::TRecordBuffer Buffer) override;
  void InternalEdit() override;
  void InternalPost() override;
  void InternalCancel() override;
  void InternalDelete() override;
  void InternalRefresh() override;
  void DoBeforeDelete() override;
  bool GetCanModify() const override { return FCanModify; }

  // Computes the buffer layout from FRecordSize, the calculated size and the cursor's
  // bookmark size.
  void ComputeBufferLayout();
  // Switches the active index of the open cursor to Name: ring emptied, layout
  // recomputed for the new bookmark size, ring re-created.
  void SwitchToIndex(const std::string& IndexName);
  // Ends key editing: keeps the edited key or restores the saved one.
  virtual void EndKeyEditing(bool KeepKey);
  int32_t RecordNumberOf(const uint8_t* Buffer) const;

  uint32_t FRecordSize = 0;
  uint32_t FRecInfoOfs = 0;
  uint32_t FBookmarkOfs = 0;
  uint32_t FRecBufSize = 0;
  std::vector<uint8_t> FOldRecordBuffer;
  // Default fields a close kept, still bound, for the opening that follows.
  bool FFieldsKept = false;
  std::array<std::unique_ptr<TKOLVEXKeyBuffer>, 6> FKeyBuffers;
  std::array<std::unique_ptr<TKOLVEXKeyBuffer>, 6> FSaveKeyBuffers;
  TKOLVEXKeyBuffer* FKeyBuffer = nullptr;  // one of FKeyBuffers, or none
  TKOLVEXKeyFields FIndexFieldMap{};
  int FIndexFieldCount = 0;
  bool FCaseInsIndex = false;
  bool FCanModify = false;
  uint16_t FKeySize = 0;
  bool FInternalFiltered = false;
  int32_t FExprFilter = 0;
  int32_t FFuncFilter = 0;
  double FFilterExecutionTime = 0;
  bool FAutoDisplayLabels = false;
  bool FCopyOnAppend = false;
  // Set while a resync that is not exact has not read yet: its first read is of the
  // current record, and the next and prior ones follow when there is none.
  bool FResyncRead = false;
  bool FStoreActive = true;
  int FRemoteReadSize = 1;
  int FLocalReadSize = 1;
  // Saved by SaveAndClearFilters.
  bool FSaveFiltered = false;
  bool FSaveInternalFiltered = false;
  std::string FSaveFilter;
  db::TFilterOptions FSaveFilterOptions;
  int32_t FSaveExprFilter = 0;
  int32_t FSaveFuncFilter = 0;
  double FSaveFilterExecutionTime = 0;
  // Cached updates: the table's own cursor while FHandle is the cache cursor.
  int32_t FEditedRecordNumber = 0;
  bool FCachingUpdates = false;
  TKOLVEXCursor* FCachedHandle = nullptr;  // not owned: FOwnedHandle or a result set
  // The cursor CreateCursor opened for this dataset, unless it is a query's result set.
  std::unique_ptr<TKOLVEXCursor> FOwnedHandle;
  TKOLVEXDataSetUpdateObject* FUpdateObject = nullptr;  // borrowed, linked back to this

  // Forgets where the fields lie: the dataset stands on another cursor from now on.
  void ForgetFieldPlaces() { FFieldPlacesOf = nullptr; }

 private:
  // Where a logical field's value lies in a record of the cursor, taken once per cursor
  // for the field reads of scrolling. Var-bytes values need converting: not Direct.
  struct TFieldPlace {
    uint16_t Offset = 0;
    uint16_t Size = 0;
    bool System = false;
    bool Direct = false;
  };
  // The place of logical field FieldNo, or nil when it is not read straight out.
  const TFieldPlace* FieldPlace(int FieldNo);
  void TakeFieldPlaces();
  std::vector<TFieldPlace> FFieldPlaces;
  const TKOLVEXCursor* FFieldPlacesOf = nullptr;

  void AllocateKeyBuffers();
  void FreeKeyBuffers();
  // Raises FRecordsToRead to the ring's count while Fill runs.
  int WithRingReadSize(int (TKOLVEXDataSet::*Fill)());
  int BaseGetNextRecords() { return db::TDataSet::GetNextRecords(); }
  int BaseGetPriorRecords() { return db::TDataSet::GetPriorRecords(); }
};

}  // namespace kolvex::comp
