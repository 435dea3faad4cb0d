// The main window: the title panel with the corporation's name and three pages of
// commands (the initial settings, the main menu with the department list, the auxiliary
// work). Its first activation runs the start-up: the program folder's tables, the login,
// the data folder (chosen, created, converted or upgraded) and its departments. Each
// command opens its form through the form registry by the form's class name; a command
// whose form is not registered is disabled.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/dialogs.h"
#include "platform/ui/form.h"
#include "platform/ui/path_label.h"

namespace ui {
class TPanel;
class TLabel;
class TPageControl;
class TTabSheet;
class TDBGrid;
class TColumn;
class TButton;
class TBitBtn;
}  // namespace ui

namespace app {

class TLibMail;

// The product title: the application's title and the title panel's caption.
inline constexpr const char* kProductTitle = "もるぺ会計";
inline constexpr const char* kBuildDateCaption = "最新更新日2022年03月08日";

// Where the updater, the program and the remote-support tool lie below the maker's site.
inline constexpr const char* kUpdaterAddress = "download/linux/dload";
inline constexpr const char* kProgramAddressFolder = "download/linux/";
inline constexpr const char* kRemoteToolAddress = "download/linux/TeamViewerQS";
// The names they get in the program folder.
inline constexpr const char* kUpdaterFile = "dload";
inline constexpr const char* kRemoteToolFile = "TeamViewerQS";

class Tmain : public ui::TForm {
 public:
  explicit Tmain(db::TComponent* Owner);

  // ---- the title panel
  ui::TPanel* Panel1;
  ui::TLabel* L1;  // the corporation
  ui::TLabel* L3;  // the build date
  // ---- the pages
  ui::TPageControl* PageControl1;
  ui::TTabSheet* TabSheet1;  // 初期設定メニュー
  ui::TTabSheet* TabSheet2;  // メインメニュー
  ui::TTabSheet* TabSheet3;  // 補助作業メニュー
  // ---- page 0: the initial settings
  ui::TButton* Button11;
  ui::TButton* Button12;
  ui::TButton* Button13;
  ui::TBitBtn* BitBtn11;
  ui::TBitBtn* BitBtn12;
  ui::TBitBtn* BitBtn13;
  ui::TBitBtn* BitBtn14;
  // ---- page 1: the data folder, the departments and the main commands
  ui::TPathLabel* LabelPath;
  ui::TDBGrid* DBGrid1;
  ui::TButton* Button21;
  ui::TButton* Button8;
  ui::TButton* Button22;
  ui::TButton* Button23;
  ui::TButton* Button24;
  ui::TButton* Button25;
  ui::TButton* Button1;
  ui::TBitBtn* BitBtn20;
  ui::TButton* Button2;
  ui::TButton* Button6;
  ui::TButton* BtnHP;
  ui::TButton* BtnUP;
  ui::TButton* BtnREM;
  ui::TBitBtn* BitBtn1;
  ui::TButton* Button26;  // hidden
  ui::TButton* Button14;  // hidden
  ui::TLabel* Label11;    // hidden
  // ---- page 2: the auxiliary work
  ui::TLabel* LabelRepair;
  ui::TButton* Button31;
  ui::TBitBtn* BitBtn31;
  ui::TPanel* Panel4;
  ui::TButton* Button4;
  // ---- the maker's home page
  TLibMail* LibMail1;

  // ---- events
  void FormCreate();
  void FormActivate();
  void FormClose();
  void PageControl1Change();
  void DBGrid1CellClick(ui::TColumn* Column);
  void DBGrid1Enter();
  void DBGrid1Exit();
  void Button11Click();
  void Button12Click();
  void Button13Click();
  void BitBtn11Click();
  void BitBtn12Click();
  void BitBtn13Click();
  void BitBtn14Click();
  void Button21Click();
  void Button8Click();
  void Button22Click();
  void Button23Click();
  void Button24Click();
  void Button25Click();
  void Button1Click();
  void BitBtn20Click();
  void Button2Click();
  void Button6Click();
  void BtnHPClick();
  void BtnUPClick();
  void BtnREMClick();
  void Button31Click();
  void BitBtn31Click();
  void Button4Click();

  // ---- what the start-up and the commands share
  // Opens or refreshes the data folder DataDir: converts a folder of the oldest format
  // (after asking), creates or upgrades its tables and those of the work folder, sets
  // a default fiscal year, reads the departments. False when the program ends instead
  // (the user would not have the old folder converted).
  bool OpenDataFolder();
  // Whether the year header can be opened exclusively; from then on it always is.
  bool chkhead();

  // The buttons a view-only login disables.
  std::vector<ui::TControl*> ChangingCommands() const;

  std::string ClassName() const override { return "Tmain"; }

 private:
  // The start-up of the first activation: false when it ended the program.
  bool StartUp();
  // Creates the registered form Name owned by this form, shows it modally, runs After
  // (when given) while the form still exists, releases it; the modal result.
  int ShowModalForm(const std::string& Name,
                    const std::function<void(ui::TForm&)>& After = nullptr);
  // The period dialog created at start: false when it was cancelled.
  bool PeriodDialog(const std::string& Name);
  // The current department from the row under the grid's cursor.
  bool DeptCheck(bool InputOnly);
  // Shows the registered form Name for the department under the grid's cursor, summary
  // departments included, and returns to the program folder afterwards.
  void ShowForChosenDepartment(const std::string& Name);
  // Sets the current directory back to the program folder and focuses the grid.
  void Restore();
  void FocusGrid();
  // Runs a menu button's command, remembering the button for the focus to return to.
  void RunCommand(ui::TControl* Button, void (Tmain::*Handler)());
  // A year opened to be read only, because this user could not write it then, that he
  // may write now is opened again as a year is opened, for writing, on the department
  // he was on: what the next command of the menu does first. Nothing else is open
  // over the main window then, so no window loses the tables it reads. False when the
  // opening ended the program instead (an old folder the user would not have converted).
  bool ReopenYearIfWritableNow();
  // A notice of the year's opening: shown, and kept as told for this year in this run;
  // while the year is opened again (ReopenYearIfWritableNow) a notice told already for it
  // with the same text, which says the state it reports has not changed, is not shown
  // again. The answer (mrNone when not shown).
  int OpeningNotice(const std::string& Text, ui::TMsgDlgType Kind, ui::TMsgDlgButtons Buttons);
  // A question of the opening that changes the year (the repair): asked as OpeningNotice
  // shows a notice; true for Yes. Not asked again: false, the answer he gave it standing.
  bool OpeningQuestion(const std::string& Text);
  // Whether Text was told already for this year in this run, while the year is opened
  // again (then it is not told again); noted as told from now on either way.
  bool ToldAtThisYearsOpening(const std::string& Text);
  ui::TControl* FCommandButton = nullptr;
  bool FReopening = false;
  std::set<std::string> FToldAtOpening;  // year folder + text
  // Downloads File from Address into the program folder as an executable; false on failure.
  bool DownloadProgram(const std::string& Address, const std::string& File);
  void ScanDepartments();
  // Names the year tables whose files are damaged and offers the data repair at once.
  void OfferRepairOfDamagedTables();
  void RunRepair();
  void WriteDefaultFiscalYear();
  // Disables each command whose forms are not registered.
  void EnableRegisteredCommands();

  bool FStarted = false;
  bool FLoggedIn = false;
  std::string FGridCode;  // the department row the grid was left on
  // Each command with the form names it needs.
  std::vector<std::pair<ui::TControl*, std::vector<std::string>>> FCommands;
};

}  // namespace app
