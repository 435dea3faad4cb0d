// Message boxes and file and folder dialogs, answered by the test driver when one exists.
#include "platform/ui/dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <filesystem>

#include "platform/rtl/strings.h"
#include "platform/ui/application.h"
#include "platform/ui/test_driver.h"

namespace ui {

namespace {

constexpr TMsgDlgBtn kButtons[] = {mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbClose};

// CR LF and a lone CR both break lines.
QString BoxText(const std::string& text) {
  QString s = QString::fromStdString(text);
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return s;
}

const char* ButtonText(TMsgDlgBtn b) {
  switch (b) {
    case mbYes: return "はい(&Y)";
    case mbNo: return "いいえ(&N)";
    case mbOK: return "OK";
    case mbCancel: return "キャンセル";
    case mbAbort: return "中止(&A)";
    case mbRetry: return "再試行(&R)";
    case mbIgnore: return "無視(&I)";
    case mbAll: return "すべて(&A)";
    default: return "閉じる(&C)";
  }
}

// Runs after a modal box or dialog closed: the form under it is active again.
void ReactivateActiveForm() {
  TForm* form = Screen->ActiveForm();
  if (!form || !form->Visible()) return;
  if (QWidget* w = form->Widget()) {
    w->activateWindow();
    QApplication::setActiveWindow(w);
  }
  form->Reactivate();
}

struct FilterEntry {
  QString description;
  QStringList masks;
};

std::vector<FilterEntry> ParseFilter(const std::string& filter) {
  std::vector<FilterEntry> out;
  QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
  for (int i = 0; i + 1 < parts.size(); i += 2)
    out.push_back({parts[i], parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)});
  return out;
}

// The dialog's label of an entry: its description with the masks once in parentheses
// (a description that shows masks of its own, as "PDF (*.pdf)", loses them for the real
// ones).
QString FilterLabel(const FilterEntry& e) {
  QString description = e.description.trimmed();
  static const QRegularExpression shown(QStringLiteral("\\s*\\([^()]*\\)$"));
  description.remove(shown);
  QStringList masks;
  for (const QString& m : e.masks) masks << m.trimmed();
  return description + QStringLiteral(" (") + masks.join(QLatin1Char(' ')) + QLatin1Char(')');
}

// The extension a mask of the form "*.ext" gives; empty for any other mask.
QString MaskExtension(const QString& mask) {
  const QString m = mask.trimmed();
  if (!m.startsWith(QStringLiteral("*.")) || m.size() < 3) return {};
  const QString ext = m.mid(2);
  for (QChar c : ext)
    if (c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('[') || c == QLatin1Char('.'))
      return {};
  return ext;
}

// The name a save writes: as chosen when it matches the chosen filter's masks (or ends
// with DefaultExt when there is no filter), else with DefaultExt (the filter's own
// extension when there is none) put on. A dot typed inside a name ("試算表_12.16")
// is part of the name, not an extension.
std::string SavedName(const std::string& chosen, const std::string& filter, int filterIndex,
                      const std::string& defaultExt) {
  if (chosen.empty()) return chosen;
  QString ext = QString::fromStdString(defaultExt.starts_with('.') ? defaultExt.substr(1) : defaultExt);
  std::vector<FilterEntry> entries = ParseFilter(filter);
  if (!entries.empty()) {
    if (MatchesFilter(chosen, filter, filterIndex)) return chosen;
    const int at = filterIndex >= 1 && filterIndex <= static_cast<int>(entries.size()) ? filterIndex - 1 : 0;
    if (ext.isEmpty() && !entries[static_cast<size_t>(at)].masks.isEmpty())
      ext = MaskExtension(entries[static_cast<size_t>(at)].masks.first());
  }
  if (ext.isEmpty()) return chosen;
  QString name = QString::fromStdString(chosen);
  if (name.endsWith(QLatin1Char('.') + ext, Qt::CaseInsensitive)) return chosen;
  return (name + QLatin1Char('.') + ext).toStdString();
}

// The folder the last file dialog of this process was closed in with a file chosen.
std::string& LastFolder() {
  static std::string folder;
  return folder;
}

// Where a dialog without a folder of its own starts: the last folder used, else the
// user's documents folder (the home folder when there is none), never the program's
// current folder among its own tables.
QString StartFolder() {
  if (!LastFolder().empty() && std::filesystem::is_directory(LastFolder()))
    return QString::fromStdString(LastFolder());
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (!documents.isEmpty() && QFileInfo(documents).isDir()) return documents;
  return QDir::homePath();
}

}  // namespace

