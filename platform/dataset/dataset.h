// TDataSet: a cursor over records with a ring of record buffers, the dataset states,
// fields, navigation, editing with events and an error loop, calculated and lookup
// fields, bookmarks, Locate and Lookup, and notification of data sources.
//
// A descendant supplies the storage through the protected hooks: it opens and closes
// its cursor, fills field definitions, allocates and fills record buffers
// (GetRecord), reads and writes field values in them (GetFieldData/SetFieldData), and
// stores edits (InternalPost, InternalDelete ...). The framework decides when each hook
// runs. A descendant's destructor closes the dataset: by the time the base destructor
// runs, the hooks are gone.
//
// The buffer ring: Buffers 0..RecordCount-1 hold consecutive records in cursor order
// (at most BufferCount of them); ActiveRecord is the current one. The ring keeps one
// spare buffer at index RecordCount, which fetches fill before they are accepted, and
// which serves as the temporary buffer of Lookup. CurrentRecord is the index of the
// buffer the descendant's cursor stands on, or -1 when that is unknown.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dataset/component.h"
#include "platform/dataset/field.h"
#include "platform/dataset/field_defs.h"
#include "platform/dataset/types.h"
#include "platform/dataset/variant.h"

namespace rtl {
class EDatabaseError;
}

namespace db {

class TDataSource;
class TDataLink;
class TStream;
class TStrings;

class TDataSet;
using TDataSetNotifyEvent = std::function<void(TDataSet&)>;
using TDataSetErrorEvent = std::function<void(TDataSet&, rtl::EDatabaseError&, TDataAction&)>;
using TFilterRecordEvent = std::function<void(TDataSet&, bool&)>;

class TDataSet : public TComponent {
 public:
  explicit TDataSet(TComponent* owner = nullptr);
  ~TDataSet() override;

  // ---- opening and closing
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  bool Active() const { return state_ != dsInactive && state_ != dsOpening; }
  // Opening runs BeforeOpen, opens the cursor, then AfterOpen and (when there is a
  // record) AfterScroll. Closing runs BeforeClose, cancels a pending edit, closes the
  // cursor and runs AfterClose.
  virtual void SetActive(bool value);

  // ---- navigation (a pending edit is posted first)
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  // Moves up to Distance records; returns how many were moved.
  int MoveBy(int distance);
  bool Eof() const { return eof_; }
  bool Bof() const { return bof_; }
  bool IsEmpty() const { return recordCount_ == 0 && state_ != dsInsert; }
  // 1-based position and count; -1 when the descendant does not know them.
  virtual int RecNo() const { return -1; }
  virtual void SetRecNo(int) {}
  virtual int RecordCount() const { return -1; }
  virtual bool IsSequenced() const { return true; }

  // ---- bookmarks
  TBookmark GetBookmark() const;
  void GotoBookmark(const TBookmark& bookmark);
  TBookmark Bookmark() const { return GetBookmark(); }
  void SetBookmark(const TBookmark& bookmark) { GotoBookmark(bookmark); }
  void FreeBookmark(TBookmark& bookmark) { bookmark.clear(); }
  virtual bool BookmarkValid(const TBookmark& bookmark);
  // -1, 0 or 1; with one bookmark empty, the given one sorts first (-1 when only B1
  // is given, 1 when only B2 is).
  virtual int CompareBookmarks(const TBookmark& b1, const TBookmark& b2);

