// Data-aware controls that show one field through a TFieldDataLink: the edit box, the
// picture of a BLOB field, the navigator that moves and edits a dataset, and the lookup
// combo box that offers the records of a list dataset (several list fields in columns).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/dataset/data_source.h"
#include "platform/dataset/field.h"
#include "platform/dataset/strings.h"
#include "platform/dataset/variant.h"
#include "platform/ui/edits.h"

class QComboBox;
class QStandardItemModel;

namespace ui {

class TButton;
class TDBNavigator;

// The navigator's link: any change of the dataset or its state updates the buttons.
class NavigatorDataLink : public db::TDataLink {
 public:
  explicit NavigatorDataLink(TDBNavigator* navigator) : navigator_(navigator) {}

 protected:
  void ActiveChanged() override;
  void DataSetChanged() override;
  void EditingChanged() override;

 private:
  TDBNavigator* navigator_;
};

// The edit box of one field. Entering it shows the field's edit text, selected whole;
// typing puts the dataset into edit state and is held to what the field can store (its
// bytes, or numbers alone); the text goes to the field when the record is written or the
// box is left; Escape brings the field's value back.
class TDBEdit : public TMaskEdit {
 public:
  explicit TDBEdit(db::TComponent* owner);
  ~TDBEdit() override;
  db::TDataSource* DataSource() const { return link_.DataSource(); }
  void SetDataSource(db::TDataSource* value);
  const std::string& DataField() const { return link_.FieldName(); }
  void SetDataField(const std::string& value) { link_.SetFieldName(value); }
  db::TField* Field() const { return link_.Field(); }
  db::TFieldDataLink& DataLink() { return link_; }
  void PaintCopy(TCanvas& canvas, const TRect& rect) override;
  std::string ClassName() const override { return "TDBEdit"; }

 protected:
  void KeyDown(uint16_t& key, TShiftState shift) override;
  void KeyPress(char32_t& key) override;
  void Change() override;
  void DoEnter() override;
  void DoExit() override;
  // What the field can take: its bytes for text, numbers alone for a number field.
  bool AcceptText(const std::string& candidate) const override;
  void PasteFromClipboard() override;
  void CutToClipboard() override;
  void Notification(db::TComponent* component, db::TOperation operation) override;
  // Shows the field's value again (edit text while focused and editable).
  virtual void DataChange();
  virtual void UpdateData();

 private:
  bool CanEdit();
  db::TFieldDataLink link_;
  bool loading_ = false;
};

// The picture held in a BLOB field (a BMP or another format Qt reads).
class TDBImage : public TControl {
 public:
  explicit TDBImage(db::TComponent* owner);
  ~TDBImage() override;
  db::TDataSource* DataSource() const { return link_.DataSource(); }
  void SetDataSource(db::TDataSource* value);
  const std::string& DataField() const { return link_.FieldName(); }
  void SetDataField(const std::string& value) { link_.SetFieldName(value); }
  db::TField* Field() const { return link_.Field(); }
  bool Stretch() const { return stretch_; }
  void SetStretch(bool v);
  // Reads an image file into the field (the dataset goes into edit state); a file that
  // is no image raises rtl::Exception and leaves the field as it was.
  void LoadFromFile(const std::string& fileName);
  // Empties the field.
  void ClearPicture();
  // Whether a picture is shown.
  bool HasPicture() const;
  std::string ClassName() const override { return "TDBImage"; }

 protected:
  void Notification(db::TComponent* component, db::TOperation operation) override;

