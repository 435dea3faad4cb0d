// A dataset over an in-memory vector of records, written for the framework's tests the
// way a storage engine's dataset is written: it implements only the descendant hooks.
//
// Record image (RecordSize bytes): per field definition, in order, one not-null byte
// followed by the field's native value (a BLOB cell holds the 32-bit number of a blob
// slot). Record buffer: the image, then the calculated-fields area, then the record
// info (32-bit record id, 8-bit bookmark flag), then the bookmark (the 32-bit record id).
// Record ids never repeat, so a bookmark names one record for as long as it exists.
#pragma once

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/dataset/data_source.h"
#include "platform/dataset/dataset.h"
#include "platform/dataset/db_errors.h"
#include "platform/dataset/fields.h"
#include "platform/dataset/streams.h"

namespace db::testing {

// What size means depends on the type: bytes for strings and byte fields, decimal places for BCD.
// It stays 0 for types that need none.
struct ColumnDef {
  std::string name;
  TFieldType type;
  int size = 0;
  bool required = false;
};

// Records sit in a vector in display order, and cursor_ is an index into it, with -1 before the
// first record and the vector's size after the last. The base class moves the cursor through the
// hooks and works on record buffers; the vector changes only in InternalPost and InternalDelete.
class MemoryDataSet : public TDataSet {
 public:
  explicit MemoryDataSet(std::vector<ColumnDef> columns, TComponent* owner = nullptr)
      : TDataSet(owner), columns_(std::move(columns)), masterLink_(this) {
    masterLink_.OnMasterChange = [this] { MasterChanged(); };
    // When the link to the master goes, the range is lifted and the detail shows all its records
    // again.
    masterLink_.OnMasterDisable = [this] {
      hasRange_ = false;
      if (Active()) First();
    };
  }
  // Closing must happen here, because once the base destructor runs, virtual calls no longer reach
  // the hooks of this class. The master link is dropped first.
  ~MemoryDataSet() override {
    Destroying();
    masterLink_.SetDataSource(nullptr);
    Close();
  }

  // ---- test controls
  // Called at the start of every post, edit or delete step; a handler may throw.
  std::function<void()> FailPost, FailEdit, FailDelete;
  bool readOnly = false;
  // Counts every stored record, also those the range or filter hides; RecordCount counts only the
  // visible ones.
  int RecordsStored() const { return static_cast<int>(records_.size()); }

  // Master/detail: the detail shows the records whose DetailFields equal the master's
  // MasterFields; it follows the master's record.
  void SetMasterSource(TDataSource* source) {
    // Checked before linking, since a dataset that follows itself through a chain of sources would
    // never settle.
    if (source && IsLinkedTo(source)) DatabaseError(SCircularDataLink, this);
    masterLink_.SetDataSource(source);
  }
  void SetMasterFields(const std::string& masterFields, const std::string& detailFields) {
    // Set before the link gets its names, so that Visible already uses the new list if the link
    // reports a master change at once.
    detailFields_ = detailFields;
    masterLink_.SetFieldNames(masterFields);
  }
  TDataSource* GetDataSource() const override { return masterLink_.DataSource(); }

  void SetFiltered(bool value) override {
    // A pending edit has to be settled before the set of visible records changes; First then
    // reloads the buffers under the new rule.
    if (Active()) CheckBrowseMode();
    TDataSet::SetFiltered(value);
    if (Active()) First();
  }
  void SetOnFilterRecord(TFilterRecordEvent handler) override {
    if (Active()) CheckBrowseMode();
    TDataSet::SetOnFilterRecord(std::move(handler));
    if (Active() && Filtered()) First();
  }

  int RecordCount() const override {
    CheckActive();
    // Visible switches the dataset state and filter buffer for a moment and restores both, so the
    // count is const in effect.
    auto* self = const_cast<MemoryDataSet*>(this);
    int n = 0;
    // A separate buffer is used for the test, so the buffers the dataset is showing are not
    // overwritten.
    std::vector<uint8_t> scratch(static_cast<size_t>(bufferSize_), 0);
    for (const Record& r : records_)
      if (self->Visible(r, scratch.data())) ++n;
    return n;
  }

