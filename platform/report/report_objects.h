// The parts of a report template: pages, bands and the objects on them (memos, shapes,
// lines, pictures, sub-reports). Every property a print may change is a plain public
// member that the layout reads when its band prints. Lengths are report units of
// 1/96 inch; font sizes are points.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/graphics.h"

namespace report {

using ui::TColor;

// Trunc(mm × 3.7795): the report units of a length given in millimetres.
double MmToUnits(double mm);

struct TReportFont {
  std::string Name = "ＭＳ 明朝";
  double Size = 10;  // points
  bool Bold = false;
  bool Italic = false;
  TColor Color = ui::clBlack;
  // A design size in pixels at 96 per inch.
  void SetPixels(double px) { Size = px * 0.75; }
  bool operator==(const TReportFont&) const = default;
};

enum class THAlign { Left, Center, Right };
enum class TVAlign { Top, Center, Bottom };
// None keeps the design height; Actual grows with the text; MaxHeight follows the band.
enum class TStretchMode { None, Actual, MaxHeight };

struct TReportFrame {
  bool Left = false, Top = false, Right = false, Bottom = false;
  double Width = 1;
  TColor Color = ui::clBlack;
  bool Any() const { return Left || Top || Right || Bottom; }
};

class TReportComponent {
 public:
  virtual ~TReportComponent() = default;
  std::string Name;
  std::string OnBeforePrint;  // hook names; an empty or unregistered name does nothing
  std::string OnAfterPrint;
  bool Visible = true;
};

enum class TObjectKind { Memo, SysMemo, Rectangle, Ellipse, Line, Picture, SubReport, CrossView };

class TReportBand;
class TCrossView;

// One object of a band. Memos and system memos print Text (or their bound field);
// shapes fill with Color and draw Frame; a line runs from (Left, Top) to
// (Left + Width, Top + Height); a picture shows a BLOB field's image; a sub-report lays
// out the page named SubPage inside the band; a cross-tab prints its table (Cross) from
// its place in the band on.
class TReportObject : public TReportComponent {
 public:
  TObjectKind Kind = TObjectKind::Memo;
  TReportBand* Parent = nullptr;
  double Left = 0, Top = 0, Width = 0, Height = 0;

  std::string Text;
  std::string DataSet;  // the report data set's user name
  std::string DataField;
  bool ParentFont = true;  // follow the band's font
  TReportFont Font;
  TColor Color = ui::clNone;
  TReportFrame Frame;
  THAlign HAlign = THAlign::Left;
  TVAlign VAlign = TVAlign::Top;
  double GapX = 2, GapY = 1;
  bool WordWrap = true;
  bool HideZeros = false;
  bool SuppressRepeated = false;
  std::string DisplayFormat;
  TStretchMode StretchMode = TStretchMode::None;
  double LineWidth = 1;  // lines and shape outlines
  std::string SubPage;   // sub-reports
  TCrossView* Cross = nullptr;  // cross-tabs; owned by the report

  // What the memo printed last: its text and the value of its last expression (a page
  // number for "[PAGE#]"), as a hook reads them.
  std::string PrintedText;
  double Value = 0;

  bool IsMemo() const { return Kind == TObjectKind::Memo || Kind == TObjectKind::SysMemo; }
  bool IsShape() const { return Kind == TObjectKind::Rectangle || Kind == TObjectKind::Ellipse; }
};

enum class TBandType {
  ReportTitle, PageHeader, Header, MasterData, DetailData, GroupHeader, GroupFooter,
  Footer, Child, ReportSummary, PageFooter
};

class TReportBand : public TReportComponent {
 public:
  TBandType Type = TBandType::MasterData;
  double Height = 0;
  TReportFont Font;
  bool Stretched = false;
  bool StartNewPage = false;
  bool ReprintOnNewPage = false;
  std::string DataSet;       // data bands
  int RowCount = 1;          // a data band without a data set prints this many times
  std::string Condition;     // group headers: an expression
  std::string Child;         // name of a child band printed after this one
  // Group headers: the group's records go to the next page together when they do not
  // fit below and would fit on a page of their own. Opening such a group does not print
  // repeated values again (it keeps lines together inside a group that does).
  bool KeepTogether = false;
  // Data bands: true for a record that goes to the next page with the record after it
  // when the two do not fit below (a heading row with its first line).
  std::function<bool()> KeepWithNext;
  std::vector<TReportObject*> Objects;  // owned by the report
};

class TReportPage : public TReportComponent {
 public:
  double PaperWidth = 210, PaperHeight = 297;  // mm, portrait
  int PaperSize = 9;                           // 9 A4, 8 A3, 256 custom
  bool Landscape = false;
  double LeftMargin = 10, RightMargin = 10, TopMargin = 10, BottomMargin = 10;  // mm
  int Columns = 1;
  double ColumnWidth = 0;                 // mm
  std::vector<double> ColumnPositions;    // mm from the left margin; empty: Width apart
  bool IsSubReport = false;
  TReportFont Font;
  std::vector<TReportBand*> Bands;  // owned by the report

  void SetPaperSize(int code);  // 9 A4, 8 A3; keeps the orientation
  double WidthMm() const { return Landscape ? PaperHeight : PaperWidth; }
  double HeightMm() const { return Landscape ? PaperWidth : PaperHeight; }
};

const char* BandTypeName(TBandType type);
bool IsDataBand(TBandType type);

}  // namespace report
