// What an edit of one field lets the user type and how it writes it back: a text field
// holds as many bytes of UTF-8 as its size, so typing stops there instead of the field
// cutting the text later; a number field takes numbers alone. Shared by the data-aware
// edit and the grid's cell editor.
#pragma once

#include <string>

#include "platform/dataset/field.h"
#include "platform/ui/edits.h"

namespace ui {

// nkInteger for whole-number fields, nkDecimal for number fields with decimals (a money
// field has them when the currency decimals are not 0), nkNone for the rest.
TNumberKind FieldNumberKind(const db::TField* field);
// The bytes a text field stores; 0 for fields without such a limit.
int FieldByteCapacity(const db::TField* field);
// Whether the field can take Text as the user is typing it.
bool FieldAcceptsText(const db::TField* field, const std::string& text);
// Writes what the user typed: a number without its thousands separators. A text that is
// no number raises rtl::EDatabaseError with a Japanese message naming the field.
void SetFieldFromEdit(db::TField* field, const std::string& text);

}  // namespace ui
