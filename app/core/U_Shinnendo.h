// TShinnendo: the new-fiscal-year update ("新年度更新処理"). The data folder is copied
// into a new folder, every department's closing figures become the new year's opening
// balances and budgets there, the closed year's vouchers are removed from it, and the
// new folder becomes the current one. The old folder stays as it was.
#pragma once

#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/rtl/date_time.h"
#include "platform/ui/form.h"
#include "platform/ui/path_label.h"

namespace kolvex::comp {
class TKOLVEXTable;
}
namespace ui {
class TLabel;
class TButton;
class TEdit;
class TSpinEdit;
class TGauge;
class TRadioGroup;
class TPanel;
}  // namespace ui

namespace app {

using kolvex::comp::TKOLVEXTable;

// The aggregation steps of the carry-over, which live in a library the core cannot link;
// the program registers them at start.
struct TNewYearSteps {
  // For the current department, after its work journal was rebuilt: prepare the work
  // account tables, post the journal from Kdate/Sdate to Edate, total it and turn the
  // closing figures into the new year's opening ones (TCalc1 CreateTable, Calc1, Calc2,
  // CalcB1).
  std::function<void(rtl::TDateTime Kdate, rtl::TDateTime Sdate, rtl::TDateTime Edate)> CarryDepartment;
  // After the last department: remove the vouchers up to Edate and renumber (CalcB2).
  std::function<void(rtl::TDateTime Edate)> RemoveClosedYear;
};
void SetNewYearSteps(TNewYearSteps Steps);
bool NewYearStepsSet();

// One year after Date; 29 February becomes 28 February of the next year.
rtl::TDateTime OneYearLater(rtl::TDateTime Date);

class TShinnendo : public ui::TForm {
 public:
  explicit TShinnendo(db::TComponent* Owner);
  ~TShinnendo() override;

  TKOLVEXTable* headMTB;    // HM headM
  TKOLVEXTable* PathRecTB;  // HM PathRec
  TKOLVEXTable* kamokuTB;   // AAA Mkamoku
  ui::TSpinEdit* SpinEdit1;  // year of the boundary date
  ui::TSpinEdit* SpinEdit2;  // month
  ui::TSpinEdit* SpinEdit3;  // day
  ui::TPathLabel* Label7;        // the old folder
  ui::TEdit* Edit2;          // the new folder
  ui::TGauge* Gauge1;
  ui::TEdit* Edit1;          // the department being carried over
  ui::TRadioGroup* RadioGroup3;  // 内部取引仕訳, hidden
  ui::TButton* Button1;      // 実    行
  ui::TButton* BitBtn2;      // キャンセル
  ui::TPanel* Panel1;        // 新年度更新処理について

  void FormActivate();
  void Button1Click();
  void Panel1Click();

  std::string ClassName() const override { return "TShinnendo"; }

 private:
  // The boundary date of the spin edits; a day past the month's end is its last day.
  rtl::TDateTime BoundaryDate() const;
  // Copies every file and folder of Old into New; false (and a message) on a failure.
  // Copies the entries listed from Old (before New was made) into New.
  bool CopyDataFolder(const std::string& Old, const std::string& New,
                      const std::vector<std::filesystem::directory_entry>& Entries);
  void CarryOver(const std::string& Old, const std::string& New);
  bool FActivated = false;
};

void RegisterTShinnendo();

}  // namespace app
