// The voucher tools window TInput_Work2 ("補助作業"): the commands that rewrite the year
// journal denpyou1 in bulk (renumbering by date, rebuilding the learning boxes, deleting
// a voucher range, clearing one account's sub-account codes, setting and changing tax
// classes over a period) and the doors to the transfer and CSV windows. The voucher form
// shows it modally and restarts in new mode afterwards, since the journal may have moved.
//
// Every bulk rewrite is all or nothing: the class and code commands run in one
// transaction of "AAA"; the renumbering builds the new journal in WTBL7 and swaps it in
// by renaming, putting the old table back when any step fails.
//
// U_Input_Work2.cpp holds the form, its opening and closing and the doors to the other
// windows; U_Input_Work2_Renumber.cpp the renumbering and the learning-box rebuild;
// U_Input_Work2_Lines.cpp the range delete and the sub-account and tax-class commands.
#pragma once

#include <functional>
#include <string>

#include "platform/ui/form.h"

namespace db {
class TDataSet;
class TDataSource;
}  // namespace db
namespace kolvex::comp {
class TKOLVEXQuery;
class TKOLVEXTable;
}  // namespace kolvex::comp
namespace ui {
class TBitBtn;
class TButton;
class TCheckBox;
class TDateEdit;
class TEdit;
class TLabel;
class TPanel;
class TRadioGroup;
}  // namespace ui

namespace app {

class TInput_Work2 : public ui::TForm {
 public:
  explicit TInput_Work2(db::TComponent* Owner);
  ~TInput_Work2() override;

  // ---- the warning and the help panels
  ui::TLabel* Label1;        // the backup warning (yellow)
  ui::TPanel* Panel1;        // "操作説明"
  ui::TPanel* Panel8;        // "補助作業について"
  // ---- renumbering and the learning boxes
  ui::TRadioGroup* RadioGroup3;  // "伝票番号": one sequence, per department
  ui::TButton* Button1;          // "伝票番号の付替え"
  ui::TRadioGroup* RadioGroup2;  // "範囲選択" (headM.PM15)
  ui::TButton* Button2;          // "学習箱の再編成"
  // ---- a voucher range deleted
  ui::TEdit* Edit1;          // first voucher number
  ui::TEdit* Edit2;          // last voucher number
  ui::TButton* Button3;      // "伝票削除の実行"
  // ---- the transfer and CSV windows
  ui::TButton* Button4;      // "ＣＳＶ入力・出力"
  ui::TLabel* Label25;       // caption-less: a double-click shows or hides Button5
  ui::TControl* Number12 = nullptr;  // "１２" beside Button5, shown with it
  ui::TButton* Button5;      // the accountant-office CSV (hidden)
  ui::TBitBtn* BitBtn2;      // "科目コードの付け替え"
  ui::TButton* Button11;     // "期間指定した伝票の読込"
  ui::TButton* Button12;     // "伝票の部門変更"
  // ---- one account's sub-account codes cleared
  ui::TEdit* Edit3;          // "削除対象の科目コード"
  ui::TLabel* Label31;       // its name
  ui::TButton* Button7;      // "補助コードの削除"
  // ---- tax classes: the note, the bulk set and the bulk change
  ui::TLabel* Label2;        // "この操作は、十分なテスト…"
  ui::TRadioGroup* RadioGroup4;  // "選択": set, clear, clear all
  ui::TEdit* Edit6;          // lowest class
  ui::TEdit* Edit7;          // highest class
  ui::TDateEdit* DateEdit1;  // period from
  ui::TDateEdit* DateEdit2;  // period to
  ui::TButton* Button8;      // "一括設定の実行"
  ui::TEdit* Edit4;          // old class
  ui::TEdit* Edit5;          // new class
  ui::TButton* Button13;     // "一括変更の実行"
  // ---- controls no flow of this edition shows
  ui::TButton* Button9;      // "消費税設定の再構築"
  ui::TButton* Button10;     // "表示科目の設定"
  ui::TButton* Button6;      // "ＣＳＶ2出力" (no action)
  ui::TPanel* Panel2;        // the templates' department change
  ui::TEdit* Edit8;          // old department
  ui::TEdit* Edit9;          // new department
  ui::TButton* Button14;     // "仕訳のひな型の部門変更"
  ui::TRadioGroup* RadioGroup1;  // not read
  ui::TRadioGroup* RadioGroup5;  // headM.PM13, written back unchanged
  ui::TCheckBox *ck0, *ck1, *ck2, *ck3, *ck4, *ck5;  // tax-class captions, not read

  // ---- datasets
  kolvex::comp::TKOLVEXTable* Table1;    // denpyou1, index "hizuke"
  kolvex::comp::TKOLVEXTable* Table3;    // WTBL7, the renumbering's new journal
  kolvex::comp::TKOLVEXQuery* Query1;    // "Select * From denpyou1"
  db::TDataSource* DataSource1;
  kolvex::comp::TKOLVEXTable* Table5;    // Wktbl0 of "WWW"
  kolvex::comp::TKOLVEXTable* Table6;    // Wktbl1 of "WWW"
  kolvex::comp::TKOLVEXTable* Table7;    // tekiyou of "WWW"
  kolvex::comp::TKOLVEXTable* kamokuTB;  // the year's kamoku, key code
  kolvex::comp::TKOLVEXTable* AkamokuTB; // the accounts kept by sub-accounts (FlgD=1)

  // ---- events
  void FormShow();
  void FormActivate();
  void FormClose();
  void Button1Click();
  void Button2Click();
  void Button3Click();
  void Button4Click();
  void Button5Click();
  void BitBtn2Click();
  void Button7Click();
  void Button8Click();
  void Button9Click();
  void Button10Click();
  void Button11Click();
  void Button12Click();
  void Button13Click();
  void Button14Click();
  void Edit1KeyPress(char32_t& Key);
  void Edit3KeyPress(char32_t& Key);
  void Label25DblClick();
  void HelpPanelClick(ui::TPanel* Panel);

  std::string ClassName() const override { return "TInput_Work2"; }

 private:
  // Renumbers denpyou1 by date in the numbering mode Mode (0 one sequence, 1 per
  // department). True when the new journal is in place; otherwise the journal and the
  // header are as before and the reason was shown.
  bool Renumber(int Mode);
  // Builds WTBL7 from denpyou1 with the new numbers; false (told) when a line cannot be
  // numbered.
  bool FillRenumbered(int Mode);
  // Replaces denpyou1 by WTBL7, renaming the old journal back on any failure.
  void SwapInRenumbered();
  // Runs Change on every line of denpyou1 in one transaction of "AAA"; Change edits
  // and posts the lines it changes. False (told) when it failed and nothing changed.
  bool ChangeLines(const std::function<void(kolvex::comp::TKOLVEXTable&)>& Change);
  // The year kamoku positioned on Code; false when it is no account.
  bool FindAccount(const std::string& Code);
  // Shows a window of the transfer tools modally and releases it.
  void ShowTool(ui::TForm* Form);

  // The renumbering asks first unless the department change started it.
  bool FAskRenumber = true;
  // OnActivate runs again after every box closed over the window: the settings are read
  // once per showing.
  bool FActivated = false;
};

}  // namespace app
