// The datasets of a table opened again for writing once its rights are back.
#include "app/core/WritableAgain.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <vector>

#include "app/core/DataFolderCheck.h"
#include "app/core/U_DM.h"
#include "app/core/U_DataPath.h"
#include "engine/components/database.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/db_errors.h"
#include "platform/dataset/field.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/dialogs.h"

namespace app {

namespace {

std::string Lowered(std::string Text) {
  std::transform(Text.begin(), Text.end(), Text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  if (Text.ends_with(".dat")) Text.resize(Text.size() - 4);
  return Text;
}

// Where a dataset stood: its record (bookmark), else its index key's values, else its
// record number.
struct TPlace {
  kolvex::comp::TKOLVEXTable* Table;
  db::TBookmark Bookmark;
  std::vector<db::Variant> Key;
  int RecNo = 0;
  bool Empty = true;
};

TPlace PlaceOf(kolvex::comp::TKOLVEXTable& T) {
  TPlace place{&T, {}, {}, 0, T.IsEmpty()};
  if (place.Empty || (T.Eof() && T.Bof())) return place;
  place.Bookmark = T.GetBookmark();
  const std::string fields = T.GetIndexFieldNames();
  for (size_t from = 0; from < fields.size();) {
    const size_t end = std::min(fields.find(';', from), fields.size());
    if (end > from) place.Key.push_back(T.FieldByName(fields.substr(from, end - from))->AsVariant());
    from = end + 1;
  }
  place.RecNo = T.RecNo();
  return place;
}

// Back on the record; false when it is gone (the dataset then stands as near as its key
// or number bring it).
bool GoBack(const TPlace& Place) {
  kolvex::comp::TKOLVEXTable& t = *Place.Table;
  if (Place.Empty) return true;
  if (t.IsEmpty()) return false;
  if (!Place.Bookmark.empty() && t.BookmarkValid(Place.Bookmark)) {
    t.GotoBookmark(Place.Bookmark);
    return true;
  }
  if (!Place.Key.empty() && t.FindKey(Place.Key)) return false;
  if (Place.RecNo > 0) t.SetRecNo(Place.RecNo);
  return false;
}

struct TFolderOf {
  const char* Name;
  kolvex::comp::TKOLVEXDatabase* Component;
  std::string Folder;
};

std::vector<TFolderOf> Databases() {
  if (DM == nullptr) return {};
  return {{"AAA", DM->KOLVEXDatabase1, DataDir.empty() ? std::string() : DataFolderPath(DataDir)},
          {"WWW", DM->KOLVEXDatabase2, WorkDir},
          {"HM", DM->KOLVEXDatabase3, ProgramDir}};
}

// Opening datasets again moves grids and links, which may ask again: one at a time.
bool gReopening = false;

// Reopens Table's read-only datasets of D; Asking (one of them, or null) must come back
// on its very record. True when datasets were opened again.
bool Reopen(const TFolderOf& D, const std::string& Table, const db::TDataSet* Asking, bool& AskingBack) {
  AskingBack = true;
  if (D.Component == nullptr || D.Folder.empty()) return false;
  std::vector<TPlace> held;
  for (int i = 0; i < D.Component->DataSetCount(); ++i) {
    auto* t = dynamic_cast<kolvex::comp::TKOLVEXTable*>(D.Component->DataSets(i));
    if (t != nullptr && t->Active() && !t->CanModify() && !t->GetReadOnly() &&
        Lowered(t->GetTableName()) == Lowered(Table) && !db::IsEditMode(t->State()))
      held.push_back(PlaceOf(*t));
  }
  // Still refused: every dataset stays as it is and the write is told as refused.
  if (held.empty() || !ReadOnlyPart(D.Folder, Table).empty()) return false;
  gReopening = true;
  try {
    for (const TPlace& p : held) p.Table->Close();
    for (const TPlace& p : held) {
      p.Table->Open();
      if (!GoBack(p) && p.Table == Asking) AskingBack = false;
    }
  } catch (...) {
    gReopening = false;
    throw;
  }
  gReopening = false;
  return true;
}

}  // namespace

bool ReopenWritable(const std::string& Database, const std::string& Table) {
  if (gReopening) return false;
  for (const TFolderOf& d : Databases()) {
    if (d.Name != Database) continue;
    bool back = true;
    return Reopen(d, Table, nullptr, back);
  }
  return false;
}

void ReopenWritableAll(const std::string& Database) {
  if (gReopening) return;
  for (const TFolderOf& d : Databases()) {
    if (d.Name != Database || d.Component == nullptr) continue;
    std::set<std::string> tables;
    for (int i = 0; i < d.Component->DataSetCount(); ++i) {
      auto* t = dynamic_cast<kolvex::comp::TKOLVEXTable*>(d.Component->DataSets(i));
      if (t != nullptr && t->Active() && !t->CanModify() && !t->GetReadOnly()) tables.insert(Lowered(t->GetTableName()));
    }
    bool back = true;
    for (const std::string& table : tables) Reopen(d, table, nullptr, back);
  }
}

void ExecChangingSQL(kolvex::comp::TKOLVEXQuery& Query) {
  ReopenWritableAll(Query.GetDatabaseName());
  Query.ExecSQL();
}

namespace {

// The data module's database of a table dataset DataSetWritableAgain answers for; null
// for any other dataset.
const TFolderOf* HeldDatabaseOf(const db::TDataSet& DataSet, const std::vector<TFolderOf>& Folders) {
  const auto* t = dynamic_cast<const kolvex::comp::TKOLVEXTable*>(&DataSet);
  if (t == nullptr || !t->Active() || t->GetReadOnly() || t->CanModify()) return nullptr;
  for (const TFolderOf& d : Folders)
    if (d.Name == t->GetDatabaseName()) return &d;
  return nullptr;
}

}  // namespace

bool DataSetMayBeWritableAgain(const db::TDataSet& DataSet) {
  return HeldDatabaseOf(DataSet, Databases()) != nullptr;
}

bool DataSetWritableAgain(db::TDataSet& DataSet) {
  if (gReopening) return false;
  auto* t = dynamic_cast<kolvex::comp::TKOLVEXTable*>(&DataSet);
  const std::vector<TFolderOf> folders = Databases();
  if (const TFolderOf* found = HeldDatabaseOf(DataSet, folders)) {
    const TFolderOf& d = *found;
    bool back = true;
    // Still refused: told as before, naming the file and why, wherever the write started
    // (a key typed into a grid, which would otherwise be dropped without a word).
    if (!Reopen(d, t->GetTableName(), t, back)) db::DatabaseError(db::SDataSetReadOnly, t);
    // The record the user chose is gone: another one must not be changed in its stead.
    if (!back)
      throw rtl::Exception(
          "書き込みが許可されたためデータを開き直しましたが、選ばれていたデータが見つかりませんでした"
          "（他の利用者や処理が変更または削除した可能性があります）。表示を確かめてから、もう一度実行してください。");
    return t->CanModify();
  }
  return false;
}

std::string SaveRefusal(const std::vector<TSavedTable>& Tables) {
  static const struct {
    const char* Database;
    const char* Label;
  } kLabels[] = {{"AAA", "データフォルダ"}, {"WWW", "作業フォルダ"}, {"HM", "プログラムフォルダ"}};
  const std::vector<TFolderOf> folders = Databases();
  for (const auto& [database, table] : Tables)
    for (const TFolderOf& d : folders) {
      if (d.Name != database || d.Folder.empty()) continue;
      const std::string cause = ReadOnlyPart(d.Folder, table);
      if (cause.empty()) continue;
      std::string label;
      for (const auto& l : kLabels)
        if (database == l.Database) label = l.Label;
      return label + "（" + d.Folder + "）の" + cause;
    }
  return "";
}

bool ToldSaveRefused(const std::vector<TSavedTable>& Tables) {
  const std::string refusal = SaveRefusal(Tables);
  if (refusal.empty()) return false;
  ui::MessageDlg("書き込みが許可されていないファイルがあるため、保存できませんでした。何も保存していません。\r\n　" + refusal +
                     "。\r\n入力した内容は画面に残っています。書き込めるようにしてから、もう一度閉じてください。",
                 ui::mtWarning, ui::mbOKOnly);
  return true;
}

}  // namespace app
