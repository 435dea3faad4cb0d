// The consolidated-department selection: before a summary department is totalled the
// user marks which departments make up the total ("集計対象") and which to hide
// ("非表示"), names the total, and "実　　行" writes the level groups, parent codes and
// membership marks (F11) of the consolidation into BUMON.
#pragma once

#include <string>

#include "app/core/FormRegistry.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/form.h"

namespace db {
class TDataSource;
}
namespace kolvex::comp {
class TKOLVEXTable;
}
namespace ui {
class TLabel;
class TEdit;
class TButton;
class TBitBtn;
class TMemo;
}  // namespace ui

namespace app {

class Theigou : public ui::TForm, public TFormResults {
 public:
  explicit Theigou(db::TComponent* Owner);
  ~Theigou() override;

  // The heading.
  ui::TLabel* Label1;
  // The total's name.
  ui::TLabel* Label2;
  ui::TEdit* Edit1;
  // The departments.
  kolvex::comp::TKOLVEXTable* Table1;
  db::TDataSource* DataSource1;
  ui::TDBGrid* FixDBGrid1;
  // Execute and cancel.
  ui::TButton* Button2;
  ui::TBitBtn* LibBtBtn1;
  // The notes.
  ui::TMemo* Memo1;
  ui::TMemo* Memo2;

  void FormActivate();
  void Button2Click();
  void LibBtBtn1Click();
  void FormClose();
  void FixDBGrid1KeyPress(char32_t& Key);
  void FixDBGrid1DrawColumnCell(const ui::TRect& Rect, int DataCol, ui::TColumn* Column,
                                ui::TGridDrawState State);

  // 1 when the user left with the cancel button, 0 after "実　　行" (and when the window
  // was closed otherwise).
  int HeigouC = 0;
  int IntResult(const std::string& Name) const override;

  // Recomputes the level groups, parent codes and membership marks from F1, F4 and F12.
  void SetBumonLevels();

  std::string ClassName() const override { return "Theigou"; }

 private:
  void SetParentCodes(bool Backwards);
  void MarkBumonTotal();
  // The editions whose parents follow their members in code order.
  static bool ParentsFollow();
};

// Puts Theigou into the form registry, where the data module finds it.
void RegisterTheigou();

}  // namespace app
