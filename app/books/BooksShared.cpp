// Sums into fields and the edition test of the books' forms.
#include "app/books/BooksShared.h"

#include "app/core/U_DM.h"
#include "platform/dataset/fields.h"

namespace app {

void AddToField(db::TField& Field, rtl::Currency Amount) {
  const rtl::Currency old = Field.IsNull() ? rtl::Currency{} : Field.AsCurrency();
  Field.SetAsCurrency(old + Amount);
}

bool IsEdition(const char* Code) { return EditionCode == Code; }

bool IsEdition(std::initializer_list<const char*> Codes) {
  for (const char* c : Codes)
    if (EditionCode == c) return true;
  return false;
}

}  // namespace app
