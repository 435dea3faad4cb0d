// The journal CSV window: output of a number range, input in the two modes, and the
// remembered mode (Regist row 501).
#include "app/journal/U_CSV_Out.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>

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

const std::array<const char*, 17> kJournalCsvHeaders = {
    "伝票番号", "枝番号",   "日付",      "借方code",     "貸方code",      "借方補助科目code",
    "貸方補助科目code", "借方金額", "貸方金額", "摘要名１", "摘要名２", "借方消費税F",
    " 貸方消費税F", "部門区分", "決算整理伝票F", "未決済伝票F", "消費税区分"};

namespace {

using tools::Make;
using tools::MakeLabel;

const char* const kOutputSQL =
    "Select * From denpyou1\n"
    "where SNo>=:PM1 and SNo<=:PM2\n"
    "Order By SNo, Sub_No";
const char* const kNothingRead = "\rファイルのデータは読み込んでいません。";
// The point a test makes fail to see the input broken off between two lines.
const char* const kInsertPoint = "csv journal insert";
constexpr int kRegistID = 501;
constexpr size_t kJournalColumns = 17;
constexpr int kCodeWidth = 5;
constexpr int kSubCodeWidth = 3;

[[noreturn]] void Refuse(const TJournalCsvLine& Line, const std::string& Reason) {
  throw rtl::EConvertError(FileLineRefusal(Line.Line, "：" + Reason));
}

std::string FieldName(int Field) { return std::string("「") + rtl::Trim(kJournalCsvHeaders[Field]) + "」"; }

[[noreturn]] void Unreadable(const TJournalCsvLine& Line, int Field) {
  Refuse(Line, FieldName(Field) + "の値「" + Line.Fields[Field] + "」を読み込めません。");
}

std::string Code(const TJournalCsvLine& Line, int Field, int Width) {
  const std::string& text = Line.Fields[Field];
  if (rtl::DisplayWidth(text) > Width)
    Refuse(Line, FieldName(Field) + "の「" + text + "」は" + std::to_string(Width) + "桁を超えています。");
  return text;
}

// A sub-account code as the journal holds it: three digits of its integer value.
std::string SubCode(const TJournalCsvLine& Line, int Field) {
  if (Line.Fields[Field].empty()) return "";
  char digits[16];
  std::snprintf(digits, sizeof digits, "%.3d", rtl::StrToIntDef(Line.Fields[Field], 0));
  if (rtl::DisplayWidth(digits) > kSubCodeWidth)
    Refuse(Line, FieldName(Field) + "の「" + Line.Fields[Field] + "」は" + std::to_string(kSubCodeWidth) +
                     "桁を超えています。");
  return digits;
}

// A description: one line, as the voucher form holds it and the books print it.
std::string Description(const TJournalCsvLine& Line, int Field) {
  const std::string& text = Line.Fields[Field];
  if (text.find_first_of("\r\n") != std::string::npos)
    Refuse(Line, FieldName(Field) + "（" + std::to_string(Field + 1) + "列目）の値に改行があります。摘要は1行ですので、"
                 "改行を含む値は読み込めません。");
  return text;
}

// No field carries a control character (a TAB, a bell) into the journal, where the books
// and prints would show it as nothing, or as a gap.
void RefuseControlCharacters(const TJournalCsvLine& Line) {
  for (size_t k = 0; k < kJournalColumns; ++k) {
    if (k == 9 || k == 10) (void)Description(Line, static_cast<int>(k));  // its own words for a line break
    const std::string control = ControlCharacterIn(Line.Fields[k]);
    if (!control.empty())
      Refuse(Line, FieldName(static_cast<int>(k)) + "（" + std::to_string(k + 1) + "列目）の値に" + control +
                       "があります。制御文字を含む値は読み込めません。");
  }
}

std::optional<rtl::Currency> Amount(const TJournalCsvLine& Line, int Field) {
  if (Line.Fields[Field].empty()) return std::nullopt;
  rtl::Currency value;
  const std::string refusal = ReadImportAmount(Line.Fields[Field], value);
  if (!refusal.empty())
    Refuse(Line, FieldName(Field) + "（" + std::to_string(Field + 1) + "列目）の値「" + Line.Fields[Field] + "」" + refusal);
  return value;
}

// A small-integer column: no value for an empty field.
std::optional<int> Flag(const TJournalCsvLine& Line, int Field) {
  if (Line.Fields[Field].empty()) return std::nullopt;
  int32_t value = 0;
  if (!rtl::TryStrToInt(Line.Fields[Field], value) || value < -32768 || value > 32767) Unreadable(Line, Field);
  return value;
}

// Splits one record of the layout into its fields (see CsvDataLines for the quotes).
void SplitJournalFields(std::string_view Text, TJournalCsvLine& Line) {
  size_t i = 0;
  for (;;) {
    std::string value;
    bool stray = false;
    if (i < Text.size() && Text[i] == '"') {
      ++i;
      bool closed = false;
      while (i < Text.size() && !closed) {
        if (Text[i] != '"') {
          value += Text[i++];
        } else if (i + 1 < Text.size() && Text[i + 1] == '"') {
          value += '"';
          i += 2;
        } else {
          ++i;
          closed = true;
        }
      }
      if (!closed) Line.OpenQuote = true;
      stray = i < Text.size() && Text[i] != ',';
    }
    for (; i < Text.size() && Text[i] != ','; ++i) {
      stray = stray || Text[i] == '"';
      value += Text[i];
    }
    if (stray && Line.StrayQuote < 0) Line.StrayQuote = static_cast<int>(Line.Fields.size());
    Line.Fields.push_back(std::move(value));
    if (i >= Text.size()) break;
    ++i;  // the comma
  }
}

}  // namespace

