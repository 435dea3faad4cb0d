// The code reassignment window TdenpyoReNo ("伝票の科目コードの付替"): replaces account
// codes throughout the year journal through a table of old and new codes (Conv$$ of the
// work folder, made empty when the window opens). Each side of a line is replaced at
// most once, so mappings do not chain and A → B with B → A swaps the two codes.
//
// Controls no flow of this edition shows: the mapping table's CSV output and input, and
// the replacement of one account code, or of one sub-account code of an account, within
// one department.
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
class TButton;
class TComboBox;
class TDBGrid;
class TDBNavigator;
class TEdit;
class TOpenDialog;
class TSaveDialog;
}  // namespace ui

namespace app {

class TdenpyoReNo : public ui::TForm {
 public:
  explicit TdenpyoReNo(db::TComponent* Owner);
  ~TdenpyoReNo() override;

  // ---- the mapping table and the command
  ui::TDBGrid* DBGrid1;
  ui::TDBNavigator* DBNavigator1;
  ui::TButton* Button3;        // "変換実行"
  // ---- the mapping as CSV (not shown)
  ui::TButton* Button1;        // output
  ui::TButton* Button2;        // input
  ui::TSaveDialog* SaveDialog1;
  ui::TOpenDialog* OpenDialog1;
  // ---- one code within one department (not shown)
  ui::TComboBox* ComboBox1;    // the department: item 0 "自動按分", item k department k
  ui::TEdit* Edit1;            // old account code
  ui::TEdit* Edit2;            // new account code
  ui::TBitBtn* BitBtn1;        // the account change
  ui::TEdit* Edit3;            // the account whose sub-account code changes
  ui::TEdit* Edit4;            // old sub-account code
  ui::TEdit* Edit5;            // new sub-account code
  ui::TBitBtn* BitBtn3;        // the sub-account change
  // ---- datasets
  kolvex::comp::TKOLVEXTable* ConvTB;      // Conv$$ of "WWW"
  db::TDataSource* DataSource1;
  kolvex::comp::TKOLVEXTable* denpyouTB;   // denpyou1 of "AAA", key order

  // ---- events
  void FormActivate();
  void FormClose();
  void Button3Click();
  void Button1Click();
  void Button2Click();
  void BitBtn1Click();
  void BitBtn3Click();

  std::string ClassName() const override { return "TdenpyoReNo"; }

 private:
  // The reassignment of Button3 once confirmed: the mapping checked, then every line in one
  // transaction; raises what stopped it after rolling back.
  void ReassignCodes();
  // Deletes and creates Conv$$ and opens it.
  void MakeConvTable();
  // Runs the statements (parameters PM1, PM2 ... as texts, PM9 the department) in one
  // transaction of "AAA".
  void RunInTransaction(const std::vector<std::string>& Statements, const std::vector<std::string>& Params,
                        int Bumon);
  bool FActivated = false;
};

}  // namespace app
