// TDataSet: opening and closing, the buffer ring, navigation, editing and its error
// loop, states and data events. Fields, calculated fields and searching are in
// dataset_fields.cpp.
#include "platform/dataset/dataset.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/dataset/data_source.h"
#include "platform/dataset/db_errors.h"
#include "platform/dataset/fields.h"

namespace db {

TDataSet::TDataSet(TComponent* owner)
    : TComponent(owner), fields_(this), fieldDefs_(this, this), indexDefs_(this, this) {}

TDataSet::~TDataSet() {
  Destroying();
  // A descendant closes its cursor in its own destructor: the hooks are gone by now.
  for (TDataSource* source : std::vector<TDataSource*>(dataSources_)) source->SetDataSet(nullptr);
  DestroyFields();
}

void TDataSet::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
}

// ---- opening and closing

void TDataSet::SetActive(bool value) {
  if (value == Active()) return;
  if (value) {
    DoBeforeOpen();
    defaultFields_ = fields_.Count() == 0;
    try {
      OpenCursor(false);
    } catch (...) {
      state_ = dsInactive;
      try {
        CloseCursor();
      } catch (...) {
      }
      throw;
    }
    OpenCursorComplete();
  } else {
    DoBeforeClose();
    if (IsEditMode(state_) || state_ == dsSetKey) Cancel();
    SetState(dsInactive);
    CloseCursor();
    DoAfterClose();
  }
}

void TDataSet::OpenCursorComplete() {
  SetState(dsBrowse);
  DoAfterOpen();
  if (!IsEmpty()) DoAfterScroll();
}

void TDataSet::OpenCursor(bool infoQuery) {
  if (infoQuery) InternalInitFieldDefs(); else DoInternalOpen();
}

void TDataSet::DoInternalOpen() {
  InternalOpen();
  internalOpenComplete_ = true;
  currentRecord_ = -1;
  UpdateBufferCount();
  bof_ = true;
  eof_ = recordCount_ == 0;
}

void TDataSet::CloseCursor() {
  // The buffers go while the descendant still knows their layout.
  SetBufferCount(0);
  ClearBuffers();
  internalOpenComplete_ = false;
  InternalClose();
}

void TDataSet::InternalHandleException() { ApplicationHandleException(std::current_exception()); }

// ---- buffer ring

void TDataSet::SetBufferCount(int value) {
  if (value == bufferCount_) return;
  if (value > bufferCount_) {
    size_t oldSize = buffers_.size();
    buffers_.resize(static_cast<size_t>(value) + 1, nullptr);
    for (size_t i = oldSize; i < buffers_.size(); ++i) buffers_[i] = AllocRecordBuffer();
    bufferCount_ = value;
    if (internalOpenComplete_ || state_ != dsInactive) GetNextRecords();
    return;
  }
  // Shrink, keeping the active record: drop records after it first, then before it.
  while (recordCount_ > value) {
    if (activeRecord_ < recordCount_ - 1) {
      --recordCount_;
    } else {
      MoveBuffer(0, static_cast<int>(buffers_.size()) - 1);
      --recordCount_;
      --activeRecord_;
    }
  }
  if (activeRecord_ < 0) activeRecord_ = 0;
  if (currentRecord_ >= recordCount_) currentRecord_ = -1;
  size_t keep = value > 0 ? static_cast<size_t>(value) + 1 : 0;
  for (size_t i = keep; i < buffers_.size(); ++i) FreeRecordBuffer(buffers_[i]);
  buffers_.resize(keep);
  bufferCount_ = value;
}

void TDataSet::UpdateBufferCount() {
  if (!IsCursorOpen()) return;
  int count = std::max(1, LinksBufferCount());
  if (count == bufferCount_) return;
  SetBufferCount(count);
  if (state_ != dsInactive) DataEvent(deDataSetChange, 0);
}

void TDataSet::ClearBuffers() {
  recordCount_ = 0;
  activeRecord_ = 0;
  currentRecord_ = -1;
  bof_ = true;
  eof_ = true;
}

void TDataSet::ActivateBuffers() {
  recordCount_ = 1;
  activeRecord_ = 0;
  currentRecord_ = 0;
  bof_ = false;
  eof_ = false;
}

