// Shared set-up of the report tests: a running application for fonts, in-memory data
// sets, and reading an exported PDF back with poppler's pdftotext and pdftoppm.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/dataset/memory_dataset_for_tests.h"
#include "platform/report/report.h"
#include "platform/ui/application.h"
#include "testing/temp_dir.h"

namespace report::testing {

using db::testing::ColumnDef;
using db::testing::MemoryDataSet;

// The standard output of a shell command.
inline std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// The text of each page of a PDF as "pdftotext -layout" reads it.
inline std::vector<std::string> PdfPages(const std::string& path) {
  std::string all = RunCommand("pdftotext -layout '" + path + "' - 2>/dev/null");
  std::vector<std::string> pages;
  size_t start = 0;
  for (size_t ff; (ff = all.find('\f', start)) != std::string::npos; start = ff + 1)
    pages.push_back(all.substr(start, ff - start));
  return pages;
}

// One page of a PDF as pdftoppm draws it at 96 pixels per inch (one per report unit).
inline QImage PdfPageImage(const std::string& path, int page, const std::string& prefix) {
  RunCommand("pdftoppm -r 96 -png -singlefile -f " + std::to_string(page) + " -l " + std::to_string(page) +
             " '" + path + "' '" + prefix + "'");
  return QImage(QString::fromStdString(prefix + ".png"));
}

// Count of non-overlapping occurrences.
inline int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The line of a page's text that holds a word.
inline std::string LineWith(const std::string& page, const std::string& word) {
  size_t at = page.find(word);
  if (at == std::string::npos) return {};
  size_t begin = page.rfind('\n', at);
  size_t end = page.find('\n', at);
  begin = begin == std::string::npos ? 0 : begin + 1;
  return page.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

class ReportTest : public ::testing::Test {
 public:
  ReportTest() { ui::TApplication::Instance(); }

  // A dataset opened with the rows given.
  static std::unique_ptr<MemoryDataSet> Table(std::vector<ColumnDef> columns,
                                              const std::vector<std::vector<db::Variant>>& rows) {
    auto ds = std::make_unique<MemoryDataSet>(std::move(columns));
    ds->Open();
    for (const auto& row : rows) ds->AppendRecord(row);
    ds->First();
    return ds;
  }

 protected:
  std::string Export(TReport& r, const std::string& name = "out.pdf") {
    std::string path = dir.file(name);
    r.ExportPdf(path);
    // REPORT_KEEP_PDF=/some/prefix keeps a copy of each exported file for a look.
    if (const char* keep = std::getenv("REPORT_KEEP_PDF"))
      std::filesystem::copy_file(path,
                                 std::string(keep) + "_" +
                                     ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".pdf",
                                 std::filesystem::copy_options::overwrite_existing);
    return path;
  }

  testing_support::TempDir dir;
};

}  // namespace report::testing