TModalResult ButtonResult(TMsgDlgBtn button) {
  switch (button) {
    case mbYes: return mrYes;
    case mbNo: return mrNo;
    case mbOK: return mrOk;
    case mbCancel: return mrCancel;
    case mbAbort: return mrAbort;
    case mbRetry: return mrRetry;
    case mbIgnore: return mrIgnore;
    case mbAll: return mrAll;
    default: return mrClose;
  }
}

std::string BoxCaption(TMsgDlgType type) {
  switch (type) {
    case mtWarning: return "警告";
    case mtError: return "エラー";
    case mtInformation: return "情報";
    case mtConfirmation: return "確認";
    default: return Application->Title();
  }
}

TMsgDlgBtn DefaultButtonOf(TMsgDlgButtons buttons) {
  for (TMsgDlgBtn b : {mbYes, mbOK, mbRetry, mbIgnore, mbAll, mbAbort, mbClose})
    if (buttons.Contains(b)) return b;
  for (TMsgDlgBtn b : kButtons)
    if (buttons.Contains(b)) return b;
  return mbOK;
}

TModalResult ShowBox(TMsgDlgType type, const std::string& caption, const std::string& msg,
                     TMsgDlgButtons buttons) {
  if (buttons.Empty()) buttons = mbOKOnly;
  return ShowBox(type, caption, msg, buttons, DefaultButtonOf(buttons));
}

TModalResult ShowBox(TMsgDlgType type, const std::string& caption, const std::string& msg,
                     TMsgDlgButtons buttons, TMsgDlgBtn defaultButton) {
  if (buttons.Empty()) buttons = mbOKOnly;
  if (!buttons.Contains(defaultButton)) defaultButton = DefaultButtonOf(buttons);
  TApplication* app = TApplication::Instance();
  TModalResult result = mrCancel;
  if (TestDriver* driver = app->Driver()) {
    result = driver->BoxShown(BoxRecord{type, caption, msg, buttons, defaultButton});
  } else {
    QMessageBox box;
    box.setWindowTitle(QString::fromStdString(caption));
    box.setText(BoxText(msg));
    switch (type) {
      case mtWarning: box.setIcon(QMessageBox::Warning); break;
      case mtError: box.setIcon(QMessageBox::Critical); break;
      case mtInformation: box.setIcon(QMessageBox::Information); break;
      case mtConfirmation: box.setIcon(QMessageBox::Question); break;
      default: break;
    }
    std::vector<std::pair<QAbstractButton*, TModalResult>> map;
    for (TMsgDlgBtn b : kButtons) {
      if (!buttons.Contains(b)) continue;
      QPushButton* pb = box.addButton(QString::fromUtf8(ButtonText(b)),
                                      b == mbNo || b == mbCancel ? QMessageBox::RejectRole
                                                                 : QMessageBox::AcceptRole);
      map.emplace_back(pb, ButtonResult(b));
      if (b == mbCancel || (b == mbNo && !buttons.Contains(mbCancel)) ||
          (b == mbOK && buttons == mbOKOnly))
        box.setEscapeButton(pb);
      if (b == defaultButton) box.setDefaultButton(pb);
    }
    box.exec();
    for (auto& [button, r] : map)
      if (box.clickedButton() == button) result = r;
  }
  ReactivateActiveForm();
  return result;
}

TModalResult MessageDlg(const std::string& msg, TMsgDlgType type, TMsgDlgButtons buttons, int) {
  return ShowBox(type, BoxCaption(type), msg, buttons);
}

TModalResult MessageDlg(const std::string& msg, TMsgDlgType type, TMsgDlgButtons buttons,
                        TMsgDlgBtn defaultButton) {
  return ShowBox(type, BoxCaption(type), msg, buttons, defaultButton);
}

void ShowMessage(const std::string& msg) { ShowBox(mtCustom, Application->Title(), msg, mbOKOnly); }

// ---- file dialogs

