// Text clean-up, folders, download and wait; the text window TShowDoc.
#include "app/core/Mylib.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <thread>

#include "app/core/WritableAgain.h"
#include "engine/components/query.h"
#include "platform/rtl/format.h"
#include "platform/rtl/strings.h"
#include "platform/shell/copy_folder.h"
#include "platform/shell/download.h"
#include "platform/ui/application.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/keys.h"
#include "platform/ui/questions.h"

namespace app {
namespace {

constexpr std::string_view kIdeographicSpace = "\u3000";

// Works byte by byte on UTF-8. The three-byte pattern cannot match inside another character, so
// everything else is copied through unchanged.
std::string NarrowSpaces(std::string_view S) {
  std::string out;
  out.reserve(S.size());
  for (size_t i = 0; i < S.size();) {
    // Near the end of S, substr gives a shorter view, which compares unequal instead of reading
    // past the end.
    if (S.substr(i, kIdeographicSpace.size()) == kIdeographicSpace) {
      out.push_back(' ');
      i += kIdeographicSpace.size();
    } else {
      out.push_back(S[i++]);
    }
  }
  return out;
}

std::string Slashed(std::string Path) {
  for (char& c : Path)
    if (c == '\\') c = '/';
  return Path;
}

std::string WithTrailingSlash(std::string Folder) {
  Folder = Slashed(std::move(Folder));
  if (Folder.empty() || Folder.back() != '/') Folder.push_back('/');
  return Folder;
}

// "2024/03/08 14:05:12　400,000 バイト": what tells two copies of a file apart.
std::string FileFacts(std::time_t Time, uintmax_t Size) {
  std::tm local{};
  char when[32] = "";
  // If the time cannot be converted, the date stays empty and only the size is shown.
  if (::localtime_r(&Time, &local) != nullptr) std::strftime(when, sizeof when, "%Y/%m/%d %H:%M:%S", &local);
  return std::string(when) + "\u3000" + rtl::FormatFloat("#,##0", double(Size)) + " バイト";
}

// Asked before a file is replaced, in particular when a backup is copied back over the
// live year: both files' dates and sizes show which is the newer one.
shell::ReplaceAnswer AskReplace(const shell::ReplaceQuestion& Q) {
  std::string text = "この場所には同じ名前のファイルが既にあります。\r\n" + Q.ExistingFile +
                     "\r\n\r\n既存のファイル：\u3000" + FileFacts(Q.ExistingTime, Q.ExistingSize) +
                     "\r\n新しいファイル：\u3000" + FileFacts(Q.NewTime, Q.NewSize);
  // Equal dates add no note; only a strictly older replacement does.
  if (Q.NewTime < Q.ExistingTime) text += "\r\n（置き換えるファイルのほうが古い日付です）";
  text += "\r\n\r\n既存のファイルを置き換えますか？";
  const ui::TModalResult answer =
      ui::AskBeforeChange(text, ui::mtConfirmation, {ui::mbYes, ui::mbAll, ui::mbNo, ui::mbCancel});
  switch (answer) {
    case ui::mrYes: return shell::ReplaceAnswer::Yes;
    case ui::mrAll: return shell::ReplaceAnswer::YesToAll;
    case ui::mrNo: return shell::ReplaceAnswer::No;
    // Any answer other than the three above counts as Cancel, so no file is replaced without an
    // explicit choice.
    default: return shell::ReplaceAnswer::Cancel;
  }
}

}  // namespace

std::string CopyLeftBytes(std::string_view S, int N) {
  return std::string(rtl::CutToDisplayWidth(S, N < 0 ? 0 : N));
}

std::string StripSpaces(std::string_view S) {
  std::string out = NarrowSpaces(S);
  // Ideographic spaces are already plain blanks here, so one erase removes both kinds. No
  // multi-byte UTF-8 character contains the blank's byte.
  std::erase(out, ' ');
  return out;
}

std::string NarrowSpacesTrim(std::string_view S) { return rtl::Trim(NarrowSpaces(S)); }

std::string NarrowSpacesStrip(std::string_view S) { return StripSpaces(S); }

void ExecSQLOn(const std::string& DatabaseName, const std::string& SQL) {
  kolvex::comp::TKOLVEXQuery q;
  q.SetSessionName("BBB");
  q.SetDatabaseName(DatabaseName);
  q.SetSQLText(SQL);
  ExecChangingSQL(q);
  q.Close();
}

bool CreateFolderPath(const std::string& Path) {
  const std::string path = Slashed(Path);
  bool created = false;
  // Makes the parents first: "a/b/c.txt" tries "a", then "a/b", and never "c.txt". A path without
  // a separator creates nothing.
  for (size_t at = path.find('/'); at != std::string::npos; at = path.find('/', at + 1)) {
    if (at == 0) continue;  // the root
    // A failure is passed over, since mkdir also fails for a folder that is already there and
    // deeper ones may still be needed.
    if (::mkdir(path.substr(0, at).c_str(), 0777) == 0) created = true;
  }
  return created;
}

bool CopyFolder([[maybe_unused]] ui::TForm* Owner, const std::string& Source,
                const std::string& Target, shell::CopyFailure* Why) {
  // The added slash makes CreateFolderPath create the last folder too; without it that name would
  // be taken for a file.
  const std::string target = WithTrailingSlash(Target);
  CreateFolderPath(target);
  // Slashes at the end are dropped so that the path ends in the folder's own name, which the copy
  // takes in the target. A lone "/" is kept.
  std::string source = Slashed(Source);
  while (source.size() > 1 && source.back() == '/') source.pop_back();
  return shell::CopyFolderTree(source, target, AskReplace, Why);
}

bool CopyFileToFolder(const std::string& SourceFolder, const std::string& TargetFolder,
                      const std::string& FileName) {
  namespace fs = std::filesystem;
  const std::string target = WithTrailingSlash(TargetFolder);
  CreateFolderPath(target);
  const fs::path from = WithTrailingSlash(SourceFolder) + FileName;
  const fs::path to = target + FileName;
  // Lies in the target folder itself, so the rename stays on one file system and replaces an
  // earlier file in a single step.
  const fs::path part = target + "." + FileName + ".part";
  std::error_code ec;
  if (!fs::is_regular_file(from, ec)) return false;
  // Overwriting lets a part file left by an interrupted copy be reused.
  fs::copy_file(from, part, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(part, to, ec);
  if (ec) {
    // This overwrites the error in ec, which is no longer needed: the result is false whether or
    // not the removal works.
    fs::remove(part, ec);
    return false;
  }
  return true;
}

bool DownloadUrlToFile(const std::string& Url, const std::string& FileName) {
  try {
    return shell::DownloadFile(Url, Slashed(FileName));
  } catch (...) {
    return false;
  }
}

void EnterMovesOnEscCloses(ui::TForm& Form) {
  // Lets the form see each key before the focused control does; the handler below depends on it.
  Form.SetKeyPreview(true);
  Form.OnKeyDown = [&Form](db::TComponent*, uint16_t& Key, ui::TShiftState) {
    ui::TControl* active = Form.ActiveControl();
    if (Key == ui::VK_RETURN && active != nullptr && dynamic_cast<ui::TButton*>(active) == nullptr) {
      // Zero marks the key as handled, so the control losing the focus does not act on Enter as
      // well.
      Key = 0;
      Form.SelectNext(active, true, true);
    } else if (Key == ui::VK_ESCAPE) {
      Key = 0;
      Form.Close();
    }
  };
}

void WaitMilliseconds(int Ms) {
  if (Ms <= 0) return;
  // The end is fixed once, so time spent handling events counts towards the wait. A slow event
  // handler can still make it overrun.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
  while (true) {
    // Comes before the time check, so even the shortest positive wait handles pending events once.
    ui::Application->ProcessMessages();
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return;
    // Sleeps at most 5 ms between rounds to keep the window responsive, and never past the end: 12
    // ms left is slept as about 5, 5 and 2.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        end - now, std::chrono::milliseconds(5)));
  }
}

TShowDoc::TShowDoc(db::TComponent* AOwner) : ui::TForm(AOwner) {
  SetName("ShowDoc");
  SetCaption("説明");
  SetPosition(ui::poScreenCenter);
  SetBounds(0, 0, 640, 480);

  Panel1 = new ui::TPanel(this);
  Panel1->SetParent(this);
  Panel1->SetName("Panel1");
  Panel1->SetAlign(ui::alTop);
  Panel1->SetHeight(41);

  BitBtn1 = new ui::TBitBtn(Panel1);
  BitBtn1->SetParent(Panel1);
  BitBtn1->SetName("BitBtn1");
  BitBtn1->SetKind(ui::bkClose);
  BitBtn1->SetCancel(true);  // Esc closes the window too
  BitBtn1->SetBounds(8, 8, 100, 25);

  Memo1 = new ui::TMemo(this);
  Memo1->SetParent(this);
  Memo1->SetName("Memo1");
  Memo1->SetAlign(ui::alClient);
  Memo1->SetReadOnly(true);
  Memo1->SetTabOrder(0);
  // The focus starts in the text rather than on the close button, so the keyboard can scroll it at
  // once.
  SetActiveControl(Memo1);
}

}  // namespace app
