// The accountant-office CSV window: the reader of the office's layout, the department
// list, and the hidden export of the same layout.
#include "app/journal/U_CSV_denpyo.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <tuple>

#include "app/core/ErrorText.h"
#include "app/core/ImportChecks.h"
#include "app/core/MylibISAM2.h"
#include "app/core/U_DM.h"
#include "app/core/U_GaugeView.h"
#include "app/journal/ToolForms.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/field.h"
#include "platform/rtl/date_time_text.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/float_text.h"
#include "platform/rtl/int_text.h"
#include "platform/rtl/strings.h"
#include "platform/rtl/text_encoding.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"

namespace app {

namespace {

using tools::Make;
using tools::MakeLabel;

// The layout's header texts, the labels of the export's columns.
const char* const kOfficeHeaders[] = {"部門コード", "部門名",   "年月日",   "借方コード",
                                      "借方科目",   "借方金額", "貸方コード", "貸方科目",
                                      "貸方金額",   "摘要名１（半30文字）", "摘要名２（半30文字）",
                                      "伝票番号",   "枝番"};
// The thirteen columns stand in the same order as kOfficeHeaders, because the labels are assigned
// by position. The two name columns are selected as empty strings only to keep their places, so
// moving or dropping a column here would put the wrong heading over the data.
const char* const kExportSQL =
    "Select FlgT, '' AS Bumonmei, hizuke, Lcode, '' AS Lkamoku, Lkingaku, Rcode, '' AS Rkamoku,"
    " Rkingaku, tekiyou1, tekiyou2, Sno, Sub_No From denpyou1"
    " Where SNo>=:PM1 and SNo<=:PM2 Order By SNo, Sub_No";
// It is appended to a message that already has its own text; the leading carriage return puts it
// on a line of its own.
const char* const kNothingRead = "\rファイルのデータは読み込んでいません。";
// The point a test makes fail to see the input broken off between two lines.
const char* const kInsertPoint = "csv office insert";
constexpr int kCodeWidth = 5;

const char* const kOfficeOpenQuote = "閉じられていない引用符（\"）があり、ファイルの終わりまで閉じられていません。";

// The exception leaves ReadOfficeCsv at once, so one refused line discards the vouchers gathered
// so far. Button2Click catches it and shows the text.
[[noreturn]] void Refuse(int Line, const std::string& Reason) {
  throw rtl::EConvertError(FileLineRefusal(Line, "：" + Reason));
}

// Expects text that has already been through CleanOfficeCsvLine, since it splits at every comma.
// It starts with one empty field, so empty text gives one field, and "a,,b," gives four: a, an
// empty one, b, and an empty one.
std::vector<std::string> SplitAtCommas(const std::string& Text) {
  std::vector<std::string> fields(1);
  for (char c : Text) {
    if (c == ',') fields.emplace_back();
    else fields.back() += c;
  }
  return fields;
}

bool OfficeAllDigits(const std::string& Text) {
  return !Text.empty() && Text.find_first_not_of("0123456789") == std::string::npos;
}

// Why a line of too many fields is refused: an amount whose thousands separator split it
// (digits, then a field of three digits) is named; otherwise the count is told.
std::string ShiftedFieldsReason(const std::vector<std::string>& Fields, size_t Allowed) {
  // The indexes count from 0 and are read without a bounds check. The caller comes here only with
  // more fields than the layout's thirteen headers, so fields 5 and 8 exist.
  for (auto [k, name] : {std::pair{size_t(5), "借方金額"}, std::pair{size_t(8), "貸方金額"}}) {
    std::string digits = Fields[k];
    if (!digits.empty() && digits.front() == '-') digits.erase(0, 1);
    // An unquoted 1,234 in the debit amount arrives as "1" in field 5 and "234" in field 6, and
    // the message joins them again as 1,234. A leading minus is left out of the digit test, but
    // the message still shows it.
    if (k + 1 < Fields.size() && OfficeAllDigits(digits) && Fields[k + 1].size() == 3 && OfficeAllDigits(Fields[k + 1]))
      return std::string(name) + "「" + Fields[k] + "," + Fields[k + 1] +
             "」のカンマが項目の区切りとして読まれ、これより後の項目がずれていますので読み込めません。"
             "カンマを含む金額は引用符（\"）で囲んでください。";
  }
  return "項目の数（" + std::to_string(Fields.size()) + "個）が見出しの行の項目の数（" + std::to_string(Allowed) +
         "個）を超えていますので読み込めません。カンマを含む値は引用符（\"）で囲んでください。";
}

}  // namespace

// ---- the reader -------------------------------------------------------------------------------

std::string CleanOfficeCsvLine(std::string_view Line) {
  std::string out;
  bool quoted = false;
  // Quotes are dropped and so are the commas between them, which lets the result be split at every
  // comma left: "1,234",5 becomes 1234,5. A doubled quote toggles twice and vanishes, and a quoted
  // description loses its commas too.
  for (char c : Line) {
    if (c == '"') quoted = !quoted;
    else if (c != ',' || !quoted) out += c;
  }
  return out;
}

TOfficeCsvResult ReadOfficeCsv(std::string_view Text, const std::string& BumonCode, rtl::TDateTime Today) {
  TOfficeCsvResult result;
  // This number goes into the stored rows, while the lines of the file are matched against the
  // text of BumonCode. Text that is no number gives 0.
  const int bumon = rtl::StrToIntDef(BumonCode, 0);
  rtl::TDateTime previousDate = 0;
  bool started = false;
  int group = 0, line = 0;
  // Groups are numbered from 1, so -1 matches none and the first row kept always opens a voucher.
  int voucherGroup = -1;  // the date group the last voucher belongs to
  const TCsvText csv = CsvDataLines(Text, TCsvQuotes::Toggle);
  if (csv.Header.OpenQuote) Refuse(csv.Header.Line, kOfficeOpenQuote);
  // A line of more fields than the layout and the header give has had a field split by
  // a comma that was not between quotes: its fields stand shifted, so it is refused
  // rather than read (or skipped as read) in the wrong columns.
  const size_t fieldsAllowed =
      std::max(std::size(kOfficeHeaders), SplitAtCommas(CleanOfficeCsvLine(csv.Header.Text)).size());
  for (size_t n = 0; n < csv.Lines.size(); ++n) {
    const TTextLine& text = csv.Lines[n];
    if (text.OpenQuote) Refuse(text.Line, kOfficeOpenQuote);
    const std::string cleaned = CleanOfficeCsvLine(text.Text);
    if (rtl::DisplayWidth(cleaned) > kOfficeLineWidth)
      Refuse(text.Line, "1行が" + std::to_string(kOfficeLineWidth) + "文字を超えています。");
    const std::vector<std::string> fields = SplitAtCommas(cleaned);
    if (fields.size() > static_cast<size_t>(kOfficeFields))
      Refuse(text.Line, "項目が" + std::to_string(kOfficeFields) + "個を超えています。");
    for (size_t k = 0; k < fields.size(); ++k)
      if (rtl::DisplayWidth(fields[k]) > kOfficeFieldWidth)
        Refuse(text.Line, std::to_string(k + 1) + "番目の項目が" + std::to_string(kOfficeFieldWidth) +
                              "文字を超えています。");
    // This test comes after the width and count limits but before any field is interpreted, so a
    // shifted line can't pass for one with an empty debit code or a filled read mark.
    if (fields.size() > fieldsAllowed) Refuse(text.Line, ShiftedFieldsReason(fields, fieldsAllowed));
    // A line may be shorter than the layout: a field it lacks reads as empty, the same as one left
    // blank.
    auto field = [&fields](size_t k) { return k < fields.size() ? fields[k] : std::string(); };

    // An empty debit code ends the reading instead of skipping the line. If it happens on the very
    // first data line, NothingRead tells why: fewer than four fields means the line was not in
    // this comma layout at all, otherwise only the code is missing.
    if (field(3).empty()) {
      if (result.Count == 0 && fields.size() < 4)
        result.NothingRead = "1行目のデータがカンマ区切りの会計事務所の形式ではありません（CSVファイルの" +
                             std::to_string(text.Line) + "行目）。";
      else if (result.Count == 0)
        result.NothingRead = "最初のデータの行（CSVファイルの" + std::to_string(text.Line) + "行目）に借方コードがありません。";
      if (n + 1 < csv.Lines.size()) result.Note = StoppedReadingNote(text.Line, "に借方コードがない");
      break;
    }
    // Reached only when the last data line is itself read, so this note and the one set before the
    // break never both apply.
    if (n + 1 == csv.Lines.size()) result.Note = StoppedReadingNote(csv.StoppedAt, "が空行の");
    // No value carries a control character (a TAB, a bell) into the journal, where the
    // books and prints would show it as nothing, or as a gap; a line break in the
    // description is told in its own words below.
    for (size_t k = 0; k < fields.size(); ++k) {
      if (k == 9 && fields[k].find_first_of("\r\n") != std::string::npos) continue;
      const std::string control = ControlCharacterIn(fields[k]);
      if (!control.empty())
        Refuse(text.Line, std::to_string(k + 1) + "列目" +
                              (k < std::size(kOfficeHeaders) ? "（" + std::string(kOfficeHeaders[k]) + "）" : std::string()) +
                              "の値に" + control + "があります。制御文字を含む値は読み込めません。");
    }
    // Counted before the skips below, so lines read before and lines of other departments are
    // included. The message after the loop relies on this to tell a file without data from one
    // with nothing left for this department.
    ++result.Count;
    rtl::TDateTime date = Today;
    // An empty date is today's; one that is given but no day of the calendar is refused,
    // never replaced by another day.
    if (!field(2).empty() && !rtl::TryStrToDate(field(2), date))
      Refuse(text.Line, "年月日「" + field(2) + "」を日付として読み込めません。");
    // A group is a run of neighbouring lines with one date, not all the lines of that date. Dates
    // 4/1, 4/1, 4/2, 4/1 give groups 1, 1, 2, 3 and line numbers 1, 2, 1, 1.
    if (!started || date != previousDate) {
      ++group;
      line = 1;
    } else {
      ++line;
    }
    started = true;
    previousDate = date;
    // Skipped lines have already advanced the group and line numbers, so a kept row keeps its
    // place within its date. If the first of three lines is marked as read, the other two get
    // Sub_No 2 and 3.
    if (!field(10).empty()) continue;  // read before
    // The codes are compared as text, so "01" in the file doesn't match department "1". The line
    // is remembered with its code for the closing message of Button2Click.
    if (field(0) != BumonCode) {
      result.OtherDepartmentLines.emplace_back(text.Line, field(0));
      continue;
    }

    TJournalRow row;
    row.Sub_No = line;
    row.hizuke = date;
    row.FlgT = bumon;
    for (auto [side, k, name] : {std::tuple{&row.Lcode, size_t(3), "借方コード"}, std::tuple{&row.Rcode, size_t(6), "貸方コード"}}) {
      if (rtl::DisplayWidth(field(k)) > kCodeWidth)
        Refuse(text.Line, std::string(name) + "「" + field(k) + "」は" + std::to_string(kCodeWidth) +
                              "桁を超えています。");
      *side = field(k);
    }
    for (auto [side, k, name] :
         {std::tuple{&row.Lkingaku, size_t(5), "借方金額"}, std::tuple{&row.Rkingaku, size_t(8), "貸方金額"}}) {
      // An empty amount is no error here; the row keeps the amount it was created with.
      if (field(k).empty()) continue;
      rtl::Currency amount;
      const std::string refusal = ReadImportAmount(field(k), amount);
      if (!refusal.empty())
        Refuse(text.Line, std::string(name) + "（" + std::to_string(k + 1) + "列目）の値「" + field(k) + "」" + refusal);
      *side = amount;
    }
    // A line end inside a quoted part belongs to its field; a description holds one line.
    if (field(9).find_first_of("\r\n") != std::string::npos)
      Refuse(text.Line, "摘要（10列目）の値に改行があります。摘要は1行ですので、改行を含む値は読み込めません。");
    row.tekiyou1 = field(9);
    // A voucher is opened by the first row kept from a group, not by the change of date, so a
    // group whose lines were all skipped leaves no empty voucher behind.
    if (voucherGroup != group) {
      TImportVoucher v;
      v.FirstLine = text.Line;
      v.Bumon = bumon;
      result.Vouchers.push_back(std::move(v));
      voucherGroup = group;
    }
    // Keyed by Sub_No because those numbers can have gaps, so a row's position in Rows would not
    // lead back to its line in the file.
    result.Vouchers.back().FileLines[row.Sub_No] = text.Line;
    result.Vouchers.back().Rows.push_back(std::move(row));
  }
  if (result.Vouchers.empty() && result.NothingRead.empty())
    result.NothingRead = result.Count == 0 ? "見出しの行のほかにデータの行がありません。"
                                           : "部門【" + BumonCode + "】の読み込んでいない仕訳の行がありません。";
  return result;
}

// ---- the window ------------------------------------------------------------------------------

TCSV_denpyo::TCSV_denpyo(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("CSV_denpyo");
  SetCaption("CSV伝票入力");
  SetBorderStyle(ui::bsDialog);
  SetPosition(ui::poScreenCenter);
  SetBounds(0, 0, 560, 360);

  Panel1 = Make<ui::TPanel>(this, "Panel1", 0, 0, 560, 40);
  Panel1->SetCaption("会計事務所の仕訳データ（CSV）の読込");

  MakeLabel(this, "会計部門の選択", 24, 60, 200);
  ComboBox1 = Make<ui::TComboBox>(this, "ComboBox1", 24, 84, 260, 24);
  ComboBox1->SetStyle(ui::csDropDownList);
  Button2 = Make<ui::TButton>(this, "Button2", 320, 80, 120, 32);
  Button2->SetCaption("実　　行");
  MakeLabel(this, "CSVファイルの”読込列”が空白のデータのみを読み込みます。", 24, 132, 520);
  MakeLabel(this, "二度読みするとデータが重複しますので、注意してください。", 24, 156, 520);
  MakeLabel(this, "読込が終わったら元データの”読込列”を１に変えてください。", 24, 180, 520);

  Edit1 = Make<ui::TEdit>(this, "Edit1", 24, 220, 80, 24);
  Edit1->SetText("000000");
  Edit2 = Make<ui::TEdit>(this, "Edit2", 112, 220, 80, 24);
  Edit2->SetText("999999");
  Button1 = Make<ui::TButton>(this, "Button1", 200, 216, 150, 32);
  Button1->SetCaption("CSV出力の実行");
  // The export's controls exist but stay hidden; their preset texts span numbers 0 to 999999.
  for (ui::TControl* c : std::initializer_list<ui::TControl*>{Edit1, Edit2, Button1}) c->Hide();

  ComboBox1->SetTabOrder(0);
  Button2->SetTabOrder(1);

  OpenDialog1 = new ui::TOpenDialog(this);
  OpenDialog1->Filter = "CSV(*.CSV)|*.CSV";
  SaveDialog1 = new ui::TSaveDialog(this);
  SaveDialog1->FileName = "伝票.CSV";
  SaveDialog1->DefaultExt = "CSV";
  SaveDialog1->Filter = "CSV(*.CSV)|*.CSV";
  SaveDialog1->Options.Include(ui::ofOverwritePrompt);
  Table2 = tools::NewTable(this, "Table2", "AAA", "denpyou1");
  bumonTB = tools::NewTable(this, "bumonTB", "AAA", "BUMON");
  Query1 = tools::NewQuery(this, "Query1", "AAA", kExportSQL);
  // Labels are set after each opening, by position, and the loop stops at the shorter of the two
  // lists.
  Query1->AfterOpen = [this](db::TDataSet&) {
    for (int i = 0; i < Query1->FieldCount() && i < static_cast<int>(std::size(kOfficeHeaders)); ++i)
      Query1->Fields()[i]->SetDisplayLabel(kOfficeHeaders[i]);
  };

  OnShow = [this](db::TComponent*) { FormShow(); };
  Button2->OnClick = [this](db::TComponent*) { Button2Click(); };
  Button1->OnClick = [this](db::TComponent*) { Button1Click(); };
  Edit1->OnKeyDown = [this](db::TComponent*, uint16_t& Key, ui::TShiftState) { Edit1KeyDown(Key); };
}

TCSV_denpyo::~TCSV_denpyo() {
  Destroying();
  tools::CloseDataSets(*this);
}

std::string TCSV_denpyo::ProposedFileName() { return tools::FileNameOf(Houjinmei) + ".CSV"; }

void TCSV_denpyo::FormShow() {
  ComboBox1->Items().Clear();
  bumonTB->Open();
  // The item's position in the list serves as the department code everywhere in this window, so
  // the table has to deliver its departments in code order, starting at 0 and without gaps.
  for (bumonTB->First(); !bumonTB->Eof(); bumonTB->Next())
    ComboBox1->Items().Add(bumonTB->FieldByName("Bumonmei")->AsString());
  bumonTB->Close();
  // The default applies only while no code has been set; a later showing keeps the earlier choice.
  // The name is filled in only if the list reaches that item, but the code becomes "1" either way.
  if (BumonCode.empty()) {
    constexpr int kFirstDepartment = 1;
    if (ComboBox1->Items().Count() > kFirstDepartment) BumonName = ComboBox1->Items()[kFirstDepartment];
    BumonCode = std::to_string(kFirstDepartment);
  }
  // A code that is no number selects nothing, and Button2Click then asks for a department.
  ComboBox1->SetItemIndex(rtl::StrToIntDef(BumonCode, -1));
  if (ComboBox1->CanFocus()) ComboBox1->SetFocus();
}

void TCSV_denpyo::Edit1KeyDown(uint16_t& Key) {
  if (Key != ui::VK_RETURN) return;
  // Clearing the key marks the Enter as handled, so it does nothing beyond moving the focus.
  Key = 0;
  Edit2->SetFocus();
}

void TCSV_denpyo::Button2Click() {
  if (ComboBox1->ItemIndex() < 0) {
    ui::ShowMessage("会計部門を選択してください。");
    return;
  }
  BumonID = ComboBox1->ItemIndex();
  BumonCode = std::to_string(BumonID);
  OpenDialog1->FileName = ProposedFileName();
  // Cancelling the dialog skips the import and still closes the window. The refusals inside return
  // early instead, which leaves the window open for another try.
  if (OpenDialog1->Execute()) {
    tools::BackToProgramDir();
    TOfficeCsvResult read;
    try {
      // Only conversion errors, the kind Refuse throws, are turned into a message here; any other
      // exception passes on to the caller.
      read = ReadOfficeCsv(rtl::DecodeImportText(ReadImportFile(OpenDialog1->FileName)), BumonCode,
                           rtl::Date());
    } catch (const rtl::EConvertError& e) {
      ui::MessageDlg(e.Message() + kNothingRead, ui::mtError, ui::mbOKOnly);
      return;
    }
    if (read.Vouchers.empty()) {
      ui::MessageDlg("CSVファイルに読み込める仕訳がありません。\r" + read.NothingRead, ui::mtWarning, ui::mbOKOnly);
      return;
    }
    const TVoucherFacts facts;
    // Every voucher is checked before the first one is written, so a refusal in the last voucher
    // still leaves the journal untouched.
    for (TImportVoucher& v : read.Vouchers) {
      const std::string refusal = CheckImportRows(v.Rows, v.FirstLine, facts, FiscalStart, v.FileLines);
      if (!refusal.empty()) {
        ui::MessageDlg(refusal, ui::mtError, ui::mbOKOnly);
        return;
      }
      KeepResponsive();
    }
    TImportResult result;
    try {
      // All vouchers go over in a single call. Failure can come back in two ways, as an exception
      // or as a text in Refusal, and both have to be handled before Posted is reported.
      result = WriteImportVouchers(*Table2, read.Vouchers, SNoPerBumon, kInsertPoint);
    } catch (const rtl::EAbort&) {
      throw;
    } catch (const std::exception& e) {
      // Rolled back: the journal is as it was.
      ui::MessageDlg(ErrorText(e) + kNothingRead, ui::mtError, ui::mbOKOnly);
      return;
    }
    if (!result.Refusal.empty()) {
      ui::MessageDlg(result.Refusal + kNothingRead, ui::mtError, ui::mbOKOnly);
      return;
    }
    // The count is of the lines stored; lines of a department the year does not have
    // would never be read into any, and are named.
    ui::ShowMessage("仕訳件数【" + std::to_string(result.Posted) + "】のデータ読込が完了しました。" +
                    UnknownDepartmentNote(read.OtherDepartmentLines, "部門コード") + read.Note);
  }
  tools::BackToProgramDir();
  Close();
}

void TCSV_denpyo::Button1Click() {
  Query1->Close();
  Query1->SetSQLText(kExportSQL);
  // Text that is no whole number raises an exception here, before the save dialog appears, and
  // nothing in this method catches it.
  Query1->ParamByName("PM1")->SetAsInteger(rtl::StrToInt(rtl::Trim(Edit1->Text())));
  Query1->ParamByName("PM2")->SetAsInteger(rtl::StrToInt(rtl::Trim(Edit2->Text())));
  SaveDialog1->FileName = ProposedFileName();
  if (SaveDialog1->Execute()) {
    tools::BackToProgramDir();
    // The query is handed over closed, with its range already set; its AfterOpen handler supplies
    // the column labels once it is opened.
    QueryToCsv(*Query1, SaveDialog1->FileName);
    ui::ShowMessage("データ出力が完了しました。");
  }
  tools::BackToProgramDir();
  Close();
}

}  // namespace app