  // Gives the 1-based position among the visible records. With stored ids 1, 2, 3 and id 2 hidden,
  // record 3 has number 2. The result is 0 if there is no current record or its id is not found.
  int RecNo() const override {
    CheckActive();
    auto* self = const_cast<MemoryDataSet*>(this);
    TRecordBuffer buf = State() == dsCalcFields ? CalcBuffer() : ActiveBuffer();
    if (!buf || IsEmpty()) return 0;
    int32_t id = self->RecordId(buf);
    int n = 0;
    std::vector<uint8_t> scratch(static_cast<size_t>(bufferSize_), 0);
    for (const Record& r : records_) {
      if (!self->Visible(r, scratch.data())) continue;
      ++n;
      if (r.id == id) return n;
    }
    return 0;
  }

  // Compares positions, not ids, because a record inserted in the middle has a higher id than
  // those after it. An id no longer stored has index -1 and sorts first.
  int CompareBookmarks(const TBookmark& b1, const TBookmark& b2) override {
    if (b1.empty() || b2.empty()) return TDataSet::CompareBookmarks(b1, b2);
    int i1 = IndexOfId(BookmarkId(b1)), i2 = IndexOfId(BookmarkId(b2));
    return i1 < i2 ? -1 : (i1 > i2 ? 1 : 0);
  }

  bool BookmarkValid(const TBookmark& b) override { return !b.empty() && IndexOfId(BookmarkId(b)) >= 0; }

  using TDataSet::GetFieldData;
  // Returns false for NULL and then leaves buffer alone. A null buffer is allowed and only asks
  // whether there is a value.
  bool GetFieldData(TField* field, void* buffer) override {
    TRecordBuffer rec = ActiveRecordBuffer();
    if (!rec) return false;
    // Stored fields are numbered from 1, so field n uses cells_[n - 1]. Calculated fields have no
    // positive number and live in the area after the image.
    if (field->FieldNo() > 0) {
      const Cell& c = cells_[field->FieldNo() - 1];
      if (rec[c.offset] == 0) return false;
      if (buffer) std::memcpy(buffer, rec + c.offset + 1, static_cast<size_t>(c.size));
      return true;
    }
    switch (State()) {
      case dsBrowse: case dsEdit: case dsInsert: case dsCalcFields: case dsBlockRead:
      case dsFilter: case dsOldValue:
        return ReadCalcCell(rec + recordSize_, field, buffer);
      default:
        return false;
    }
  }

