// The controls the opening-balance and last-year-actual forms build alike.
#include "app/books/U_AmountSheet.h"

#include <string>
#include <utility>

#include "app/books/BooksShared.h"
#include "app/core/LibXGrid.h"
#include "engine/components/table.h"
#include "platform/dataset/fields.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/keys.h"
#include "platform/ui/std_controls.h"

namespace app {

ui::TDBNavigator* NewRowNavigator(ui::TForm* Form) {
  auto* n = new ui::TDBNavigator(Form);
  n->SetName("DBNavigator1");
  n->SetParent(Form);
  n->SetVisibleButtons(ui::TNavButtonSet{ui::nbFirst, ui::nbPrior, ui::nbNext, ui::nbLast});
  n->SetBounds(8, 48, 120, 26);
  return n;
}

ui::TLabel* NewSummaryNotice(ui::TForm* Form, int Left) {
  auto* l = new ui::TLabel(Form);
  l->SetName("Labelbumon");
  l->SetParent(Form);
  l->SetCaption(kSummaryNotice);
  l->SetColor(ui::clYellow);
  l->SetTransparent(false);
  l->SetBounds(Left, 52, 320, 20);
  l->SetVisible(false);
  return l;
}

void FormatAmountOnOpen(kolvex::comp::TKOLVEXTable& Table, const char* Amount) {
  Table.AfterOpen = [Amount](db::TDataSet& D) {
    if (auto* f = dynamic_cast<db::TNumericField*>(D.FindField(Amount))) {
      f->SetDisplayFormat("#,#");
      f->SetEditFormat("#");
    }
  };
}

void AddAmountColumns(TLibXGrid& Grid, const TAmountColumns& Columns, db::TDataSource* Source) {
  const struct {
    const char *field, *title;
    int width;
  } columns[] = {{"code", "コード", 60},
                 {"科目名", "科目名", Columns.NameWidth},
                 {Columns.Amount, Columns.AmountTitle, Columns.AmountWidth}};
  for (const auto& c : columns) {
    ui::TColumn* column = Grid.Columns().Add();
    column->FieldName = c.field;
    column->Title.Caption = c.title;
    column->Width = c.width;
    if (c.field != Columns.Amount) {
      column->ReadOnly = true;
      column->Color = kFixedColumns;
    }
  }
  Grid.SetFixedCols(2);
  Grid.SetDataSource(Source);
}

void WireEnterOnRelease(TLibXGrid& Grid, std::function<void(char32_t&)> KeyPress) {
  Grid.OnKeyPress = [&Grid, KeyPress](db::TComponent*, char32_t& Key) {
    if (Key != U'\r' && !Grid.EditorMode()) KeyPress(Key);
  };
  // An editor still open after Enter holds a value the field refused, and has said so.
  Grid.OnKeyUp = [&Grid, KeyPress = std::move(KeyPress)](db::TComponent*, uint16_t& Key, ui::TShiftState) {
    if (Key != ui::VK_RETURN || Grid.EditorMode()) return;
    char32_t enter = U'\r';
    KeyPress(enter);
  };
}

}  // namespace app
