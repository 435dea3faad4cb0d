// Ttekiyou ("tekiyou"): the description box. It lists the descriptions (table tekiyou of
// the work folder) used with one pair of debit and credit accounts, most recent first,
// with headM.PM15 = 1 only those entered under the current department.
//
// How the voucher form uses it: EntryExchange[0] := the line's debit code, [1] := its
// credit code (one may be empty), [8] := empty; show it modally; afterwards [8] holds
// the chosen description, uncut (empty when cancelled). The box opens and closes its
// table itself; choosing makes the description rank 1 of its pair.
#pragma once

#include <string>

#include "platform/ui/form.h"

namespace db {
class TDataSource;
}
namespace kolvex::comp {
class TKOLVEXQuery;
class TKOLVEXTable;
}  // namespace kolvex::comp
namespace ui {
class TBitBtn;
class TDBGrid;
class TEdit;
class TLabel;
}  // namespace ui

namespace app {

class Ttekiyou : public ui::TForm {
 public:
  explicit Ttekiyou(db::TComponent* Owner);
  ~Ttekiyou() override;

  // ---- the search above the grid
  ui::TLabel* Label1;   // 検索
  ui::TEdit* Edit1;
  ui::TLabel* Label2;   // Enterを押す
  // ---- the descriptions: the table, and the search result shown instead of it
  kolvex::comp::TKOLVEXTable* Table1;   // tekiyou of "WWW"
  db::TDataSource* DataSource1;
  kolvex::comp::TKOLVEXQuery* Query1;   // the search
  db::TDataSource* DataSource2;
  ui::TDBGrid* DBGrid1;
  // ---- the commands and hints
  ui::TBitBtn* BitBtn1;  // 挿　　入
  ui::TBitBtn* BitBtn2;  // 不要な摘要名の削除
  ui::TLabel* Label3;    // 摘要の選択はエンターキーを押してください。
  ui::TLabel* Label4;    // the four lines of hints

  void FormActivate();
  void FormClose();
  void DBGrid1KeyDown(uint16_t& Key, ui::TShiftState Shift);
  void Edit1KeyPress(char32_t& Key);
  void Edit1KeyDown(uint16_t& Key, ui::TShiftState Shift);
  void BitBtn1Click();
  void BitBtn2Click();
  // Every post of a tekiyou row: refuses a row without codes, cuts the text after "／".
  void Table1BeforePost();
  // Posting an edited search row writes it through to the table.
  void Query1BeforePost();

  std::string ClassName() const override { return "Ttekiyou"; }

 private:
  bool ShowsSearch() const;
  // The "BMNFlg=" filter, switched on exactly when PM15 is 1.
  void SetDepartmentFilter();
  // Renumbers the pair's rows of every department, then sets the filter back.
  void RenumberPair(bool FromLast);
  void Choose();
  int FPM15 = 0;
};

// The text a description row keeps: cut after the character that follows the first "／".
std::string KeptDescription(const std::string& Text);

}  // namespace app