void TDataSet::MoveBuffer(int curIndex, int newIndex) {
  if (curIndex == newIndex) return;
  TRecordBuffer b = buffers_[curIndex];
  if (curIndex < newIndex) {
    for (int i = curIndex; i < newIndex; ++i) buffers_[i] = buffers_[i + 1];
  } else {
    for (int i = curIndex; i > newIndex; --i) buffers_[i] = buffers_[i - 1];
  }
  buffers_[newIndex] = b;
  // The cursor stands on the same buffer, wherever it went.
  if (currentRecord_ == curIndex) {
    currentRecord_ = newIndex;
  } else if (currentRecord_ >= 0) {
    if (curIndex < newIndex && currentRecord_ > curIndex && currentRecord_ <= newIndex) --currentRecord_;
    else if (newIndex < curIndex && currentRecord_ >= newIndex && currentRecord_ < curIndex) ++currentRecord_;
  }
}

void TDataSet::SetCurrentRecord(int index) {
  if (currentRecord_ == index) return;
  TRecordBuffer buffer = buffers_[index];
  switch (GetBookmarkFlag(buffer)) {
    case bfCurrent: case bfInserted: InternalSetToRecord(buffer); break;
    case bfBOF: InternalFirst(); break;
    case bfEOF: InternalLast(); break;
  }
  currentRecord_ = index;
}

void TDataSet::UpdateCursorPos() {
  if (recordCount_ > 0) SetCurrentRecord(activeRecord_);
}

bool TDataSet::GetNextRecord() {
  TGetMode mode = gmNext;
  if (recordCount_ > 0) {
    SetCurrentRecord(recordCount_ - 1);
    // The cursor of a record being inserted stands on the record after it.
    if (state_ == dsInsert && GetBookmarkFlag(buffers_[recordCount_ - 1]) == bfInserted)
      mode = gmCurrent;
  }
  if (GetRecord(buffers_[recordCount_], mode, true) != grOK) {
    CursorPosChanged();
    return false;
  }
  if (recordCount_ == 0) {
    ActivateBuffers();
  } else if (recordCount_ < bufferCount_) {
    ++recordCount_;
  } else {
    MoveBuffer(0, recordCount_);
  }
  currentRecord_ = recordCount_ - 1;
  return true;
}

bool TDataSet::GetPriorRecord() {
  if (recordCount_ > 0) SetCurrentRecord(0);
  if (GetRecord(buffers_[recordCount_], gmPrior, true) != grOK) {
    CursorPosChanged();
    return false;
  }
  if (recordCount_ == 0) {
    ActivateBuffers();
  } else {
    MoveBuffer(recordCount_, 0);
    if (recordCount_ < bufferCount_) {
      ++recordCount_;
      ++activeRecord_;
    }
  }
  currentRecord_ = 0;
  return true;
}

int TDataSet::GetNextRecords() {
  int n = 0;
  while (recordCount_ < bufferCount_ && GetNextRecord()) ++n;
  return n;
}

int TDataSet::GetPriorRecords() {
  int n = 0;
  while (recordCount_ < bufferCount_ && GetPriorRecord()) ++n;
  return n;
}

void TDataSet::Resync(TResyncMode mode) {
  TRecordBuffer spare = buffers_[recordCount_];
  if (mode.Contains(rmExact)) {
    CursorPosChanged();
    if (GetRecord(spare, gmCurrent, true) != grOK) DatabaseError(SRecordNotFound, this);
  } else if (GetRecord(spare, gmCurrent, false) != grOK && GetRecord(spare, gmNext, false) != grOK &&
             GetRecord(spare, gmPrior, false) != grOK) {
    ClearBuffers();
    DataEvent(deDataSetChange, 0);
    return;
  }
  int count = mode.Contains(rmCenter) ? (bufferCount_ - 1) / 2 : activeRecord_;
  MoveBuffer(recordCount_, 0);
  ActivateBuffers();
  try {
    while (count > 0 && GetPriorRecord()) --count;
    GetNextRecords();
    GetPriorRecords();
  } catch (...) {
    DataEvent(deDataSetChange, 0);
    throw;
  }
  DataEvent(deDataSetChange, 0);
}

void TDataSet::FreeFieldBuffers() {
  // Every post, cancel and delete comes here: the virtual test spares a cast per field.
  for (TField* f : fields_.List())
    if (f->IsBlob()) static_cast<TBlobField*>(f)->SetModified(false);
}

// ---- navigation

void TDataSet::First() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalFirst();
    GetNextRecords();
  } catch (...) {
    DataEvent(deDataSetChange, 0);
    throw;
  }
  bof_ = true;
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalLast();
    GetPriorRecords();
  } catch (...) {
    DataEvent(deDataSetChange, 0);
    throw;
  }
  eof_ = true;
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