 private:
  void ShowPicture();
  db::TFieldDataLink link_;
  bool stretch_ = false;
};

enum TNavigateBtn { nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbEdit, nbPost, nbCancel, nbRefresh };
using TNavButtonSet = db::SetOf<TNavigateBtn>;
using TNavClickEvent = std::function<void(db::TComponent* Sender, TNavigateBtn Button)>;

// Buttons that move through and edit the dataset of its data source. Hints lists one
// hint per button in button order; Delete asks first when ConfirmDelete is set.
class TDBNavigator : public TControl {
 public:
  explicit TDBNavigator(db::TComponent* owner);
  ~TDBNavigator() override;
  db::TDataSource* DataSource() const { return link_.DataSource(); }
  void SetDataSource(db::TDataSource* value);
  TNavButtonSet VisibleButtons() const { return visible_; }
  void SetVisibleButtons(TNavButtonSet value);
  db::TStringList& Hints() { return hints_; }
  bool ConfirmDelete() const { return confirmDelete_; }
  void SetConfirmDelete(bool v) { confirmDelete_ = v; }
  // Does what the button does, then fires OnClick.
  void BtnClick(TNavigateBtn button);
  TButton* Button(TNavigateBtn button) const { return buttons_[button]; }
  TNavClickEvent OnClick;
  std::string ClassName() const override { return "TDBNavigator"; }

 protected:
  void Notification(db::TComponent* component, db::TOperation operation) override;

 private:
  friend class NavigatorDataLink;
  void UpdateButtons();
  void Arrange();
  NavigatorDataLink link_{this};
  TButton* buttons_[10] = {};
  TNavButtonSet visible_{nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbEdit, nbPost, nbCancel, nbRefresh};
  db::TStringList hints_;
  bool confirmDelete_ = true;
};

// A combo box over the records of ListSource: KeyField is the value, ListField one or
// more fields ("code;科目名") shown in columns in the list; the box shows the field of
// ListFieldIndex. With a DataSource and DataField the key is that field's value.
class TDBLookupComboBox : public TControl {
 public:
  explicit TDBLookupComboBox(db::TComponent* owner);
  ~TDBLookupComboBox() override;
  db::TDataSource* DataSource() const { return link_.DataSource(); }
  void SetDataSource(db::TDataSource* value);
  const std::string& DataField() const { return link_.FieldName(); }
  void SetDataField(const std::string& value) { link_.SetFieldName(value); }
  db::TDataSource* ListSource() const { return listSource_; }
  void SetListSource(db::TDataSource* value);
  const std::string& KeyField() const { return keyField_; }
  void SetKeyField(const std::string& value) { keyField_ = value; }
  const std::string& ListField() const { return listField_; }
  void SetListField(const std::string& value) { listField_ = value; }
  int ListFieldIndex() const { return listFieldIndex_; }
  void SetListFieldIndex(int v) { listFieldIndex_ = v; }
  // Rows the drop-down list shows before it scrolls (7 unless set).
  int DropDownRows() const { return dropDownRows_; }
  void SetDropDownRows(int value);
  db::Variant KeyValue() const { return keyValue_; }
  // Shows the record with this key; Null shows nothing.
  void SetKeyValue(const db::Variant& value);
  std::string Caption() const override;
  // Reads the list dataset again (the list also refreshes each time it drops down).
  void ReloadList();
  // Picks row Index of the list as the user does: KeyValue, the field, OnCloseUp.
  void SelectRow(int index);
  int RowCount() const;
  // The text of one cell of the drop-down list.
  std::string ListText(int row, int column) const;
  TNotifyEvent OnCloseUp, OnChange;
  std::string ClassName() const override { return "TDBLookupComboBox"; }

 protected:
  bool WantsKey(uint16_t key, TShiftState shift) const override;
  void Notification(db::TComponent* component, db::TOperation operation) override;

 private:
  void ShowKey();
  QComboBox* Combo() const;
  db::TFieldDataLink link_;
  db::TDataSource* listSource_ = nullptr;
  std::string keyField_, listField_;
  int listFieldIndex_ = 0;
  int dropDownRows_ = 7;
  db::Variant keyValue_;
  std::vector<db::Variant> keys_;
  QStandardItemModel* model_ = nullptr;
  bool loading_ = false;
};

}  // namespace ui
