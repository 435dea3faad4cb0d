// Builders of the controls and datasets many forms of the books make alike: a button of
// the top row, the zero option, a query or table of the work or year folder, a data
// source, a grid of named columns, the display formats of amounts and the totals row
// under a list.
#pragma once

#include <array>
#include <initializer_list>
#include <utility>

namespace db {
class TComponent;
class TDataSet;
class TDataSource;
}  // namespace db
namespace kolvex::comp {
class TKOLVEXQuery;
class TKOLVEXTable;
}  // namespace kolvex::comp
namespace ui {
class TButton;
class TControl;
class TForm;
class TLabel;
class TRadioGroup;
}  // namespace ui

namespace app {

class TLibEdit;
class TLibXGrid;

// A button on Parent at Left, Top, Width and height 32.
ui::TButton* NewButton(db::TComponent* Owner, ui::TControl* Parent, const char* Name, const char* Caption, int Left,
                       int Width, int Top = 8);

// RadioGroup1 on Parent: Caption over "する" (chosen) and "しない" side by side, at the top.
ui::TRadioGroup* NewZeroOption(db::TComponent* Owner, ui::TControl* Parent, const char* Caption, int Left, int Width);

// A query or table of the work folder (session BBB, database WWW).
kolvex::comp::TKOLVEXQuery* NewWorkQuery(db::TComponent* Owner, const char* Name, const char* SQL);
kolvex::comp::TKOLVEXTable* NewWorkTable(db::TComponent* Owner, const char* Name, const char* TableName);
// A query or table of the year folder (session BBB, database AAA); the table ordered by
// Index when one is given.
kolvex::comp::TKOLVEXQuery* NewYearQuery(db::TComponent* Owner, const char* Name);
kolvex::comp::TKOLVEXTable* NewYearTable(db::TComponent* Owner, const char* Name, const char* TableName,
                                         const char* Index);
// A data source over DataSet.
db::TDataSource* NewSource(db::TComponent* Owner, db::TDataSet* DataSet);

struct TGridColumn {
  const char* Field;
  const char* Title;
  int Width;
};
// A grid on Parent over Source with Columns; a read-only one selects whole rows. The
// caller places it.
TLibXGrid* NewGrid(db::TComponent* Owner, ui::TControl* Parent, const char* Name, db::TDataSource* Source,
                   bool ReadOnly, std::initializer_list<TGridColumn> Columns);

// The display format of each named numeric field of D that exists.
void SetDisplayFormats(db::TDataSet& D, std::initializer_list<std::pair<const char*, const char*>> Formats);
void SetDisplayFormats(db::TDataSet& D, std::initializer_list<const char*> Fields, const char* Format);

// Under a list: the label "合　計" and four read-only boxes LibEdit1 to LibEdit4 at Top.
ui::TLabel* NewTotalsRow(ui::TForm* Form, const std::array<TLibEdit**, 4>& Boxes, int Top);

}  // namespace app
