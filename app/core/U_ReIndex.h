// TReIndex: the repair of the data and work folders' table files. Each table is
// repaired with its indexes rebuilt and then optimized; the keys of BUMON and Mkamoku
// are rebuilt through SQL first, and the work folder's learning table WKTBL0 is
// renumbered from 1 without gaps. Never shown: the main menu runs Work after its
// question.
#pragma once

#include <string>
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
  // The tables the last Work could not repair ("WWW:" before the work folder's).
  const std::vector<std::string>& FailedTables() const { return FFailed; }

  std::string ClassName() const override { return "TReIndex"; }

 private:
  void RepairFolder(TKOLVEXTable& Table, const std::vector<std::string>& Names, const std::string& Prefix,
                    TGaugeRun& Gauge);
  void RenumberLearningTable();
  std::vector<std::string> FFailed;
};

void RegisterTReIndex();

}  // namespace app
