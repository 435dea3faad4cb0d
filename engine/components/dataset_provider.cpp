// The provider interface of the engine datasets (see platform/dataset/provider_support.h):
// the dataset's own answers (update errors, reset, OnUpdateRecord), the database-bound
// dataset's (the update object's statements, transactions, statements of the provider),
// and the update-object link.
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/database.h"
#include "engine/components/db_dataset.h"
#include "engine/components/params.h"
#include "engine/components/query.h"
#include "engine/components/session.h"
#include "engine/components/table.h"
#include "engine/components/engine_instance.h"
#include "engine/components/update_object.h"
#include "engine/core/engine_error.h"
#include "platform/dataset/db_errors.h"
#include "platform/dataset/field.h"
#include "platform/dataset/params.h"

namespace kolvex::comp {

namespace {

// Answers a data provider that applies recorded changes, runs SQL and asks engine tables and
// queries about their keys, order and parameters. A change goes first to the OnUpdateRecord
// handler; if that does not apply it, the update object's statement is parsed, its parameters are
// filled from the delta and it runs on the database. Provider statements take the same last step
// through ExecuteProviderStatement. A transaction holds the database under the dpProvider purpose
// from start to end, so each PSStartTransaction that succeeds needs a PSEndTransaction. Tables
// answer from their index definitions, queries from the words of their SQL text.
constexpr const char* SRecordChanged = "レコードが見つからないか、または他のユーザーによって変更されました。";
constexpr const char* kOldPrefix = "OLD_";

// The value parameter Name of an update statement takes from Delta: "OLD_" + a field
// name, the field's old value; a field name, its new value, or its old value when the
// change set none.
db::Variant DeltaValue(db::TDataSet& Delta, const std::string& Name, db::TField*& Field) {
  // The prefix is 4 characters long, so "OLD_ID" reads the old value of field "ID". The comparison
  // ignores case, and a parameter named just "OLD_" is taken as a plain field name.
  const size_t prefix = std::string(kOldPrefix).size();
  if (Name.size() > prefix && db::SameText(Name.substr(0, prefix), kOldPrefix)) {
    Field = Delta.FieldByName(Name.substr(prefix));
    return Field->OldValue();
  }
  Field = Delta.FieldByName(Name);
  const db::Variant value = Field->NewValue();
  // Clear but not null means the change never touched the field, so the old value stands in. An
  // explicit null is a real new value and is passed on; testing IsClear alone would turn it back
  // into the old value.
  return value.IsClear() && !value.IsNull() ? Field->OldValue() : value;
}

// The names of a ";"-separated field list, blanks around them dropped.
std::vector<std::string> FieldNames(const std::string& List) {
  std::vector<std::string> names;
  size_t start = 0;
  // The bound is inclusive so that a list ending in ";" finishes with one empty piece, which is
  // dropped below. " ID ; Name;" gives "ID" and "Name". After the last piece start is size + 1,
  // which ends the loop.
  while (start <= List.size()) {
    size_t end = List.find(';', start);
    if (end == std::string::npos) end = List.size();
    std::string name = List.substr(start, end - start);
    while (!name.empty() && name.front() == ' ') name.erase(0, 1);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (!name.empty()) names.push_back(name);
    start = end + 1;
  }
  return names;
}

// True when every field of the index is a field of the dataset (one of its field
// definitions while it is closed).
bool FieldsResolve(db::TDataSet& DataSet, const db::TIndexDef& Index) {
  const std::vector<std::string> names = FieldNames(Index.Fields());
  // An index that lists no fields cannot describe an order by fields, so it does not count as
  // resolved.
  if (names.empty()) return false;
  for (const std::string& name : names)
    if (DataSet.FindField(name) == nullptr && (DataSet.Active() || DataSet.FieldDefs().IndexOf(name) < 0))
      return false;
  return true;
}

// The dataset keeps its own definitions; callers receive a separate object that they own and may
// change or outlive the list with.
std::unique_ptr<db::TIndexDef> CopyOf(const db::TIndexDef& Index) {
  auto copy = std::make_unique<db::TIndexDef>();
  copy->Assign(Index);
  return copy;
}

// SQL text as words, commas and semicolons; quoted names without their quotes. Literals
// are passed over.
std::vector<std::string> SqlWords(const std::string& SQL) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < SQL.size()) {
    const char c = SQL[i];
    if (c == '"' || c == '[') {
      const char close = c == '"' ? '"' : ']';
      // A quoted name without its closing mark runs to the end of the text, so the scan still
      // moves forward and stops.
      const size_t end = SQL.find(close, i + 1);
      words.push_back(SQL.substr(i + 1, (end == std::string::npos ? SQL.size() : end) - i - 1));
      i = end == std::string::npos ? SQL.size() : end + 1;
    } else if (c == '\'') {
      // A doubled quote inside a literal, as in 'it''s', reads as two literals side by side, and
      // both are skipped. Keywords inside literals therefore never appear as words.
      const size_t end = SQL.find('\'', i + 1);
      i = end == std::string::npos ? SQL.size() : end + 1;
    } else if (c == ',' || c == ';') {
      // Separators become words of their own, so that the ORDER BY reader can tell where a column
      // or the statement ends. Parentheses, by contrast, only split words.
      words.push_back(std::string(1, c));
      ++i;
    } else if (std::isspace(static_cast<unsigned char>(c)) || c == '(' || c == ')') {
      ++i;
    } else {
      size_t end = i;
      while (end < SQL.size() && !std::isspace(static_cast<unsigned char>(SQL[end])) && SQL[end] != ',' &&
             SQL[end] != ';' && SQL[end] != '(' && SQL[end] != ')')
        ++end;
      words.push_back(SQL.substr(i, end - i));
      i = end;
    }
  }
  return words;
}

}  // namespace

