// Tkamoku_View: the per-department display flags of the accounts ("科目表示選択"). The
// columns B00 .. B20 of kamoku belong to the rows of the department table (B00 the
// automatic apportionment); a flag is set by double-click, for every account and column at
// once, or for one column, and exchanged as CSV. Only the display-flag columns of the
// departments there are (K of them) are ever written.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/form.h"

namespace db {
class TDataSource;
}
namespace kolvex::comp {
class TKOLVEXTable;
}
namespace ui {
class TButton;
class TEdit;
class TRadioGroup;
}  // namespace ui

namespace app {

class TLibXGrid;
using kolvex::comp::TKOLVEXTable;

class Tkamoku_View : public ui::TForm {
 public:
  explicit Tkamoku_View(db::TComponent* Owner);
  ~Tkamoku_View() override;

  // ---- the label of the column entered
  ui::TEdit* Edit1;
  // ---- the accounts with their flags
  TKOLVEXTable* kamokuTB;
  db::TDataSource* DataSource1;
  TLibXGrid* LibXGrid1;
  // ---- set or clear, and the buttons
  ui::TRadioGroup* RadioGroup1;
  ui::TButton* Button1;  // [全] 一括設定
  ui::TButton* Button2;  // [列] 一括設定
  ui::TButton* Button3;  // CSV出力
  ui::TButton* Button4;  // CSV入力
  ui::TButton* Button5;  // 閉じる

  void FormActivate();
  void FormClose();
  void LibXGrid1ColEnter();
  void LibXGrid1DblClick();
  void Button1Click();
  void Button2Click();
  void Button3Click();
  void Button4Click();

  // The columns treated: B00 .. B(K-1).
  int K() const { return FK; }
  // The label of the display-flag column n.
  const std::string& ColumnLabel(int N) const { return FLabels.at(N); }

  std::string ClassName() const override { return "Tkamoku_View"; }

 private:
  // The display-flag number of the grid's selected column, or -1 when it is not one of
  // the K treated.
  int SelectedFlag() const;
  void SetFlag(int N, bool On);
  // The table of the CSV exchange: code, 科目名, B00 .. B20 of kamoku.
  void PrepareCsvTable(TKOLVEXTable& Table);

  std::vector<std::string> FLabels;
  int FK = 0;
};


}  // namespace app
