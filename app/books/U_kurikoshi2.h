// Tkurikoshi2: the carried-forward balances of one account's sub-accounts, typed into the
// year folder's Mhojokamoku rows of the current department. The opening-balance form
// links the table to its account row and sums the balances back into it.
#pragma once

#include <string>

#include "platform/ui/form.h"

namespace db {
class TDataSource;
}
namespace kolvex::comp {
class TKOLVEXTable;
}

namespace app {

class TLibGrid;

class Tkurikoshi2 : public ui::TForm {
 public:
  explicit Tkurikoshi2(db::TComponent* Owner);
  ~Tkurikoshi2() override;

  // The sub-accounts: code and name read-only, then the balance.
  TLibGrid* DBGrid1;

  kolvex::comp::TKOLVEXTable* Table1;  // Mhojokamoku, index "B_ID;kamoku_CD"
  db::TDataSource* DataSource1;

  void FormActivate();
  void FormClose();
  void DBGrid1KeyPress(char32_t& Key);
  void Table1BeforeInsert();

  std::string ClassName() const override { return "Tkurikoshi2"; }
};

}  // namespace app
