// Lengths, paper sizes and band kinds of report templates.
#include "platform/report/report_objects.h"

#include <cmath>

namespace report {

// Drops the fraction toward zero, so convert a total rather than its parts: 20 mm gives 75 units,
// but two lengths of 10 mm give 37 each, 74 together.
double MmToUnits(double mm) { return std::trunc(mm * 3.7795); }

// Any other code, such as 256, is stored but leaves the width and height as they were.
void TReportPage::SetPaperSize(int code) {
  PaperSize = code;
  // Sizes are set as portrait; WidthMm and HeightMm swap them when Landscape is set.
  if (code == 8) {
    PaperWidth = 297;
    PaperHeight = 420;
  } else if (code == 9) {
    PaperWidth = 210;
    PaperHeight = 297;
  }
}

const char* BandTypeName(TBandType type) {
  switch (type) {
    case TBandType::ReportTitle: return "ReportTitle";
    case TBandType::PageHeader: return "PageHeader";
    case TBandType::Header: return "Header";
    case TBandType::MasterData: return "MasterData";
    case TBandType::DetailData: return "DetailData";
    case TBandType::GroupHeader: return "GroupHeader";
    case TBandType::GroupFooter: return "GroupFooter";
    case TBandType::Footer: return "Footer";
    case TBandType::Child: return "Child";
    case TBandType::ReportSummary: return "ReportSummary";
    case TBandType::PageFooter: return "PageFooter";
  }
  // Reached only by a value outside the enumerators, which all have a case above.
  return "";
}

bool IsDataBand(TBandType type) { return type == TBandType::MasterData || type == TBandType::DetailData; }

}  // namespace report
