// The journal's own CSV layout (the voucher CSV window reads it back): the bytes are a
// whole file. Each data line either gives a journal row or is refused with a conversion
// error naming its line; a row's codes fit the journal (5 characters, sub-accounts as
// three digits or empty), its texts hold no control character and its amounts are the
// values their texts give, within the limit of a line's amount; the new vouchers of a department hold the taken lines in file
// order, numbered 1, 2, ... within each voucher, a voucher beginning on its first line.
// Then the file is read as new vouchers of department 3 through the window itself (the
// real form under offscreen Qt, on a small year of its own): the journal afterwards holds
// its old lines plus exactly the lines the file gives, or its old lines alone; no stored
// line changes; every table of the year verifies. An amount taken is the exact value of a
// plain decimal text; a refused amount is named with its column.
#include "fuzz/voucher_import_year.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/AmountLimit.h"
#include "app/journal/U_CSV_Out.h"
#include "fuzz/amount_text.h"
#include "platform/ui/std_controls.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"
#include "platform/rtl/text_encoding.h"

namespace {

bool SubCodeFits(const std::string& Code) {
  if (Code.empty()) return true;
  if (Code.size() != 3) return false;
  for (char c : Code)
    if (c < '0' || c > '9') return false;
  return true;
}

void CheckRow(const app::TJournalRow& Row) {
  if (rtl::DisplayWidth(Row.Lcode) > 5 || rtl::DisplayWidth(Row.Rcode) > 5) __builtin_trap();
  if (!SubCodeFits(Row.LHcode) || !SubCodeFits(Row.RHcode)) __builtin_trap();
  // No control character reaches the journal's texts; no amount passes the limit.
  for (const std::string* text : {&Row.Lcode, &Row.Rcode, &Row.tekiyou1, &Row.tekiyou2})
    for (char c : *text)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) __builtin_trap();
  for (const auto* amount : {&Row.Lkingaku, &Row.Rkingaku})
    if (*amount && std::fabs((*amount)->ToDouble()) > app::MaxAmount) __builtin_trap();
}

// An amount taken is the value its text gives, exactly: never rounded to the field's
// decimals, never read from an exponent.
void CheckAmountsKept(const app::TJournalCsvLine& Line, const app::TJournalRow& Row) {
  for (auto [field, amount] : {std::pair{7, &Row.Lkingaku}, std::pair{8, &Row.Rkingaku}}) {
    if (!*amount) continue;
    const std::optional<int64_t> given = app::fuzz_amount::ExactUnits(Line.Fields[static_cast<size_t>(field)]);
    if (!given || *given != (*amount)->Value) __builtin_trap();
  }
}

// A refusal of an amount names its column, whatever the amount (a 16-digit one was
// refused with words that named neither the column nor the limit).
void CheckAmountRefusalNamesTheColumn(const std::string& Message) {
  for (const char* unnamed : {"「借方金額」の値", "「貸方金額」の値"})
    if (Message.find(unnamed) != std::string::npos) __builtin_trap();
}

// The window reads the file as the user has it read: new vouchers (mode 1) of the voucher
// form's department 3.
void ImportThroughWindow(std::string_view Bytes) {
  using app::voucher_fuzz::VoucherImportYear;
  VoucherImportYear& year = VoucherImportYear::Instance();
  year.FreshDriver();
  const std::string file = year.WriteInput(Bytes);
  std::optional<std::vector<app::TJournalRow>> given;
  try {
    const std::vector<app::TJournalCsvLine> lines = app::SplitJournalCsv(rtl::DecodeImportText(Bytes));
    given = VoucherImportYear::Expected(app::JournalCsvNewVouchers(lines, false, "3", 3));
  } catch (const rtl::EConvertError&) {
  }
  year.WithForm<app::TCSV_Out>(
      [](app::TCSV_Out& f) {
        f.aBID = "3";
        f.aBBID = 3;
        f.aBumonmei = "墓地";
      },
      [&](app::TCSV_Out& f) {
        f.RadioGroup1->SetItemIndex(1);
        year.Driver().AnswerPath(file);
        VoucherImportYear::Click(f.Button5);
      });
  // Every outcome is told: a refusal, the count read, or why nothing was read.
  app::voucher_fuzz::Require(!year.Driver().Boxes().empty(), "the import said nothing");
  year.CheckAndRestore(given);
}

}  // namespace

// The year is made before the first input, so that its making is not timed as one.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  app::voucher_fuzz::VoucherImportYear::Instance();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size > (1u << 16)) return 0;
  std::string text;
  try {
    text = rtl::DecodeImportText(std::string_view(reinterpret_cast<const char*>(Data), Size));
  } catch (const rtl::EConvertError& e) {
    // Bytes that read in neither encoding, and NUL characters, are refused with their line.
    if (e.Message().find("行目") == std::string::npos) __builtin_trap();
    ImportThroughWindow(std::string_view(reinterpret_cast<const char*>(Data), Size));
    return 0;
  }
  const std::vector<app::TJournalCsvLine> lines = app::SplitJournalCsv(text);
  int lastLine = 1;  // the header
  size_t taken = 0;
  for (const app::TJournalCsvLine& line : lines) {
    if (line.Line <= lastLine) __builtin_trap();
    lastLine = line.Line;
    // A line the reader does not refuse has all seventeen fields and no quote left open.
    try {
      const app::TJournalRow row = app::JournalCsvRow(line);
      CheckRow(row);
      CheckAmountsKept(line, row);
      if (line.Fields.size() < 17 || line.OpenQuote) __builtin_trap();
      for (int field : {0, 1})
        if (app::JournalCsvNumber(line, field) < 1) __builtin_trap();
    } catch (const rtl::EConvertError& e) {
      if (e.Message().find(std::to_string(line.Line) + "行目") == std::string::npos) __builtin_trap();
      CheckAmountRefusalNamesTheColumn(e.Message());
    }
    // No line is dropped without a word: one that is not read has its seventeen fields.
    const bool taken3 = app::JournalCsvLineTaken(line, true, "3");
    if (!taken3 && (line.Fields.size() < 17 || line.OpenQuote)) __builtin_trap();
    if (taken3) ++taken;
  }

  try {
    const std::vector<app::TImportVoucher> vouchers = app::JournalCsvNewVouchers(lines, true, "3", 3);
    size_t rows = 0;
    for (const app::TImportVoucher& v : vouchers) {
      if (v.Rows.empty() || v.Bumon != 3 || !v.NewNumber) __builtin_trap();
      for (size_t k = 0; k < v.Rows.size(); ++k) {
        if (v.Rows[k].Sub_No != static_cast<int>(k + 1)) __builtin_trap();
        CheckRow(v.Rows[k]);
      }
      rows += v.Rows.size();
    }
    if (rows != taken) __builtin_trap();
  } catch (const rtl::EConvertError&) {
  }
  ImportThroughWindow(std::string_view(reinterpret_cast<const char*>(Data), Size));
  return 0;
}
