// The update object of a dataset: an object linked to one dataset that gives one SQL
// statement per kind of change, which the dataset runs for a change a provider hands it
// (see TKOLVEXDBDataSet::PSUpdateRecord). TKOLVEXUpdateSQL keeps the three statements as
// texts; their parameters name the changed record's fields, "OLD_" before a name for the
// value before the change.
#pragma once

#include <string>

#include "platform/dataset/types.h"

namespace kolvex::comp {

class TKOLVEXDataSet;

class TKOLVEXDataSetUpdateObject {
 public:
  TKOLVEXDataSetUpdateObject() = default;
  // Unlinks it from its dataset, which then has no update object.
  virtual ~TKOLVEXDataSetUpdateObject();
  TKOLVEXDataSetUpdateObject(const TKOLVEXDataSetUpdateObject&) = delete;
  TKOLVEXDataSetUpdateObject& operator=(const TKOLVEXDataSetUpdateObject&) = delete;

  // The dataset it is linked to (see TKOLVEXDataSet::SetUpdateObject), or null.
  TKOLVEXDataSet* DataSet() const { return FDataSet; }
  // The statement for a kind of change; empty when it has none.
  virtual std::string GetSQL(db::TUpdateKind UpdateKind) const = 0;

 private:
  friend class TKOLVEXDataSet;
  TKOLVEXDataSet* FDataSet = nullptr;
};

class TKOLVEXUpdateSQL : public TKOLVEXDataSetUpdateObject {
 public:
  std::string ModifySQL, InsertSQL, DeleteSQL;
  std::string GetSQL(db::TUpdateKind UpdateKind) const override;
};

}  // namespace kolvex::comp
