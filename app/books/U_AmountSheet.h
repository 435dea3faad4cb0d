// What the two forms that type one amount per account share (the opening balances and
// last year's actual amounts): the notice of a summary department, the row navigator, and
// the grid of code, name and the amount, whose Enter comes on the key's release.
#pragma once

#include <functional>

namespace db {
class TDataSource;
}
namespace kolvex::comp {
class TKOLVEXTable;
}
namespace ui {
class TDBNavigator;
class TForm;
class TLabel;
}  // namespace ui

namespace app {

class TLibXGrid;

// DBNavigator1 under the top row: first, prior, next and last.
ui::TDBNavigator* NewRowNavigator(ui::TForm* Form);
// Labelbumon, hidden: "計の部門なので、データ入力は出来ません。" on yellow.
ui::TLabel* NewSummaryNotice(ui::TForm* Form, int Left);

// The amount column of Table shows its thousands separated and edits bare, each time the
// table opens.
void FormatAmountOnOpen(kolvex::comp::TKOLVEXTable& Table, const char* Amount);

struct TAmountColumns {
  const char* Amount;       // the field
  const char* AmountTitle;  // its column's title
  int NameWidth, AmountWidth;
};
// Code (60) and 科目名, read-only in the fixed colour and kept in view, then the amount;
// the grid shows Source.
void AddAmountColumns(TLibXGrid& Grid, const TAmountColumns& Columns, db::TDataSource* Source);

// The grid takes the Enter that commits its cell editor for itself: the Enter that must
// see the committed value comes to KeyPress on the key's release. Characters typed into
// the cell editor belong to the editor until Enter commits them.
void WireEnterOnRelease(TLibXGrid& Grid, std::function<void(char32_t&)> KeyPress);

}  // namespace app
