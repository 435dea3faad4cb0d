// One pass of the layout: walks the data sets and stacks the bands of a report into
// prepared pages.
#pragma once

#include <vector>

#include "platform/report/prepared_page.h"

namespace report {

class TReport;

// Checks the template's data set and field names (EReportError naming them), then lays
// the report out. TotalPages is what TOTALPAGES prints (0 in a counting pass).
std::vector<TPreparedPage> LayoutReport(TReport& report, int totalPages);

}  // namespace report