bool MatchesFilter(const std::string& fileName, const std::string& filter, int filterIndex) {
  std::vector<FilterEntry> entries = ParseFilter(filter);
  if (entries.empty()) return true;
  QString name = QString::fromStdString(std::filesystem::path(fileName).filename().string());
  for (int i = 0; i < static_cast<int>(entries.size()); ++i) {
    if (filterIndex >= 1 && filterIndex <= static_cast<int>(entries.size()) && i != filterIndex - 1)
      continue;
    for (const QString& mask : entries[i].masks) {
      QRegularExpression re(QRegularExpression::wildcardToRegularExpression(
                                mask.trimmed(), QRegularExpression::UnanchoredWildcardConversion),
                            QRegularExpression::CaseInsensitiveOption);
      QRegularExpression anchored(QRegularExpression::anchoredPattern(re.pattern()),
                                  QRegularExpression::CaseInsensitiveOption);
      if (anchored.match(name).hasMatch()) return true;
    }
  }
  return false;
}

bool TOpenDialog::Execute() { return Run(false); }

bool TSaveDialog::Execute() { return Run(true); }

bool TOpenDialog::Run(bool save) {
  TApplication* app = TApplication::Instance();
  std::string chosen;
  if (TestDriver* driver = app->Driver()) {
    std::optional<std::string> path = driver->PathDialog(save ? "save dialog" : "open dialog", FileName);
    if (!path) {
      ReactivateActiveForm();
      return false;
    }
    chosen = *path;
  } else {
    QFileDialog dialog;
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile
                            : (Options.Contains(ofFileMustExist) ? QFileDialog::ExistingFile
                                                                 : QFileDialog::AnyFile));
    // The question before replacing a file is asked below, about the name as it will be
    // written (with the extension added), and with No as the button Return presses.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    if (!Title.empty()) dialog.setWindowTitle(QString::fromStdString(Title));
    if (!InitialDir.empty()) dialog.setDirectory(QString::fromStdString(InitialDir));
    else if (!std::filesystem::path(FileName).has_parent_path()) dialog.setDirectory(StartFolder());
    if (!FileName.empty()) dialog.selectFile(QString::fromStdString(FileName));
    // The masks go in as written: the dialog's list matches them without regard to case,
    // and a save dialog puts the first mask's extension on the name when a filter is
    // chosen, so a mask must be a plain extension ("*.[pP][dD][fF]" would become one).
    QStringList filters;
    for (const FilterEntry& e : ParseFilter(Filter)) filters << FilterLabel(e);
    if (!filters.isEmpty()) {
      dialog.setNameFilters(filters);
      if (FilterIndex >= 1 && FilterIndex <= filters.size()) dialog.selectNameFilter(filters[FilterIndex - 1]);
    }
    if (!DefaultExt.empty()) dialog.setDefaultSuffix(QString::fromStdString(DefaultExt));
    bool ok = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
    if (!ok) {
      ReactivateActiveForm();
      return false;
    }
    chosen = dialog.selectedFiles().first().toStdString();
    if (const int at = static_cast<int>(filters.indexOf(dialog.selectedNameFilter())); at >= 0) FilterIndex = at + 1;
  }
  if (save) {
    chosen = SavedName(chosen, Filter, FilterIndex, DefaultExt);
  } else if (!DefaultExt.empty() && std::filesystem::path(chosen).extension().empty() && !chosen.empty()) {
    std::string ext = DefaultExt[0] == '.' ? DefaultExt.substr(1) : DefaultExt;
    chosen += "." + ext;
  }
  if (save && Options.Contains(ofOverwritePrompt) && std::filesystem::exists(chosen)) {
    if (ShowBox(mtWarning, Title.empty() ? "名前を付けて保存" : Title,
                chosen + " は既に存在します。\r\n上書きしますか?", mbYesNo, mbNo) != mrYes)
      return false;
  } else {
    ReactivateActiveForm();
  }
  FileName = chosen;
  if (std::filesystem::path folder = std::filesystem::path(chosen).parent_path(); !folder.empty())
    LastFolder() = folder.string();
  return true;
}

bool SelectDirectory(const std::string& caption, const std::string& root, std::string& directory) {
  TApplication* app = TApplication::Instance();
  std::string chosen;
  if (TestDriver* driver = app->Driver()) {
    std::optional<std::string> path = driver->PathDialog("folder dialog");
    ReactivateActiveForm();
    if (!path) return false;
    chosen = *path;
  } else {
    QString start = QString::fromStdString(directory.empty() ? root : directory);
    QString dir = QFileDialog::getExistingDirectory(
        nullptr, QString::fromStdString(caption.empty() ? "フォルダ参照" : caption), start,
        QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    ReactivateActiveForm();
    if (dir.isEmpty()) return false;
    chosen = dir.toStdString();
  }
  directory = chosen;
  return true;
}

}  // namespace ui
