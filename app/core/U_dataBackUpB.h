// TdataBackUpB: the backup of the current data folder ("データのバックアップ"). The
// folder is copied, as a subfolder of its own name, into a base folder, either straight
// ("上書保存") or into a time-stamped folder below it ("時系列保存"). The base folder and
// the mode are kept in the program folder's headM.
#pragma once

#include <string>

#include "platform/ui/form.h"
#include "platform/ui/path_label.h"

namespace kolvex::comp {
class TKOLVEXTable;
}
namespace ui {
class TLabel;
class TPanel;
class TButton;
class TRadioGroup;
class TEdit;
}  // namespace ui

namespace app {

class TLibEdit;
using kolvex::comp::TKOLVEXTable;

// The base folder proposed when headM holds none: 会計保存 in the user's home folder.
std::string DefaultBackupBase();

class TdataBackUpB : public ui::TForm {
 public:
  explicit TdataBackUpB(db::TComponent* Owner);
  ~TdataBackUpB() override;

  // ---- the program folder's header (HM headM)
  TKOLVEXTable* headMTB;
  // ---- source, base folder, mode, target
  ui::TLabel* Label1;          // "時系列のバックアップコピー"
  ui::TPathLabel* LabelSource;     // the data folder copied
  TLibEdit* directoryEdit1;    // the base folder
  ui::TButton* Button2;        // 参　照
  ui::TRadioGroup* RadioGroup1;  // 保存方式: 時系列保存 / 上書保存
  ui::TEdit* Edit1;            // the target folder, read-only
  ui::TButton* Button1;        // 実　　行
  ui::TButton* BitBtn2;        // キャンセル
  ui::TPanel* Panel1;          // 操作説明

  // The data folder without its trailing separator, and the target folder.
  std::string Source, Target;

  void FormActivate();
  void FormClose();
  void Button1Click();
  void Button2Click();
  void Panel1Click();
  // Recomputes Target from the base folder and the mode and shows it.
  void ShowTarget();

  std::string ClassName() const override { return "TdataBackUpB"; }
};

void RegisterTdataBackUpB();

}  // namespace app
