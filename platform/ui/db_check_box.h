// TDBCheckBox: a check box that shows and sets one field of the current record. The
// field's text equal to ValueChecked shows checked, anything else (NULL included)
// unchecked; a click by the user puts the dataset into edit state and writes
// ValueChecked or ValueUnchecked at once. A dataset that cannot be edited keeps the box
// as the field has it.
#pragma once

#include <string>

#include "platform/dataset/data_source.h"
#include "platform/ui/std_controls.h"

namespace ui {

class TDBCheckBox : public TCheckBox {
 public:
  explicit TDBCheckBox(db::TComponent* owner);
  ~TDBCheckBox() override;
  db::TDataSource* DataSource() const { return link_.DataSource(); }
  void SetDataSource(db::TDataSource* value);
  const std::string& DataField() const { return link_.FieldName(); }
  void SetDataField(const std::string& value) { link_.SetFieldName(value); }
  db::TField* Field() const { return link_.Field(); }
  const std::string& ValueChecked() const { return valueChecked_; }
  void SetValueChecked(const std::string& value);
  const std::string& ValueUnchecked() const { return valueUnchecked_; }
  void SetValueUnchecked(const std::string& value);
  void Click() override;
  void PaintCopy(TCanvas& canvas, const TRect& rect) override;
  std::string ClassName() const override { return "TDBCheckBox"; }

 protected:
  void Notification(db::TComponent* component, db::TOperation operation) override;

 private:
  bool FieldChecked() const;
  void DataChange();
  db::TFieldDataLink link_;
  std::string valueChecked_ = "True";
  std::string valueUnchecked_ = "False";
  bool loading_ = false;
};

}  // namespace ui
