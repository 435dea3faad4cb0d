// "初期設定１", the company settings: the corporation's name and address and the two
// passwords of the program folder (headM), and of the year header (Head) the fiscal-year
// start, the seal texts and pictures, the date style, the consumption-tax method and,
// hidden, the internal-transaction elimination and the voucher size. The form edits both
// headers while it is open and writes them when it closes (there is no cancel); closing
// also copies the settings into the work header and recomputes the data module's options.
#pragma once

#include <array>
#include <string>

#include "platform/ui/form.h"

namespace db {
class TDataSource;
}
namespace kolvex::comp {
class TKOLVEXTable;
}
namespace ui {
class TLabel;
class TDBEdit;
class TDBImage;
class TButton;
class TRadioGroup;
class TPanel;
class TOpenDialog;
}  // namespace ui

namespace app {

class Thead : public ui::TForm {
 public:
  explicit Thead(db::TComponent* Owner);

  // ---- data: the year header (DM->MHead) and the program folder's headM
  db::TDataSource* DataSource1;
  kolvex::comp::TKOLVEXTable* HeadM;
  db::TDataSource* DataSource2;
  // ---- the fiscal-year start (Label2 "会計期首"; Label1 has no caption)
  ui::TLabel* Label1;
  ui::TLabel* Label2;
  ui::TDBEdit* DBEdit2;
  ui::TLabel* Label3;
  // ---- the corporation (headM)
  ui::TDBEdit* HoujinmeiEdit;
  ui::TDBEdit* YubinEdit;
  ui::TDBEdit* JusyoEdit;
  ui::TDBEdit* DenwaEdit;
  // ---- the five seals: text, picture, "読込" and "削除"
  std::array<ui::TDBEdit*, 5> RDBEdit;
  std::array<ui::TDBImage*, 5> DBImage;
  std::array<ui::TButton*, 5> LoadButton;
  std::array<ui::TButton*, 5> DeleteButton;
  ui::TOpenDialog* OpenDialog1;
  // ---- options
  ui::TRadioGroup* RadioGroup2;  // date style
  ui::TRadioGroup* RadioGroup3;  // consumption tax
  ui::TRadioGroup* RadioGroup5;  // vouchers per page (hidden)
  ui::TRadioGroup* RadioGroup4;  // internal transactions (two editions only)
  // ---- the passwords (headM)
  ui::TDBEdit* RDBEdit7;
  ui::TDBEdit* RDBEdit8;
  // ---- the help documents
  ui::TPanel* Panel1;
  ui::TPanel* Panel2;
  ui::TPanel* Panel3;

  void FormShow();
  void FormActivate();
  void FormClose(ui::TCloseAction& Action);
  void LoadClick(int Seal);
  void DeleteClick(int Seal);
  void Label1DblClick();
  void Label2DblClick();
  void HelpClick(const std::string& Document);

  std::string ClassName() const override { return "Thead"; }

 private:
  static bool ShowsInternalTransactions();

  bool FActivated = false;
};

// The help documents of the settings, below the maker's site.
inline constexpr const char* kHelpFiscalStart = "help/kaikeikisyu.pdf";
inline constexpr const char* kHelpTax = "help/syouhizei.pdf";
inline constexpr const char* kHelpInternal = "help/naibutorihiki.pdf";

}  // namespace app
