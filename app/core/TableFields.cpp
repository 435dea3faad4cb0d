// Persistent fields of the application's table components.
#include "app/core/TableFields.h"

#include "engine/components/table.h"
#include "platform/dataset/field_defs.h"

namespace app {

void ExposeFields(kolvex::comp::TKOLVEXTable& Table, const std::vector<std::string>& Names,
                  const std::function<void()>& More) {
  // Fields made by an earlier opening stay on the component, so a later opening ends here and
  // neither adds the columns twice nor runs More again.
  if (Table.FieldCount() > 0) return;
  db::TFieldDefs& defs = Table.db::TDataSet::FieldDefs();
  defs.Update();
  for (const std::string& name : Names) defs.Find(name)->CreateField(&Table);
  if (More) More();
}

void ExposeFieldsOnOpen(kolvex::comp::TKOLVEXTable& Table, std::vector<std::string> Names,
                        std::function<void()> More) {
  // Names and More move into the handler, which runs long after this call has returned.
  Table.BeforeOpen = [&Table, Names = std::move(Names), More = std::move(More)](db::TDataSet&) {
    ExposeFields(Table, Names, More);
  };
}

}  // namespace app