// ---- the layout ---------------------------------------------------------------------------

std::vector<TJournalCsvLine> SplitJournalCsv(std::string_view T, int* StoppedAt) {
  std::vector<TJournalCsvLine> lines;
  const TCsvText csv = CsvDataLines(T, TCsvQuotes::Fields);
  for (const TTextLine& text : csv.Lines) {
    TJournalCsvLine line;
    line.Line = text.Line;
    SplitJournalFields(text.Text, line);
    lines.push_back(std::move(line));
  }
  if (StoppedAt) *StoppedAt = csv.StoppedAt;
  return lines;
}

TJournalRow JournalCsvRow(const TJournalCsvLine& L) {
  if (L.OpenQuote) Refuse(L, "閉じられていない引用符（\"）があり、ファイルの終わりまで閉じられていません。");
  if (L.StrayQuote >= 0)
    Refuse(L, (L.StrayQuote < static_cast<int>(kJournalColumns) ? FieldName(L.StrayQuote)
                                                              : std::to_string(L.StrayQuote + 1) + "番目の項目") +
                  "の引用符（\"）が正しくありません。値の中の引用符は二つ重ねて（\"\"）、値全体を引用符で囲んでください。");
  if (L.Fields.size() < kJournalColumns)
    Refuse(L, "項目が" + std::to_string(kJournalColumns) + "個ありません（" + std::to_string(L.Fields.size()) +
                  "個）。");
  // More fields than the layout has: a comma outside quotes split a value, and every
  // field after it stands shifted.
  if (L.Fields.size() > kJournalColumns)
    Refuse(L, "項目が" + std::to_string(kJournalColumns) + "個を超えています（" + std::to_string(L.Fields.size()) +
                  "個）。カンマを含む値は引用符（\"）で囲んでください。");
  RefuseControlCharacters(L);
  TJournalRow r;
  if (L.Fields[2].empty()) Refuse(L, "日付がありません。");
  if (!rtl::TryStrToDate(L.Fields[2], r.hizuke)) Unreadable(L, 2);
  r.Lcode = Code(L, 3, kCodeWidth);
  r.Rcode = Code(L, 4, kCodeWidth);
  r.LHcode = SubCode(L, 5);
  r.RHcode = SubCode(L, 6);
  r.Lkingaku = Amount(L, 7);
  r.Rkingaku = Amount(L, 8);
  r.tekiyou1 = Description(L, 9);
  r.tekiyou2 = Description(L, 10);
  r.LflgS = Flag(L, 11);
  r.RflgS = Flag(L, 12);
  r.FlgT = Flag(L, 13);
  r.FlgU = Flag(L, 14);
  r.FlgV = Flag(L, 15);
  r.FlgW = Flag(L, 16).value_or(0);
  return r;
}

