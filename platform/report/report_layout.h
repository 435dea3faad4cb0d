// One pass of the layout: walks the data sets and stacks the bands of a report into
// prepared pages.
#pragma once

#include <functional>
#include <vector>

#include "platform/report/prepared_page.h"

namespace report {

class TReport;

// Checks the template's data set and field names (EReportError naming them), then lays
// the report out. TotalPages is what TOTALPAGES prints (0 in a counting pass). OnPage is
// told the count of pages each time a page starts; what it raises ends the layout.
std::vector<TPreparedPage> LayoutReport(TReport& report, int totalPages,
                                        const std::function<void(int)>& onPage = {});

}  // namespace report