// ---- the update object's link

void TKOLVEXDataSet::SetUpdateObject(TKOLVEXDataSetUpdateObject* Value) {
  if (Value == FUpdateObject) return;
  // The back link is cleared only while it still points here; an object already linked to another
  // dataset keeps that link.
  if (FUpdateObject != nullptr && FUpdateObject->FDataSet == this) FUpdateObject->FDataSet = nullptr;
  FUpdateObject = Value;
  if (Value == nullptr) return;
  // The previous dataset lets go first. Its nested call clears both sides of the old link, and
  // only then is the object pointed at this dataset, so one object never serves two datasets at
  // once.
  if (Value->FDataSet != nullptr && Value->FDataSet != this) Value->FDataSet->SetUpdateObject(nullptr);
  Value->FDataSet = this;
}

// ---- TKOLVEXDataSet

db::EUpdateError TKOLVEXDataSet::PSGetUpdateException(const std::exception& E, const db::EUpdateError* Prior) {
  // An engine error keeps its own message and code, and carries the code of the prior error, or 0
  // when there was none. Other exceptions get the inherited conversion.
  if (const auto* engine = dynamic_cast<const EKOLVEXEngineError*>(&E))
    return db::EUpdateError(engine->Message(), engine->ErrorCode, Prior != nullptr ? Prior->ErrorCode() : 0);
  return db::IProviderSupport::PSGetUpdateException(E, Prior);
}

// A closed dataset stays closed. An open one goes to its first record and then refreshes.
void TKOLVEXDataSet::PSReset() {
  if (!Active()) return;
  First();
  Refresh();
}

bool TKOLVEXDataSet::PSUpdateRecord(db::TUpdateKind UpdateKind, db::TDataSet&) {
  if (!OnUpdateRecord) return false;
  // Starting from uaFail means a handler that leaves the action alone has not applied the change.
  // Only uaApplied counts; uaSkip also returns false, which lets the derived dataset try its
  // statement.
  db::TUpdateAction action = db::uaFail;
  OnUpdateRecord(*this, UpdateKind, action);
  return action == db::uaApplied;
}

