// The update object of a dataset (see update_object.h).
#include "engine/components/update_object.h"

#include "engine/components/dataset.h"

namespace kolvex::comp {

// Keeps the link between a dataset and its update object valid when the object dies, and picks the
// statement text for a kind of change.
TKOLVEXDataSetUpdateObject::~TKOLVEXDataSetUpdateObject() {
  if (FDataSet != nullptr) FDataSet->SetUpdateObject(nullptr);
}

std::string TKOLVEXUpdateSQL::GetSQL(db::TUpdateKind UpdateKind) const {
  switch (UpdateKind) {
    case db::ukModify: return ModifySQL;
    case db::ukInsert: return InsertSQL;
    case db::ukDelete: return DeleteSQL;
  }
  return std::string();
}

}  // namespace kolvex::comp
