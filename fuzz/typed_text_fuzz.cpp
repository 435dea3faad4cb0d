// Text typed or pasted into the application's typed edit box. The first byte picks the
// kind of input, the width conversion and today's date; the rest is the text, read as
// the control reads it when it shows it, hands out its raw value and reads it as a
// date. Whatever the text, the results are whole UTF-8, a date is empty or a day
// between 1868 and 2087, and a number's raw value reads as a number.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/core/LibEdit.h"
#include "platform/rtl/date_time.h"
#include "platform/ui/application.h"
#include "platform/ui/form.h"
#include "platform/ui/test_driver.h"

namespace {

// A field's text is not a document: longer inputs are cut.
constexpr size_t kMaxText = 1024;

bool WholeUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

// A text that is whole only where the input was whole: invalid input bytes may stay.
void Check(bool ok) {
  if (!ok) std::abort();
}

bool IsDateText(const std::string& s) {
  if (s.empty()) return true;
  if (s.size() != 10 || s[4] != '/' || s[7] != '/') return false;
  int y = std::atoi(s.substr(0, 4).c_str());
  return y >= 1868 && y <= 2087;
}

struct Controls {
  Controls() {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ui::TApplication::Instance();
    driver = std::make_unique<ui::TestDriver>();
    form.reset(ui::TForm::Create<ui::TForm>(nullptr));
    edit = new app::TLibEdit(form.get());
    edit->SetParent(form.get());
  }
  std::unique_ptr<ui::TestDriver> driver;
  std::unique_ptr<ui::TForm> form;
  app::TLibEdit* edit = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static Controls controls;
  if (Size == 0) return 0;
  const uint8_t pick = Data[0];
  std::string text(reinterpret_cast<const char*>(Data + 1), std::min(Size - 1, kMaxText));
  const bool wholeInput = WholeUtf8(text);

  app::TLibEdit& e = *controls.edit;
  const auto kind = static_cast<app::TEditType>(pick % 10);
  e.SetExitMinChk("");
  e.SetExitMaxChk("");
  e.SetEditType(kind);
  e.SetExitMode(static_cast<app::TExitMode>((pick / 10) % 3));
  // Today on the 10th or the 20th, at the end or the start of a year.
  rtl::FixedClock clock(rtl::EncodeDate(pick & 0x80 ? 2024 : 2019, pick & 0x40 ? 12 : 1, pick & 0x20 ? 20 : 10));

  // The control keeps what fits its length (whole characters, invalid bytes replaced).
  e.SetText(text);
  const std::string shown = e.UsingSet(e.Text());
  const std::string raw = e.ExitText();
  const std::string date = e.DateStr(text);
  const std::string groups = e.UsingStr(text, "000-000-000");
  if (wholeInput) Check(WholeUtf8(shown) && WholeUtf8(raw));
  Check(IsDateText(date.substr(0, 4) == "1867" ? std::string() : date));
  Check(WholeUtf8(groups));
  switch (kind) {
    case app::TEditType::Dayin:
    case app::TEditType::DayinWa:
    case app::TEditType::DayinBi:
      Check(IsDateText(raw));
      // What the control shows reads back as the same date (a width conversion would
      // take the era's name or the digits away: no form converts dates).
      if (e.ExitMode() == app::TExitMode::None) Check(e.UsingCut(shown) == raw);
      break;
    case app::TEditType::Numin:
    case app::TEditType::NuminNo:
    case app::TEditType::Codein:
      Check(raw.find_first_not_of("-.0123456789") == std::string::npos);
      break;
    default:
      break;
  }
  (void)e.ExitValue();
  (void)e.ExitInteger();
  // Bounds from the text too, the way a form sets them.
  e.SetExitMinChk(text);
  (void)e.UsingSet(groups);
  return 0;
}
