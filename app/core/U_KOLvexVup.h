// The conversion of a data folder written by the program's oldest versions: tables in the
// engine's table format "3.00" with the old layout of the application. The tables are
// brought to the current format, the schema to the current layout, and the departments'
// old level numbers and the accounts' ratio columns move to where the program keeps
// them now (BUMON.F4 and the table anbunwari).
#pragma once

#include <string>
#include <vector>

#include "platform/ui/form.h"

namespace kolvex::comp {
class TKOLVEXTable;
class TKOLVEXQuery;
}  // namespace kolvex::comp

namespace app {

// The names of the files of Folder whose names match Mask ("*.dat"; "*" and "?" as
// wildcards) without regard to case, sorted.
std::vector<std::string> FilesMatching(const std::string& Folder, const std::string& Mask);

class TKOLvexVup : public ui::TForm {
 public:
  explicit TKOLvexVup(db::TComponent* Owner);
  ~TKOLvexVup() override;

  // A table of the folder being converted; Query1 and the tables of "AAA".
  kolvex::comp::TKOLVEXTable* Table1;
  kolvex::comp::TKOLVEXQuery* Query1;
  kolvex::comp::TKOLVEXTable* kamokuTB;
  kolvex::comp::TKOLVEXTable* MkamokuTB;
  kolvex::comp::TKOLVEXTable* BumonTB;
  kolvex::comp::TKOLVEXTable* anbunwariTB;

  // Converts DataDir (and upgrades the old tables of WorkDir).
  void KOLvexVUP2();

  std::string ClassName() const override { return "TKOLvexVup"; }

 private:
  // Upgrades every table of Folder (the database DatabaseName) whose format is "3.00";
  // returns the names of all its tables.
  std::vector<std::string> UpgradeOldTables(const std::string& Folder,
                                            const std::string& DatabaseName);
  void ConvertSovrax1Accounts();
  void CarryBudgetsToLastYear();
  void AddRatioColumns();
  void CopyRatios();
  void MoveLevels();
};

// The form, created at program start (never shown).
extern TKOLvexVup* KOLvexVup;

}  // namespace app