int TDataSet::MoveBy(int distance) {
  CheckBrowseMode();
  int result = 0;
  DoBeforeScroll();
  if ((distance > 0 && !eof_) || (distance < 0 && !bof_)) {
    bof_ = false;
    eof_ = false;
    int oldCount = recordCount_;
    int scrolled = 0;  // how far the ring moved under the active record (for data links)
    try {
      while (distance > 0) {
        if (activeRecord_ < recordCount_ - 1) {
          ++activeRecord_;
        } else {
          bool full = recordCount_ >= bufferCount_;
          if (!GetNextRecord()) {
            eof_ = true;
            break;
          }
          if (full) --scrolled; else ++activeRecord_;
        }
        --distance;
        ++result;
      }
      while (distance < 0) {
        if (activeRecord_ > 0) {
          --activeRecord_;
        } else {
          bool full = recordCount_ >= bufferCount_;
          if (!GetPriorRecord()) {
            bof_ = true;
            break;
          }
          if (full) ++scrolled; else --activeRecord_;
        }
        ++distance;
        --result;
      }
    } catch (...) {
      DataEvent(deDataSetChange, 0);
      throw;
    }
    if (state_ != dsBlockRead) {
      if (recordCount_ != oldCount || std::abs(scrolled) >= bufferCount_)
        DataEvent(deDataSetChange, 0);
      else
        DataEvent(deDataSetScroll, scrolled);
    }
  }
  DoAfterScroll();
  return result;
}

TBookmark TDataSet::GetBookmark() const {
  TBookmark bm;
  if ((state_ == dsBrowse || state_ == dsEdit || state_ == dsInsert || state_ == dsBlockRead) &&
      recordCount_ > 0 && bookmarkSize_ > 0) {
    auto* self = const_cast<TDataSet*>(this);
    if (self->GetBookmarkFlag(ActiveBuffer()) == bfCurrent) {
      bm.resize(static_cast<size_t>(bookmarkSize_));
      self->GetBookmarkData(ActiveBuffer(), bm.data());
    }
  }
  return bm;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  if (bookmark.empty()) return;
  CheckBrowseMode();
  DoBeforeScroll();
  InternalGotoBookmark(bookmark.data());
  Resync({rmExact, rmCenter});
  DoAfterScroll();
}

bool TDataSet::BookmarkValid(const TBookmark& bookmark) { return !bookmark.empty(); }

int TDataSet::CompareBookmarks(const TBookmark& b1, const TBookmark& b2) {
  if (b1.empty() && b2.empty()) return 0;
  if (b1.empty()) return 1;
  if (b2.empty()) return -1;
  int c = std::memcmp(b1.data(), b2.data(), std::min(b1.size(), b2.size()));
  if (c == 0) c = b1.size() == b2.size() ? 0 : (b1.size() < b2.size() ? -1 : 1);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// ---- editing

void TDataSet::CheckOperation(const std::function<void()>& operation,
                              const TDataSetErrorEvent& errorEvent) {
  for (;;) {
    try {
      operation();
      return;
    } catch (rtl::EDatabaseError& e) {
      TDataAction action = daFail;
      if (errorEvent) errorEvent(*this, e, action);
      if (action == daFail) throw;
      if (action == daAbort) throw rtl::EAbort();
      // daRetry: run the step again
    }
  }
}

void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  CheckCanModify();
  DoBeforeInsert();
  DoBeforeScroll();
}

void TDataSet::EndInsertAppend() {
  SetState(dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    UpdateCursorPos();
    InternalCancel();
    FreeFieldBuffers();
    SetState(dsBrowse);
    Resync({});
    throw;
  }
  modified_ = false;
  DataEvent(deDataSetChange, 0);
  DoAfterInsert();
  DoAfterScroll();
}

