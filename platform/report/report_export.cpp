// The export components and the list of the live ones.
#include "platform/report/report_export.h"

#include <algorithm>
#include <filesystem>

#include "platform/report/report.h"
#include "platform/shell/shell_programs.h"
#include "platform/ui/dialogs.h"

namespace report {

std::vector<TReportExport*>& TReportExport::Instances() {
  static std::vector<TReportExport*> list;
  return list;
}

TReportExport::TReportExport(db::TComponent* owner) : db::TComponent(owner) { Instances().push_back(this); }

TReportExport::~TReportExport() { std::erase(Instances(), this); }

bool TReportExport::Execute(TReport& report) {
  ui::TSaveDialog dialog;
  dialog.Filter = Filter();
  dialog.DefaultExt = DefaultExt();
  // The book's own name and period, in the folder the last file went to.
  const std::string suggested = report.SuggestedFileName() + "." + DefaultExt();
  dialog.FileName = FileName.empty() ? suggested
                                     : (std::filesystem::path(FileName).parent_path() / suggested).string();
  if (OverwritePrompt) dialog.Options.Include(ui::ofOverwritePrompt);
  if (!dialog.Execute()) return false;
  ExportTo(report, dialog.FileName);
  return true;
}

void TReportExport::ExportTo(TReport& report, const std::string& path) {
  Write(report, path);
  FileName = path;
  // The file is written; a desktop without a program for it is no failure of the export.
  if (OpenAfterExport) shell::OpenDocument(path);
}

TPdfExport::TPdfExport(db::TComponent* owner) : TReportExport(owner) {
  // A file of the same name is replaced only when the user says so.
  OverwritePrompt = true;
  OpenAfterExport = false;
}

void TPdfExport::Write(TReport& report, const std::string& path) { report.ExportPdf(path); }

TXlsxExport::TXlsxExport(db::TComponent* owner) : TReportExport(owner) {
  // A file of the same name is replaced only when the user says so.
  OverwritePrompt = true;
  OpenAfterExport = true;
}

void TXlsxExport::Write(TReport& report, const std::string& path) { report.ExportXlsx(path); }

}  // namespace report