int JournalCsvNumber(const TJournalCsvLine& L, int Field) {
  int32_t value = 0;
  if (static_cast<size_t>(Field) >= L.Fields.size() || !rtl::TryStrToInt(L.Fields[Field], value) || value < 1)
    Refuse(L, FieldName(Field) + "が正しい番号ではありません。");
  return value;
}

bool JournalCsvLineTaken(const TJournalCsvLine& L, bool PerBumon, const std::string& BumonCode) {
  if (L.Fields.size() != kJournalColumns || L.OpenQuote || L.StrayQuote >= 0) return true;
  if (!L.Fields[13].empty() && (!PerBumon || L.Fields[13] == BumonCode)) return true;
  // Passed over as another department's (or no department's) line only when it reads
  // whole: a line whose fields stand shifted is refused, never skipped.
  try {
    (void)JournalCsvRow(L);
  } catch (const rtl::EConvertError&) {
    return true;
  }
  return false;
}

void JournalCsvPassLackingDepartments(std::vector<TJournalCsvLine>& Lines, const std::set<int>& Departments,
                                      TDepartmentLines& Passed) {
  std::erase_if(Lines, [&](const TJournalCsvLine& L) {
    if (L.Fields.size() != kJournalColumns || L.OpenQuote || L.StrayQuote >= 0) return false;
    if (L.Fields[13].empty() || YearHasDepartment(Departments, L.Fields[13])) return false;
    try {
      (void)JournalCsvRow(L);
    } catch (const rtl::EConvertError&) {
      return false;
    }
    Passed.emplace_back(L.Line, L.Fields[13]);
    return true;
  });
}

std::string JournalCsvNothingRead(const std::vector<TJournalCsvLine>& Lines, bool PerBumon,
                                  const std::string& BumonCode) {
  const std::string none = "CSVファイルに読み込める仕訳がありません。\r";
  if (Lines.empty()) return none + "見出しの行のほかにデータの行がありません。";
  if (PerBumon) return none + "部門区分が部門【" + BumonCode + "】の行がありません。";
  return none + "部門区分のある行がありません。";
}

std::vector<TImportVoucher> JournalCsvNewVouchers(const std::vector<TJournalCsvLine>& Lines, bool PerBumon,
                                                  const std::string& BumonCode, int Bumon) {
  std::vector<TImportVoucher> vouchers;
  const std::string* previous = nullptr;
  for (const TJournalCsvLine& line : Lines) {
    if (!JournalCsvLineTaken(line, PerBumon, BumonCode)) continue;
    TJournalRow row = JournalCsvRow(line);
    if (previous == nullptr || line.Fields[0] != *previous) {
      TImportVoucher v;
      v.FirstLine = line.Line;
      v.Bumon = Bumon;
      vouchers.push_back(std::move(v));
    }
    row.Sub_No = static_cast<int>(vouchers.back().Rows.size()) + 1;
    vouchers.back().FileLines[row.Sub_No] = line.Line;
    vouchers.back().Rows.push_back(std::move(row));
    previous = &line.Fields[0];
  }
  return vouchers;
}

// ---- the window ------------------------------------------------------------------------------