// ---- TKOLVEXDBDataSet

bool TKOLVEXDBDataSet::PSUpdateRecord(db::TUpdateKind UpdateKind, db::TDataSet& Delta) {
  if (TKOLVEXDataSet::PSUpdateRecord(UpdateKind, Delta)) return true;
  if (FUpdateObject == nullptr) return false;
  const std::string sql = FUpdateObject->GetSQL(UpdateKind);
  // False means "not applied here" and leaves the change to the provider. This happens when the
  // kind of change has no statement, for example an empty DeleteSQL.
  if (sql.empty()) return false;
  TKOLVEXParams params;
  int32_t pos = 1, line = 1, column = 1, lastLine = 1, lastColumn = 1;
  // Parsing serves to collect the parameter names; the statement text itself is passed on
  // unchanged. Text positions count from 1.
  params.ParseStatement(sql, pos, line, column, lastLine, lastColumn, true);
  for (int i = 0; i < params.Count(); ++i) {
    TKOLVEXParam* param = params.RawItems(i);
    db::TField* field = nullptr;
    // DeltaValue also hands back the field it resolved, because the parameter is assigned from
    // both the field and the chosen value.
    const db::Variant value = DeltaValue(Delta, param->Name(), field);
    param->AssignFieldValue(*field, value);
  }
  // No affected row means the WHERE clause found no record with the old values, so the change is
  // raised as an error instead of passing as applied. One or more rows count as success.
  if (ExecuteProviderStatement(sql, &params, nullptr) == 0) db::DatabaseError(SRecordChanged, this);
  return true;
}

// Looks the session and database up by name and opens neither, so asking has no side effect. It
// also sees a transaction on that database while this dataset holds no database itself.
bool TKOLVEXDBDataSet::PSInTransaction() {
  TKOLVEXSession* session = GetEngineInstance()->FindSession(FSessionName);
  TKOLVEXDatabase* database = session != nullptr ? session->FindDatabase(FDatabaseName) : nullptr;
  return database != nullptr && database->InTransaction();
}

void TKOLVEXDBDataSet::PSStartTransaction() {
  // The hold taken here outlives the call: it keeps FDatabase set until PSEndTransaction. If the
  // start fails there will be no matching end, so the hold is given back before the exception goes
  // on.
  UseDatabase(dpProvider, true);
  try {
    FDatabase->StartTransaction(nullptr);
  } catch (...) {
    UseDatabase(dpProvider, false);
    throw;
  }
}

void TKOLVEXDBDataSet::PSEndTransaction(bool Commit) {
  try {
    if (FDatabase != nullptr) {
      if (Commit)
        FDatabase->Commit(true);
      else
        FDatabase->Rollback();
    }
  } catch (...) {
    // The hold is dropped even when the commit or rollback throws; otherwise the database would
    // stay in use by this dataset.
    UseDatabase(dpProvider, false);
    throw;
  }
  UseDatabase(dpProvider, false);
}

int TKOLVEXDBDataSet::PSExecuteStatement(const std::string& SQL, db::TParams* Params,
                                         std::unique_ptr<db::TDataSet>* ResultSet) {
  // Without parameters the SQL goes to the database unparsed. Otherwise the names are parsed from
  // the text first, to give the provider's values an engine parameter list to land in.
  if (Params == nullptr || Params->Count() == 0) return ExecuteProviderStatement(SQL, nullptr, ResultSet);
  TKOLVEXParams params;
  int32_t pos = 1, line = 1, column = 1, lastLine = 1, lastColumn = 1;
  params.ParseStatement(SQL, pos, line, column, lastLine, lastColumn, true);
  params.AssignValues(*Params);
  return ExecuteProviderStatement(SQL, &params, ResultSet);
}

