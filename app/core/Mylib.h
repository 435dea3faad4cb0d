// Routines many forms call: text clean-up, a cut to display width, folder creation and
// copying, file download and a wait that keeps the window alive; and the small
// read-only text window TShowDoc.
#pragma once

#include <string>
#include <string_view>

#include "platform/shell/copy_folder.h"
#include "platform/ui/form.h"
#include "platform/ui/std_controls.h"

namespace app {

// The longest start of S that takes at most N columns (a full-width character two, a
// half-width one), never cutting a character: the design's N bytes of a two-byte code
// page, so あいう cut to 3 gives あ.
std::string CopyLeftBytes(std::string_view S, int N);
// Removes every half-width blank and every ideographic space (U+3000).
std::string StripSpaces(std::string_view S);
// Ideographic spaces become half-width blanks, then blanks and control characters at
// both ends go.
std::string NarrowSpacesTrim(std::string_view S);
// Ideographic spaces become half-width blanks, then every half-width blank goes.
std::string NarrowSpacesStrip(std::string_view S);

// Creates every folder along Path up to its last "/" ("\" is read as "/"; the part after
// the last separator is a file name and not created). True when at least one folder was
// created, so false means the folders existed already or could not be made.
bool CreateFolderPath(const std::string& Path);
// Runs SQL (one statement or a script) on the database of that name ("AAA", "WWW", ...)
// in the program's session, through a query of its own that is closed afterwards.
void ExecSQLOn(const std::string& DatabaseName, const std::string& SQL);
// Copies the folder Source into Target as a subfolder of its own name, creating Target
// first. Replacing an existing file is asked through a message box (Yes, all, No,
// Cancel) that shows both files' dates and sizes. The copy is whole or nothing: an
// earlier copy stays as it was unless the copy runs to its end. True when it did and was
// not cancelled; otherwise the cause goes to Why when given. Owner is the window the copy
// belongs to; the questions show over the active form.
bool CopyFolder(ui::TForm* Owner, const std::string& Source, const std::string& Target,
                shell::CopyFailure* Why = nullptr);
// Creates the TargetFolder path and copies SourceFolder/FileName into it, replacing a
// file of that name; the file is written beside its final name and renamed, so a failed
// copy leaves an earlier file whole. True on success.
bool CopyFileToFolder(const std::string& SourceFolder, const std::string& TargetFolder,
                      const std::string& FileName);
// Downloads Url into FileName; false on any failure, in which case an earlier file of
// that name stays as it was. Never raises.
bool DownloadUrlToFile(const std::string& Url, const std::string& FileName);
// Waits Ms milliseconds on a steady clock while the application handles its window
// events. A zero or negative wait returns at once.
void WaitMilliseconds(int Ms);
// A window of settings typed field after field: Enter moves on as Tab does (a focused
// button keeps Enter for itself), Esc leaves as the window's close box does.
void EnterMovesOnEscCloses(ui::TForm& Form);

// The text window "説明": a read-only memo under a panel with the close button. The
// caller sets its text and shows it modally.
class TShowDoc : public ui::TForm {
 public:
  explicit TShowDoc(db::TComponent* AOwner);

  // ---- the panel with the close button
  ui::TPanel* Panel1;
  ui::TBitBtn* BitBtn1;
  // ---- the text
  ui::TMemo* Memo1;

  std::string ClassName() const override { return "TShowDoc"; }
};

}  // namespace app