  // ---- editing
  void Append();
  void Insert();
  void Edit();
  // Post stores the pending edit; Cancel discards it. Both do nothing in browse state
  // except that Post raises "Dataset is not in edit or insert mode".
  virtual void Post();
  virtual void Cancel();
  void Delete();
  void Refresh();
  // Posts a modified pending edit, cancels an unmodified one.
  void CheckBrowseMode();
  // Asks data-aware controls to write their pending values into the fields.
  void UpdateRecord();
  void AppendRecord(const std::vector<Variant>& values);
  void InsertRecord(const std::vector<Variant>& values);
  // Assigns the values to the fields in order; an Unassigned value leaves its field.
  void SetFields(const std::vector<Variant>& values);
  bool Modified() const { return modified_; }
  bool CanModify() const { return GetCanModify(); }
  // CanModify, after asking WritableAgain once when the dataset may not be modified: what
  // kept it read-only (its files' rights when it was opened) may be gone since. Called
  // where a write is about to start (Edit, Insert, Append, Delete, a user typing into a
  // data-aware control), never while painting.
  bool MayModify();
  // The program's answer to "this dataset may not be modified: may it be now?": it may
  // open the dataset again (on the record it stood) and says whether it did. Empty: no.
  static std::function<bool(TDataSet&)> WritableAgain;
  // Whether a write may be offered here: CanModify, or the dataset is one the program's
  // WritableAgain answers for (MayBeWritableAgain), so that the write itself will ask it
  // and either open the dataset again or tell why not. Asks nothing and opens nothing:
  // what a control offering a write (a navigator's Insert, Edit and Delete) shows.
  bool MayOfferModify() const;
  // MayModify, or the refusal ("Cannot modify a read-only dataset") raised.
  void CheckCanModify();
  static std::function<bool(const TDataSet&)> MayBeWritableAgain;
  TDataSetState State() const { return state_; }

  // ---- fields
  TFields& Fields() { return fields_; }
  const TFields& Fields() const { return fields_; }
  int FieldCount() const { return fields_.Count(); }
  TField* FieldByName(const std::string& name) const { return fields_.FieldByName(name); }
  TField* FindField(const std::string& name) const { return fields_.FindField(name); }
  TField* FieldByNumber(int fieldNo) const { return fields_.FieldByNumber(fieldNo); }
  // The fields named in a ";"-separated list (each must exist).
  std::vector<TField*> GetFieldList(const std::string& fieldNames) const;
  void GetFieldNames(TStrings& list) const;
  // One value for one name; a variant array for several.
  Variant FieldValues(const std::string& fieldNames) const;
  void SetFieldValues(const std::string& fieldNames, const Variant& values);
  TFieldDefs& FieldDefs() { return fieldDefs_; }
  TIndexDefs& IndexDefs() { return indexDefs_; }
  // True when the fields were created from the field definitions at open.
  bool DefaultFields() const { return defaultFields_; }
  // The class of field a field definition of this type makes; null for none.
  virtual TFieldClass GetFieldClass(TFieldType type) const;
  virtual bool GetIsIndexField(const TField*) const { return false; }

  // ---- filtering: the descendant evaluates Filter and OnFilterRecord while Filtered.
  const std::string& Filter() const { return filterText_; }
  virtual void SetFilter(const std::string& value) { filterText_ = value; }
  bool Filtered() const { return filtered_; }
  virtual void SetFiltered(bool value) { filtered_ = value; }
  TFilterOptions FilterOptions() const { return filterOptions_; }
  virtual void SetFilterOptions(TFilterOptions value) { filterOptions_ = value; }
  const TFilterRecordEvent& OnFilterRecord() const { return onFilterRecord_; }
  virtual void SetOnFilterRecord(TFilterRecordEvent handler) { onFilterRecord_ = std::move(handler); }

  // ---- searching. Keys: one value, or a variant array with one value per field.
  // loCaseInsensitive compares texts without regard to case; loPartialKey lets a text
  // key match the start of the field's text. Locate moves to the first match (true)
  // or stays (false); Lookup does not move and gives the ResultFields of the first
  // match (one value, an array for several, Null when none matches).
  virtual bool Locate(const std::string& keyFields, const Variant& keyValues, TLocateOptions options);
  virtual Variant Lookup(const std::string& keyFields, const Variant& keyValues,
                         const std::string& resultFields);

