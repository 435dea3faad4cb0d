// TLibXGrid: the application's data grid. Besides the grid base it writes the rows and
// columns shown to a CSV file (CopyCsvFile), reads such a file into the grid's dataset
// (LoadCsvFile), and hands the rows to the spreadsheet program as a new workbook
// (CopyExcel). Each run shows a small progress window while the grid's form is disabled;
// the CSV runs can be cancelled from it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/core/LibGrid.h"
#include "platform/dataset/strings.h"
#include "platform/ui/graphics.h"

namespace app {

enum TPageOrientation { xlPortrait, xlLandscape };

// The temporary CSV file of the grids for a program folder: its "CSV" subfolder when
// that exists, else the folder itself, and the name "TMP$$$.CSV".
std::string CsvTempPath(const std::string& ProgramFolder);

class TLibXGrid : public TLibGrid {
 public:
  explicit TLibXGrid(db::TComponent* owner);
  ~TLibXGrid() override;

  // Writes the rows and the columns shown (width above 0) of the dataset, from its
  // first record, to the CSV file as UTF-16 with a header of titles. Returns the lines
  // written (header included), their count negated when cancelled, 0 when nothing could
  // be written; failures are told in message boxes.
  int32_t CopyCsvFile();
  // Appends the lines of the CSV file to the dataset: the header names the fields, each
  // further line becomes a record; a line that cannot be stored is told and left out.
  // Returns the records stored.
  int32_t LoadCsvFile();
  // Exports the rows as CopyCsvFile does, writes them into a new workbook in the
  // temporary folder and opens it with the desktop's program for it. True when the
  // program was started on it.
  bool CopyExcel();
  // Sets the display format of a numeric or date-time field; other fields stay.
  void UsingSet(db::TField* Field, const std::string& UText);
  // The progress window's cancel button.
  void ProButtonClick(db::TComponent* Sender);

  std::string ClassName() const override { return "TLibXGrid"; }

 protected:
  // The settings of the exports, as the constructor gives them; descendants may change
  // them.
  std::unique_ptr<db::TStringList> FileString;
  bool CancelFlg = false;
  bool FColumnName = true;   // a header line of column titles
  bool FShowErrDlg = true;   // failures shown in message boxes
  bool FAutoFit = true;      // workbook columns as wide as their widest text
  std::string FSheetName;    // empty: the sheet's default name
  std::unique_ptr<ui::TFont> FCellFont;  // name, size, colour and style of every cell
  int32_t FCellBorderWeight = 2;  // 0: no borders, else thin ones
  ui::TColor FCellBorderColor = ui::clBlack;  // borders are black whatever it holds
  ui::TColor FCellColor = ui::clNone;       // fill of the table's cells
  ui::TColor FCellTitleColor = ui::clNone;  // fill of the header row
  TPageOrientation FPageOrientation = xlPortrait;
  std::string FCSVFileName;
  int32_t FCSVRecmax = 0;
  std::string FCSVCommaText = "\t";

 private:
  class TProgressWindow;
  db::TDataSet* GridDataSet();
  // The line of the header (Header) or of the current record, values of the columns shown.
  std::string ExportLine(bool Header);
  // Takes the line's values into the new record; false when one does not convert, or is
  // refused (a control character in a text, an amount rounded or past the limit: Why
  // names its column and the reason).
  bool AssignLine(const std::vector<std::string>& Values, const std::vector<int>& FieldOfColumn, std::string& Why);
  void WriteWorkbook(const std::string& Path, TProgressWindow& Window);
  // A beep and the error box, when failures are shown.
  void ShowFailure(const std::string& Message) const;

  // Whether the last CopyCsvFile ended in a failure after it had written lines.
  bool FCsvFailed = false;
  // Per place of the exported line: the column shows text that only looks like a number
  // (codes, voucher numbers: fields that are not amounts), kept as text in the workbook.
  std::vector<bool> FTextColumns;
  void NoteTextColumns();
};

}  // namespace app
