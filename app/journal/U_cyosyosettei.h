// The voucher documents window Tcyosyosettei ("調書作成"): one formal document per journal
// line of a voucher-number range (income and expenditure slips, payment orders with
// invoice and receipt, refund records), each showing the budget classification of the
// line's main account as 款, 項, 目 and 節.
//
// Every print rebuilds the work table Cyosyo from denpyou1, one row per line, classed as
// income (kubun 1) or expenditure (kubun 0) by the flags of its two accounts; a line that
// is neither keeps kubun, the names and the amount empty. The settings live in row 101
// of Regist (program folder) and of Regist2 (data folder).
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/form.h"

namespace kolvex::comp {
class TKOLVEXQuery;
class TKOLVEXTable;
}  // namespace kolvex::comp
namespace report {
class TReport;
class TReportDataSet;
}  // namespace report
namespace ui {
class TBitBtn;
class TButton;
class TCheckBox;
class TDateEdit;
class TEdit;
class TLabel;
class TMemo;
class TPanel;
class TRadioGroup;
}  // namespace ui

namespace app {

using kolvex::comp::TKOLVEXQuery;
using kolvex::comp::TKOLVEXTable;

class Tcyosyosettei : public ui::TForm {
 public:
  explicit Tcyosyosettei(db::TComponent* Owner);
  ~Tcyosyosettei() override;

  // ---- the range and the format
  ui::TEdit* SNoFrom;                // 伝票番号 from
  ui::TEdit* SNoTo;                  // 伝票番号 to
  ui::TRadioGroup* RadioGroup1;      // 書式選択: 書式１ … 書式１２ (index 0-11)
  // ---- 会計名称, 収入・支出方法, 年度, 起票日 (every format but 3)
  ui::TPanel* Panel1;
  ui::TEdit* EditKaikei;             // 会計名称 (label hidden)
  ui::TEdit* EditHoho;               // 収入・支出方法
  ui::TEdit* EditNendo;              // 年度
  ui::TDateEdit* DateEdit1;          // 起票日
  // ---- always shown
  ui::TEdit* EditMeisyo;             // 名称 (the addressee)
  std::array<ui::TEdit*, 8> Syokumei;  // 役職名: the seal-box titles
  ui::TCheckBox* CheckBox1;          // 空白印欄には斜線を入れる
  ui::TEdit* EditRyosyu;             // 書式１の領収書文言
  ui::TCheckBox* CheckBox2;          // 書式１の領収書 氏名 印の欄: 表示しない
  ui::TCheckBox* CheckBox3;          // 領収書・請求書の表示しない
  // ---- shown by format
  ui::TRadioGroup* RadioGroup2;      // 摘要名表示: 相手先/内容
  ui::TRadioGroup* RadioGroup3;      // 摘要名表示: 一行印刷/複数行印刷
  ui::TPanel* Panel2;                // account code range
  ui::TEdit* EditCode1;
  ui::TEdit* EditCode2;
  ui::TPanel* Panel3;                // 備考
  ui::TMemo* Memo1;
  ui::TPanel* Panel4;                // name pairs and their choice
  std::array<ui::TEdit*, 6> Meisyo;  // upper and lower name of pairs 1-3
  ui::TRadioGroup* RadioGroup4;      // 県職 / 連合 / 病院
  // ---- commands
  ui::TButton* Button1;              // 調書印刷
  ui::TBitBtn* BitBtn1;              // 閉じる

  // Cyosyo with its derived fields, and the reports its formats print.
  TKOLVEXTable* CyosyoTB;
  std::unique_ptr<report::TReportDataSet> frxCyosyo;
  std::unique_ptr<report::TReport> frxReport;  // the template of the format printing now

  // ---- events
  void FormShow();
  void FormActivate();
  void FormClose();
  void RadioGroup1Click();
  void Button1Click();

  // The format chosen (1-12).
  int Format() const;
  // Builds Cyosyo from the lines of the range for Format; false (with a message, Cyosyo
  // as it was) when the range is not two numbers.
  bool BuildCyosyo(int Format);
  // The report of the last print, as it was previewed (tests read its objects).
  report::TReport* LastReport() const { return frxReport.get(); }

  std::string ClassName() const override { return "Tcyosyosettei"; }

 private:
  void BuildControls();
  void ApplyFormatVisibility();
  void CyosyoCalcFields();
  // Loads Name, sets its texts and previews it over the rows Cyosyo shows now.
  void Preview(const std::string& Name, const std::function<void(report::TReport&)>& Texts);
  std::string Title(int N) const;  // seal-box title N (1-8)

  TKOLVEXTable* kamokuTB;
  TKOLVEXQuery* Query1;  // the journal lines of the range
  TKOLVEXQuery* Query2;  // Mkamoku budget and side
  TKOLVEXQuery* Query3;  // the account's debits over the journal
  TKOLVEXQuery* Query4;  // the account's credits over the journal
  bool FActivated = false;
};

}  // namespace app
