// The datasets of a table opened again for writing once its rights are back.
#include "app/core/WritableAgain.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "app/core/DataFolderCheck.h"
#include "app/core/U_DM.h"
#include "app/core/U_DataPath.h"
#include "engine/components/database.h"
#include "engine/components/table.h"
#include "platform/dataset/field.h"

namespace app {

namespace {

std::string Lowered(std::string Text) {
  std::transform(Text.begin(), Text.end(), Text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  if (Text.ends_with(".dat")) Text.resize(Text.size() - 4);
  return Text;
}

// Where a dataset stood: its index key's values, else its record number.
struct TPlace {
  kolvex::comp::TKOLVEXTable* Table;
  std::vector<db::Variant> Key;
  int RecNo = 0;
  bool Empty = true;
};

TPlace PlaceOf(kolvex::comp::TKOLVEXTable& T) {
  TPlace place{&T, {}, 0, T.IsEmpty()};
  if (place.Empty) return place;
  const std::string fields = T.GetIndexFieldNames();
  for (size_t from = 0; from < fields.size();) {
    const size_t end = std::min(fields.find(';', from), fields.size());
    if (end > from) place.Key.push_back(T.FieldByName(fields.substr(from, end - from))->AsVariant());
    from = end + 1;
  }
  place.RecNo = T.RecNo();
  return place;
}

void GoBack(const TPlace& Place) {
  kolvex::comp::TKOLVEXTable& t = *Place.Table;
  if (Place.Empty || t.IsEmpty()) return;
  if (!Place.Key.empty() && t.FindKey(Place.Key)) return;
  if (Place.RecNo > 0) t.SetRecNo(Place.RecNo);
}

}  // namespace

bool ReopenWritable(const std::string& Database, const std::string& Table) {
  if (DM == nullptr) return false;
  const struct {
    const char* Name;
    kolvex::comp::TKOLVEXDatabase* Component;
    std::string Folder;
  } databases[] = {{"AAA", DM->KOLVEXDatabase1, DataDir.empty() ? std::string() : DataFolderPath(DataDir)},
                   {"WWW", DM->KOLVEXDatabase2, WorkDir},
                   {"HM", DM->KOLVEXDatabase3, ProgramDir}};
  for (const auto& d : databases) {
    if (d.Name != Database || d.Component == nullptr || d.Folder.empty()) continue;
    std::vector<TPlace> held;
    for (int i = 0; i < d.Component->DataSetCount(); ++i) {
      auto* t = dynamic_cast<kolvex::comp::TKOLVEXTable*>(d.Component->DataSets(i));
      if (t != nullptr && t->Active() && !t->CanModify() && !t->GetReadOnly() &&
          Lowered(t->GetTableName()) == Lowered(Table) && !db::IsEditMode(t->State()))
        held.push_back(PlaceOf(*t));
    }
    // Still refused: every dataset stays as it is and the write is told as refused.
    if (held.empty() || !ReadOnlyPart(d.Folder, Table).empty()) return false;
    for (const TPlace& p : held) p.Table->Close();
    for (const TPlace& p : held) {
      p.Table->Open();
      GoBack(p);
    }
    return true;
  }
  return false;
}

}  // namespace app
