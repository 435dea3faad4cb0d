// Tcyuki: the notes to the balance sheet of the current department, free text kept in the
// notes file beside the year folder's tables and printed at the foot of the balance
// sheet. The editor loads the file (or the program folder's template) when it is
// activated and saves it when it closes; there is no cancel.
#pragma once

#include <string>
#include <string_view>

#include "platform/ui/form.h"

namespace ui {
class TButton;
class TLabel;
class TMemo;
class TPanel;
}  // namespace ui

namespace app {

// The notes file of the current department: DataDir + "cyuki" + BumonCode + ".txt".
std::string CyukiFileName();
// The template a department starts from: ProgramDir + "/cyuki.txt" (never written).
std::string CyukiTemplateName();
// A notes file's bytes as the editor's text (UTF-8 with or without a byte-order mark,
// else Shift_JIS), every line break as "\n".
std::string NotesFromBytes(std::string_view Bytes);
// The bytes written for the editor's text: every line ends in CR LF (the last one too),
// in Shift_JIS (UTF-8 behind a byte-order mark when a character has no Shift_JIS form);
// an empty text gives no bytes. NotesFromBytes reads them back as the same lines.
std::string NotesFileBytes(const std::string& Text);
// The text of a notes file as NotesFromBytes reads it; false when the file does not
// exist.
bool ReadCyukiFile(const std::string& Path, std::string& Text);
// Writes the lines of Text as the department's notes file: Shift_JIS with CR LF (UTF-8
// behind a byte-order mark when a character has no Shift_JIS form), into a temporary file
// of the data folder that then replaces the old one, so that a failed write leaves the
// old file as it was. Raises rtl::Exception with the reason on failure.
void WriteCyukiFile(const std::string& Path, const std::string& Text);

class Tcyuki : public ui::TForm {
 public:
  explicit Tcyuki(db::TComponent* Owner);
  ~Tcyuki() override;

  // The top panel: what the notes are for, and the close button.
  ui::TPanel* Panel1;
  ui::TLabel* Label1;
  ui::TButton* Button1;
  // The notes.
  ui::TMemo* Memo1;

  void FormActivate();
  void FormClose();

  // Notes file, else template, into the editor; the editor keeps its text when neither
  // exists.
  void LoadNotes();
  // The editor's lines into the notes file; a failure is shown in an error box and the
  // old file stays. False when the write failed.
  bool SaveNotes();
  // Whether the close has saved (or tried to).
  bool Saved() const { return FSaved; }

  std::string ClassName() const override { return "Tcyuki"; }

 private:
  bool FSaved = false;
  // Only the first activation loads: a later one (after a box) keeps what was typed.
  bool FLoaded = false;
};

}  // namespace app