TCSV_Out::TCSV_Out(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("CSV_Out");
  SetCaption("ＣＳＶ入力・出力");
  SetBorderStyle(ui::bsDialog);
  SetPosition(ui::poScreenCenter);
  SetBounds(0, 0, 620, 420);

  // ---- output
  MakeLabel(this, "始点伝票番号", 24, 24, 100);
  Edit1 = Make<ui::TEdit>(this, "Edit1", 130, 20, 80, 24);
  Edit1->SetMaxLength(6);
  MakeLabel(this, "終点伝票番号", 230, 24, 100);
  Edit2 = Make<ui::TEdit>(this, "Edit2", 336, 20, 80, 24);
  Edit2->SetMaxLength(6);
  Button1 = Make<ui::TButton>(this, "Button1", 440, 16, 150, 32);
  Button1->SetCaption("CSV出力の実行");

  // ---- input
  RadioGroup1 = Make<ui::TRadioGroup>(this, "RadioGroup1", 24, 72, 420, 80);
  RadioGroup1->SetCaption("選　　択");
  RadioGroup1->Items().Add("上書及び新規登録モード（伝票番号は変わらない）");
  RadioGroup1->Items().Add("無条件追加モード（伝票番号が変わる）");
  RadioGroup1->SetItemIndex(0);
  Label3 = MakeLabel(this, "CSVデータを読み込む部門（経理区分）名", 24, 164, 300);
  Edit3 = Make<ui::TEdit>(this, "Edit3", 24, 188, 300, 24);
  Edit3->SetReadOnly(true);
  Edit3->SetTabStop(false);
  Button5 = Make<ui::TButton>(this, "Button5", 440, 184, 150, 32);
  Button5->SetCaption("ＣＳＶ入力");
  MakeLabel(this, "この処理を実行すると、入力データは書き換わりますので、十分テストした後で活用してください。", 24,
            236, 580);
  MakeLabel(this, "また、データのバックアップを取ってから実行してください。", 24, 260, 580);

  Edit1->SetTabOrder(0);
  Edit2->SetTabOrder(1);
  Button1->SetTabOrder(2);
  RadioGroup1->SetTabOrder(3);
  Button5->SetTabOrder(4);

  // ---- dialogs and datasets
  SaveDialog1 = new ui::TSaveDialog(this);
  OpenDialog1 = new ui::TOpenDialog(this);
  for (ui::TOpenDialog* d : {static_cast<ui::TOpenDialog*>(SaveDialog1), OpenDialog1}) {
    d->FileName = "Denpyo";
    d->DefaultExt = "CSV";
    d->Filter = "ファイル|*.CSV";
  }
  // The output never replaces a file the user did not agree to replace.
  SaveDialog1->Options.Include(ui::ofOverwritePrompt);
  Query1 = tools::NewQuery(this, "Query1", "AAA", kOutputSQL);
  // The header line of the output is made of the fields' labels.
  Query1->AfterOpen = [this](db::TDataSet&) {
    for (int i = 0; i < Query1->FieldCount() && i < static_cast<int>(kJournalCsvHeaders.size()); ++i)
      Query1->Fields()[i]->SetDisplayLabel(kJournalCsvHeaders[i]);
  };
  Table2 = tools::NewTable(this, "Table2", "AAA", "denpyou1");

  OnActivate = [this](db::TComponent*) { FormActivate(); };
  OnClose = [this](db::TComponent*, ui::TCloseAction&) { FormClose(); };
  Button1->OnClick = [this](db::TComponent*) { Button1Click(); };
  Button5->OnClick = [this](db::TComponent*) { Button5Click(); };
  Edit1->OnKeyDown = [this](db::TComponent*, uint16_t& Key, ui::TShiftState) { Edit1KeyDown(Key); };
}

TCSV_Out::~TCSV_Out() {
  Destroying();
  tools::CloseDataSets(*this);
}

void TCSV_Out::FormActivate() {
  // A box closing over the window activates it again: the remembered mode is taken once,
  // so that it does not undo the user's choice.
  if (!FSettingsRead) {
    FSettingsRead = true;
    if (tools::FindRegistRow(kRegistID)) {
      const int mode = DM->RegTB->FieldByName("P1")->AsInteger();
      if (mode >= 0 && mode < RadioGroup1->Items().Count()) RadioGroup1->SetItemIndex(mode);
    }
  }
  const bool perBumon = SNoPerBumon == 1;
  if (perBumon) Edit3->SetText(aBumonmei);
  Edit3->SetVisible(perBumon);
  Label3->SetVisible(perBumon);
}

void TCSV_Out::FormClose() {
  tools::EditRegistRow(kRegistID);
  DM->RegTB->FieldByName("P1")->SetAsInteger(RadioGroup1->ItemIndex());
  PostSettingsRow(*DM->RegTB);
  tools::BackToProgramDir();
}

void TCSV_Out::Edit1KeyDown(uint16_t& Key) {
  if (Key != ui::VK_RETURN) return;
  Key = 0;
  Edit2->SetFocus();
}

