// The application's data grid with CSV export and import and the workbook export: the
// progress window, the CSV runs, and the workbook built from the exported lines.
#include "app/core/LibXGrid.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/core/ImportChecks.h"
#include "app/core/LibXGridCsv.h"
#include "platform/dataset/dataset.h"
#include "platform/dataset/fields.h"
#include "platform/report/xlsx_workbook.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format.h"
#include "platform/rtl/strings.h"
#include "platform/shell/program_folder.h"
#include "platform/shell/shell_programs.h"
#include "platform/ui/application.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/form.h"
#include "platform/ui/std_controls.h"

namespace app {

namespace {

constexpr const char* kNoDataToWrite = "出力するデータがありません。";
constexpr const char* kCsvNotCreated = "ＣＳＶファイルが作成できません。";
constexpr const char* kCsvWriteError = "ＣＳＶ出力中にエラーが発生しました。";
constexpr const char* kNoDataToFill = "書込可能なデータがありません。";
constexpr const char* kCsvNotRead = "ＣＳＶファイルが読み込みできません。";
constexpr const char* kCsvReadError = "ＣＳＶ読込中にエラーが発生しました。";
constexpr const char* kWorkbookError = "Ｅｘｃｅｌ出力中にエラーが発生しました。";
// No program of the desktop opens workbooks: the written file stays for the user.
constexpr const char* kWorkbookKept =
    "表計算ソフトで開けませんでした。\r\n出力したファイルは次の場所に保存してあります。\r\n\r\n";

std::string Progress(int done, int total) { return rtl::Format("%d / %d", {done, total}); }

bool WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return !out.fail();
}

// 0xRRGGBB of a colour ($00BBGGRR or a system colour).
uint32_t Rgb(ui::TColor color) {
  ui::TColor c = ui::ColorToRGB(color);
  return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

// A new empty file in the temporary folder, "Morvix1_XXXXXX.xlsx".
std::string NewWorkbookPath() {
  std::string pattern = (std::filesystem::temp_directory_path() / "Morvix1_XXXXXX.xlsx").string();
  int fd = ::mkstemps(pattern.data(), 5);
  if (fd < 0) throw rtl::Exception("Cannot create a file in the temporary folder");
  ::close(fd);
  return pattern;
}

// A value that does not convert as shown may still be a number shown with thousands
// separators or a currency sign, as amounts are.
bool AssignText(db::TField& field, const std::string& text) {
  try {
    field.SetText(text);
    return true;
  } catch (const std::exception&) {
    if (!dynamic_cast<db::TNumericField*>(&field)) return false;
  }
  TCsvNumber number;
  if (!CsvNumber(text, number)) return false;
  try {
    field.SetAsFloat(number.Value);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

std::string CsvTempPath(const std::string& ProgramFolder) {
  std::string folder = ProgramFolder;
  if (folder.empty() || folder.back() != '/') folder += '/';
  std::error_code ec;
  if (std::filesystem::is_directory(folder + "CSV", ec)) folder += "CSV/";
  return folder + "TMP$$$.CSV";
}

// ---- the progress window

// A small window over the screen's middle with a bar, a label and, for the CSV runs, a
// cancel button. The grid's form is disabled while it is up; when it closes, the form is
// enabled and the control that had the focus gets it back.
class TLibXGrid::TProgressWindow : public db::TComponent {
 public:
  TProgressWindow(TLibXGrid& Grid, const std::string& Caption, const std::string& Text,
                  bool CancelButton) {
    FForm = ui::TForm::Create<ui::TForm>(nullptr);
    FForm->SetBorderStyle(ui::bsDialog);
    FForm->SetBorderIcons({});
    FForm->SetFormStyle(ui::fsStayOnTop);
    FForm->SetPosition(ui::poScreenCenter);
    FForm->SetBounds(0, 0, 200, 110);
    FForm->SetCaption(Caption);
    FBar = new ui::TProgressBar(FForm);
    FBar->SetParent(FForm);
    FBar->SetBounds(11, 10, 170, 16);
    FBar->SetStep(1);
    FLabel = new ui::TLabel(FForm);
    FLabel->SetParent(FForm);
    FLabel->SetAutoSize(false);
    FLabel->SetAlignment(db::taCenter);
    FLabel->SetBounds(46, 30, 100, 15);
    FLabel->SetCaption(Text);
    if (CancelButton) {
      // The one button ProcessMessages lets the user press while the run goes on.
      auto* button = new ui::TCancelButton(FForm);
      button->SetParent(FForm);
      button->SetBounds(46, 48, 100, 25);
      button->SetCaption("キャンセル");
      button->OnClick = [&Grid](db::TComponent* Sender) { Grid.ProButtonClick(Sender); };
    }
    FFocused = ui::Screen->ActiveControl();
    if (FFocused) FFocused->FreeNotification(this);
    FParentForm = Grid.ParentForm();
    if (FParentForm) {
      FParentForm->FreeNotification(this);
      FParentForm->SetEnabled(false);
    }
    FForm->Show();
    ui::Application->ProcessMessages();
  }
  ~TProgressWindow() override {
    Close();
    Destroying();
  }

  ui::TProgressBar& Bar() { return *FBar; }
  void SetText(const std::string& Text) { FLabel->SetCaption(Text); }

  void Close() {
    if (!FForm) return;
    FForm->Hide();
    FForm->Release();
    FForm = nullptr;
    if (FParentForm) FParentForm->SetEnabled(true);
    if (FFocused && FFocused->CanFocus()) FFocused->SetFocus();
  }

 protected:
  void Notification(db::TComponent* Component, db::TOperation Operation) override {
    db::TComponent::Notification(Component, Operation);
    if (Operation != db::opRemove) return;
    if (Component == FFocused) FFocused = nullptr;
    if (Component == FParentForm) FParentForm = nullptr;
  }

 private:
  ui::TForm* FForm = nullptr;
  ui::TProgressBar* FBar = nullptr;
  ui::TLabel* FLabel = nullptr;
  ui::TForm* FParentForm = nullptr;
  ui::TControl* FFocused = nullptr;
};

// ---- the grid

TLibXGrid::TLibXGrid(db::TComponent* owner)
    : TLibGrid(owner),
      FileString(std::make_unique<db::TStringList>()),
      FCellFont(std::make_unique<ui::TFont>()),
      FCSVFileName(CsvTempPath(shell::ProgramFolder())) {}

TLibXGrid::~TLibXGrid() = default;

void TLibXGrid::ProButtonClick(db::TComponent*) { CancelFlg = true; }

void TLibXGrid::UsingSet(db::TField* Field, const std::string& UText) {
  if (auto* n = dynamic_cast<db::TNumericField*>(Field)) n->SetDisplayFormat(UText);
  else if (auto* d = dynamic_cast<db::TDateTimeField*>(Field)) d->SetDisplayFormat(UText);
}

db::TDataSet* TLibXGrid::GridDataSet() { return DataLink().DataSet(); }

void TLibXGrid::ShowFailure(const std::string& Message) const {
  if (!FShowErrDlg) return;
  ui::Beep();
  ui::MessageDlg(Message, ui::mtError, ui::mbOKOnly);
}

std::string TLibXGrid::ExportLine(bool Header) {
  std::string line;
  ui::TDBGridColumns& columns = Columns();
  for (int i = 0; i < columns.Count(); ++i) {
    ui::TColumn* c = columns[i];
    if (c->Width <= 0 || !c->Visible) continue;
    if (i != 0) line += FCSVCommaText;
    if (Header) {
      line += CsvQuoted(rtl::Trim(c->Title.Caption));
      continue;
    }
    try {
      if (db::TField* f = c->Field()) line += CsvQuoted(rtl::Trim(f->DisplayText()));
    } catch (const std::exception&) {
      // A field that cannot be read leaves its place empty.
    }
  }
  return line;
}

// A field whose text is a figure: a float, currency or BCD amount, or a whole number
// shown with thousands separators. Every other field (strings, codes and numbers kept in
// integer fields, dates) is text, "001" stays "001".
static bool XGridFigureField(const db::TField& Field) {
  if (dynamic_cast<const db::TFloatField*>(&Field) || dynamic_cast<const db::TBCDField*>(&Field)) return true;
  if (auto* n = dynamic_cast<const db::TNumericField*>(&Field)) return n->DisplayFormat().find(',') != std::string::npos;
  return false;
}

void TLibXGrid::NoteTextColumns() {
  FTextColumns.clear();
  ui::TDBGridColumns& columns = Columns();
  size_t place = 0;  // a place opens with each separator, as ExportLine writes them
  for (int i = 0; i < columns.Count(); ++i) {
    ui::TColumn* c = columns[i];
    if (c->Width <= 0 || !c->Visible) continue;
    if (i != 0) ++place;
    FTextColumns.resize(place + 1, false);
    const db::TField* f = c->Field();
    FTextColumns[place] = f != nullptr && !XGridFigureField(*f);
  }
}

int32_t TLibXGrid::CopyCsvFile() {
  TProgressWindow window(*this, "データ出力中", "準備中", true);
  CancelFlg = false;
  FCsvFailed = false;
  int32_t count = 0;
  FileString->Clear();
  db::TDataSet* ds = GridDataSet();
  bool controlsDisabled = false;
  try {
    if (!ds || ds->State() != db::dsBrowse) {
      window.Close();
      ShowFailure(kNoDataToWrite);
      return 0;
    }
    if (!WriteBytes(FCSVFileName, CsvFileBytes(*FileString))) {
      window.Close();
      ShowFailure(kCsvNotCreated);
      return 0;
    }
    NoteTextColumns();
    if (FColumnName) {
      FileString->Add(ExportLine(true));
      ++count;
    }
    ds->DisableControls();
    controlsDisabled = true;
    ds->First();
    const int total = ds->RecordCount();
    window.Bar().SetMax(total);
    int done = 0;
    while (!ds->Eof()) {
      window.Bar().StepIt();
      if (++done % 10 == 0) window.SetText(Progress(done, total));
      ui::Application->ProcessMessages();
      if (CancelFlg) {
        count = -count;
        break;
      }
      FileString->Add(ExportLine(false));
      ++count;
      ds->Next();
    }
    window.SetText(Progress(done, total));
    ds->First();
    controlsDisabled = false;
    ds->EnableControls();
    if (!WriteBytes(FCSVFileName, CsvFileBytes(*FileString))) throw rtl::Exception(kCsvWriteError);
    window.Close();
    return count;
  } catch (const std::exception&) {
    FCsvFailed = true;
    if (controlsDisabled) ds->EnableControls();
    window.Close();
    ShowFailure(kCsvWriteError);
    return count;
  }
}

bool TLibXGrid::AssignLine(const std::vector<std::string>& Values, const std::vector<int>& FieldOfColumn,
                           std::string& Why) {
  db::TDataSet* ds = GridDataSet();
  for (size_t j = 0; j < Values.size() && j < FieldOfColumn.size(); ++j) {
    if (FieldOfColumn[j] < 0) continue;
    db::TField* f = ds->Fields()[FieldOfColumn[j]];
    // Values the dataset makes itself (counters, calculated fields) are its own.
    if (f->FieldKind() != db::fkData || f->DataType() == db::ftAutoInc || !f->CanModify()) continue;
    const std::string column = std::to_string(j + 1) + "列目（" + f->DisplayName() + "）の値";
    // No text carries a control character into the tables, where the books and prints
    // would show it as nothing or as a gap; no amount is rounded or past the limit.
    const db::TFieldType type = f->DataType();
    if (type == db::ftString || type == db::ftWideString || type == db::ftFixedChar) {
      const std::string control = ControlCharacterIn(Values[j]);
      if (!control.empty()) {
        Why = column + "に" + control + "があります。制御文字を含む値は読み込めません。";
        return false;
      }
    }
    if (type == db::ftCurrency && !rtl::Trim(Values[j]).empty()) {
      rtl::Currency amount;
      const std::string refusal = ReadImportAmount(Values[j], amount);
      if (!refusal.empty()) {
        Why = column + "「" + Values[j] + "」" + refusal;
        return false;
      }
      f->SetAsCurrency(amount);
      continue;
    }
    if (!AssignText(*f, Values[j])) return false;
  }
  return true;
}

int32_t TLibXGrid::LoadCsvFile() {
  TProgressWindow window(*this, "データ読込中", "準備中", true);
  CancelFlg = false;
  FileString->Clear();
  db::TDataSet* ds = GridDataSet();
  int32_t stored = 0;
  bool controlsDisabled = false;
  try {
    if (!ds || ds->State() != db::dsBrowse) {
      window.Close();
      ShowFailure(kNoDataToFill);
      return 0;
    }
    std::string bytes;
    try {
      bytes = ReadImportFile(FCSVFileName);
    } catch (const rtl::EConvertError& e) {
      // Past the size an import reads: told with the size and the limit.
      window.Close();
      ShowFailure(std::string(kCsvNotRead) + "\r" + e.Message());
      return 0;
    } catch (const rtl::Exception&) {
      window.Close();
      ShowFailure(kCsvNotRead);
      return 0;
    }
    CsvFileLines(bytes, *FileString);
    // The header's names to field indexes; -1 leaves a column out.
    std::vector<int> fieldOf;
    if (FileString->Count() > 0)
      for (const std::string& name : CsvLineValues((*FileString)[0])) {
        db::TField* f = name.empty() ? nullptr : ds->FindField(name);
        if (!name.empty() && !f) {
          ui::Beep();
          ui::MessageDlg("ＣＳＶ項目（" + name + "）がデータ項目にありません。", ui::mtError, ui::mbOKOnly);
        }
        fieldOf.push_back(f ? f->Index() : -1);
      }
    ds->DisableControls();
    controlsDisabled = true;
    ds->First();
    const int total = std::max(0, FileString->Count() - 1);
    window.Bar().SetMax(total);
    int line = 1;
    for (; line < FileString->Count(); ++line) {
      window.Bar().StepIt();
      if (line % 10 == 0) window.SetText(Progress(line, total));
      ui::Application->ProcessMessages();
      if (CancelFlg) break;
      const std::string text = (*FileString)[line];
      std::string why;
      // A blank line (one at the end, say) is no record.
      if (rtl::Trim(text).empty()) continue;
      bool ok = false;
      try {
        ds->Insert();
        ok = AssignLine(CsvLineValues(text), fieldOf, why);
        if (ok) ds->Post();
      } catch (const std::exception&) {
        ok = false;
      }
      if (ok) {
        ++stored;
        continue;
      }
      if (db::IsEditMode(ds->State())) ds->Cancel();
      ShowFailure("ＣＳＶ（" + std::to_string(line) + "行目）を読み込みできません。" + (why.empty() ? "" : "\r" + why));
    }
    window.SetText(Progress(std::min(line, total), total));
    ds->Close();
    ds->Open();
    ds->First();
    controlsDisabled = false;
    ds->EnableControls();
    window.Close();
    return stored;
  } catch (const std::exception&) {
    if (ds && db::IsEditMode(ds->State())) {
      try {
        ds->Cancel();
      } catch (const std::exception&) {
      }
    }
    if (controlsDisabled) ds->EnableControls();
    window.Close();
    ShowFailure(kCsvReadError);
    return stored;
  }
}

bool TLibXGrid::CopyExcel() {
  FCSVRecmax = CopyCsvFile();
  if (FCSVRecmax <= 0 || FCsvFailed) return false;
  std::string path;
  {
    TProgressWindow window(*this, "データ出力中", "Excel 読み込み中", false);
    window.Bar().SetMax(100);
    window.Bar().SetStep(10);
    try {
      path = NewWorkbookPath();
      WriteWorkbook(path, window);
    } catch (const std::exception&) {
      window.Close();
      if (!path.empty()) std::filesystem::remove(path);
      ShowFailure(kWorkbookError);
      return false;
    }
  }
  if (!shell::OpenDocument(path)) {
    ShowFailure(kWorkbookKept + path);
    return false;
  }
  return true;
}

// The exported lines as a sheet: a value a spreadsheet reads as a number is a number,
// except under a title ending in "." and in the columns of fields that are not amounts
// (codes and numbers with a meaning keep their leading zeros as text); thin
// borders round every cell of the table, the cell font on all of them, fills when set,
// and columns as wide as their widest text.
void TLibXGrid::WriteWorkbook(const std::string& Path, TProgressWindow& Window) {
  auto step = [&Window] {
    Window.Bar().StepIt();
    ui::Application->ProcessMessages();
  };
  std::vector<std::vector<std::string>> rows;
  size_t columns = 0;
  for (int i = 0; i < FileString->Count(); ++i) {
    rows.push_back(CsvLineValues((*FileString)[i]));
    columns = std::max(columns, rows.back().size());
  }
  report::XlsxWorkbook book(Path);
  report::XlsxWorkbook::Sheet sheet = book.AddSheet(FSheetName.empty() ? "Sheet1" : FSheetName);
  step();

  std::vector<bool> textColumn(columns, false);
  if (!rows.empty())
    for (size_t j = 0; j < rows[0].size(); ++j)
      textColumn[j] = !rows[0][j].empty() && rows[0][j].back() == '.';
  for (size_t j = 0; j < columns && j < FTextColumns.size(); ++j) textColumn[j] = textColumn[j] || FTextColumns[j];
  step();

  report::TXlsxFormatSpec base;
  base.Border = FCellBorderWeight != 0;
  step();
  report::TXlsxFormatSpec title = base;
  if (FCellColor != ui::clNone) base.FillRgb = title.FillRgb = Rgb(FCellColor);
  if (FCellTitleColor != ui::clNone && FColumnName) title.FillRgb = Rgb(FCellTitleColor);
  step();
  // The border colour is always black: the thin border is.
  step();
  for (report::TXlsxFormatSpec* spec : {&base, &title}) {
    spec->FontName = FCellFont->Name;
    spec->FontSize = FCellFont->Size;
    spec->FontRgb = Rgb(FCellFont->Color);
    spec->Bold = FCellFont->Style.Contains(ui::fsBold);
    spec->Italic = FCellFont->Style.Contains(ui::fsItalic);
    spec->StrikeOut = FCellFont->Style.Contains(ui::fsStrikeOut);
  }
  step();

  std::vector<int> widest(columns, 0);
  for (size_t i = 0; i < rows.size(); ++i) {
    bool header = i == 0 && FColumnName;
    for (size_t j = 0; j < columns; ++j) {
      report::TXlsxFormatSpec spec = header ? title : base;
      std::string value = j < rows[i].size() ? rows[i][j] : std::string();
      widest[j] = std::max(widest[j], rtl::DisplayWidth(value));
      int r = static_cast<int>(i), c = static_cast<int>(j);
      TCsvNumber number;
      if (textColumn[j] && i > 0) {
        spec.NumberFormat = "@";
        book.WriteString(sheet, r, c, value, book.AddFormat(spec));
      } else if (value.empty()) {
        book.WriteBlank(sheet, r, c, book.AddFormat(spec));
      } else if (CsvNumber(value, number)) {
        if (number.Grouped) spec.NumberFormat = "#,##0" + (number.Decimals ? "." + std::string(number.Decimals, '0') : "");
        book.WriteNumber(sheet, r, c, number.Value, book.AddFormat(spec));
      } else {
        book.WriteString(sheet, r, c, value, book.AddFormat(spec));
      }
    }
  }
  if (FAutoFit) {
    // Widths count characters of the workbook's 11-point default font.
    double scale = FCellFont->Size > 0 ? FCellFont->Size / 11.0 : 1.0;
    for (size_t j = 0; j < columns; ++j)
      book.SetColumnWidth(sheet, static_cast<int>(j), static_cast<int>(j), std::ceil(widest[j] * scale) + 2);
  }
  step();
  book.SetLandscape(sheet, FPageOrientation == xlLandscape);
  book.Close();
  step();
}

}  // namespace app
