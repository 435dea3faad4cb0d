// The accountant office's CSV layout (the CSV voucher window reads it): the bytes are a
// whole file, decoded as the window decodes it and read for department 3. Either the
// decoding or the reader refuses the file with a conversion error naming a line of it,
// or it gives vouchers of department 3 whose lines
// all carry one date, whose codes fit the journal (5 characters), whose line numbers
// rise, and that begin on a line of the file in rising order; the count of lines read
// covers every line given, and a file without vouchers carries the reason.
// Then the file is read into department 3 through the window itself (the real form under
// offscreen Qt, on a small year of its own): the journal afterwards holds its old lines
// plus exactly the lines the file gives, or its old lines alone; no stored line changes;
// every table of the year verifies. An amount taken is the exact value of a plain decimal
// text.
#include "fuzz/voucher_import_year.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/AmountLimit.h"
#include "app/journal/U_CSV_denpyo.h"
#include "app/journal/VoucherImport.h"
#include "fuzz/amount_text.h"
#include "platform/ui/std_controls.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"
#include "platform/rtl/text_encoding.h"

namespace {

// The window reads the file into department 3, chosen in its list, on the day Today.
void ImportThroughWindow(std::string_view Bytes, rtl::TDateTime Today) {
  using app::voucher_fuzz::VoucherImportYear;
  VoucherImportYear& year = VoucherImportYear::Instance();
  year.FreshDriver();
  rtl::FixedClock clock(Today);
  const std::string file = year.WriteInput(Bytes);
  std::optional<std::vector<app::TJournalRow>> given;
  try {
    given = VoucherImportYear::Expected(app::ReadOfficeCsv(rtl::DecodeImportText(Bytes), "3", Today).Vouchers);
  } catch (const rtl::EConvertError&) {
  }
  year.WithForm<app::TCSV_denpyo>(
      [](app::TCSV_denpyo& f) {
        f.aBID = "3";
        f.aBBID = 3;
        f.aBumonmei = "墓地";
      },
      [&](app::TCSV_denpyo& f) {
        f.ComboBox1->SetItemIndex(3);
        year.Driver().AnswerPath(file);
        VoucherImportYear::Click(f.Button2);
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
  const rtl::TDateTime today = rtl::EncodeDate(2025, 3, 31);
  try {
    // Bytes that read in neither encoding, and NUL characters, are refused with their line.
    const std::string text = rtl::DecodeImportText(std::string_view(reinterpret_cast<const char*>(Data), Size));
    if (text.find('\0') != std::string::npos) __builtin_trap();
    const app::TOfficeCsvResult result = app::ReadOfficeCsv(text, "3", today);
    // The amounts of each line of the file as the layout cleans and splits it.
    std::map<int, std::pair<std::string, std::string>> amountsOfLine;
    for (const app::TTextLine& l : app::CsvDataLines(text, app::TCsvQuotes::Toggle).Lines) {
      const std::string cleaned = app::CleanOfficeCsvLine(l.Text);
      std::vector<std::string> fields(1);
      for (char c : cleaned) {
        if (c == ',') fields.emplace_back();
        else fields.back() += c;
      }
      fields.resize(std::max<size_t>(fields.size(), 9));
      amountsOfLine[l.Line] = {fields[5], fields[8]};
    }
    size_t rows = 0;
    int lastFirst = 1;  // the header
    for (const app::TImportVoucher& v : result.Vouchers) {
      if (v.Rows.empty() || v.Bumon != 3 || !v.NewNumber || v.FirstLine <= lastFirst) __builtin_trap();
      lastFirst = v.FirstLine;
      int lastSub = 0;
      for (const app::TJournalRow& r : v.Rows) {
        // An amount taken is the value its text gives, exactly: never rounded, never read
        // from an exponent.
        const auto& [debit, credit] = amountsOfLine.at(v.FileLines.at(r.Sub_No));
        for (auto [amount, given] : {std::pair{&r.Lkingaku, &debit}, std::pair{&r.Rkingaku, &credit}})
          if (*amount && app::fuzz_amount::ExactUnits(*given) != (*amount)->Value) __builtin_trap();
        if (r.hizuke != v.Rows.front().hizuke || r.FlgT != 3 || r.Sub_No <= lastSub) __builtin_trap();
        if (rtl::DisplayWidth(r.Lcode) > 5 || rtl::DisplayWidth(r.Rcode) > 5 || r.Lcode.empty()) __builtin_trap();
        // No control character reaches the journal's texts; no amount passes the limit.
        for (const std::string* t : {&r.Lcode, &r.Rcode, &r.tekiyou1})
          for (char c : *t)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) __builtin_trap();
        for (const auto* amount : {&r.Lkingaku, &r.Rkingaku})
          if (*amount && std::fabs((*amount)->ToDouble()) > app::MaxAmount) __builtin_trap();
        lastSub = r.Sub_No;
      }
      rows += v.Rows.size();
    }
    if (rows > static_cast<size_t>(result.Count)) __builtin_trap();
    // A file that gives no voucher says why.
    if (result.Vouchers.empty() == result.NothingRead.empty()) __builtin_trap();
  } catch (const rtl::EConvertError& e) {
    if (e.Message().find("行目") == std::string::npos) __builtin_trap();
  }
  ImportThroughWindow(std::string_view(reinterpret_cast<const char*>(Data), Size), today);
  return 0;
}
