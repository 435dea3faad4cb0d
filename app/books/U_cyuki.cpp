// The notes editor and the notes file it reads and writes.
#include "app/books/U_cyuki.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "app/core/U_DM.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/text_encoding.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

namespace fs = std::filesystem;

// Keeps a department's free-text notes in a file and lets the user edit them in a memo. Reading
// decodes the bytes and reduces line breaks to "\n"; writing turns them back into CR LF, encodes
// the text and swaps the finished file into place. The form loads on its first activation and
// saves when it closes, reporting a failed write in a box. The department code is read whenever
// the file name is built, so it must not change while the editor is open.
const char* const kWriteFailed = "脚注ファイルを書き込めませんでした。";

// Line breaks CR LF, CR and LF all as "\n".
std::string NormalizeBreaks(std::string_view Text) {
  std::string out;
  out.reserve(Text.size());
  for (size_t i = 0; i < Text.size(); ++i) {
    // The LF after a CR is skipped so that the pair counts as one break: "a\r\n\rb" becomes
    // "a\n\nb".
    if (Text[i] == '\r') {
      out += '\n';
      if (i + 1 < Text.size() && Text[i + 1] == '\n') ++i;
    } else {
      out += Text[i];
    }
  }
  return out;
}

}  // namespace

std::string CyukiFileName() { return DataDir + "cyuki" + BumonCode + ".txt"; }

std::string CyukiTemplateName() { return ProgramDir + "/cyuki.txt"; }

bool ReadCyukiFile(const std::string& Path, std::string& Text) {
  std::error_code ec;
  // A missing file, or a path that is not a regular file, returns false and leaves Text alone; a
  // file that exists but cannot be opened or read throws.
  if (!fs::is_regular_file(Path, ec)) return false;
  std::ifstream in(Path, std::ios::binary);
  if (!in) throw rtl::Exception("ファイル " + Path + " を開けません。");
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw rtl::Exception("ファイル " + Path + " を読み込めません。");
  Text = NotesFromBytes(bytes);
  return true;
}

std::string NotesFromBytes(std::string_view Bytes) { return NormalizeBreaks(rtl::DecodeExchangeText(Bytes)); }

std::string NotesFileBytes(const std::string& Text) {
  // Breaks are unified first, or an existing CR LF would come out as CR CR LF. With the closing
  // break added, "a\nb" is written as "a\r\nb\r\n".
  std::string text = NormalizeBreaks(Text);
  if (!text.empty() && text.back() != '\n') text += '\n';
  std::string lines;
  lines.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    if (c == '\n') lines += "\r\n";
    else lines += c;
  }
  return rtl::EncodeExchangeText(lines);
}

void WriteCyukiFile(const std::string& Path, const std::string& Text) {
  const std::string bytes = NotesFileBytes(Text);
  const std::string temporary = Path + ".tmp";
  {
    // The block closes the stream before the rename, and the flush brings out write errors while
    // the old file is still untouched.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) throw rtl::Exception(std::string(kWriteFailed) + "\n" + temporary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) {
      out.close();
      std::error_code ec;
      fs::remove(temporary, ec);
      throw rtl::Exception(std::string(kWriteFailed) + "\n" + temporary);
    }
  }
  std::error_code ec;
  fs::rename(temporary, Path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw rtl::Exception(std::string(kWriteFailed) + "\n" + Path + "\n" + ec.message());
  }
}

Tcyuki::Tcyuki(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("cyuki");
  SetCaption("脚注（注記）");
  SetPosition(ui::poScreenCenter);
  SetBounds(0, 0, 843, 384);

  Panel1 = new ui::TPanel(this);
  Panel1->SetName("Panel1");
  Panel1->SetParent(this);
  Panel1->SetAlign(ui::alTop);
  Panel1->SetBounds(0, 0, 843, 44);
  Label1 = new ui::TLabel(this);
  Label1->SetName("Label1");
  Label1->SetParent(Panel1);
  Label1->SetCaption("の脚注（注記）");
  Label1->SetBounds(12, 12, 400, 20);
  Button1 = new ui::TButton(this);
  Button1->SetName("Button1");
  Button1->SetParent(Panel1);
  Button1->SetCaption("閉じる");
  Button1->SetCancel(true);
  Button1->SetBounds(720, 6, 100, 32);
  Memo1 = new ui::TMemo(this);
  Memo1->SetName("Memo1");
  Memo1->SetParent(this);
  Memo1->SetAlign(ui::alClient);
  Memo1->SetBounds(0, 44, 843, 340);
  Memo1->SetImeMode(ui::imHira);
  Memo1->SetTabOrder(0);
  Button1->SetTabOrder(1);

  OnActivate = [this](db::TComponent*) { FormActivate(); };
  OnClose = [this](db::TComponent*, ui::TCloseAction&) { FormClose(); };
  Button1->OnClick = [this](db::TComponent*) { Close(); };
}

Tcyuki::~Tcyuki() = default;

void Tcyuki::FormActivate() {
  if (FLoaded) return;
  FLoaded = true;
  LoadNotes();
}

void Tcyuki::FormClose() { SaveNotes(); }

void Tcyuki::LoadNotes() {
  std::string text;
  // An existing but empty notes file counts as found, so cleared notes do not bring the template
  // back.
  if (ReadCyukiFile(CyukiFileName(), text) || ReadCyukiFile(CyukiTemplateName(), text)) Memo1->SetText(text);
}

bool Tcyuki::SaveNotes() {
  // Set before the write, so that Button17Click does not save again and show a second box after a
  // failure.
  FSaved = true;
  try {
    WriteCyukiFile(CyukiFileName(), Memo1->Lines().Text());
  } catch (const rtl::Exception& e) {
    ui::MessageDlg(e.what(), ui::mtError, ui::TMsgDlgButtons{ui::mbOK});
    return false;
  }
  return true;
}

}  // namespace app
