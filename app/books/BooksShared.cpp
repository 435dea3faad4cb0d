// Sums into fields and the edition test of the books' forms.
#include "app/books/BooksShared.h"

#include "app/core/U_DM.h"
#include "platform/dataset/dataset.h"
#include "platform/dataset/fields.h"
#include "platform/rtl/strings.h"

namespace app {

void AddToField(db::TField& Field, rtl::Currency Amount) {
  const rtl::Currency old = Field.IsNull() ? rtl::Currency{} : Field.AsCurrency();
  Field.SetAsCurrency(old + Amount);
}

bool IsEdition(const char* Code) { return EditionCode == Code; }

const char* SeiriTitleSuffix() {
  return SeiriOption == 1 ? " 【整理伝票を除く】" : SeiriOption == 2 ? " 【整理伝票のみ】" : "";
}

bool IsTotalRowName(std::string Name) {
  Name = rtl::Trim(Name);
  while (Name.size() >= 3 && Name.compare(Name.size() - 3, 3, "　") == 0) Name.erase(Name.size() - 3);
  for (const std::string end : {"合計", "差額", "総計"})
    if (Name.size() >= end.size() && Name.compare(Name.size() - end.size(), end.size(), end) == 0) return true;
  return false;
}

bool TotalFollows(db::TDataSet& Rows, const char* NameField) {
  if (Rows.FindField(NameField) == nullptr || Rows.Eof()) return false;
  // Next on the last row stays there (only Eof is set): step back only from a row it
  // reached, or the band's walk would lose its place.
  Rows.Next();
  if (Rows.Eof()) return false;
  const bool total = IsTotalRowName(Rows.FieldByName(NameField)->AsString());
  Rows.Prior();
  return total;
}

bool IsEdition(std::initializer_list<const char*> Codes) {
  for (const char* c : Codes)
    if (EditionCode == c) return true;
  return false;
}

}  // namespace app
