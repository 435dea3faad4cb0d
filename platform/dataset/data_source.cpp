// Data sources and data links.
#include "platform/dataset/data_source.h"

#include <algorithm>

#include "platform/dataset/dataset.h"
#include "platform/dataset/db_errors.h"

namespace db {

// ---- TDataSource

TDataSource::TDataSource(TComponent* owner) : TComponent(owner) {}

TDataSource::~TDataSource() {
  Destroying();
  // Dropping the dataset first lets the links go inactive while still attached, and RemoveLink
  // then has no dataset to call.
  SetDataSet(nullptr);
  // Walks a copy because SetDataSource(nullptr) erases the link from links_.
  for (TDataLink* link : std::vector<TDataLink*>(links_)) link->SetDataSource(nullptr);
}

void TDataSource::SetDataSet(TDataSet* value) {
  if (value == dataSet_) return;
  // Following the masters of Value must not lead back to this source.
  const TDataSource* s = value ? value->GetDataSource() : nullptr;
  // The check runs before anything changes, so an error leaves the old dataset in place. If detail
  // D has this source as its master, SetDataSet(D) finds this source on the first step and raises.
  // The limit of 1000 steps ends a walk through a loop that does not contain this source.
  for (int guard = 0; s && guard < 1000; ++guard) {
    if (s == this) DatabaseError(SCircularDataLink, this);
    const TDataSet* d = s->DataSet();
    s = d ? d->GetDataSource() : nullptr;
  }
  if (dataSet_) {
    dataSet_->RemoveDataSource(this);
    RemoveFreeNotification(dataSet_);
  }
  dataSet_ = value;
  if (dataSet_) {
    FreeNotification(dataSet_);
    dataSet_->AddDataSource(this);
  }
  // Runs once the new dataset is in place, so links and OnStateChange see the new pointer and
  // state together.
  UpdateState();
}

void TDataSource::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == opRemove && component == dataSet_) SetDataSet(nullptr);
}

void TDataSource::SetEnabled(bool value) {
  if (value == enabled_) return;
  enabled_ = value;
  UpdateState();
}

void TDataSource::Edit() {
  // Tests the source's own state_, which is dsInactive while the source is disabled, so a disabled
  // source does not start an edit.
  if (autoEdit_ && dataSet_ && state_ == dsBrowse) dataSet_->Edit();
}

// Climbs from this source's dataset through its masters and answers true at the first match. A
// chain that ends, or the step limit, gives false.
bool TDataSource::IsLinkedTo(const TDataSet* dataSet) const {
  const TDataSource* s = this;
  for (int guard = 0; s && guard < 1000; ++guard) {
    const TDataSet* d = s->DataSet();
    if (!d) return false;
    if (d == dataSet) return true;
    s = d->GetDataSource();
  }
  return false;
}

void TDataSource::UpdateState() {
  TDataSetState value = enabled_ && dataSet_ ? dataSet_->State() : dsInactive;
  if (value == state_) {
    // Links work out their own active and editing flags, so they are asked again even when the
    // source's state is the same.
    for (TDataLink* link : std::vector<TDataLink*>(links_)) link->UpdateState();
    return;
  }
  state_ = value;
  for (TDataLink* link : std::vector<TDataLink*>(links_)) link->UpdateState();
  // A source being destroyed no longer reports: its handlers may be gone already.
  if (OnStateChange && !ComponentState().Contains(csDestroying)) OnStateChange(*this);
}

void TDataSource::DataEvent(TDataEvent event, intptr_t info) {
  // Handled before the inactive check below, because this event is what brings an inactive source
  // to life.
  if (event == deUpdateState) {
    UpdateState();
    return;
  }
  if (state_ == dsInactive) return;
  // Links go before the source's own handler, so on deUpdateRecord the controls have written their
  // values by the time OnUpdateData runs.
  for (TDataLink* link : std::vector<TDataLink*>(links_)) link->DataEvent(event, info);
  switch (event) {
    case deFieldChange:
      if (OnDataChange) OnDataChange(*this, reinterpret_cast<TField*>(info));
      break;
    case deRecordChange: case deDataSetChange: case deDataSetScroll: case deLayoutChange:
      if (OnDataChange) OnDataChange(*this, nullptr);
      break;
    case deUpdateRecord:
      if (OnUpdateData) OnUpdateData(*this);
      break;
    default:
      break;
  }
}

void TDataSource::AddLink(TDataLink* link) {
  // The list changes before the dataset is called, so DataLinks() already includes the new link.
  links_.push_back(link);
  if (dataSet_) dataSet_->UpdateBufferCount();
}

void TDataSource::RemoveLink(TDataLink* link) {
  links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end());
  if (dataSet_) dataSet_->UpdateBufferCount();
}

// ---- TDataLink

