// TShiwakeMem3 ("ShiwakeMem3"): the journal-entry templates (雛型). One header per
// template in DMemH of the work folder, its lines in DMem. In new-voucher mode the user
// chooses a template and its lines are copied into the voucher on screen (the line array
// VoucherLineArray); in correction mode the voucher on screen is registered under the
// header at the cursor, replacing its lines in one transaction. Templates belong to the
// department they were registered under.
//
// The voucher form sets shinki and the controls' visibility for its mode (see
// U_Input3_Templates.cpp), shows the form modally and then reads TemplateCopied (U_DM.h).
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
class TButton;
class TDBGrid;
class TDBNavigator;
class TEdit;
class TLabel;
class TPanel;
class TRadioGroup;
}  // namespace ui

namespace app {

class TShiwakeMem3 : public ui::TForm {
 public:
  explicit TShiwakeMem3(db::TComponent* Owner);
  ~TShiwakeMem3() override;

  // ---- the headers with their navigator
  kolvex::comp::TKOLVEXTable* Table1;  // DMemH, in ID order
  db::TDataSource* DataSource1;
  ui::TDBGrid* DBGrid1;
  ui::TDBNavigator* DBNavigator1;
  // ---- the choices
  ui::TRadioGroup* RadioGroup1;  // 選択: 全体 / 部門別
  ui::TRadioGroup* RadioGroup2;  // 金額も含む複写 / 金額は0円にする
  // ---- the move to another department
  ui::TPanel* Panel2;
  ui::TLabel* Label3;    // 移動先部門
  ui::TEdit* Edit1;
  ui::TButton* Button1;  // 部門移動
  // ---- the commands and notes
  ui::TBitBtn* BitBtn2;  // 選　択
  ui::TBitBtn* BitBtn3;  // 登　録
  ui::TBitBtn* BitBtn1;  // cancel
  ui::TLabel* Label1;    // the hint
  ui::TLabel* Label2;    // 詳細説明、ここをダブルクリック
  ui::TPanel* Panel3;    // the unlabeled area at the bottom: the group repair
  // ---- the lines and the statements
  kolvex::comp::TKOLVEXTable* DMemTB;  // DMem, for the register's inserts
  kolvex::comp::TKOLVEXQuery* Query1;  // a template's lines
  kolvex::comp::TKOLVEXQuery* DelQ;    // deletes a template's lines

  void FormShow();
  void FormClose();
  void BitBtn2Click();
  void BitBtn3Click();
  void BitBtn1Click();
  void Button1Click();
  void RadioGroup1Click();
  void Label2DblClick();
  void Panel3DblClick();
  void DBGrid1KeyDown(uint16_t& Key, ui::TShiftState Shift);
  void DBGrid1Exit();
  void Table1BeforeInsert();
  void Table1BeforePost();
  void Table1BeforeDelete();

  // The voucher form's mode: 1 new voucher, 0 correction.
  int shinki = 0;

  std::string ClassName() const override { return "TShiwakeMem3"; }

 private:
  // Creates DMemH (with its row "一時記憶") and DMem when missing, and the index "ID".
  void MakeTables();
  void ShowFailure(const std::exception& E);
  // The header list read again, standing on the header numbered ID when it is still in
  // the list, else on the first.
  void ReloadHeaders(int ID);
  // The department prefix of new template numbers: BumonID in "部門別", else 0.
  int FPrefix = 0;
};

}  // namespace app