  // ---- data-aware controls
  // Between DisableControls and the matching EnableControls no data source hears of
  // changes (detail datasets do not follow either); EnableControls brings them up to date.
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return disableCount_ > 0; }
  // The master source of a detail dataset (null for none).
  virtual TDataSource* GetDataSource() const { return nullptr; }
  // Whether this dataset is DataSource's dataset or its master, its master's master...
  bool IsLinkedTo(const TDataSource* dataSource) const;
  virtual void GetDetailLinkFields(std::vector<TField*>& masterFields,
                                   std::vector<TField*>& detailFields);
  bool AutoCalcFields() const { return autoCalcFields_; }
  void SetAutoCalcFields(bool v) { autoCalcFields_ = v; }
  // Records read in a block without notifying controls; 0 ends block reading.
  int BlockReadSize() const { return blockReadSize_; }
  virtual void SetBlockReadSize(int value);

  // ---- field data (used by the fields; overridden by descendants)
  // The value of Field in the record buffer the current state stands for, in the
  // field's native form; false when it has none. Buffer may be null.
  virtual bool GetFieldData(TField* field, void* buffer) = 0;
  virtual bool GetFieldData(int fieldNo, void* buffer);
  // Stores a value (null Buffer: NULL); a descendant validates it first (Validate) and
  // sends deFieldChange afterwards except in the calc-fields, filter and new-value states.
  virtual void SetFieldData(TField* field, const void* buffer) = 0;
  // The whole value of a BLOB field of the active record; the result is its size.
  virtual int GetBlobFieldData(int fieldNo, std::string& buffer);
  // A stream on a BLOB field of the active record; null when there is none.
  virtual std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode);
  virtual void CloseBlob(TField*) {}
  virtual Variant GetStateFieldValue(TDataSetState state, TField* field);
  virtual void SetStateFieldValue(TDataSetState state, TField* field, const Variant& value);

  // ---- events
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent BeforeRefresh, AfterRefresh;
  TDataSetNotifyEvent OnCalcFields, OnNewRecord;
  // Called when editing, posting or deleting fails with an EDatabaseError; the
  // handler's answer decides: daFail raises the error, daAbort raises EAbort, daRetry
  // runs the step again.
  TDataSetErrorEvent OnEditError, OnPostError, OnDeleteError;

  // Hands the exception being handled to the application's exception handler; for
  // exceptions caught inside the framework's callbacks (a filter handler, a stream's
  // change event) that must not stop the operation.
  virtual void InternalHandleException();

  std::string ClassName() const override { return "TDataSet"; }

  // Sends a data event to the dataset's data sources (and handles field changes).
  virtual void DataEvent(TDataEvent event, intptr_t info);

 protected:
  // ---- cursor hooks
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual bool IsCursorOpen() const = 0;
  virtual void InternalInitFieldDefs() = 0;
  // Opening: InfoQuery only fills the field definitions.
  virtual void OpenCursor(bool infoQuery);
  virtual void CloseCursor();
  void DoInternalOpen();

  // ---- record buffer hooks
  virtual TRecordBuffer AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(TRecordBuffer& buffer) = 0;
  virtual void InternalInitRecord(TRecordBuffer buffer) = 0;
  // Fresh new record: InternalInitRecord, calculated fields cleared, flag bfInserted.
  virtual void InitRecord(TRecordBuffer buffer);
  virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) = 0;
  virtual int GetRecordSize() const { return 0; }
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) = 0;
  virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) = 0;
  virtual void GetBookmarkData(TRecordBuffer buffer, void* data) = 0;
  virtual void SetBookmarkData(TRecordBuffer buffer, const void* data) = 0;
  int BookmarkSize() const { return bookmarkSize_; }
  void SetBookmarkSize(int size) { bookmarkSize_ = size; }

  // ---- navigation hooks
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalGotoBookmark(const void* bookmark) = 0;
  virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;

  // ---- editing hooks
  virtual void InternalEdit() {}
  virtual void InternalInsert() {}
  virtual void InternalPost() = 0;
  virtual void InternalCancel() {}
  virtual void InternalDelete() = 0;
  virtual void InternalRefresh() {}
  virtual bool GetCanModify() const { return true; }
  virtual void DoOnNewRecord();
  // Every required data field has a value, else EDatabaseError "Field '%s' must have a
  // value" (the control showing the field gets the focus).
  virtual void CheckRequiredFields();

  // ---- calculated fields
  // Computes the calculated and lookup fields of Buffer (state dsCalcFields).
  virtual void GetCalcFields(TRecordBuffer buffer);
  virtual void ClearCalcFields(TRecordBuffer) {}
  virtual void CalculateFields(TRecordBuffer buffer);
  // Bytes of the calculated-fields area: one not-null byte and DataSize bytes per
  // calculated or lookup field, at the field's Offset.
  int CalcFieldsSize() const { return calcFieldsSize_; }
  TRecordBuffer CalcBuffer() const { return calcBuffer_; }
  // The record buffer a filter or Locate is looking at (state dsFilter).
  TRecordBuffer FilterBuffer() const { return filterBuffer_; }
  void SetFilterBuffer(TRecordBuffer buffer) { filterBuffer_ = buffer; }
  // Cells of the calculated-fields area beginning at CalcArea, for descendants.
  static bool ReadCalcCell(const uint8_t* calcArea, const TField* field, void* dest);
  static void WriteCalcCell(uint8_t* calcArea, const TField* field, const void* src);

  // ---- fields
  virtual void CreateFields();
  virtual void DestroyFields();
  // For a descendant that kept its default fields over a close and takes them again at
  // the next open: they stay its default fields.
  void SetDefaultFields(bool value) { defaultFields_ = value; }
  // Binds fields to their definitions (FieldNo, calculated offsets) or unbinds them.
  virtual void BindFields(bool binding);
  // Fills FieldDefs (open or closed); the default runs InternalInitFieldDefs.
  virtual void InitFieldDefs();
  // Refreshes IndexDefs; the default does nothing.
  virtual void UpdateIndexDefs() {}

  // ---- search
  // Scans the records from the first for one matching the keys; on success the
  // descendant's cursor stands on it (the buffers are not moved).
  virtual bool LocateRecord(const std::string& keyFields, const Variant& keyValues,
                            TLocateOptions options);
  // Whether Field's value in the current state matches Key.
  bool FieldMatches(TField* field, const Variant& key, TLocateOptions options, bool partial) const;

  // ---- buffer ring
  TRecordBuffer ActiveBuffer() const { return buffers_.empty() ? nullptr : buffers_[activeRecord_]; }
  TRecordBuffer Buffers(int index) const { return buffers_[index]; }
  TRecordBuffer TempBuffer() const { return buffers_[recordCount_]; }
  int BufferCount() const { return bufferCount_; }
  int BufferRecordCount() const { return recordCount_; }
  int ActiveRecord() const { return activeRecord_; }
  int CurrentRecord() const { return currentRecord_; }
  void SetBufferCount(int value);
  void UpdateBufferCount();
  void ClearBuffers();
  void ActivateBuffers();
  // Fetch one more record after the last buffer / before the first.
  virtual bool GetNextRecord();
  virtual bool GetPriorRecord();
  virtual int GetNextRecords();
  virtual int GetPriorRecords();
  void SetCurrentRecord(int index);
  // Moves the descendant's cursor to the active record when it may have moved.
  void UpdateCursorPos();
  // Marks the cursor's position as unknown.
  void CursorPosChanged() { currentRecord_ = -1; }
  // Re-reads the buffers around the cursor's record; rmExact fails with "Record not
  // found" when that record is gone, rmCenter puts it in the middle of the ring.
  virtual void Resync(TResyncMode mode);
  virtual void FreeFieldBuffers();
  void SetModified(bool value) { modified_ = value; }
  void MoveBuffer(int curIndex, int newIndex);

  // ---- state
  void SetState(TDataSetState value);
  // A temporary state for reading or computing values; data events are not sent.
  TDataSetState SetTempState(TDataSetState value);
  void RestoreState(TDataSetState value);
  void CheckActive() const;
  void CheckInactive() const;
  // Runs Operation with the edit/post/delete error loop.
  void CheckOperation(const std::function<void()>& operation, const TDataSetErrorEvent& errorEvent);

  // ---- events
  virtual void DoBeforeOpen() { Fire(BeforeOpen); }
  virtual void DoAfterOpen() { Fire(AfterOpen); }
  virtual void DoBeforeClose() { Fire(BeforeClose); }
  virtual void DoAfterClose() { Fire(AfterClose); }
  virtual void DoBeforeInsert() { Fire(BeforeInsert); }
  virtual void DoAfterInsert() { Fire(AfterInsert); }
  virtual void DoBeforeEdit() { Fire(BeforeEdit); }
  virtual void DoAfterEdit() { Fire(AfterEdit); }
  virtual void DoBeforePost() { Fire(BeforePost); }
  virtual void DoAfterPost() { Fire(AfterPost); }
  virtual void DoBeforeCancel() { Fire(BeforeCancel); }
  virtual void DoAfterCancel() { Fire(AfterCancel); }
  virtual void DoBeforeDelete() { Fire(BeforeDelete); }
  virtual void DoAfterDelete() { Fire(AfterDelete); }
  virtual void DoBeforeScroll() { Fire(BeforeScroll); }
  virtual void DoAfterScroll() { Fire(AfterScroll); }
  virtual void DoBeforeRefresh() { Fire(BeforeRefresh); }
  virtual void DoAfterRefresh() { Fire(AfterRefresh); }
  void Fire(const TDataSetNotifyEvent& event) {
    if (event) event(*this);
  }

  void Notification(TComponent* component, TOperation operation) override;

 private:
  friend class TField;
  friend class TDataSource;
  friend class TDataLink;
  friend class TFieldDefs;
  friend class TIndexDefs;

  void OpenCursorComplete();
  void BeginInsertAppend();
  void EndInsertAppend();
  void InsertOrAppendRecord(const std::vector<Variant>& values, bool append);
  void CalcLookupValue(TField* field);
  void UpdateCalcFields();
  void NotifyDataSources(TDataEvent event, intptr_t info);
  void AddDataSource(TDataSource* source);
  void RemoveDataSource(TDataSource* source);
  int LinksBufferCount() const;

  TDataSetState state_ = dsInactive;
  bool bof_ = true;
  bool eof_ = true;
  bool modified_ = false;
  bool defaultFields_ = false;
  bool internalOpenComplete_ = false;
  bool autoCalcFields_ = true;
  TFields fields_;
  TFieldDefs fieldDefs_;
  TIndexDefs indexDefs_;

  std::vector<TRecordBuffer> buffers_;  // bufferCount_ + 1 entries while open
  int bufferCount_ = 0;
  int recordCount_ = 0;
  int activeRecord_ = 0;
  int currentRecord_ = -1;
  int bookmarkSize_ = 0;
  int calcFieldsSize_ = 0;
  TRecordBuffer calcBuffer_ = nullptr;
  TRecordBuffer filterBuffer_ = nullptr;

  std::string filterText_;
  bool filtered_ = false;
  TFilterOptions filterOptions_;
  TFilterRecordEvent onFilterRecord_;

  int disableCount_ = 0;
  int tempStateDepth_ = 0;
  bool pendingEnableEvent_ = false;
  TDataEvent enableEvent_ = deDataSetChange;
  TDataSetState disabledState_ = dsInactive;
  int blockReadSize_ = 0;
  std::vector<TDataSource*> dataSources_;
};

}  // namespace db
