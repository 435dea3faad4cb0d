// A detail TKOLVEXTable follows a master dataset: the master's MasterFields give the
// leading fields of the detail's active index as both ends of a range. The range is sent
// to the cursor only when the master's key changed; new detail rows take the key.
#include <string>
#include <vector>

#include "engine/components/table.h"
#include "platform/dataset/db_errors.h"

namespace kolvex::comp {

namespace {

// A missing link and an inactive one both give an empty list, so callers need a single test for
// "no master to follow".
std::vector<db::TField*> ActiveMasterFields(const db::TMasterDataLink* Link) {
  if (Link == nullptr || !Link->Active()) return {};
  return Link->Fields();
}

}  // namespace

db::TDataSource* TKOLVEXTable::GetDataSource() const {
  return FMasterLink ? FMasterLink->DataSource() : nullptr;
}

db::TDataSource* TKOLVEXTable::GetMasterSource() const { return GetDataSource(); }

// Creates the link on first use, even for a null source, which SetMasterFields relies on. A source
// that leads back to this table is refused before anything changes.
void TKOLVEXTable::SetMasterSource(db::TDataSource* Value) {
  if (Value != nullptr && IsLinkedTo(Value)) db::DatabaseError(db::SCircularDataLink, this);
  if (!FMasterLink) {
    FMasterLink = std::make_unique<db::TMasterDataLink>(this);
    // Connected before the data source is set, so a change raised by attaching it already reaches
    // the table.
    FMasterLink->OnMasterChange = [this] { MasterChanged(); };
    FMasterLink->OnMasterDisable = [this] { MasterDisabled(); };
  }
  FMasterLink->SetDataSource(Value);
}

std::string TKOLVEXTable::GetMasterFields() const {
  return FMasterLink ? FMasterLink->FieldNames() : std::string();
}

void TKOLVEXTable::SetMasterFields(const std::string& Value) {
  // Lets the field names be set before any source is; the null source serves only to create the
  // link.
  if (!FMasterLink) SetMasterSource(nullptr);
  FMasterLink->SetFieldNames(Value);
}

// Fills range start and end from the master fields (without sending them).
void TKOLVEXTable::ApplyMasterRange() {
  const std::vector<db::TField*> master = ActiveMasterFields(FMasterLink.get());
  if (master.empty() || FHandle == nullptr) return;
  // In this state values assigned to fields go to the key buffer instead of the current record.
  const db::TDataSetState saved = SetTempState(db::dsSetKey);
  // Remembered so that the caller's choice of key buffer is back in place on success and on
  // failure.
  TKOLVEXKeyBuffer* previous = FKeyBuffer;
  try {
    ClearKeyBuffer(kiRangeStart);
    FKeyBuffer = FKeyBuffers[kiRangeStart].get();
    FKeyBuffer->Modified = true;
    // Pairs by position, not by name: the first master field supplies the first index field, and
    // so on.
    for (size_t i = 0; i < master.size(); ++i) IndexFields(int(i))->SetValue(master[i]->Value());
    // Limits the comparison to the supplied fields. With index "A;B" and one master value "x",
    // both ends hold "x" with a count of 1, so the range takes in the rows where A is "x",
    // whatever B is.
    FKeyBuffer->FieldCount = int(master.size());
    *FKeyBuffers[kiRangeEnd] = *FKeyBuffers[kiRangeStart];
  } catch (...) {
    FKeyBuffer = previous;
    RestoreState(saved);
    throw;
  }
  FKeyBuffer = previous;
  RestoreState(saved);
}

void TKOLVEXTable::MasterChanged() {
  if (!Active()) return;
  // Settles a pending edit of the detail before its range moves to another master key.
  CheckBrowseMode();
  ApplyMasterRange();
  ApplyRange();
}

void TKOLVEXTable::MasterDisabled() {
  if (Active()) CancelRange();
}

void TKOLVEXTable::DoOnNewRecord() {
  const std::vector<db::TField*> master = ActiveMasterFields(FMasterLink.get());
  // Bounded by both lists, so surplus master fields are ignored. The base class runs afterwards
  // and therefore finds the key already filled in.
  for (size_t i = 0; i < master.size() && int(i) < IndexFieldCount(); ++i)
    IndexFields(int(i))->SetValue(master[i]->Value());
  TKOLVEXDBDataSet::DoOnNewRecord();
}

// Both lists are cleared first and stay empty without a source, its dataset or master fields. The
// detail side is the full field list of the index, so it can be longer than the master side.
void TKOLVEXTable::GetDetailLinkFields(std::vector<db::TField*>& MasterFields,
                                       std::vector<db::TField*>& DetailFields) {
  MasterFields.clear();
  DetailFields.clear();
  db::TDataSource* source = GetDataSource();
  if (source == nullptr || source->DataSet() == nullptr || GetMasterFields().empty()) return;
  MasterFields = source->DataSet()->GetFieldList(GetMasterFields());
  UpdateIndexDefs();
  TKOLVEXIndexDef* index = nullptr;
  if (!GetIndexName().empty()) index = FIndexDefs.Find(GetIndexName());
  else if (!GetIndexFieldNames().empty())
    index = FIndexDefs.GetIndexForFields(GetIndexFieldNames(), false);
  // Falls back to the primary index when no order is chosen, and also when the lookup above found
  // nothing.
  for (int i = 0; index == nullptr && i < FIndexDefs.Count(); ++i)
    if (FIndexDefs[i]->Options().Contains(db::ixPrimary)) index = FIndexDefs[i];
  if (index != nullptr) DetailFields = GetFieldList(index->Fields());
}

void TKOLVEXTable::SaveAndClearFilters() {
  TKOLVEXDBDataSet::SaveAndClearFilters();
  if (!FMasterLink) return;
  FSaveMasterFields = FMasterLink->FieldNames();
  FSaveMasterSource = FMasterLink->DataSource();
  // The handlers are set aside so that emptying the link does not run MasterChanged or
  // MasterDisabled and disturb the current range.
  auto change = std::move(FMasterLink->OnMasterChange);
  auto disable = std::move(FMasterLink->OnMasterDisable);
  // A moved-from std::function has an unspecified value, so it is emptied explicitly.
  FMasterLink->OnMasterChange = nullptr;
  FMasterLink->OnMasterDisable = nullptr;
  FMasterLink->SetFieldNames("");
  FMasterLink->SetDataSource(nullptr);
  FMasterLink->OnMasterChange = std::move(change);
  FMasterLink->OnMasterDisable = std::move(disable);
}

void TKOLVEXTable::RestoreFilters() {
  // A null saved source means there is nothing to restore; it is reset below, so a second call
  // leaves the link alone.
  if (FMasterLink && FSaveMasterSource != nullptr) {
    auto change = std::move(FMasterLink->OnMasterChange);
    // Held back until both source and fields are set, so the table does not react to a
    // half-restored link.
    FMasterLink->OnMasterChange = nullptr;
    FMasterLink->SetDataSource(FSaveMasterSource);
    FMasterLink->SetFieldNames(FSaveMasterFields);
    FMasterLink->OnMasterChange = std::move(change);
    FSaveMasterSource = nullptr;
  }
  TKOLVEXDBDataSet::RestoreFilters();
}

}  // namespace kolvex::comp
