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

void TTotalsAhead::Take(db::TDataSet& Rows, const char* NameField) {
  FRows = &Rows;
  FBeforeTotal.clear();
  FLast.clear();
  db::TField* name = Rows.FindField(NameField);
  if (name == nullptr || !Rows.Active()) return;
  Rows.DisableControls();
  ScopeExit back([&] {
    Rows.First();
    Rows.EnableControls();
  });
  for (Rows.First(); !Rows.Eof(); Rows.Next()) {
    db::TBookmark mark = Rows.GetBookmark();
    if (!FLast.empty() && IsTotalRowName(name->AsString())) FBeforeTotal.insert(FLast);
    FLast = std::move(mark);
  }
}

bool TTotalsAhead::Follows(db::TDataSet& Rows) const {
  if (&Rows != FRows || FLast.empty() || Rows.Eof()) return false;
  const db::TBookmark mark = Rows.GetBookmark();
  if (mark == FLast) {
    Rows.Next();  // stays on the last row, the end marked
    return false;
  }
  return FBeforeTotal.count(mark) != 0;
}

bool IsEdition(std::initializer_list<const char*> Codes) {
  for (const char* c : Codes)
    if (EditionCode == c) return true;
  return false;
}

}  // namespace app
