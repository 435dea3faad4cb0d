// The typing rules of a field's edit and the writing back of its text.
#include "platform/ui/field_input.h"

#include "platform/dataset/fields.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/float_text.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/int_text.h"
#include "platform/rtl/strings.h"

namespace ui {

// Decides which characters the edit lets through and how SetFieldFromEdit checks the text; null
// gives nkNone.
TNumberKind FieldNumberKind(const db::TField* f) {
  if (!f) return nkNone;
  switch (f->DataType()) {
    case db::ftSmallint: case db::ftInteger: case db::ftWord: case db::ftAutoInc: case db::ftLargeint:
      return nkInteger;
    case db::ftFloat: case db::ftCurrency:
      // A money field follows the process-wide currency decimals: with 0 it takes whole numbers
      // only. Other float fields always take decimals.
      if (auto* ff = dynamic_cast<const db::TFloatField*>(f); ff && ff->Currency())
        return rtl::DefaultFormatSettings().CurrencyDecimals > 0 ? nkDecimal : nkInteger;
      return nkDecimal;
    case db::ftBCD:
      return f->Size() > 0 ? nkDecimal : nkInteger;
    default:
      return nkNone;
  }
}

int FieldByteCapacity(const db::TField* f) {
  if (!f) return 0;
  switch (f->DataType()) {
    case db::ftString: case db::ftFixedChar: case db::ftWideString:
      return f->Size();
    default:
      return 0;
  }
}

// Counts bytes, not characters: a size of 10 takes three kanji of 3 bytes each and refuses a
// fourth.
bool FieldAcceptsText(const db::TField* f, const std::string& text) {
  int bytes = FieldByteCapacity(f);
  if (bytes > 0 && static_cast<int>(text.size()) > bytes) return false;
  return NumberTextAllowed(text, FieldNumberKind(f));
}

// Field must not be null here, unlike in the functions above.
void SetFieldFromEdit(db::TField* f, const std::string& text) {
  TNumberKind kind = FieldNumberKind(f);
  if (kind == nkNone) {
    f->SetText(text);
    return;
  }
  std::string value = NumberTextValue(text);
  // An empty text passes unchecked and is written as it is.
  bool ok = value.empty();
  if (!ok && kind == nkInteger) {
    // The parsed number only serves as a check; the field gets the text without separators,
    // "1,234" as "1234".
    int64_t v;
    ok = rtl::TryStrToInt64(value, v);
  } else if (!ok) {
    double v;
    ok = rtl::TryStrToFloat(value, v);
  }
  // Raised before SetText, so a refused text leaves the field as it was.
  if (!ok) throw rtl::EDatabaseError("「" + text + "」は" + f->DisplayName() + "に入力できる数値ではありません。");
  f->SetText(value);
}

}  // namespace ui
