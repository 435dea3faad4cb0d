// Prepared pages as one spreadsheet: every page's texts placed in rows and columns
// from their positions, a page break between pages, empty lines kept.
#pragma once

#include <string>
#include <vector>

#include "platform/report/prepared_page.h"

namespace report {

// Writes the pages to Path (through XlsxWorkbook: nothing is left under the name when
// the write fails, and EReportError tells why). Texts that print one number of the data
// become numbers with the grouping the page showed.
void ExportPagesToXlsx(const std::vector<TPreparedPage>& pages, const std::string& path,
                       const std::string& sheetName);

}  // namespace report
