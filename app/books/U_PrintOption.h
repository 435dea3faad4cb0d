// TPrintOptionForm: the base of every print dialog of the books. A print dialog keeps its
// options in one Regist row keyed by its form ID (radio groups in P1..P20 as ItemIndex,
// edit boxes in S1..S10 as text), loads them when shown and stores them when closed; it
// turns the options into the body query's filter (SetSQL) and sets the named objects of
// its templates: zero display (memoF1..memoFn), shading (ShapeColor), title, row height,
// body font, period text and time stamp. A derived dialog builds its controls, hands the
// ones with a role here (the Fxxx members) and maps the stored ones with MapOption and
// MapText.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "platform/ui/form.h"

namespace db {
class TDataSet;
class TDataSource;
}  // namespace db
namespace kolvex::comp {
class TKOLVEXQuery;
}
namespace report {
class TReport;
}
namespace ui {
class TButton;
class TControl;
class TEdit;
class TLabel;
class TRadioGroup;
}  // namespace ui

namespace app {

class TPrintOptionForm : public ui::TForm {
 public:
  // The light grey of a shaded heading row.
  static constexpr ui::TColor kHeadingShade = 0x00E0E0E0;

  TPrintOptionForm(db::TComponent* Owner, int FormID, int FormWidth, int FormHeight);
  ~TPrintOptionForm() override;

  int FormID() const { return FFormID; }

  // The stored options: a radio group's ItemIndex in an integer column ("P1"), an edit
  // box's text in a string column ("S1").
  void MapOption(const std::string& Column, ui::TRadioGroup* Control);
  void MapText(const std::string& Column, ui::TEdit* Control);
  // Sets the mapped controls from the dialog's Regist row; without a row they keep their
  // defaults.
  void LoadOptions();
  // Writes the dialog's Regist row (made when missing) from the mapped controls; texts
  // are stored as typed. A row that holds them already is not written.
  void StoreOptions();

  // Binds a detail query (closed) for a print: where the print shows its band it takes
  // its parameter from Master's row, run again for every row the report moves to; where
  // the band is hidden it keeps its columns for the template but runs once, empty, the
  // parameter given an empty text.
  static void LinkDetail(kolvex::comp::TKOLVEXQuery& Detail, db::TDataSource* Master, const std::string& Param,
                         bool Shown);

  // The filter of the body query over the work kamoku rows, from the statement choice,
  // the zero-account option, the heading-account zero option and the print range.
  std::string SetSQL() const;
  // Zero display of the amount memos memoF1 .. memoF<N>.
  void SethideZeros(report::TReport& Report, int N) const;
  // Shading of the heading rows: the shape ShapeColor shown or hidden.
  void SetRowColor(report::TReport& Report) const;
  // Title with the closing-voucher suffix, row height, body font size, period text and
  // time stamp. Raises rtl::EConvertError when the line spacing or the font size is not
  // a whole number; the report is then left as it was.
  void SetReportTitle(report::TReport& Report, const std::string& Title) const;
  // Opens the body query (and the header data set), shows the preview and closes both.
  void ReportPreview(report::TReport& Report, db::TDataSet& Query) const;

  // The hook "ShapeColorOnBeforePrint" of the templates with a ShapeColor: the row's
  // shape light grey under a heading account (FlgA 3), white under any other row and
  // under a data set without FlgA.
  static void InstallShapeColor(report::TReport& Report);

  std::string ClassName() const override { return "TPrintOptionForm"; }

 protected:
  // The controls with a role in the routines above; a dialog without one leaves it null
  // (SetSQL then reads its default).
  ui::TRadioGroup* FStatementChoice = nullptr;  // 0 balance sheet, 1 income statement
  ui::TRadioGroup* FZeroAccount = nullptr;      // "０円の科目": 0 print, 1 leave out
  ui::TRadioGroup* FHeadingZero = nullptr;      // "大科目の0円": 0 print, 1 leave out
  ui::TRadioGroup* FPrintRange = nullptr;       // "印刷範囲" 0 .. 3
  ui::TRadioGroup* FShading = nullptr;          // "大科目の網掛け": 0 on, 1 off
  ui::TRadioGroup* FZeroDisplay = nullptr;      // zero amounts: 0 shown, 1 blank
  ui::TRadioGroup* FPrintTime = nullptr;        // time stamp: 0 printed, 1 not
  ui::TEdit* FLineSpacing = nullptr;            // mm
  ui::TEdit* FFontSize = nullptr;               // points

  // The heading-account zero option is offered only while zero accounts are left out.
  void ZeroAccountClick();

  // Builders of the dialog's option controls, on the dialog unless Parent is given.
  // A radio group with its items, Index chosen (-1 none).
  ui::TRadioGroup* NewRadioGroup(const char* Name, const std::string& Caption, std::initializer_list<const char*> Items,
                                 int Index, int Left, int Top, int Width, int Height, ui::TControl* Parent = nullptr);
  // An edit box 24 high holding Text; MaxLength 0 leaves its length free.
  ui::TEdit* NewEdit(const char* Name, const char* Text, int Left, int Top, int Width, int MaxLength);
  ui::TLabel* NewLabel(const std::string& Caption, int Left, int Top, int Width);
  // A command button 36 high.
  ui::TButton* NewButton(const char* Name, const char* Caption, int Left, int Top, int Width);

 private:
  struct TMapped {
    std::string Column;
    ui::TRadioGroup* Radio;
    ui::TEdit* Edit;
  };
  // True when the current row of Reg holds every mapped control's value.
  bool StoredAsShown(db::TDataSet& Reg) const;
  int FFormID;
  std::vector<TMapped> FMap;
};

// The fixed layout of the books' lists that have no stored options: the title, body font
// 9, rows of the shape "Shapecolor" 5 report units high, and the period start and end in
// "memoStart" and "memoEnd".
void SetListReportTitle(report::TReport& Report, const std::string& Title);

}  // namespace app
