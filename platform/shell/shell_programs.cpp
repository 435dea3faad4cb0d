// Desktop opener and program start through QProcess.
#include "platform/shell/shell_programs.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTimer>

#include "platform/shell/qt_application.h"
#include "platform/shell/qt_text.h"

namespace shell {
namespace {

// Hands work to other programs as separate processes, without a shell in between. Opening a target
// runs a nested event loop until the opener ends, fails to start or the wait runs out, so other
// events of the caller's thread are delivered meanwhile. Starting a program splits its parameters
// first, then launches it detached and doesn't wait for its result.
constexpr int kOpenWaitMs = 2000;

}  // namespace

bool OpenDocument(const std::string& Target) {
  if (Target.empty()) return false;
  EnsureApplication();
  const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  if (opener.isEmpty()) return false;

  // Owned by nobody: when the opener is still running after the wait, it is the program
  // itself and must not be killed; it deletes itself once it ends.
  auto* process = new QProcess();
  process->setProgram(opener);
  process->setArguments({Q(Target)});
  process->setStandardInputFile(QProcess::nullDevice());
  QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);

  QEventLoop loop;
  bool failedToStart = false;
  QObject::connect(process, &QProcess::finished, &loop, &QEventLoop::quit);
  // With the loop as context, this connection ends with it, so the lambda can't touch the captured
  // locals after the function returns.
  QObject::connect(process, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError e) {
    if (e == QProcess::FailedToStart) {
      failedToStart = true;
      loop.quit();
    }
  });
  QTimer::singleShot(kOpenWaitMs, &loop, &QEventLoop::quit);
  process->start();
  // A failed start emits no finished signal, so the deleteLater connected above would not run; the
  // object is freed by hand.
  if (process->state() == QProcess::NotRunning && process->error() == QProcess::FailedToStart) {
    delete process;
    return false;
  }
  if (process->state() != QProcess::NotRunning) loop.exec();

  if (failedToStart) {
    process->deleteLater();
    return false;
  }
  if (process->state() != QProcess::NotRunning) return true;  // left running
  return process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
}

std::vector<std::string> SplitCommandLine(const std::string& Parameters) {
  std::vector<std::string> out;
  std::string current;
  bool inArgument = false, quoted = false;
  for (size_t i = 0; i < Parameters.size(); ++i) {
    char c = Parameters[i];
    // A backslash before anything but a quote is kept as it stands, so C:\dir stays whole.
    if (c == '\\' && i + 1 < Parameters.size() && Parameters[i + 1] == '"') {
      current += '"';
      inArgument = true;
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
      inArgument = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (inArgument) out.push_back(current);
      current.clear();
      inArgument = false;
    } else {
      current += c;
      inArgument = true;
    }
  }
  // An unclosed quote runs to the end of the line: "open end gives the one argument open end.
  if (inArgument) out.push_back(current);
  return out;
}

bool StartProgram(const std::string& File, const std::string& Parameters,
                  const std::string& Folder) {
  if (File.empty()) return false;
  EnsureApplication();
  QString file = Q(File);
  const QString folder = Folder.empty() ? QDir::currentPath() : Q(Folder);
  if (QFileInfo(file).isRelative()) file = QDir(folder).filePath(file);
  const QFileInfo info(file);
  // Directories usually carry the execute bit too, hence the separate isFile test.
  if (!info.exists() || !info.isFile() || !info.isExecutable()) return false;

  QStringList arguments;
  for (const auto& a : SplitCommandLine(Parameters)) arguments << Q(a);
  // The absolute path keeps a relative folder from being applied twice once the working directory
  // changes.
  return QProcess::startDetached(info.absoluteFilePath(), arguments, folder);
}

}  // namespace shell