TDataLink::~TDataLink() {
  // Detaches directly instead of through SetDataSource, whose UpdateState would call virtual
  // methods after the descendant part is gone.
  if (source_) source_->RemoveLink(this);
  source_ = nullptr;
}

TDataSet* TDataLink::DataSet() const { return source_ ? source_->DataSet() : nullptr; }

void TDataLink::SetDataSource(TDataSource* value) {
  if (value == source_) return;
  if (source_) source_->RemoveLink(this);
  source_ = value;
  if (source_) source_->AddLink(this);
  UpdateState();
}

void TDataLink::SetReadOnly(bool v) {
  if (v == readOnly_) return;
  readOnly_ = v;
  UpdateState();
}

void TDataLink::SetBufferCount(int value) {
  if (value < 1) value = 1;
  if (value == bufferCount_) return;
  bufferCount_ = value;
  // While the dataset is closed the size is only stored; UpdateState fits the window when the link
  // becomes active.
  if (TDataSet* ds = DataSet(); ds && ds->Active()) {
    ds->UpdateBufferCount();
    UpdateRange();
  }
}

int TDataLink::ActiveRecord() const {
  TDataSet* ds = DataSet();
  if (!active_ || !ds) return 0;
  if (ds->State() == dsSetKey) return 0;
  // Turns a ring position into a window row: active record 7 with first record 5 is row 2.
  return ds->activeRecord_ - firstRecord_;
}

// The reverse of ActiveRecord: row 2 with first record 5 is ring position 7. It moves the
// dataset's own activeRecord_, which its other links read too, and ignores a target outside the
// filled part of the ring.
void TDataLink::SetActiveRecord(int value) {
  TDataSet* ds = DataSet();
  if (!active_ || !ds) return;
  int target = firstRecord_ + value;
  if (target >= 0 && target < ds->recordCount_) ds->activeRecord_ = target;
}

int TDataLink::RecordCount() const {
  TDataSet* ds = DataSet();
  if (!active_ || !ds) return 0;
  // In dsSetKey the window counts as a single row, matching the row 0 that ActiveRecord gives.
  if (ds->State() == dsSetKey) return 1;
  // With 10 records in the ring, first record 8 and a window of 5, only 2 rows are filled.
  return std::clamp(ds->recordCount_ - firstRecord_, 0, bufferCount_);
}

bool TDataLink::Edit() {
  if (!readOnly_ && source_) source_->Edit();
  // editing_ is not set here; it follows the dataset's state through UpdateState and SetEditing.
  return editing_;
}

void TDataLink::UpdateRecord() {
  updating_ = true;
  try {
    UpdateData();
  } catch (...) {
    // Clears the flag on failure as well, or Updating() would stay true after the error has passed
    // on.
    updating_ = false;
    throw;
  }
  updating_ = false;
}

int TDataLink::MoveBy(int distance) {
  TDataSet* ds = DataSet();
  return active_ && ds ? ds->MoveBy(distance) : 0;
}

void TDataLink::UpdateRange() {
  TDataSet* ds = DataSet();
  if (!ds || !active_) {
    firstRecord_ = 0;
    return;
  }
  // Keep the active record inside the window and the window inside the ring.
  int active = ds->activeRecord_;
  int count = ds->recordCount_;
  // The lowest start that still shows the active record: active 7 in a window of 5 gives 3, so a
  // first record of 0 becomes 3 and the window covers 3 to 7.
  int lo = std::max(0, active - bufferCount_ + 1);
  int hi = active;
  // Pulls back a window that runs past the end: 10 records, a window of 5 and first record 8 give
  // 5. With fewer records than rows it starts at 0.
  if (firstRecord_ + bufferCount_ > count) firstRecord_ = std::max(0, count - bufferCount_);
  // std::clamp needs its lower bound not above the upper one; the inner max keeps that true even
  // for a negative active record.
  firstRecord_ = std::clamp(firstRecord_, lo, std::max(lo, hi));
}

void TDataLink::SetEditing(bool value) {
  if (value == editing_) return;
  editing_ = value;
  EditingChanged();
}

void TDataLink::UpdateState() {
  TDataSet* ds = DataSet();
  bool active = source_ && source_->Enabled() && ds && ds->Active();
  if (active != active_) {
    active_ = active;
    if (active) {
      // A newly active link starts at the top of the ring and moves down only as far as the active
      // record requires.
      firstRecord_ = 0;
      UpdateRange();
    }
    ActiveChanged();
  }
  // Comes after ActiveChanged, so a field link has looked up its field before EditingChanged is
  // called.
  SetEditing(active_ && !readOnly_ && ds && IsEditMode(ds->State()));
}

