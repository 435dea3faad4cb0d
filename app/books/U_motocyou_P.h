// Tmotocyou_P: the print dialog of the general ledger ("総勘定元帳の印刷", form ID 600).
// It only gathers the options; the ledger screen builds, trims and previews the ledgers.
// The range start and end come from the account picker (account ranges) or the
// sub-account picker (sub-account ranges), made once when the dialog is first shown.
#pragma once

#include <string>

#include "app/books/U_PrintOption.h"

namespace ui {
class TBitBtn;
class TButton;
class TCheckBox;
class TEdit;
class TLabel;
class TPanel;
}  // namespace ui

namespace app {

class Tkamoku_SEL;
class Thojo_SEL2;

class Tmotocyou_P : public TPrintOptionForm {
 public:
  static constexpr int kFormID = 600;

  explicit Tmotocyou_P(db::TComponent* Owner);
  ~Tmotocyou_P() override;

  // "印刷範囲の選択": 0 the ledger on the screen, 1 an account range, 2 a sub-account
  // range, 3 every account, 4 every sub-account.
  ui::TRadioGroup* RadioGroup2;
  // Stored: page numbers (P1), accounts without lines (P3), department columns (P4),
  // accounts with sub-accounts (P5); 0 prints, 1 does not.
  ui::TRadioGroup* RadioGroup1;
  ui::TRadioGroup* RadioGroup3;
  ui::TRadioGroup* RadioGroup4;
  ui::TRadioGroup* RadioGroup5;
  ui::TCheckBox* CheckBox1;  // "両面印刷時科目改頁"
  ui::TCheckBox* CheckBox2;  // "科目改頁しないで印刷"
  // The range: start and end buttons, each with the chosen code and name beside it.
  ui::TPanel* Panel1;
  ui::TButton* Button1;  // "印刷開始科目"
  ui::TLabel* Label1;
  ui::TButton* Button2;  // "印刷終了科目"
  ui::TLabel* Label2;
  ui::TEdit* Edit1;      // the body font size, hidden
  ui::TBitBtn* BitBtn1;  // "印刷実行"
  ui::TBitBtn* BitBtn2;  // "キャンセル"

  // The range chosen: account codes, and the sub-account codes of a sub-account range.
  std::string FromCode, FromHojo, ToCode, ToHojo;
  // Set before showing for the bulk print: no range choice, only the accounts without
  // lines option.
  bool BulkMode = false;

  void FormShow();
  void FormActivate();
  void FormClose();
  void RadioGroup2Click();
  void Button1Click();
  void Button2Click();

  Tkamoku_SEL* KamokuPicker() const { return FKamoku; }
  Thojo_SEL2* HojoPicker() const { return FHojo; }

  std::string ClassName() const override { return "Tmotocyou_P"; }

 private:
  void ChooseBound(bool Start);
  void ReleasePickers();
  Tkamoku_SEL* FKamoku = nullptr;
  Thojo_SEL2* FHojo = nullptr;
};

}  // namespace app
