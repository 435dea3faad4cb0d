// What the four period dialogs share: the period's six spin edits, the fiscal-year label,
// the adjustment and unsettled voucher options, the progress bar and the cancel button,
// and the run that checks the dates, writes the period into the work header, sets the
// option globals and runs a dialog's chain of aggregation steps for the current
// department. The run gives the run button, the cursor and the current department back
// whatever the chain does; a failing step still reaches the application's handler.
#pragma once

#include <functional>
#include <string>

#include "platform/rtl/date_time.h"
#include "platform/ui/form.h"

namespace ui {
class TLabel;
class TSpinEdit;
class TRadioGroup;
class TProgressBar;
class TButton;
class TBitBtn;
}  // namespace ui

namespace app {

class TkikanBase : public ui::TForm {
 public:
  // The caption label "集計期間" (none in the breakdown dialog).
  ui::TLabel* Label2 = nullptr;
  // "会計期首　" and the fiscal-year start.
  ui::TLabel* KishuLabel = nullptr;
  // Start year, month, day; end year, month, day.
  ui::TSpinEdit* SpinEdit1;
  ui::TSpinEdit* SpinEdit2;
  ui::TSpinEdit* SpinEdit3;
  ui::TSpinEdit* SpinEdit4;
  ui::TSpinEdit* SpinEdit5;
  ui::TSpinEdit* SpinEdit6;
  // 整理伝票の扱い, 未決済伝票の扱い.
  ui::TRadioGroup* RadioGroup1;
  ui::TRadioGroup* RadioGroup2;
  // The steps of the run.
  ui::TProgressBar* ProgressBar1;
  // Cancel: ends the dialog and runs nothing.
  ui::TBitBtn* BitBtn1;

  // Enter in spin edit N (1 to 5) moves on to N + 1; from 6 to the run button.
  void SpinEditKeyDown(int N, uint16_t& Key);
  void FormClose();

  // The run button ("実    行").
  virtual ui::TButton* RunButton() const = 0;

 protected:
  struct TControlsLayout {
    const char* Name;          // the form's name
    const char* Caption;       // its caption
    int YearMin;               // 1990, or 1 in the breakdown dialog
    bool PeriodCaption;        // the "集計期間" label
    const char* KishuName;     // Label1, or Label10 in the ledger dialog
    bool ThreeSeiriItems;      // "整理伝票のみ" as well
  };
  TkikanBase(db::TComponent* Owner, const TControlsLayout& Layout);

  // Runs FormActivate once per showing.
  void WireActivation(std::function<void()> Activate);
  // The period's six spin edits, then the two shared radio groups, then Rest, in tab
  // order from 0.
  void SetTabOrders(std::initializer_list<ui::TControl*> Rest);

  // The fiscal-year start of the year header into the label; returns it.
  rtl::TDateTime ShowFiscalStart();
  // Opens the work header (it stays open until the dialog closes).
  void OpenHead();
  // The period's spin edits from dates.
  void ShowStart(rtl::TDateTime Date);
  void ShowEnd(rtl::TDateTime Date);
  void ShowHeadPeriod();
  // A stored item index into a group: one past its last item picks the last.
  static void LoadIndex(ui::TRadioGroup& Group, int Index);

  // The run button's common steps: date checks, the period into the work header and
  // back, the option globals, then Chain with the fiscal-year start, period start and
  // period end; the department is restored afterwards. Refuse, when given, may refuse the
  // period (it shows its own message) before anything is written. Returns false when
  // nothing ran.
  using TRefuse = std::function<bool(rtl::TDateTime Sdate, rtl::TDateTime Edate)>;
  using TChain = std::function<void(rtl::TDateTime Kdate, rtl::TDateTime Sdate, rtl::TDateTime Edate)>;
  bool Run(const TChain& Chain, const TRefuse& Refuse = nullptr);
  // The fiscal-year start the chain takes (the one read at activation by default).
  virtual rtl::TDateTime RunKdate() { return FKdate; }
  // Called once the run button is disabled, before the period is written.
  virtual void RunStarted() {}
  // Stores the dialog's settings row on closing; nothing by default.
  virtual void StoreSettings() {}

  // Sets the bar's maximum and position 0 for a chain of Steps steps.
  void StartBar(int Steps);
  // One step of a chain done.
  void StepBar();

  rtl::TDateTime FKdate = 0, FSdate = 0, FEdate = 0;

 private:
  bool FActivated = false;
};

// The date of three spin edits; false when they form no date.
bool SpinDate(const ui::TSpinEdit& Year, const ui::TSpinEdit& Month, const ui::TSpinEdit& Day,
              rtl::TDateTime& Date);

// "日付に誤りがあります。"
extern const char* const kBadPeriodDate;

}  // namespace app
