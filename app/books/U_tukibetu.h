// Ttukibetu: the monthly tables screen. It fills the monthly account and fund tables of
// the current department for the period the monthly period dialog chose and shows them on
// three tabs (balance sheet, activity statement, fund statement; the last hidden in the
// editions without one), switches between monthly changes and cumulative amounts, chains
// the carried balance on request, hides rows without amounts, exports the visible grid and
// opens the print dialog.
#pragma once

#include <string>

#include "platform/ui/db_grid.h"
#include "platform/ui/form.h"

namespace db {
class TDataSource;
}
namespace kolvex::comp {
class TKOLVEXQuery;
}
namespace ui {
class TBitBtn;
class TButton;
class TCheckBox;
class TPageControl;
class TPanel;
class TRadioGroup;
class TTabSheet;
}  // namespace ui

namespace app {

class TLibXGrid;

class Ttukibetu : public ui::TForm {
 public:
  explicit Ttukibetu(db::TComponent* Owner);
  ~Ttukibetu() override;

  // The options and commands along the top.
  ui::TRadioGroup* RadioGroup1;  // "月別増減" / "月別累計"
  ui::TRadioGroup* RadioGroup2;  // "０円科目の表示"
  ui::TCheckBox* CheckBox1;      // "増減＋繰越額"
  ui::TButton* Button2;          // "印　　刷"
  ui::TButton* Button3;          // "エクセル出力"
  ui::TBitBtn* BitBtn1;          // close
  ui::TPanel* Panel1;            // the row of options and buttons
  ui::TPanel* Panel9;            // "操作説明"
  // The three tables.
  ui::TPageControl* PageControl1;
  ui::TTabSheet* TabSheet1;
  TLibXGrid* DBGrid1;
  ui::TTabSheet* TabSheet2;
  TLibXGrid* DBGrid2;
  ui::TTabSheet* TabSheet3;
  TLibXGrid* DBGrid3;

  kolvex::comp::TKOLVEXQuery* Query1;  // balance-sheet accounts
  db::TDataSource* DataSource1;
  kolvex::comp::TKOLVEXQuery* Query2;  // activity-statement accounts
  db::TDataSource* DataSource2;
  kolvex::comp::TKOLVEXQuery* Query3;  // fund statement
  db::TDataSource* DataSource3;

  void FormShow();
  void FormActivate();
  void FormClose();
  void RadioGroup1Click();
  void RadioGroup2Click();
  void CheckBox1Click();
  void PageControl1Change();
  void Button2Click();
  void Button3Click();
  void Panel9Click();

  std::string ClassName() const override { return "Ttukibetu"; }

 private:
  // Fills both tables in the chosen Mode and normalises them, with the chain switch set
  // from the check box and the Mode.
  void Recompute();
  void OpenQueries();
  void CloseQueries();
  void ApplyFormats();
  void ShowChainBox();
  TLibXGrid* ActiveGrid() const;
  void DrawCell(TLibXGrid* Grid, kolvex::comp::TKOLVEXQuery* Query, const ui::TRect& Rect, int DataCol,
                ui::TColumn* Column, ui::TGridDrawState State);
};

}  // namespace app