int TKOLVEXDBDataSet::ExecuteProviderStatement(const std::string& SQL, TKOLVEXParams* Params,
                                               std::unique_ptr<db::TDataSet>* ResultSet) {
  return WithDatabase(dpProvider, [&] {
    if (ResultSet == nullptr) return FDatabase->Execute(SQL, Params);
    // The result query is handed over only after Execute returns. If it throws, the query is freed
    // and the caller's ResultSet is left as it was.
    auto query = std::make_unique<TKOLVEXQuery>();
    const int rows = FDatabase->Execute(SQL, Params, query.get());
    *ResultSet = std::move(query);
    return rows;
  });
}

// ---- TKOLVEXTable

std::unique_ptr<db::TIndexDef> TKOLVEXTable::PSGetDefaultOrder() {
  // A closed table has no fields to check against, so FieldsResolve falls back on the field
  // definitions, which must be current.
  if (!Active()) FieldDefs().Update();
  IndexDefs().Update();
  db::TIndexDefs& defs = IndexDefs();
  db::TIndexDef* chosen = nullptr;
  // The order the user selected comes first, by field names and then by index name. With "ByName"
  // selected the answer is the index on Name; with nothing selected it is the primary index.
  if (!GetIndexFieldNames().empty())
    chosen = defs.GetIndexForFields(GetIndexFieldNames(), false);
  else if (!GetIndexName().empty())
    for (int i = 0; i < defs.Count() && chosen == nullptr; ++i)
      if (db::SameText(defs[i]->Name(), GetIndexName())) chosen = defs[i];
  // A selected index with a field the dataset lacks is given up, and the search below takes over.
  if (chosen != nullptr && !FieldsResolve(*this, *chosen)) chosen = nullptr;
  // The kinds form the outer loop so that a primary index wins over a unique one that stands
  // earlier in the list.
  for (const db::TIndexOption kind : {db::ixPrimary, db::ixUnique})
    for (int i = 0; i < defs.Count() && chosen == nullptr; ++i)
      if (defs[i]->Options().Contains(kind) && FieldsResolve(*this, *defs[i])) chosen = defs[i];
  return chosen != nullptr ? CopyOf(*chosen) : nullptr;
}

std::unique_ptr<db::TIndexDefs> TKOLVEXTable::PSGetIndexDefs(db::TIndexOptions IndexTypes) {
  IndexDefs().Update();
  auto copy = std::make_unique<db::TIndexDefs>(nullptr, nullptr);
  for (int i = 0; i < IndexDefs().Count(); ++i) {
    const db::TIndexDef& index = *IndexDefs()[i];
    // An empty set of types asks for all indexes; otherwise one shared option is enough. For a
    // unique primary index on ID and a plain one on Name, {ixUnique} yields 1 and {} yields 2.
    if (!IndexTypes.Empty() && (index.Options() * IndexTypes).Empty()) continue;
    copy->AddIndexDef()->Assign(index);
  }
  return copy;
}

void TKOLVEXTable::PSSetCommandText(const std::string& CommandText) {
  if (!CommandText.empty()) SetTableName(CommandText);
}

void TKOLVEXTable::PSSetParams(db::TParams* Params) {
  if (Params != nullptr && Params->Count() > 0) {
    Open();
    // The same values fill both ends of the range, so it holds just the records equal to the
    // parameters: ID = 2 shows one record. A parameter without a name goes by position to the
    // index field of the same number.
    auto fill = [&] {
      for (int i = 0; i < Params->Count(); ++i) {
        const db::TParam& param = *Params->Items(i);
        db::TField* field = !param.Name().empty() ? FieldByName(param.Name()) : IndexFields(i);
        field->SetValue(param.Value());
      }
    };
    SetRangeStart();
    fill();
    SetRangeEnd();
    fill();
    ApplyRange();
  } else if (Active()) {
    CancelRange();
  }
  PSReset();
}

