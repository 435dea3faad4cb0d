// The export components a data module owns, one of each: PDF and spreadsheet. The
// preview offers the exports whose components exist; each asks for a file name through
// a save dialog, writes the report's prepared pages and, when it says so, opens the file
// with the desktop's program afterwards.
#pragma once

#include <string>
#include <vector>

#include "platform/dataset/component.h"

namespace report {

class TReport;

class TReportExport : public db::TComponent {
 public:
  explicit TReportExport(db::TComponent* owner);
  ~TReportExport() override;

  std::string FileName;          // the last file written; the dialog starts from it
  bool OverwritePrompt = false;  // the save dialog asks before replacing a file
  bool OpenAfterExport = false;

  // Asks for a file name and exports; false when the dialog was cancelled. Raises
  // EReportError when the file cannot be written.
  bool Execute(TReport& report);
  // Exports to Path without asking, then opens the file when OpenAfterExport is set.
  void ExportTo(TReport& report, const std::string& path);

  virtual std::string Filter() const = 0;      // the save dialog's filter
  virtual std::string DefaultExt() const = 0;  // without the dot

  // The live components of a kind (the last made first); null when there is none.
  template <class T>
  static T* Find() {
    for (auto it = Instances().rbegin(); it != Instances().rend(); ++it)
      if (T* t = dynamic_cast<T*>(*it)) return t;
    return nullptr;
  }

 protected:
  virtual void Write(TReport& report, const std::string& path) = 0;

 private:
  static std::vector<TReportExport*>& Instances();
};

// PDF: asks before replacing a file, not opened afterwards.
class TPdfExport : public TReportExport {
 public:
  explicit TPdfExport(db::TComponent* owner = nullptr);
  std::string Filter() const override { return "PDF (*.pdf)|*.pdf"; }
  std::string DefaultExt() const override { return "pdf"; }
  std::string ClassName() const override { return "TPdfExport"; }

 protected:
  void Write(TReport& report, const std::string& path) override;
};

// Spreadsheet: page breaks and empty lines kept, asks before replacing a file, opened
// afterwards.
class TXlsxExport : public TReportExport {
 public:
  explicit TXlsxExport(db::TComponent* owner = nullptr);
  std::string Filter() const override { return "Excel (*.xlsx)|*.xlsx"; }
  std::string DefaultExt() const override { return "xlsx"; }
  std::string ClassName() const override { return "TXlsxExport"; }

 protected:
  void Write(TReport& report, const std::string& path) override;
};

}  // namespace report