void TDataLink::DataEvent(TDataEvent event, intptr_t info) {
  if (!active_) return;
  switch (event) {
    case deFieldChange:
      RecordChanged(reinterpret_cast<TField*>(info));
      break;
    case deRecordChange:
      RecordChanged(nullptr);
      break;
    case deDataSetChange:
      UpdateRange();
      DataSetChanged();
      break;
    case deDataSetScroll: {
      int moved = static_cast<int>(info);
      int kept = firstRecord_ + moved;  // the same first record, after the ring moved
      firstRecord_ = kept;
      UpdateRange();
      // Passes on how far the window itself had to shift. With 10 records, a window of 5 at first
      // record 0, info 0 and the active record now 5, UpdateRange gives 1 and the argument is 1;
      // it is 0 when the same rows stay in view.
      DataSetScrolled(firstRecord_ - kept);
      break;
    }
    case deLayoutChange:
      UpdateRange();
      LayoutChanged();
      break;
    case deUpdateRecord:
      UpdateRecord();
      break;
    case deCheckBrowseMode:
      CheckBrowseMode();
      break;
    case deFocusControl:
      FocusControl(reinterpret_cast<TField*>(info));
      break;
    default:
      break;
  }
}

// ---- TFieldDataLink

void TFieldDataLink::SetFieldName(const std::string& value) {
  if (value == fieldName_) return;
  fieldName_ = value;
  UpdateField();
}

void TFieldDataLink::UpdateField() {
  TField* found = nullptr;
  // An inactive link or an empty name leaves found null, so field_ does not outlive the link's
  // active state.
  if (Active() && !fieldName_.empty()) found = DataSet()->FieldByName(fieldName_);
  if (found != field_) {
    field_ = found;
    // Pending text belonged to the previous field and must not be written to the new one.
    modified_ = false;
  }
  if (OnDataChange) OnDataChange();
}

bool TFieldDataLink::CanModify() const { return !ReadOnly() && field_ && field_->CanModify(); }

bool TFieldDataLink::MayModify() { return !ReadOnly() && field_ && field_->MayModify(); }

void TFieldDataLink::Reset() {
  modified_ = false;
  if (OnDataChange) OnDataChange();
}

void TFieldDataLink::ActiveChanged() {
  UpdateField();
  if (OnActiveChange) OnActiveChange();
}

void TFieldDataLink::EditingChanged() {
  if (OnEditingChange) OnEditingChange();
}

void TFieldDataLink::FocusControl(TField* field) {
  // Null and other fields are ignored, so just the controls showing the requested field react.
  if (field && field == field_ && OnFocusControl) OnFocusControl();
}

void TFieldDataLink::LayoutChanged() { UpdateField(); }

void TFieldDataLink::RecordChanged(TField* field) {
  // A null field means the whole record changed and goes on; a change to another field leaves the
  // pending text alone.
  if (field && field != field_) return;
  modified_ = false;
  if (OnDataChange) OnDataChange();
}

void TFieldDataLink::UpdateData() {
  if (!modified_) return;
  if (field_ && OnUpdateData) OnUpdateData();
  // Cleared after the handler, so if OnUpdateData throws, the text still counts as modified and is
  // asked for again on the next write.
  modified_ = false;
}

// ---- TMasterDataLink

void TMasterDataLink::SetFieldNames(const std::string& value) {
  if (value == fieldNames_) return;
  fieldNames_ = value;
  ActiveChanged();
}

void TMasterDataLink::ActiveChanged() {
  // Emptied first, so that no field pointers of a closed master remain.
  fields_.clear();
  if (Active()) fields_ = DataSet()->GetFieldList(fieldNames_);
  // The detail is told only while it is open and not being destroyed; fields_ is brought up to
  // date either way.
  if (!dataSet_ || !dataSet_->Active() || dataSet_->ComponentState().Contains(csDestroying)) return;
  if (Active() && !fields_.empty()) {
    if (OnMasterChange) OnMasterChange();
  } else if (OnMasterDisable) {
    OnMasterDisable();
  }
}

void TMasterDataLink::CheckBrowseMode() {
  // A detail still in dsSetKey is cancelled when its master must return to browsing.
  if (dataSet_ && dataSet_->State() == dsSetKey) dataSet_->Cancel();
}

void TMasterDataLink::LayoutChanged() { ActiveChanged(); }

void TMasterDataLink::RecordChanged(TField* field) {
  if (!DataSource() || DataSource()->State() == dsSetKey) return;
  if (!dataSet_ || !dataSet_->Active() || fields_.empty()) return;
  // Linked on ID, a change to NAME stops here, while a null field, sent for a move or a reload,
  // goes on to OnMasterChange.
  if (field && std::find(fields_.begin(), fields_.end(), field) == fields_.end()) return;
  if (OnMasterChange) OnMasterChange();
}

}  // namespace db
