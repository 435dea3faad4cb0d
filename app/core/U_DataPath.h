// "データパス名の設定": the user types or browses to the fiscal-year data folder, relative
// to the program folder or absolute. An existing folder must be a data folder of this
// edition (a folder without owner becomes this edition's); a missing one is created
// after a question. The program folder's headM remembers the folder only once it passed;
// Escape leaves the dialog without changing anything.
#pragma once

#include <string>

#include "platform/ui/form.h"
#include "platform/ui/path_label.h"

namespace ui {
class TLabel;
class TEdit;
class TButton;
class TBitBtn;
}  // namespace ui

namespace app {

class TDataPath : public ui::TForm {
 public:
  explicit TDataPath(db::TComponent* Owner);

  // ---- the examples and where relative folders go
  ui::TLabel* Label1;
  ui::TPathLabel* Label2;
  ui::TLabel* Label3;
  ui::TLabel* Label4;
  ui::TPathLabel* LabelProgramDir;
  // ---- the folder
  ui::TLabel* Label5;
  ui::TEdit* Edit1;
  ui::TButton* Button2;
  ui::TBitBtn* BitBtn1;

  void FormActivate();
  void FormClose();
  // Shows the examples and the stored folder again, as at the first activation.
  void ResetDialog();
  void Button2Click();
  void BitBtn1Click();

  std::string ClassName() const override { return "TDataPath"; }

 protected:
  // Escape cancels: the window has no close box, yet the user needs a way out that does
  // not reopen the year.
  bool DialogKey(uint16_t Key, ui::TShiftState Shift, ui::TControl* From) override;

 private:
  // Accepted: the existing Folder (absolute, with "/") is a data folder this edition may
  // use. Refused: it is not, and the user was told why. Declined: the user would not
  // have its old header upgraded. The header may be upgraded or get this edition's mark
  // on the way.
  enum class TCheck { Accepted, Refused, Declined };
  TCheck AcceptFolder(const std::string& Folder);

  bool FActivated = false;
};

// A folder typed or stored: "\" read as "/", and the absolute path of a folder relative
// to the program folder, with a trailing "/".
std::string DataFolderPath(const std::string& Text);

// The refusal of a folder path too long for the program's path columns (headM's
// PathName1 to PathName3, PathRec's データパス名, which hold it in full up to
// kStoredPathBytes bytes of UTF-8), or empty when it fits. A path is refused before
// anything is stored, never cut.
inline constexpr size_t kStoredPathBytes = 300;
std::string StoredPathRefusal(const std::string& Path);

// Stores Path (as typed: relative to the program folder or absolute) as the program
// folder's data folder in headM; the path stored before (empty when none).
std::string StoreDataPath(const std::string& Path);

// Whether a data folder whose header records Owner may be used by the running edition:
// no owner (empty, or one of the codes that count as none) or the running edition's
// code, compared without regard to case.
bool IsNoOwner(const std::string& Owner);

}  // namespace app