// ---- output ----------------------------------------------------------------------------------

void TCSV_Out::Button1Click() {
  Query1->Close();
  Query1->SetSQLText(kOutputSQL);
  Query1->ParamByName("PM1")->SetAsInteger(rtl::StrToInt(rtl::Trim(Edit1->Text())));
  Query1->ParamByName("PM2")->SetAsInteger(rtl::StrToInt(rtl::Trim(Edit2->Text())));
  Query1->Open();
  const bool chosen = SaveDialog1->Execute();
  Query1->Close();
  if (chosen) {
    tools::BackToProgramDir();
    QueryToCsv(*Query1, SaveDialog1->FileName);
    // Only a file that was written is reported as written.
    ui::ShowMessage("ＣＳＶ出力が完了しました。");
  }
  tools::BackToProgramDir();
}

// ---- input -----------------------------------------------------------------------------------

void TCSV_Out::Button5Click() {
  const int mode = RadioGroup1->ItemIndex() == 1 ? 1 : 0;
  if (!OpenDialog1->Execute()) return;
  tools::BackToProgramDir();
  std::vector<TImportVoucher> vouchers;
  if (ReadVouchers(OpenDialog1->FileName, mode, vouchers)) {
    TImportResult result;
    try {
      result = WriteImportVouchers(*Table2, vouchers, SNoPerBumon, kInsertPoint);
    } catch (const rtl::EAbort&) {
      throw;
    } catch (const std::exception& e) {
      // Rolled back: the journal is as it was.
      ui::MessageDlg(ErrorText(e) + kNothingRead, ui::mtError, ui::mbOKOnly);
      tools::BackToProgramDir();
      return;
    }
    if (!result.Refusal.empty())
      ui::MessageDlg(result.Refusal + kNothingRead, ui::mtError, ui::mbOKOnly);
    else
      ui::ShowMessage(" " + std::to_string(result.Posted) + " 件の仕訳を読込見ました。" + FNote);
  }
  tools::BackToProgramDir();
}

bool TCSV_Out::ReadVouchers(const std::string& FileName, int Mode, std::vector<TImportVoucher>& Vouchers) {
  const bool perBumon = SNoPerBumon == 1;
  std::string refusal;
  try {
    int stoppedAt = 0;
    std::vector<TJournalCsvLine> lines = SplitJournalCsv(rtl::DecodeImportText(ReadImportFile(FileName)), &stoppedAt);
    // A line of a department the year does not have would be stored where no book
    // shows it: it is passed over, and named.
    TDepartmentLines lacking;
    JournalCsvPassLackingDepartments(lines, YearDepartmentCodes(), lacking);
    FNote = UnknownDepartmentNote(lacking, "部門区分") + StoppedReadingNote(stoppedAt, "が空行の");
    if (Mode == 1) {
      Vouchers = JournalCsvNewVouchers(lines, perBumon, aBID, aBBID);
      const TVoucherFacts facts;
      for (TImportVoucher& v : Vouchers) {
        refusal = CheckImportRows(v.Rows, v.FirstLine, facts, FiscalStart, v.FileLines);
        if (!refusal.empty()) break;
        KeepResponsive();
      }
    } else {
      refusal = KeptVouchers(lines, perBumon, Vouchers);
    }
    if (refusal.empty() && Vouchers.empty()) {
      // Every data line may have been passed over as of a department the year lacks:
      // the note tells which.
      const std::string why = lines.empty() && !lacking.empty() ? "CSVファイルに読み込める仕訳がありません。"
                                                                : JournalCsvNothingRead(lines, perBumon, aBID);
      ui::MessageDlg(why + FNote, ui::mtWarning, ui::mbOKOnly);
      return false;
    }
  } catch (const rtl::EConvertError& e) {
    refusal = e.Message() + kNothingRead;
  }
  if (refusal.empty()) return true;
  Vouchers.clear();
  ui::MessageDlg(refusal, ui::mtError, ui::mbOKOnly);
  return false;
}

