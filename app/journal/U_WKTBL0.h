// The account learning boxes: TWKTBL0 ("借方科目の自動学習テーブル") lists the debit
// accounts of WKTBL0, TWKTBL1 ("貸方科目の自動学習テーブル", U_WKTBL1.h) the credit accounts
// of WKTBL1 used with one debit account; both most recently used first.
//
// How the voucher form uses a box:
//   TWKTBL0: show it modally when WKTBL0 has rows; afterwards EntryExchange[0] holds the
//            chosen account code and [4] its name, both empty when cancelled.
//            LearnCode(code) when the user leaves a debit code field: the account becomes
//            rank 1 (21 accounts at most).
//   TWKTBL1: SetDebitCode(debit) restricts the table to that debit code; show it when
//            Table1 then has rows; afterwards [1] code, [5] name.
//            LearnCode(debit, credit) when the user leaves a credit code field.
// The boxes open the account picker (the form registered as "Tkamoku_SEL") on "科目一覧"
// and on Enter after typed digits.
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
class TBitBtn;
class TDBGrid;
class TLabel;
}  // namespace ui

namespace app {

using kolvex::comp::TKOLVEXTable;

// What the two account boxes share; a box differs in its table, its columns and slots.
class TAccountLearnBox : public ui::TForm {
 public:
  ~TAccountLearnBox() override;

  // ---- the learned accounts: the table and the work folder's kamoku for the names
  TKOLVEXTable* Table1;
  TKOLVEXTable* Table2;  // kamoku of "WWW", for the lookup kamokumei
  db::TDataSource* DataSource1;
  ui::TDBGrid* DBGrid1;
  // ---- the hints and the commands
  ui::TLabel* Label1;   // 科目の選択はエンターキーを押してください。
  ui::TLabel* Label2;   // 資産科目＝１
  ui::TLabel* Label3;   // 必要な科目がない場合は、…
  ui::TBitBtn* BitBtn1; // 科目一覧
  ui::TBitBtn* BitBtn2; // cancel
  ui::TBitBtn* BitBtn3; // 不要科目の削除

  void FormActivate();
  void DBGrid1KeyPress(char32_t& Key);
  void BitBtn1Click();
  void BitBtn2Click();
  void BitBtn3Click();

  // The typed-digit buffer of this window (kept for the program run).
  virtual std::string& TypedDigits() = 0;

 protected:
  struct TLayout {
    const char* Name;
    const char* Caption;
    const char* Table;
    std::vector<std::string> Fields;  // the table's columns the box uses
    const char* CodeField;
    const char* CodeTitle;
    const char* NameTitle;
    int CodeSlot, NameSlot;
  };
  TAccountLearnBox(db::TComponent* Owner, const TLayout& Layout);
  // The key fields of Table1's index, the rank last.
  virtual std::vector<std::string> KeyFields() const = 0;
  // Hands back the picker's current account (after showing it on the nearest code at or
  // after Code) and closes the box.
  void PickFromList(const std::string& Code);
  void HandBack(const std::string& Code, const std::string& Name);

 private:
  TLayout FLayout;
};

class TWKTBL0 : public TAccountLearnBox {
 public:
  explicit TWKTBL0(db::TComponent* Owner);

  // Makes Code rank 1 of WKTBL0: its row is moved to the top, or added (the table losing
  // its least recently used row first when it holds more than 20).
  void LearnCode(const std::string& Code);
  // Table1's before-insert: more than 20 rows lose the last (highest rank) first.
  void Table1BeforeInsert();

  std::string& TypedDigits() override;
  std::string ClassName() const override { return "TWKTBL0"; }

 protected:
  std::vector<std::string> KeyFields() const override { return {"renNo"}; }
};

}  // namespace app
