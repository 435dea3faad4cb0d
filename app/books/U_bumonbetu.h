// Tbumonbetu: the by-department breakdown screen. For a summary department it shows the
// breakdown the last department aggregation left in the work table utiwake: one amount
// column per department below it and the total, on four tabs (balance sheet, income
// statement, this year's budget, next year's budget). It only reads; it hides zero
// accounts, exports the grid shown, opens the print dialog and the manual page.
#pragma once

#include <array>
#include <string>

#include "platform/ui/form.h"

namespace db {
class TDataSource;
}
namespace kolvex::comp {
class TKOLVEXQuery;
}
namespace ui {
class TButton;
class TDBEdit;
class TLabel;
class TPageControl;
class TPanel;
class TRadioGroup;
class TTabSheet;
}  // namespace ui

namespace app {

class TLibXGrid;

class Tbumonbetu : public ui::TForm {
 public:
  // The grids' row colours, the total column's background, and the titles' colours by
  // department level 1 to 4.
  static constexpr ui::TColor kAlternateRow = 16776176;
  static constexpr ui::TColor kTotalColumn = 15724527;
  static constexpr std::array<ui::TColor, 4> kLevelColor = {0x00DFDFFF, 0x00FFEFDF, 0x00DFFFFF, 0x00FFFFFF};

  explicit Tbumonbetu(db::TComponent* Owner);
  ~Tbumonbetu() override;

  // The top panel: the period, the commands, the zero option, the level legend.
  ui::TPanel* Panel1;
  ui::TDBEdit* DBEdit1;  // 自期日
  ui::TLabel* Label5;    // "～"
  ui::TDBEdit* DBEdit2;  // 至期日
  ui::TButton* Button3;  // "エクセル出力"
  ui::TButton* Button2;  // "印　　刷"
  ui::TRadioGroup* RadioGroup1;  // "０円科目の表示"
  ui::TButton* BitBtn1;  // "閉じる"
  ui::TButton* Button1;  // "集計期間" (never shown)
  std::array<ui::TLabel*, 4> LevelLabel;  // "階層（１）" .. "階層（４）"
  ui::TPanel* Panel9;    // "操作説明"
  // The four breakdowns.
  ui::TPageControl* PageControl1;
  std::array<ui::TTabSheet*, 4> TabSheet;
  std::array<TLibXGrid*, 4> DBGrid;
  std::array<kolvex::comp::TKOLVEXQuery*, 4> Query;
  std::array<db::TDataSource*, 4> DataSource;

  void FormShow();
  void FormClose();
  void RadioGroup1Click();
  void Button2Click();
  void Button3Click();
  void Panel9Click();

  std::string ClassName() const override { return "Tbumonbetu"; }
};

}  // namespace app