std::string TCSV_Out::KeptVouchers(const std::vector<TJournalCsvLine>& Lines, bool PerBumon,
                                   std::vector<TImportVoucher>& Vouchers) {
  // The file's lines of each voucher number, in the order the numbers first appear.
  std::map<int, size_t> voucherOf;
  for (const TJournalCsvLine& line : Lines) {
    if (!JournalCsvLineTaken(line, PerBumon, aBID)) continue;
    TJournalRow row = JournalCsvRow(line);
    row.SNo = JournalCsvNumber(line, 0);
    row.Sub_No = JournalCsvNumber(line, 1);
    auto [at, added] = voucherOf.try_emplace(row.SNo, Vouchers.size());
    if (added) {
      TImportVoucher v;
      v.FirstLine = line.Line;
      v.NewNumber = false;
      v.Bumon = aBBID;
      Vouchers.push_back(std::move(v));
    }
    // A line number given twice: the second line would replace the first without a word.
    const auto [given, fresh] = Vouchers[at->second].FileLines.try_emplace(row.Sub_No, line.Line);
    if (!fresh)
      return FileLineRefusal(line.Line, "：伝票番号【" + std::to_string(row.SNo) + "】の枝番号【" +
                                            std::to_string(row.Sub_No) + "】は" + std::to_string(given->second) +
                                            "行目と同じです。同じ伝票の同じ枝番号の行は、一つのファイルに一つだけにしてください。") +
             kNothingRead;
    Vouchers[at->second].Rows.push_back(std::move(row));
  }

  const TVoucherFacts facts;
  // The stored lines of each voucher are found on the journal's key (SNo, Sub_No): a
  // look-up per voucher that does not grow with the journal.
  std::unique_ptr<kolvex::comp::TKOLVEXTable> stored(tools::NewTable(nullptr, "", "AAA", "denpyou1"));
  stored->Open();
  for (TImportVoucher& v : Vouchers) {
    KeepResponsive();
    // The voucher as it will stand: its stored lines, each replaced by the file's line of
    // the same line number.
    std::map<int, TJournalRow> standing;
    const int sNo = v.Rows.front().SNo;
    stored->FindNearest({db::Variant(int32_t(sNo)), db::Variant(int32_t(INT32_MIN))});
    for (; !stored->Eof() && stored->FieldByName("SNo")->AsInteger() == sNo; stored->Next()) {
      TJournalRow r = ReadJournalRow(*stored);
      standing[r.Sub_No] = r;
    }
    const bool held = !standing.empty();
    for (const TJournalRow& r : v.Rows) {
      auto it = standing.find(r.Sub_No);
      // With numbering per department the lines of another department are not the
      // department's to overwrite.
      if (PerBumon && it != standing.end() && (!it->second.FlgT || std::to_string(*it->second.FlgT) != aBID))
        return FileLineRefusal(v.FirstLine, "：伝票番号【" + std::to_string(r.SNo) + "】の枝番号【" +
                                                std::to_string(r.Sub_No) +
                                                "】は他の部門の仕訳ですので、上書きできません。") +
               kNothingRead;
      standing[r.Sub_No] = r;
    }
    // With numbering per department a voucher keeps a number of the department's range
    // (or one below 10000 it was stored under before the switch).
    const int base = aBBID == 0 ? 990000 : aBBID * 10000;
    const bool inRange = sNo > base && sNo < base + 10000 && aBBID <= 98;
    if (PerBumon && !inRange && !(sNo < 10000 && held))
      return FileLineRefusal(v.FirstLine, "：伝票番号【" + std::to_string(sNo) + "】は部門【" + aBID +
                                              "】の伝票番号の範囲（" + std::to_string(base + 1) + "～" +
                                              std::to_string(base + 9999) + "）にありませんので、登録できません。") +
             kNothingRead;
    std::vector<TJournalRow> rows;
    for (auto& [sub, r] : standing) rows.push_back(r);
    const std::string refusal = CheckImportRows(rows, v.FirstLine, facts, FiscalStart, v.FileLines);
    if (!refusal.empty()) return refusal;
    // The file's lines are written as the checks left them.
    for (TJournalRow& r : v.Rows)
      for (const TJournalRow& checked : rows)
        if (checked.Sub_No == r.Sub_No) r = checked;
  }
  return "";
}

}  // namespace app