  // Works in a fixed order: state checks, validation, the copy into the record buffer, then the
  // change event. A null buffer stores NULL.
  void SetFieldData(TField* field, const void* buffer) override {
    if (!IsWriteMode(State())) DatabaseError(SNotEditing, this);
    TRecordBuffer rec = ActiveRecordBuffer();
    if (!rec) DatabaseError(SNotEditing, this);
    if (field->FieldNo() < 1) {
      WriteCalcCell(rec + recordSize_, field, buffer);
    } else {
      // While calculated fields are being computed, only they may be written; stored fields are
      // off limits.
      if (State() == dsCalcFields) DatabaseError(SNotEditing, this);
      // Read-only fields still accept values as search keys or in a filter, as those do not change
      // the record.
      if (field->ReadOnly() && State() != dsSetKey && State() != dsFilter)
        DatabaseErrorFmt(SFieldReadOnly, {field->DisplayName()}, this);
      // Must come before the copy: a handler that throws then leaves the old value in place.
      field->Validate(buffer);
      const Cell& c = cells_[field->FieldNo() - 1];
      rec[c.offset] = buffer ? 1 : 0;
      if (buffer) std::memcpy(rec + c.offset + 1, buffer, static_cast<size_t>(c.size));
      else std::memset(rec + c.offset + 1, 0, static_cast<size_t>(c.size));
    }
    // Calculating, filtering and new-value access work on temporary contents, so no change is
    // announced for them.
    if (State() != dsCalcFields && State() != dsFilter && State() != dsNewValue)
      DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field));
  }

  // Gives null when there is no record or the field is not stored. The stream keeps a raw pointer
  // to the record buffer and writes to it when destroyed, so it must end before that buffer is
  // reused or freed.
  std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode) override {
    TRecordBuffer rec = ActiveRecordBuffer();
    if (!rec || field->FieldNo() < 1) return nullptr;
    if (mode != bmRead) {
      if (field->ReadOnly()) DatabaseErrorFmt(SFieldReadOnly, {field->DisplayName()}, this);
      if (!IsEditMode(State())) DatabaseError(SNotEditing, this);
    }
    return std::make_unique<BlobStream>(*this, field, rec, mode);
  }

  std::string ClassName() const override { return "MemoryDataSet"; }

 protected:
  // The order matters: definitions first, then fields made from them and bound, then the layout,
  // which needs the size of the calculated fields.
  void InternalOpen() override {
    FieldDefs().SetUpdated(false);
    FieldDefs().Update();
    if (DefaultFields()) CreateFields();
    BindFields(true);
    // Record image layout from the definitions.
    cells_.clear();
    int offset = 0;
    for (int i = 0; i < FieldDefs().Count(); ++i) {
      TFieldDef* def = FieldDefs()[i];
      int size = 4;
      if (!IsBlobType(def->DataType())) {
        // A temporary field of the same class is asked for its native size, so the sizes are not
        // repeated here. For BCD the size means decimal places and is not applied.
        std::unique_ptr<TField> probe(GetFieldClass(def->DataType())(nullptr));
        if (def->DataType() != ftBCD) probe->SetSize(def->Size());
        size = probe->DataSize();
      }
      cells_.push_back(Cell{offset, size});
      // One extra byte for the not-null mark. An integer and a BLOB column get offsets 0 and 5,
      // and the image is 10 bytes long.
      offset += 1 + size;
    }
    recordSize_ = offset;
    infoOffset_ = recordSize_ + CalcFieldsSize();
    // The record info takes 5 bytes, a 4-byte id and a 1-byte flag. With a 10-byte image and no
    // calculated fields, the bookmark starts at 15 and the buffer has 19 bytes.
    bookmarkOffset_ = infoOffset_ + 5;
    bufferSize_ = bookmarkOffset_ + 4;
    SetBookmarkSize(4);
    oldBuffer_.assign(static_cast<size_t>(bufferSize_), 0);
    // Before the first record, so that the first gmNext reads index 0.
    cursor_ = -1;
    open_ = true;
    // A detail opens on the records of its master's current record.
    hasRange_ = masterLink_.Active() && !masterLink_.Fields().empty();
    range_.clear();
    if (hasRange_)
      for (TField* f : masterLink_.Fields()) range_.push_back(f->AsVariant());
  }

  void InternalClose() override {
    // Fields are unbound before the default ones are destroyed.
    BindFields(false);
    if (DefaultFields()) DestroyFields();
    open_ = false;
  }

  bool IsCursorOpen() const override { return open_; }

  void InternalInitFieldDefs() override {
    FieldDefs().BeginUpdate();
    FieldDefs().Clear();
    int no = 1;
    for (const ColumnDef& c : columns_) {
      TFieldDef* def = FieldDefs().Add(c.name, c.type, c.size, c.required);
      // Numbers follow the column order from 1, which is what lets cells_ be indexed by field
      // number.
      def->SetFieldNo(no++);
    }
    FieldDefs().EndUpdate();
  }

  // The trailing parentheses zero the memory, so in a new buffer every stored field is NULL.
  TRecordBuffer AllocRecordBuffer() override { return new uint8_t[static_cast<size_t>(bufferSize_)](); }
  void FreeRecordBuffer(TRecordBuffer& buffer) override {
    delete[] buffer;
    buffer = nullptr;
  }
  // Clears the image only; the calculated area, the record info and the bookmark keep their
  // contents.
  void InternalInitRecord(TRecordBuffer buffer) override {
    std::memset(buffer, 0, static_cast<size_t>(recordSize_));
  }
  void ClearCalcFields(TRecordBuffer buffer) override {
    std::memset(buffer + recordSize_, 0, static_cast<size_t>(CalcFieldsSize()));
  }
  int GetRecordSize() const override { return recordSize_; }

  // Moves past hidden records until one is visible. The buffer may be overwritten by records that
  // were tested and rejected, so its contents count only after grOK.
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool) override {
    int n = static_cast<int>(records_.size());
    // Rereads in place without moving; a record that no longer passes the range or filter gives
    // grError.
    if (mode == gmCurrent) {
      if (cursor_ < 0) return grBOF;
      if (cursor_ >= n) return grEOF;
      if (!Visible(records_[cursor_], buffer)) return grError;
      Fill(buffer, records_[cursor_]);
      return grOK;
    }
    int step = mode == gmNext ? 1 : -1;
    for (int pos = cursor_ + step; pos >= 0 && pos < n; pos += step) {
      if (Visible(records_[pos], buffer)) {
        cursor_ = pos;
        Fill(buffer, records_[pos]);
        return grOK;
      }
    }
    // Parks outside the records, so a step back finds the edge again. With 3 records and the
    // cursor at 2, gmNext leaves 3 and returns grEOF, and the following gmPrior starts at 2.
    cursor_ = mode == gmNext ? n : -1;
    return mode == gmNext ? grEOF : grBOF;
  }

  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override {
    return static_cast<TBookmarkFlag>(buffer[infoOffset_ + 4]);
  }
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override {
    buffer[infoOffset_ + 4] = static_cast<uint8_t>(flag);
  }
  void GetBookmarkData(TRecordBuffer buffer, void* data) override {
    std::memcpy(data, buffer + bookmarkOffset_, 4);
  }
  void SetBookmarkData(TRecordBuffer buffer, const void* data) override {
    std::memcpy(buffer + bookmarkOffset_, data, 4);
  }

  // First and last only park the cursor outside the vector; the next GetRecord step lands on the
  // edge record that is visible.
  void InternalFirst() override { cursor_ = -1; }
  void InternalLast() override { cursor_ = static_cast<int>(records_.size()); }
  void InternalGotoBookmark(const void* bookmark) override {
    int32_t id = 0;
    std::memcpy(&id, bookmark, 4);
    int index = IndexOfId(id);
    // Raised before cursor_ changes, so a failed jump leaves the position as it was.
    if (index < 0) DatabaseError(SRecordNotFound, this);
    cursor_ = index;
  }
  void InternalSetToRecord(TRecordBuffer buffer) override { InternalGotoBookmark(buffer + bookmarkOffset_); }

  bool GetCanModify() const override { return !readOnly; }

  void InternalEdit() override {
    if (FailEdit) FailEdit();
    // Keeps the record as it was before the edit; field reads in the dsOldValue state come from
    // this copy.
    std::memcpy(oldBuffer_.data(), ActiveBuffer(), static_cast<size_t>(bufferSize_));
  }

  // A new record has no old values, so they all read as NULL.
  void InternalInsert() override { std::memset(oldBuffer_.data(), 0, oldBuffer_.size()); }

  void InternalPost() override {
    if (FailPost) FailPost();
    TRecordBuffer buf = ActiveBuffer();
    if (State() == dsEdit) {
      // The record is found by id, not by cursor_, since the cursor may have moved while the
      // buffers were filled.
      int index = IndexOfId(RecordId(buf));
      if (index < 0) DatabaseError(SRecordNotFound, this);
      records_[index].image.assign(buf, buf + recordSize_);
      cursor_ = index;
      return;
    }
    // Insert: in front of the record the new one was inserted before, or at the end.
    Record r{nextId_++, std::vector<uint8_t>(buf, buf + recordSize_)};
    int pos = static_cast<int>(records_.size());
    // For an insert, the buffer's bookmark names the record the new one goes in front of. If that
    // record is gone, the end stays as the position.
    if (GetBookmarkFlag(buf) == bfInserted) {
      int before = IndexOfId(BookmarkIdOf(buf));
      if (before >= 0) pos = before;
    } else if (GetBookmarkFlag(buf) == bfBOF) {
      pos = 0;
    }
    records_.insert(records_.begin() + pos, std::move(r));
    cursor_ = pos;
  }

  void InternalDelete() override {
    if (FailDelete) FailDelete();
    int index = IndexOfId(RecordId(ActiveBuffer()));
    if (index < 0) DatabaseError(SRecordNotFound, this);
    records_.erase(records_.begin() + index);
    cursor_ = index;  // the record after it, or past the end
  }

  // Nothing to undo: edits live in the record buffer, and the stored records change only on post
  // and delete.
  void InternalCancel() override {}

 private:
  // The offset points at the not-null byte and the value starts one byte later; size leaves that
  // byte out.
  struct Cell {
    int offset;
    int size;
  };
  // The image holds the stored fields only. Calculated values and bookmarks are added when Fill
  // builds a buffer.
  struct Record {
    int32_t id;
    std::vector<uint8_t> image;
  };

  // A BLOB's bytes are kept in a numbered slot; an edit writes a new slot, so a
  // cancelled edit leaves the stored record's slot as it was.
  class BlobStream : public TMemoryStream {
   public:
    BlobStream(MemoryDataSet& ds, TField* field, TRecordBuffer rec, TBlobStreamMode mode)
        : ds_(ds), field_(field), rec_(rec), mode_(mode) {
      const Cell& c = ds_.cells_[field->FieldNo() - 1];
      // A bmWrite stream starts empty, while the other modes start with the present bytes and the
      // position at the start.
      if (mode != bmWrite && rec_[c.offset]) {
        int32_t slot = 0;
        std::memcpy(&slot, rec_ + c.offset + 1, 4);
        const std::string& bytes = ds_.blobs_[slot];
        // Calls the base version on purpose: the override would set written_ and make plain
        // loading count as a change.
        TMemoryStream::Write(bytes.data(), static_cast<int64_t>(bytes.size()));
        Seek(0, soBeginning);
      }
      if (mode == bmWrite) written_ = true;  // a write stream replaces the value, even by nothing
    }
    // The written bytes take effect here, not in Write, so the field shows the new value only once
    // the stream is destroyed. An empty result makes the field NULL.
    ~BlobStream() override {
      if (!written_) return;
      const Cell& c = ds_.cells_[field_->FieldNo() - 1];
      // A fresh number each time leaves the slot of the stored record alone; only the record
      // buffer points to the new one until the post.
      int32_t slot = ds_.nextSlot_++;
      ds_.blobs_[slot].assign(reinterpret_cast<const char*>(Memory()), static_cast<size_t>(Size()));
      rec_[c.offset] = Size() > 0 ? 1 : 0;
      std::memcpy(rec_ + c.offset + 1, &slot, 4);
      if (auto* blob = dynamic_cast<TBlobField*>(field_)) blob->SetModified(true);
      // A destructor must not let an exception out, as that would end the program, so errors from
      // change handlers are handed to the dataset.
      try {
        ds_.DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field_));
      } catch (...) {
        ds_.InternalHandleException();
      }
    }
    int64_t Write(const void* buffer, int64_t count) override {
      if (mode_ == bmRead) return 0;
      written_ = true;
      return TMemoryStream::Write(buffer, count);
    }

   private:
    MemoryDataSet& ds_;
    TField* field_;
    TRecordBuffer rec_;
    TBlobStreamMode mode_;
    bool written_ = false;
  };

  // Chooses the buffer that field access means in the present state; null means there is no record
  // to read. Edit and insert skip the empty check, because the first record is typed into a
  // dataset that is still empty.
  TRecordBuffer ActiveRecordBuffer() {
    switch (State()) {
      case dsBrowse: case dsBlockRead: return IsEmpty() ? nullptr : ActiveBuffer();
      case dsEdit: case dsInsert: case dsNewValue: return ActiveBuffer();
      case dsCalcFields: return CalcBuffer();
      case dsFilter: return FilterBuffer();
      case dsOldValue: return oldBuffer_.data();
      default: return nullptr;
    }
  }

  // The id is written twice, as record info and as bookmark. Calculated fields come last because
  // their handlers read the stored fields just copied.
  void Fill(TRecordBuffer buffer, const Record& r) {
    std::memcpy(buffer, r.image.data(), static_cast<size_t>(recordSize_));
    std::memcpy(buffer + infoOffset_, &r.id, 4);
    buffer[infoOffset_ + 4] = bfCurrent;
    std::memcpy(buffer + bookmarkOffset_, &r.id, 4);
    GetCalcFields(buffer);
  }

  // Whether the record passes the master range and the filter; Buffer receives it.
  bool Visible(const Record& r, TRecordBuffer buffer) {
    // With no range and no filter the buffer is not touched, so callers that need the record must
    // call Fill afterwards.
    if (!hasRange_ && !(Filtered() && OnFilterRecord())) return true;
    std::memcpy(buffer, r.image.data(), static_cast<size_t>(recordSize_));
    // In this state ActiveRecordBuffer returns the filter buffer, so the fields and the filter
    // handler read the record under test, not the current one.
    TDataSetState saved = SetTempState(dsFilter);
    TRecordBuffer savedFilter = FilterBuffer();
    SetFilterBuffer(buffer);
    bool accept = true;
    try {
      if (hasRange_) {
        // Detail field i is compared with master value i, so both name lists must have the same
        // order and length.
        std::vector<TField*> fields = GetFieldList(detailFields_);
        for (size_t i = 0; i < fields.size() && accept; ++i)
          accept = fields[i]->AsVariant() == range_[i];
      }
      if (accept && Filtered() && OnFilterRecord()) OnFilterRecord()(*this, accept);
    } catch (...) {
      // State and buffer are restored on this path too; otherwise a throwing filter handler would
      // leave the dataset in the filter state.
      SetFilterBuffer(savedFilter);
      RestoreState(saved);
      throw;
    }
    SetFilterBuffer(savedFilter);
    RestoreState(saved);
    return accept;
  }

  void MasterChanged() {
    // The master's values are copied here, so the range stays fixed until the link reports the
    // next change.
    range_.clear();
    for (TField* f : masterLink_.Fields()) range_.push_back(f->AsVariant());
    hasRange_ = true;
    if (Active()) First();
  }

  int32_t RecordId(TRecordBuffer buffer) {
    int32_t id = 0;
    std::memcpy(&id, buffer + infoOffset_, 4);
    return id;
  }
  int32_t BookmarkIdOf(TRecordBuffer buffer) {
    int32_t id = 0;
    std::memcpy(&id, buffer + bookmarkOffset_, 4);
    return id;
  }
  // Needs at least 4 bytes, so callers first rule out an empty bookmark. The copy avoids reading
  // an integer from an unaligned address.
  static int32_t BookmarkId(const TBookmark& b) {
    int32_t id = 0;
    std::memcpy(&id, b.data(), 4);
    return id;
  }
  // A plain search, since inserts and deletes shift the indexes while ids stay fixed. It returns
  // -1 for an id that is not stored.
  int IndexOfId(int32_t id) const {
    for (size_t i = 0; i < records_.size(); ++i)
      if (records_[i].id == id) return static_cast<int>(i);
    return -1;
  }

  std::vector<ColumnDef> columns_;
  std::vector<Record> records_;
  std::vector<Cell> cells_;
  // Replaced slots stay in the map, so a number held by a stored record or an old buffer still
  // finds its bytes.
  std::map<int32_t, std::string> blobs_;
  std::vector<uint8_t> oldBuffer_;
  // Only ever counts up, and deleting does not give an id back, so an old bookmark cannot match a
  // newer record.
  int32_t nextId_ = 1;
  int32_t nextSlot_ = 1;
  int recordSize_ = 0;
  int infoOffset_ = 0;
  int bookmarkOffset_ = 0;
  int bufferSize_ = 0;
  int cursor_ = -1;
  bool open_ = false;
  TMasterDataLink masterLink_;
  std::string detailFields_;
  std::vector<Variant> range_;
  bool hasRange_ = false;
};

}  // namespace db::testing
