// Message boxes and the file and folder dialogs. Each is modal: under a test driver it
// takes the driver's queued answer instead of waiting; when it closes, the form under it
// runs OnActivate again before the call returns.
#pragma once

#include <string>

#include "platform/dataset/component.h"
#include "platform/dataset/types.h"
#include "platform/ui/form.h"

namespace ui {

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn { mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbClose };
using TMsgDlgButtons = db::SetOf<TMsgDlgBtn>;
inline constexpr TMsgDlgButtons mbYesNo{mbYes, mbNo};
inline constexpr TMsgDlgButtons mbYesNoCancel{mbYes, mbNo, mbCancel};
inline constexpr TMsgDlgButtons mbYesCancel{mbYes, mbCancel};
inline constexpr TMsgDlgButtons mbOKCancel{mbOK, mbCancel};
inline constexpr TMsgDlgButtons mbOKOnly{mbOK};

// The modal result a button gives (mbOK: mrOk, mbYes: mrYes ...).
TModalResult ButtonResult(TMsgDlgBtn button);
// The caption of a box kind ("警告", "エラー", "情報", "確認"; the title for mtCustom).
std::string BoxCaption(TMsgDlgType type);

// Shows Msg (CR LF or a lone CR breaks lines) with the kind's icon and caption and the
// buttons; returns the result of the button pressed.
TModalResult MessageDlg(const std::string& msg, TMsgDlgType type, TMsgDlgButtons buttons,
                        int helpContext = 0);
// The same with the button that Return presses: a question whose Yes throws work away
// makes the answer that keeps it the default, so that a hurried Return loses nothing.
TModalResult MessageDlg(const std::string& msg, TMsgDlgType type, TMsgDlgButtons buttons,
                        TMsgDlgBtn defaultButton);
// The button Return presses when a box names none: the first of Yes, OK, Retry, Ignore,
// All, Abort, Close that it has, else its first button.
TMsgDlgBtn DefaultButtonOf(TMsgDlgButtons buttons);
// An information box without icon, titled with the application title, with OK.
void ShowMessage(const std::string& msg);
// Shows a box of the given kind and caption (the error box of the exception handler).
TModalResult ShowBox(TMsgDlgType type, const std::string& caption, const std::string& msg,
                     TMsgDlgButtons buttons);
TModalResult ShowBox(TMsgDlgType type, const std::string& caption, const std::string& msg,
                     TMsgDlgButtons buttons, TMsgDlgBtn defaultButton);

enum TOpenOption { ofReadOnly, ofOverwritePrompt, ofHideReadOnly, ofNoChangeDir, ofPathMustExist, ofFileMustExist };
using TOpenOptions = db::SetOf<TOpenOption>;

// The file dialogs. Filter is "description|mask;mask|description|mask..."; masks match
// without regard to case, and each entry's label shows its masks once. An opened name
// without extension gets DefaultExt; a saved name that does not match the chosen filter
// gets DefaultExt (the filter's extension without one), a dot inside the name
// notwithstanding. Without InitialDir or a folder in FileName a dialog opens in the folder
// last used in this run, else in the user's documents folder.
class TOpenDialog : public db::TComponent {
 public:
  explicit TOpenDialog(db::TComponent* owner = nullptr) : db::TComponent(owner) {}

  std::string FileName, Filter, DefaultExt, InitialDir, Title;
  int FilterIndex = 1;
  TOpenOptions Options{ofHideReadOnly};

  // True when the user chose a file (FileName holds it).
  virtual bool Execute();
  std::string ClassName() const override { return "TOpenDialog"; }

 protected:
  bool Run(bool save);
};

// Asks before replacing an existing file only with ofOverwritePrompt: a box naming the
// file as it will be written, No the button Return presses; No gives false.
class TSaveDialog : public TOpenDialog {
 public:
  using TOpenDialog::TOpenDialog;
  bool Execute() override;
  std::string ClassName() const override { return "TSaveDialog"; }
};

// Whether FileName's name matches a mask of the filter's entry FilterIndex (1-based; 0
// or out of range: any entry), without regard to case.
bool MatchesFilter(const std::string& fileName, const std::string& filter, int filterIndex = 0);

// The folder browser; true when the user chose a folder (Directory holds it).
bool SelectDirectory(const std::string& caption, const std::string& root, std::string& directory);

}  // namespace ui
