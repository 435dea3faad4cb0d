// Renumbering of the learning tables' ranks.
#include "app/journal/LearnRanks.h"

#include "engine/components/table.h"
#include "platform/dataset/field.h"

namespace app {
namespace {

using Keys = std::vector<db::Variant>;

// The index key of every row shown, in order.
std::vector<Keys> ShownKeys(kolvex::comp::TKOLVEXTable& Table, const std::vector<std::string>& KeyFields) {
  // The keys are copied out before any row changes. Posting a new rank moves the row within the
  // index, so a cursor walking the live table could skip rows or meet one twice.
  std::vector<Keys> keys;
  for (Table.First(); !Table.Eof(); Table.Next()) {
    Keys k;
    for (const std::string& f : KeyFields) k.push_back(Table.FieldByName(f)->AsVariant());
    keys.push_back(std::move(k));
  }
  return keys;
}

// Key is the row's present key with the rank as its last element. A row that already has the rank
// is not written, and one no longer found under Key is passed over.
void SetRank(kolvex::comp::TKOLVEXTable& Table, const Keys& Key, const std::string& RankField, int Rank) {
  if (Key.back().AsInteger() == Rank) return;
  if (!Table.FindKey(Key)) return;
  Table.Edit();
  Table.FieldByName(RankField)->SetAsInteger(Rank);
  Table.Post();
}

// Gives the rows of Keys (in order) the ranks Base, Base + 1, ... from the first.
void Ascending(kolvex::comp::TKOLVEXTable& Table, std::vector<Keys>& KeysShown, const std::string& RankField,
               int Base) {
  // With Base 1, ranks 1, 3, 4 become 1, 2, 3: the first row stays, 3 moves to the free 2, then 4
  // to the 3 just vacated.
  for (size_t i = 0; i < KeysShown.size(); ++i) {
    SetRank(Table, KeysShown[i], RankField, Base + static_cast<int>(i));
    // Keeps the copied key in step with the table, since a second pass must find the row under its
    // new rank.
    KeysShown[i].back() = db::Variant(int32_t(Base + static_cast<int>(i)));
  }
}

}  // namespace

void RenumberRanksFromFirst(kolvex::comp::TKOLVEXTable& Table, const std::vector<std::string>& KeyFields,
                            const std::string& RankField) {
  std::vector<Keys> keys = ShownKeys(Table, KeyFields);
  Ascending(Table, keys, RankField, 1);
  Table.First();
}

void RenumberRanksFromLast(kolvex::comp::TKOLVEXTable& Table, const std::vector<std::string>& KeyFields,
                           const std::string& RankField) {
  std::vector<Keys> keys = ShownKeys(Table, KeyFields);
  Ascending(Table, keys, RankField, 0);
  // Ranks 0, 1, 3 were closed up to 0, 1, 2 above; now 2 becomes 3, 1 becomes 2 and 0 becomes 1,
  // each moving into a free rank.
  for (size_t i = keys.size(); i-- > 0;) SetRank(Table, keys[i], RankField, static_cast<int>(i) + 1);
  Table.First();
}

}  // namespace app