void TDataSet::Insert() {
  BeginInsertAppend();
  TBookmark before;
  if (recordCount_ > 0 && bookmarkSize_ > 0) {
    before.resize(static_cast<size_t>(bookmarkSize_));
    GetBookmarkData(ActiveBuffer(), before.data());
  }
  bool wasEmpty = recordCount_ == 0;
  // The spare buffer takes the active position; the records from there on move down.
  MoveBuffer(recordCount_, activeRecord_);
  TRecordBuffer buffer = ActiveBuffer();
  InitRecord(buffer);
  if (wasEmpty) SetBookmarkFlag(buffer, bfBOF);
  else if (!before.empty()) SetBookmarkData(buffer, before.data());
  if (recordCount_ < bufferCount_) ++recordCount_;
  if (currentRecord_ >= recordCount_) currentRecord_ = -1;
  bof_ = false;
  eof_ = false;
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::Append() {
  BeginInsertAppend();
  ClearBuffers();
  TRecordBuffer buffer = buffers_[0];
  InitRecord(buffer);
  SetBookmarkFlag(buffer, bfEOF);
  recordCount_ = 1;
  activeRecord_ = 0;
  bof_ = false;
  eof_ = false;
  // The new record stands after the last one; show the last records above it.
  InternalLast();
  currentRecord_ = 0;
  GetPriorRecords();
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::InitRecord(TRecordBuffer buffer) {
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  SetBookmarkFlag(buffer, bfInserted);
}

void TDataSet::DoOnNewRecord() { Fire(OnNewRecord); }

void TDataSet::Edit() {
  if (IsEditMode(state_)) return;
  if (recordCount_ == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  CheckCanModify();
  DoBeforeEdit();
  UpdateCursorPos();
  CheckOperation([this] { InternalEdit(); }, OnEditError);
  GetCalcFields(ActiveBuffer());
  SetState(dsEdit);
  DataEvent(deRecordChange, 0);
  DoAfterEdit();
}

void TDataSet::UpdateRecord() {
  if (!IsWriteMode(state_)) DatabaseError(SNotEditing, this);
  DataEvent(deUpdateRecord, 0);
}

void TDataSet::Post() {
  UpdateRecord();
  if (!IsEditMode(state_)) return;
  DataEvent(deCheckBrowseMode, 0);
  DoBeforePost();
  UpdateCursorPos();
  CheckOperation(
      [this] {
        CheckRequiredFields();
        InternalPost();
      },
      OnPostError);
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync({});
  DoAfterPost();
}

void TDataSet::Cancel() {
  if (!IsEditMode(state_)) return;
  DataEvent(deCheckBrowseMode, 0);
  DoBeforeCancel();
  UpdateCursorPos();
  InternalCancel();
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync({});
  DoAfterCancel();
}

void TDataSet::Delete() {
  CheckActive();
  if (state_ == dsInsert || state_ == dsSetKey) {
    Cancel();
    return;
  }
  if (recordCount_ == 0) DatabaseError(SDataSetEmpty, this);
  CheckCanModify();
  DataEvent(deCheckBrowseMode, 0);
  DoBeforeDelete();
  DoBeforeScroll();
  UpdateCursorPos();
  CheckOperation([this] { InternalDelete(); }, OnDeleteError);
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync({});
  DoAfterDelete();
  DoAfterScroll();
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  DoBeforeRefresh();
  UpdateCursorPos();
  InternalRefresh();
  Resync({});
  DoAfterRefresh();
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(deCheckBrowseMode, 0);
  switch (state_) {
    case dsEdit:
    case dsInsert:
      UpdateRecord();
      if (modified_) Post(); else Cancel();
      break;
    case dsSetKey:
      Post();
      break;
    default:
      break;
  }
}

void TDataSet::CheckRequiredFields() {
  for (TField* f : fields_.List()) {
    if (f->Required() && !f->ReadOnly() && f->FieldKind() == fkData && f->IsNull()) {
      f->FocusControl();
      DatabaseErrorFmt(SFieldRequired, {f->DisplayName()}, this);
    }
  }
}

void TDataSet::SetFields(const std::vector<Variant>& values) {
  int n = std::min(static_cast<int>(values.size()), fields_.Count());
  for (int i = 0; i < n; ++i)
    if (!values[i].IsEmpty()) fields_[i]->SetAsVariant(values[i]);
}

void TDataSet::InsertOrAppendRecord(const std::vector<Variant>& values, bool append) {
  if (append) Append(); else Insert();
  SetFields(values);
  Post();
}

void TDataSet::AppendRecord(const std::vector<Variant>& values) { InsertOrAppendRecord(values, true); }
void TDataSet::InsertRecord(const std::vector<Variant>& values) { InsertOrAppendRecord(values, false); }

// ---- state

void TDataSet::SetState(TDataSetState value) {
  if (state_ == value) return;
  state_ = value;
  modified_ = false;
  DataEvent(deUpdateState, 0);
}

TDataSetState TDataSet::SetTempState(TDataSetState value) {
  TDataSetState old = state_;
  state_ = value;
  ++tempStateDepth_;
  return old;
}

void TDataSet::RestoreState(TDataSetState value) {
  state_ = value;
  if (tempStateDepth_ > 0) --tempStateDepth_;
}

void TDataSet::CheckActive() const {
  if (state_ == dsInactive) DatabaseError(SDataSetClosed, this);
}

void TDataSet::CheckInactive() const {
  if (state_ != dsInactive) DatabaseError(SDataSetOpen, this);
}

std::function<bool(TDataSet&)> TDataSet::WritableAgain;

bool TDataSet::MayModify() {
  if (CanModify()) return true;
  return WritableAgain && WritableAgain(*this) && CanModify();
}

std::function<bool(const TDataSet&)> TDataSet::MayBeWritableAgain;

bool TDataSet::MayOfferModify() const {
  return CanModify() || (MayBeWritableAgain && MayBeWritableAgain(*this));
}

void TDataSet::CheckCanModify() {
  if (!MayModify()) DatabaseError(SDataSetReadOnly, this);
}

void TDataSet::SetBlockReadSize(int value) {
  if (value > 0) {
    CheckActive();
    blockReadSize_ = value;
    if (state_ == dsBrowse) SetState(dsBlockRead);
  } else {
    blockReadSize_ = 0;
    if (state_ == dsBlockRead) {
      SetState(dsBrowse);
      DataEvent(deDataSetChange, 0);
    }
  }
}

// ---- data events

void TDataSet::DataEvent(TDataEvent event, intptr_t info) {
  switch (event) {
    case deFieldChange: {
      auto* field = reinterpret_cast<TField*>(info);
      if (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc) {
        modified_ = true;
        UpdateCalcFields();
      }
      if (field->OnChange) field->OnChange(*field);
      break;
    }
    case dePropertyChange:
      fieldDefs_.SetUpdated(false);
      indexDefs_.SetUpdated(false);
      break;
    default:
      break;
  }
  if (tempStateDepth_ > 0) return;
  if (disableCount_ > 0) {
    // A dataset that closed meanwhile may have new field objects: links must look again.
    if (event == deLayoutChange || event == deFieldListChange ||
        (event == deUpdateState && state_ == dsInactive)) {
      pendingEnableEvent_ = true;
      enableEvent_ = deLayoutChange;
    } else if (event == deDataSetChange || event == deDataSetScroll || event == deRecordChange ||
               event == deFieldChange || event == deUpdateState) {
      pendingEnableEvent_ = true;
    }
    return;
  }
  if (!dataSources_.empty()) NotifyDataSources(event, info);  // every scroll of an unseen dataset
}

void TDataSet::NotifyDataSources(TDataEvent event, intptr_t info) {
  for (TDataSource* source : std::vector<TDataSource*>(dataSources_)) source->DataEvent(event, info);
}

void TDataSet::DisableControls() {
  if (disableCount_++ == 0) {
    disabledState_ = state_;
    pendingEnableEvent_ = false;
    enableEvent_ = deDataSetChange;
  }
}

void TDataSet::EnableControls() {
  if (disableCount_ == 0 || --disableCount_ > 0) return;
  if (state_ != disabledState_) NotifyDataSources(deUpdateState, 0);
  if (pendingEnableEvent_ && state_ != dsInactive) NotifyDataSources(enableEvent_, 0);
  pendingEnableEvent_ = false;
  enableEvent_ = deDataSetChange;
}

void TDataSet::AddDataSource(TDataSource* source) {
  dataSources_.push_back(source);
  UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* source) {
  dataSources_.erase(std::remove(dataSources_.begin(), dataSources_.end(), source), dataSources_.end());
  // A dataset being destroyed has no cursor hooks left to ask.
  if (!ComponentState().Contains(csDestroying)) UpdateBufferCount();
}

int TDataSet::LinksBufferCount() const {
  int n = 1;
  for (const TDataSource* source : dataSources_)
    for (const TDataLink* link : source->DataLinks()) n = std::max(n, link->BufferCount());
  return n;
}

bool TDataSet::IsLinkedTo(const TDataSource* dataSource) const {
  // Follow the master chain; a chain longer than any real one means a loop already.
  const TDataSource* source = dataSource;
  for (int guard = 0; source && guard < 1000; ++guard) {
    const TDataSet* d = source->DataSet();
    if (!d) return false;
    if (d == this) return true;
    source = d->GetDataSource();
  }
  return source != nullptr;
}

void TDataSet::GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields) {
  masterFields.clear();
  detailFields.clear();
}

}  // namespace db
