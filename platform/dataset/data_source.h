// The bridge between a dataset and whatever follows it: a data source names a dataset;
// data links attach to a data source and hear of the dataset's changes (data-aware
// controls, the field link of an edit box, the master link of a detail dataset).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/dataset/component.h"
#include "platform/dataset/types.h"

namespace db {

class TDataSet;
class TDataLink;
class TField;
class TDataSource;

using TDataChangeEvent = std::function<void(TDataSource&, TField*)>;
using TDataSourceNotifyEvent = std::function<void(TDataSource&)>;

class TDataSource : public TComponent {
 public:
  explicit TDataSource(TComponent* owner = nullptr);
  ~TDataSource() override;

  TDataSet* DataSet() const { return dataSet_; }
  // "Circular data links are not allowed" when Value is this source's own master
  // (directly or further up the chain of masters).
  void SetDataSet(TDataSet* value);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  // Controls put the dataset into edit state when the user starts typing.
  bool AutoEdit() const { return autoEdit_; }
  void SetAutoEdit(bool v) { autoEdit_ = v; }
  // The dataset's state, or dsInactive without an enabled, open dataset.
  TDataSetState State() const { return state_; }
  // Puts the dataset into edit state when AutoEdit is set and it is browsing.
  void Edit();
  // Whether this source's dataset is DataSet or follows it as a detail.
  bool IsLinkedTo(const TDataSet* dataSet) const;
  const std::vector<TDataLink*>& DataLinks() const { return links_; }

  TDataSourceNotifyEvent OnStateChange;
  // Field is the changed field, or null when the record as a whole changed.
  TDataChangeEvent OnDataChange;
  TDataSourceNotifyEvent OnUpdateData;

  std::string ClassName() const override { return "TDataSource"; }

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  friend class TDataSet;
  friend class TDataLink;
  void DataEvent(TDataEvent event, intptr_t info);
  void UpdateState();
  void AddLink(TDataLink* link);
  void RemoveLink(TDataLink* link);

  TDataSet* dataSet_ = nullptr;
  bool enabled_ = true;
  bool autoEdit_ = true;
  TDataSetState state_ = dsInactive;
  std::vector<TDataLink*> links_;
};

// A link to a data source. It sees a window of BufferCount records of the dataset's
// buffer ring around the active record (one unless a multi-row control asks for more).
class TDataLink {
 public:
  TDataLink() = default;
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;
  virtual ~TDataLink();

  TDataSource* DataSource() const { return source_; }
  void SetDataSource(TDataSource* value);
  TDataSet* DataSet() const;
  // Linked to an enabled source whose dataset is open.
  bool Active() const { return active_; }
  // The dataset is in edit or insert state (and the link is not read-only).
  bool Editing() const { return editing_; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool v);
  int BufferCount() const { return bufferCount_; }
  void SetBufferCount(int value);
  // The active record's row within the window, and the rows the window holds.
  int ActiveRecord() const;
  void SetActiveRecord(int value);
  int RecordCount() const;
  // Starts editing through the source (AutoEdit); whether the link is now editing.
  bool Edit();
  // Writes a control's pending value (UpdateData) outside of a dataset event.
  void UpdateRecord();
  int MoveBy(int distance);

 protected:
  virtual void ActiveChanged() {}
  virtual void CheckBrowseMode() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(int) { DataSetChanged(); }
  virtual void EditingChanged() {}
  virtual void FocusControl(TField*) {}
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void RecordChanged(TField*) {}
  virtual void UpdateData() {}
  bool Updating() const { return updating_; }

 private:
  friend class TDataSource;
  void DataEvent(TDataEvent event, intptr_t info);
  void UpdateState();
  void UpdateRange();
  void SetEditing(bool value);

  TDataSource* source_ = nullptr;
  int firstRecord_ = 0;
  int bufferCount_ = 1;
  bool active_ = false;
  bool editing_ = false;
  bool readOnly_ = false;
  bool updating_ = false;
};

// The link of a control that shows one field: it finds the field by name while
// active, tells the control when the value or the editing state changes, and asks
// it for its value (OnUpdateData) when the dataset posts.
class TFieldDataLink : public TDataLink {
 public:
  const std::string& FieldName() const { return fieldName_; }
  void SetFieldName(const std::string& value);
  TField* Field() const { return field_; }
  // Not read-only, and the field can be modified.
  bool CanModify() const;
  // The same where the user starts to change the field (TField::MayModify).
  bool MayModify();
  // The control changed its text: the link asks for it when the record is written.
  void Modified() { modified_ = true; }
  // The control drops its text and shows the field again.
  void Reset();
  bool IsModified() const { return modified_; }

  std::function<void()> OnDataChange;
  std::function<void()> OnEditingChange;
  std::function<void()> OnUpdateData;
  std::function<void()> OnActiveChange;
  std::function<void()> OnFocusControl;

 protected:
  void ActiveChanged() override;
  void EditingChanged() override;
  void FocusControl(TField* field) override;
  void LayoutChanged() override;
  void RecordChanged(TField* field) override;
  void UpdateData() override;

 private:
  void UpdateField();

  std::string fieldName_;
  TField* field_ = nullptr;
  bool modified_ = false;
};

// A link owned by a detail dataset (or a query taking parameters from a master).
class TDetailDataLink : public TDataLink {
 public:
  virtual TDataSet* DetailDataSet() const { return nullptr; }
};

// The master link of a detail dataset: it resolves the master FieldNames in the
// master dataset and calls OnMasterChange whenever the master moves to another record
// or one of those fields changes, OnMasterDisable when the master closes.
class TMasterDataLink : public TDetailDataLink {
 public:
  explicit TMasterDataLink(TDataSet* dataSet) : dataSet_(dataSet) {}

  TDataSet* DetailDataSet() const override { return dataSet_; }
  const std::string& FieldNames() const { return fieldNames_; }
  void SetFieldNames(const std::string& value);
  const std::vector<TField*>& Fields() const { return fields_; }

  std::function<void()> OnMasterChange;
  std::function<void()> OnMasterDisable;

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void LayoutChanged() override;
  void RecordChanged(TField* field) override;

 private:
  TDataSet* dataSet_;
  std::string fieldNames_;
  std::vector<TField*> fields_;
};

}  // namespace db
