// Source tables as the parser names them: releasing what they opened and resolving a
// written table name into database and table.
#include "engine/sql/source_table.h"

#include <algorithm>
#include <memory>

#include "engine/core/error_codes.h"
#include "engine/core/sessions/database_manager.h"
#include "engine/core/sessions/session_manager.h"
#include "engine/core/text/names.h"
#include "engine/cursor/cursor.h"
#include "engine/expr/expr_evaluator.h"
#include "engine/expr/expr_hooks.h"
#include "engine/expr/expr_tree.h"
#include "engine/expr/expr_tree_walkers.h"
#include "engine/expr/expr_verifier.h"
#include "engine/sql/query_manager.h"

namespace kolvex {

namespace {

// Value without the data extension at its end (compared ignoring case).
std::string WithoutDataExtension(const std::string& Value) {
  const std::string ext = GetExprDataExtension();
  if (!ext.empty() && Value.size() > ext.size() &&
      SameTextIgnoringCase(Value.substr(Value.size() - ext.size()), ext))
    return Value.substr(0, Value.size() - ext.size());
  return Value;
}

}  // namespace

TKOLVEXSourceTable::TKOLVEXSourceTable(TKOLVEXQueryManager* Owner) : FQueryManager(Owner) {}

TKOLVEXSourceTable::~TKOLVEXSourceTable() {
  FJoins.clear();
  FJoinScanTokens.reset();
  if (FCursor != nullptr) {
    try {
      FCursor->CloseCursor(true);
    } catch (...) {
    }
    FCursor.reset();
  }
  if (FDatabaseManager != nullptr && FQueryManager != nullptr &&
      FQueryManager->SessionManager() != nullptr) {
    try {
      FQueryManager->SessionManager()->CloseDatabase(FDatabaseManager, false);
    } catch (...) {
    }
  }
}

void TKOLVEXSourceTable::SetTableName(const std::string& Value) {
  if (FCursor != nullptr || Value == FTableName) return;
  std::string name = Value;
  for (char& c : name)
    if (c == '\\') c = '/';
  TKOLVEXDatabaseManager* db = FQueryManager != nullptr ? FQueryManager->DatabaseManager() : nullptr;
  // Remote or on a database server, databases are named, never given as folders.
  const bool named = db != nullptr && (db->IsRemote() || OnServer());
  const size_t slash = name.rfind('/');
  if (slash != std::string::npos) {
    // A path: its directory names the database, its file name the table.
    FTableName = WithoutDataExtension(name.substr(slash + 1));
    std::string dir = name.substr(0, slash);
    if (named) {
      while (!dir.empty() && dir.front() == '/') dir.erase(0, 1);
      while (!dir.empty() && dir.back() == '/') dir.pop_back();
      FDatabaseName = dir;
    } else if (IsMemoryDatabase(dir)) {
      FDatabaseName = MEMORY_DATABASE_NAME;
    } else {
      FDatabaseName = dir;
    }
  } else {
    FTableName = WithoutDataExtension(name);
    if (db == nullptr)
      FDatabaseName.clear();
    else if (named)
      FDatabaseName = db->FName;
    else if (db->InMemory())
      FDatabaseName = MEMORY_DATABASE_NAME;
    else
      FDatabaseName = db->GetDirectory();
  }
  if (FAliasName.empty()) FAliasName = FTableName;
}

bool TKOLVEXSourceTable::OnServer() const {
  TKOLVEXSessionManager* session = FQueryManager != nullptr ? FQueryManager->SessionManager() : nullptr;
  return session != nullptr && session->IsServer();
}

void TKOLVEXSourceTable::SetAliasName(const std::string& Value) {
  if (FCursor != nullptr || Value == FAliasName) return;
  FAliasName = Value;
}

void TKOLVEXSourceTable::Open(TKOLVEXQueryManager* ClientData, bool WantLive) {
  (void)ClientData;
  TKOLVEXSessionManager* session = FQueryManager->SessionManager();
  TKOLVEXDatabaseManager* own = FQueryManager->DatabaseManager();
  if (session == nullptr || own == nullptr)
    FQueryManager->ExecuteError("Internal error: statement has no database");
  if (FDatabaseManager == nullptr) {
    if (OnServer()) {
      // Only a database the user may read: a folder the name spells is no database here.
      const TDatabaseRight read = drRead;
      const bool ownDatabase = !own->InMemory() && SameTextIgnoringCase(FDatabaseName, own->FName);
      FDatabaseManager = FQueryManager->OpenServerDatabase(
          FDatabaseName, ownDatabase ? own->GetDirectory() : std::string(), own->KeepTablesOpen(), &read);
    } else {
      FDatabaseManager = IsMemoryDatabase(FDatabaseName)
                             ? FQueryManager->OpenMemoryDatabase(own->KeepTablesOpen())
                             : session->OpenDatabase(own->FName, FDatabaseName,
                                                     own->KeepTablesOpen(), false, false);
    }
  }
  if (FCursor == nullptr) {
    auto cursor = std::make_unique<TKOLVEXCursor>(FDatabaseManager, false);
    cursor->SetTableName(FTableName);
    cursor->SetReadOnly(!WantLive);
    cursor->SetExclusive(FExclusive);
    cursor->SetSourceTable(true);
    cursor->OpenCursor();
    FCursor = std::move(cursor);
  }
  FRecordSize = 0;
  FCurRecordBuffer.clear();
}

uint16_t TKOLVEXSourceTable::FindField(const std::string& SourceFieldName) const {
  if (FCursor == nullptr) return 0;
  for (int32_t n = 1; n <= FCursor->PhysicalFieldCount(); ++n) {
    const TKOLVEXFieldDefinition* field = FCursor->GetPhysicalFieldDefinitionByPos(n);
    if (SameTextIgnoringCase(field->FieldName, SourceFieldName)) return uint16_t(n);
  }
  return 0;
}

std::string TKOLVEXSourceTable::FindFirstFieldName(uint16_t& FieldNumber) const {
  FieldNumber = 0;
  if (FCursor == nullptr || FCursor->PhysicalFieldCount() < 1) return std::string();
  FieldNumber = 1;
  return FCursor->GetPhysicalFieldDefinitionByPos(1)->FieldName;
}

void TKOLVEXSourceTable::InitializeCurRecordBuffer() {
  FRecordSize = FCursor != nullptr ? FCursor->RecordSize() : 0;
  FCurRecordBuffer.assign(FRecordSize, 0);
}

bool TKOLVEXSourceTable::Accepted() {
  if (FCurRecordBuffer[0] != 0) return false;
  if (FJoinScanTokens == nullptr) return true;
  ExpressionEvaluate(FJoinScanTokens.get(), FCurRecordBuffer.data(), FQueryManager,
                     &TKOLVEXQueryManager::EvaluateSourceField, FQueryManager->LocaleID());
  return !FJoinScanTokens->FIsNull && FJoinScanTokens->FValue[0] != 0;
}

bool TKOLVEXSourceTable::ReadForward() {
  if (FCurRecordBuffer.size() < FCursor->RecordSize()) InitializeCurRecordBuffer();
  FBeginOfTable = FEndOfTable = false;
  if (FKeyRangeReads) {
    const int32_t count = int32_t(FKeyRangeRecords.size());
    while (FKeyRangePos < count) {
      if (++FKeyRangePos >= count) break;
      if (FCursor->ReadRecordIfVisible(FKeyRangeRecords[size_t(FKeyRangePos)], FCurRecordBuffer.data(),
                                     FKeyRangeFilter) &&
          Accepted())
        return true;
    }
    FEndOfTable = true;
    std::fill(FCurRecordBuffer.begin(), FCurRecordBuffer.end(), 0);
    return false;
  }
  for (;;) {
    const uint16_t result =
        FScanReads ? FCursor->ScanNextRecord(FCurRecordBuffer.data()) : FCursor->GetNextRecord(FCurRecordBuffer.data());
    if (result == KOLVEX_EOF) {
      FEndOfTable = true;
      std::fill(FCurRecordBuffer.begin(), FCurRecordBuffer.end(), 0);
      return false;
    }
    if (result != 0) FCursor->CheckError(result, "");
    if (Accepted()) return true;
  }
}

bool TKOLVEXSourceTable::ReadBackward() {
  if (FCurRecordBuffer.size() < FCursor->RecordSize()) InitializeCurRecordBuffer();
  FBeginOfTable = FEndOfTable = false;
  if (FKeyRangeReads) {
    while (FKeyRangePos >= 0) {
      if (--FKeyRangePos < 0) break;
      if (FCursor->ReadRecordIfVisible(FKeyRangeRecords[size_t(FKeyRangePos)], FCurRecordBuffer.data(),
                                     FKeyRangeFilter) &&
          Accepted())
        return true;
    }
    FBeginOfTable = true;
    std::fill(FCurRecordBuffer.begin(), FCurRecordBuffer.end(), 0);
    return false;
  }
  for (;;) {
    const uint16_t result = FCursor->GetPriorRecord(FCurRecordBuffer.data());
    if (result == KOLVEX_BOF) {
      FBeginOfTable = true;
      std::fill(FCurRecordBuffer.begin(), FCurRecordBuffer.end(), 0);
      return false;
    }
    if (result != 0) FCursor->CheckError(result, "");
    if (Accepted()) return true;
  }
}

bool TKOLVEXSourceTable::FirstRecord() {
  if (FKeyRangeReads) {
    FKeyRangePos = -1;
  } else {
    FCursor->SetToBegin();
    FScanReads = ScanReadsAllowed();
  }
  return ReadForward();
}

bool TKOLVEXSourceTable::ScanReadsAllowed() const {
  // The driving table of statements that change none of their tables: its filters stay as
  // they were built while it is walked (a join's target has its filter rebuilt for every
  // row it is joined for), and no write of the statement moves its cursor.
  if (FCursor == nullptr || FCursor->IsRemote() || !FCursor->IsPhysicalNavigation() ||
      FQueryManager == nullptr || FQueryManager->MasterSourceTable() != this)
    return false;
  for (const TKOLVEXQueryManager* query = FQueryManager; query != nullptr; query = query->ParentQuery())
    if (query->QueryType() != qtSelect) return false;
  return true;
}

bool TKOLVEXSourceTable::LastRecord() {
  if (FKeyRangeReads)
    FKeyRangePos = int32_t(FKeyRangeRecords.size());
  else
    FCursor->SetToEnd();
  return ReadBackward();
}

bool TKOLVEXSourceTable::KeyRangeReadsAllowed() const {
  // Only a statement that changes none of its tables reads records past the cursor's own
  // walk: an UPDATE or DELETE works on the cursor's current record as the walk left it.
  if (FCursor == nullptr || FCursor->IsRemote() || !FCursor->IsPhysicalNavigation()) return false;
  for (const TKOLVEXQueryManager* query = FQueryManager; query != nullptr; query = query->ParentQuery())
    if (query->QueryType() != qtSelect) return false;
  return true;
}

bool TKOLVEXSourceTable::StartKeyRangeReads(int32_t FilterHandle) {
  bool exact = false;
  FKeyRangeReads = FCursor->FilterSet().FilterRangeRecords(FilterHandle, FKeyRangeRecords, exact);
  FKeyRangeFilter = exact ? 0 : FilterHandle;
  FKeyRangePos = -1;
  return FKeyRangeReads;
}

bool TKOLVEXSourceTable::ReadFoundKeyRange(int32_t FilterHandle, const std::string& ValueKey) {
  if (!FCursor->FilterSet().FoundRangeRecords(FilterHandle, ValueKey, FKeyRangeRecords)) return false;
  FKeyRangeReads = true;
  FKeyRangeFilter = 0;
  FKeyRangePos = -1;
  return true;
}

void TKOLVEXSourceTable::KeepKeyRange(int32_t FilterHandle, const std::string& ValueKey) {
  if (FKeyRangeReads && FKeyRangeFilter == 0)
    FCursor->FilterSet().KeepRangeRecords(FilterHandle, ValueKey, FKeyRangeRecords);
}

bool TKOLVEXSourceTable::NextRecord() { return ReadForward(); }
bool TKOLVEXSourceTable::PriorRecord() { return ReadBackward(); }
bool TKOLVEXSourceTable::RefreshRecord() { return ReadForward(); }

// ===== joins ==========================================================================

void TKOLVEXSourceTable::AddJoin(TKOLVEXJoinType NewJoinType, TKOLVEXExprToken* NextJoinToken,
                                 TKOLVEXSourceTable* NewTargetTable) {
  for (auto& join : FJoins)
    if (join->FTargetTable == NewTargetTable &&
        (join->FJoinType == NewJoinType || join->FJoinType == jtNone)) {
      join->AddJoinTokens(NewJoinType, NextJoinToken);
      return;
    }
  FJoins.push_back(std::make_unique<TKOLVEXJoin>(this, NewTargetTable, NextJoinToken, NewJoinType));
}

bool TKOLVEXSourceTable::IsJoinedTo(TKOLVEXJoinType NewJoinType,
                                    const TKOLVEXSourceTable* NewTargetTable) const {
  return GetJoin(NewJoinType, NewTargetTable) != nullptr;
}

TKOLVEXJoin* TKOLVEXSourceTable::GetJoin(TKOLVEXJoinType NewJoinType,
                                         const TKOLVEXSourceTable* NewTargetTable) const {
  for (const auto& join : FJoins)
    if (join->FTargetTable == NewTargetTable && join->FJoinType == NewJoinType) return join.get();
  return nullptr;
}

int32_t TKOLVEXSourceTable::GetJoinPosition(const TKOLVEXJoin* ExistingJoin) const {
  for (int32_t i = int32_t(FJoins.size()) - 1; i >= 0; --i)
    if (ExistingJoin->DependsUpon(FJoins[size_t(i)]->FTargetTable)) return i + 1;
  return 0;
}

void TKOLVEXSourceTable::BumpJoinOrders() {
  for (auto& join : FJoins) {
    if (join->FJoinType == jtNone) continue;
    join->FTargetTable->FJoinOrder = uint16_t(FJoinOrder + 1);
    join->FTargetTable->BumpJoinOrders();
  }
}

void TKOLVEXSourceTable::ReduceJoins() {
  for (auto& join : FJoins)
    if (join->FJoinTokens != nullptr) join->ReduceJoinExpression();
}

void TKOLVEXSourceTable::VerifyJoins(bool AllowUnknownTypes) {
  for (auto& join : FJoins) {
    if (join->FJoinTokens == nullptr) continue;
    TKOLVEXExprVerifier& verifier = FQueryManager->Verifier();
    verifier.SetFieldCallback(FQueryManager, &TKOLVEXQueryManager::VerifyQueryField);
    verifier.VerifyExpression(join->FJoinTokens, true, AllowUnknownTypes);
    verifier.CheckBooleanTypes(join->FJoinTokens, AllowUnknownTypes);
  }
}

void TKOLVEXSourceTable::AddJoinScanTokens(TKOLVEXExprToken* NextJoinToken) {
  ExpressionAddAnd(FJoinScanTokens, NextJoinToken);
}

bool TKOLVEXSourceTable::FirstRecordRead(TKOLVEXJoinType JoinType) {
  (void)JoinType;
  if (!FirstRecord()) {
    if (!FJoins.empty() && FQueryManager->MasterSourceTable() != this)
      for (auto& join : FJoins) join->InitializeJoin();
    return false;
  }
  if (FJoins.empty()) return true;
  for (;;) {
    bool all = true;
    for (auto& join : FJoins) all = join->InitializeJoin() && all;
    if (all) return true;
    if (!NextRecord()) return false;
  }
}

// Read backward, every join starts at its target's last partner, so that the rows come
// in the reverse order of those read forward.
bool TKOLVEXSourceTable::LastRecordRead(TKOLVEXJoinType JoinType) {
  (void)JoinType;
  if (!LastRecord()) {
    for (auto& join : FJoins) join->InitializeJoin(true);
    return false;
  }
  if (FJoins.empty()) return true;
  for (;;) {
    bool all = true;
    for (auto& join : FJoins) all = join->InitializeJoin(true) && all;
    if (all) return true;
    if (!PriorRecord()) return false;
  }
}

namespace {
// Initializes the joins in order, stopping at the first that fails.
bool InitializeInOrder(std::vector<std::unique_ptr<TKOLVEXJoin>>& Joins, bool FromEnd = false) {
  for (auto& join : Joins)
    if (!join->InitializeJoin(FromEnd)) return false;
  return true;
}
}  // namespace

bool TKOLVEXSourceTable::NextRecordRead() {
  if (FJoins.empty()) return NextRecord();
  if (PriorJoinReadNext(int32_t(FJoins.size()) - 1)) return true;
  for (;;) {
    if (!NextRecord()) return false;
    if (InitializeInOrder(FJoins)) return true;
  }
}

bool TKOLVEXSourceTable::PriorRecordRead() {
  if (FJoins.empty()) return PriorRecord();
  if (PriorJoinReadPrior(int32_t(FJoins.size()) - 1)) return true;
  for (;;) {
    if (!PriorRecord()) return false;
    if (InitializeInOrder(FJoins, true)) return true;
  }
}

bool TKOLVEXSourceTable::RefreshRecordRead() {
  if (!RefreshRecord()) return false;
  for (;;) {
    if (InitializeInOrder(FJoins)) return true;
    if (!NextRecord()) return false;
  }
}

bool TKOLVEXSourceTable::OnOnlyRow() const {
  // A SELECT (and each statement around it) changes none of its tables, so the count the
  // filters were built with stays true while it runs; a table with joins of its own
  // moves them first.
  if (!FJoins.empty() || FCursor == nullptr || FCursor->IsRemote()) return false;
  if (FKeyRangeReads) return FKeyRangeRecords.size() <= 1;
  for (const TKOLVEXQueryManager* query = FQueryManager; query != nullptr; query = query->ParentQuery())
    if (query->QueryType() != qtSelect) return false;
  return FCursor->RecordCount() <= 1;
}

bool TKOLVEXSourceTable::PriorJoinReadNext(int32_t JoinPos) {
  if (JoinPos < 0) return false;
  TKOLVEXJoin& join = *FJoins[size_t(JoinPos)];
  // A left outer join standing on its NULL row (reached either way) has nothing further
  // to give.
  if (!join.FTargetTable->FBeginOfTable && !join.FTargetTable->FEndOfTable &&
      !join.FTargetTable->OnOnlyRow() && join.FTargetTable->NextRecordRead())
    return true;
  if (!PriorJoinReadNext(JoinPos - 1)) return false;
  join.BuildJoinFilter();
  return join.FTargetTable->FirstRecordRead(join.FJoinType) || join.FJoinType == jtLeftOuter;
}

bool TKOLVEXSourceTable::PriorJoinReadPrior(int32_t JoinPos) {
  if (JoinPos < 0) return false;
  TKOLVEXJoin& join = *FJoins[size_t(JoinPos)];
  if (!join.FTargetTable->FBeginOfTable && !join.FTargetTable->FEndOfTable &&
      join.FTargetTable->PriorRecordRead())
    return true;
  if (!PriorJoinReadPrior(JoinPos - 1)) return false;
  join.BuildJoinFilter();
  return join.FTargetTable->LastRecordRead(join.FJoinType) || join.FJoinType == jtLeftOuter;
}


}  // namespace kolvex
