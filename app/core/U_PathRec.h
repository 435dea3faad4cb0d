// TPathRec: the list of data folders of past and present years ("データパス名の記録").
// The user picks a row and switches to its folder, which is accepted only when it is a
// data folder of this edition; rows are added and deleted in the grid.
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
class TLabel;
class TButton;
class TEdit;
}  // namespace ui

namespace app {

class TLibXGrid;
using kolvex::comp::TKOLVEXTable;

// The path a data folder text stands for: "\" read as "/", with a trailing "/"; a
// relative text stays relative to the program folder.
std::string DataFolderText(const std::string& Text);
// Whether a header owner code counts as no owner here: empty, or an edition whose code
// any edition may take over.
bool IsUnownedCode(const std::string& Code);
// The refusal of a folder's header for the running edition, empty when it may be used:
// an unowned header is given EditionCode first. The current directory is ProgramDir.
std::string OwnerRefusal(const std::string& Folder);

class TPathRec : public ui::TForm {
 public:
  explicit TPathRec(db::TComponent* Owner);
  ~TPathRec() override;

  TKOLVEXTable* PathRecTB;  // HM PathRec
  TKOLVEXTable* headMTB;    // HM headM
  db::TDataSource* DataSource1;
  TLibXGrid* LibXGrid1;
  ui::TLabel* Label1;       // 変更前のデータパス名
  ui::TEdit* Edit1;         // the current DataDir, read-only
  ui::TLabel* Label2;       // 設定例
  ui::TLabel* Label3;       // the example line
  ui::TButton* Button1;     // 選　　択
  ui::TButton* Button2;     // 追　　加
  ui::TButton* Button3;     // 削　　除
  ui::TButton* BitBtn1;     // キャンセル

  void LibXGrid1KeyPress(char32_t& Key);
  void FormActivate();
  void FormClose();
  void Button1Click();
  void Button2Click();
  void Button3Click();

  std::string ClassName() const override { return "TPathRec"; }

 private:
  // A row 追加 made that holds neither a label nor a folder is dropped when the user
  // escapes from it and when the dialog closes: nothing empty stays in the list.
  void DropEmptyAddedRow();
  void DropEmptyAddedRows();
  bool AddedRowEmpty() const;
  bool FActivated = false;
  std::vector<int> FAddedNos;  // the rows 追加 made in this showing
  bool FDropping = false;
};

void RegisterTPathRec();

}  // namespace app