std::string TKOLVEXTable::PSGetKeyFields() {
  std::string keys = db::IProviderSupport::PSGetKeyFields();
  // The inherited answer wins when there is one. A table that does not exist has no definitions to
  // read, so the empty answer is returned before they are updated.
  if (!keys.empty() || !Exists()) return keys;
  if (!Active()) FieldDefs().Update();
  IndexDefs().Update();
  for (int i = 0; i < IndexDefs().Count(); ++i) {
    const db::TIndexDef& index = *IndexDefs()[i];
    if (index.Options().Contains(db::ixUnique) && FieldsResolve(*this, index)) return index.Fields();
  }
  return std::string();
}

// ---- TKOLVEXQuery

std::string TKOLVEXQuery::PSGetTableName() {
  const std::vector<std::string> words = SqlWords(FSQL->Text());
  // The bound keeps a word available after FROM. Because quotes are already stripped, FROM
  // "People" p gives People; a text without FROM gives an empty name.
  for (size_t i = 0; i + 1 < words.size(); ++i)
    if (db::SameText(words[i], "FROM")) return words[i + 1];
  return std::string();
}

void TKOLVEXQuery::PSSetCommandText(const std::string& CommandText) {
  if (!CommandText.empty()) SetSQLText(CommandText);
}

std::unique_ptr<db::TIndexDef> TKOLVEXQuery::PSGetDefaultOrder() {
  const std::vector<std::string> words = SqlWords(FSQL->Text());
  size_t at = 0;
  while (at + 1 < words.size() && !(db::SameText(words[at], "ORDER") && db::SameText(words[at + 1], "BY"))) ++at;
  // No ORDER BY, or nothing that could follow it, means the query states no default order.
  if (at + 1 >= words.size()) return nullptr;
  std::string fields, descending;
  for (size_t i = at + 2; i < words.size() && words[i] != ";"; ++i) {
    if (words[i] == "," || db::SameText(words[i], "ASC") || db::SameText(words[i], "DESC") ||
        db::SameText(words[i], "NOCASE"))
      continue;
    // The clause ends where another begins.
    if (db::SameText(words[i], "TOP") || db::SameText(words[i], "LOCALE") ||
        db::SameText(words[i], "ENCRYPTED") || db::SameText(words[i], "NOJOINOPTIMIZE"))
      break;
    std::string name = words[i];
    const size_t dot = name.rfind('.');
    // A qualifier is cut at the last dot, so "p.Name" is looked up as "Name". The result uses the
    // field's own spelling, not that of the SQL.
    if (dot != std::string::npos) name.erase(0, dot + 1);
    db::TField* field = FindField(name);
    if (field == nullptr) return nullptr;  // an expression or a column number: no index of fields
    fields += (fields.empty() ? "" : ";") + field->FieldName();
    // The direction is read ahead from the word right after the column. ORDER BY p.Name DESC, ID
    // gives the fields "Name;ID" and the descending fields "Name".
    if (i + 1 < words.size() && db::SameText(words[i + 1], "DESC"))
      descending += (descending.empty() ? "" : ";") + field->FieldName();
  }
  if (fields.empty()) return nullptr;
  auto order = std::make_unique<db::TIndexDef>();
  order->SetFields(fields);
  if (!descending.empty()) order->SetDescFields(descending);
  return order;
}

db::TParams* TKOLVEXQuery::PSGetParams() {
  if (FParams->Count() == 0) return nullptr;
  // The list belongs to the query and is created once, then refilled on each request. Callers must
  // not free the returned pointer.
  if (!FPSParams) FPSParams = std::make_unique<db::TParams>(nullptr);
  FParams->AssignTo(*FPSParams);
  return FPSParams.get();
}

void TKOLVEXQuery::PSSetParams(db::TParams* Params) {
  if (Params != nullptr && Params->Count() > 0) FParams->AssignValues(*Params);
  // The query is closed even when no values came, so the next Open runs with the current
  // parameters.
  Close();
}

}  // namespace kolvex::comp
