// TReIndex: the repair of the data and work folders' table files. Each table is
// repaired with its indexes rebuilt and then optimized; the keys of BUMON and Mkamoku
// are rebuilt through SQL first, and the work folder's learning table WKTBL0 is
// renumbered from 1 without gaps. Never shown: the main menu runs Work after its
// question.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "app/core/FormRegistry.h"
#include "platform/ui/form.h"

namespace kolvex::comp {
class TKOLVEXTable;
}

namespace app {

class TGaugeRun;
using kolvex::comp::TKOLVEXTable;

class TReIndex : public ui::TForm, public TFormWork {
 public:
  explicit TReIndex(db::TComponent* Owner);
  ~TReIndex() override;

  TKOLVEXTable* Table1;  // "AAA": the data folder's tables in turn
  TKOLVEXTable* Table2;  // "WWW": the work folder's tables in turn

  // Runs the repair and shows its outcome; the tables that could not be repaired are
  // named in the final message.
  void Work() override;
  // The tables the last Work could not repair ("WKData/" before the work folder's), each
  // once, in the order met.
  std::vector<std::string> FailedTables() const;
  // Their causes, in the same order.
  const std::vector<std::pair<std::string, std::string>>& Failures() const { return FFailed; }
  // Where the last Work copied the damaged tables' files before it changed anything
  // (empty when nothing was damaged), and the log file it wrote.
  const std::string& CopyFolder() const { return FCopyFolder; }
  const std::string& LogFile() const { return FLogFile; }

  std::string ClassName() const override { return "TReIndex"; }

 private:
  void RepairFolder(TKOLVEXTable& Table, const std::vector<std::string>& Names, const std::string& Prefix,
                    TGaugeRun& Gauge);
  // Repairs one table of Folder (its files copied before), giving back from the program's
  // definition one whose header cannot be read or whose data file is gone, and notes what
  // it lost, naming each record. Throws what the repair could not get past.
  void RepairTable(TKOLVEXTable& Table, const std::string& Name, const std::string& Prefix, const std::string& Folder);
  // Builds Table's index file (in Folder) again from its data, as for an empty one, and
  // repairs the table with it; false (the old index file put back) when that does not
  // mend the table.
  bool RepairWithIndexFromData(TKOLVEXTable& Table, const std::string& Folder, const std::string& Name);
  // The tables of Folder the repair takes: those with a data file, and the program's
  // tables left with their other files only.
  static std::vector<std::string> TablesToRepair(const std::string& DatabaseName, const std::string& Folder);
  static int RowCount(const std::string& DatabaseName, const std::string& Name);
  void RenumberLearningTable();
  // Records the table's failure, once per table (the first cause is kept).
  void AddFailure(const std::string& Name, const std::string& Cause);
  // The tables of Names that a verify finds damaged (or cannot verify). A table another
  // program holds is not damaged: it goes to FInUse instead.
  std::vector<std::string> DamagedOf(TKOLVEXTable& Table, const std::vector<std::string>& Names);
  std::vector<std::string> FInUse;
  // Gives a table whose index file was made anew from its records its keys back, from
  // the application's own definition of it.
  void RestoreKeys(const std::string& DatabaseName, const std::string& Name);
  std::vector<std::pair<std::string, std::string>> FFailed;
  // One line per table with losses: every record named, for the log; the first few, for
  // the message.
  std::vector<std::pair<std::string, std::string>> FLosses;
  // The tables the last Work repaired.
  std::vector<std::string> FRepaired;
  std::string FCopyFolder, FLogFile;
};

void RegisterTReIndex();

}  // namespace app
