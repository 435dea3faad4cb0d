// Source tables as the parser names them: releasing what they opened and resolving a
// written table name into database and table.
#include "engine/sql/source_table.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/core/error_codes.h"
#include "engine/core/sessions/database_manager.h"
#include "engine/core/sessions/session_manager.h"
#include "engine/core/storage/record_layout.h"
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
  FKeyRangeAllowed = -1;
  // Records kept in memory are read at the current record's size.
  StopKeyRangeReads();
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
  // Records read from memory were kept at the current record's size.
  if (FMemoReads) {
    FBeginOfTable = FEndOfTable = false;
    if (ReadMemo(1)) return true;
    FEndOfTable = true;
    std::fill(FCurRecordBuffer.begin(), FCurRecordBuffer.end(), 0);
    return false;
  }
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
  if (FMemoReads) {
    FBeginOfTable = FEndOfTable = false;
    if (ReadMemo(-1)) return true;
    FBeginOfTable = true;
    std::fill(FCurRecordBuffer.begin(), FCurRecordBuffer.end(), 0);
    return false;
  }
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

bool TKOLVEXSourceTable::ReadMemo(int32_t Step) {
  const int32_t count = FMemoCount;
  const size_t size = FCurRecordBuffer.size();
  for (;;) {
    FMemoPos = std::clamp(FMemoPos + Step, -1, count);
    if (FMemoPos < 0 || FMemoPos >= count) return false;
    const uint8_t* kept = FMemoArena.data() + FMemoAt + size_t(FMemoPos) * size;
    if (!FMemoChecked) {
      FMemoChecked = true;
    } else if (!FMemoStale && FCursor->FilterSet().RangePlanEpoch(FMemoFilter) != FMemoEpoch) {
      FMemoStale = true;
    }
    if (!FMemoStale)
      std::memcpy(FCurRecordBuffer.data(), kept, size);
    else if (!FCursor->ReadRecordIfVisible(TKOLVEXCursor::GetRecordNo(kept), FCurRecordBuffer.data(), 0))
      continue;
    if (Accepted()) return true;
  }
}

void TKOLVEXSourceTable::StartMemoReads(uint32_t Entry, int32_t FilterHandle) {
  const uint8_t* entry = FMemoArena.data() + (Entry - 1);
  uint32_t count = 0, length = 0;
  std::memcpy(&count, entry, 4);
  std::memcpy(&length, entry + 4, 4);
  FMemoAt = size_t(Entry - 1) + kMemoHeader + length;
  FMemoCount = int32_t(count);
  FMemoFilter = FilterHandle;
  FMemoReads = true;
  FKeyRangeReads = false;
  FMemoPos = -1;
  FMemoChecked = FMemoStale = false;
}

bool TKOLVEXSourceTable::FirstRecord() {
  if (FMemoReads) {
    FMemoPos = -1;
  } else if (FKeyRangeReads) {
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
  // An INSERT's SELECT that is read whole before the first row goes in (not live) is
  // walked before anything of the statement is written.
  const TKOLVEXQueryManager* below = nullptr;
  for (const TKOLVEXQueryManager* query = FQueryManager; query != nullptr; below = query, query = query->ParentQuery()) {
    if (query->QueryType() == qtSelect) continue;
    if (query->QueryType() == qtInsert && below != nullptr && below->SubSelectType() == stInsertSelect &&
        !below->IsLiveResult())
      continue;
    return false;
  }
  return true;
}

bool TKOLVEXSourceTable::LastRecord() {
  if (FMemoReads)
    FMemoPos = FMemoCount;
  else if (FKeyRangeReads)
    FKeyRangePos = int32_t(FKeyRangeRecords.size());
  else
    FCursor->SetToEnd();
  return ReadBackward();
}

bool TKOLVEXSourceTable::KeyRangeReadsAllowed() const {
  // Only a statement that changes none of its tables reads records past the cursor's own
  // walk: an UPDATE or DELETE works on the cursor's current record as the walk left it.
  // Asked for every joined row: the statements' kinds and where the cursor's table lies are
  // worked out once (Open makes the cursor and asks again).
  if (FKeyRangeAllowed < 0) {
    if (FCursor == nullptr) return false;
    FKeyRangeAllowed = FCursor->IsRemote() ? 0 : 1;
    for (const TKOLVEXQueryManager* query = FQueryManager; query != nullptr; query = query->ParentQuery())
      if (query->QueryType() != qtSelect) FKeyRangeAllowed = 0;
  }
  return FKeyRangeAllowed != 0 && FCursor->IsPhysicalNavigation();
}

bool TKOLVEXSourceTable::StartKeyRangeReads(int32_t FilterHandle) {
  bool exact = false;
  FMemoReads = false;
  FKeyRangeReads = FCursor->FilterSet().FilterRangeRecords(FilterHandle, FKeyRangeRecords, exact);
  FKeyRangeFilter = exact ? 0 : FilterHandle;
  FKeyRangePos = -1;
  return FKeyRangeReads;
}

bool TKOLVEXSourceTable::ReadFoundKeyRange(int32_t FilterHandle, const std::string& ValueKey) {
  FMemoReads = false;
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

namespace {

// A hash of a value name: its bytes eight at a time. The names of the usual join keys (a
// code or two, a number) are at most 16 bytes: two loads and one mix.
uint64_t MemoHash(const std::string& Key) {
  const char* p = Key.data();
  size_t n = Key.size();
  if (n >= 4 && n <= 16) {
    uint64_t a, b;
    if (n >= 8) {
      std::memcpy(&a, p, 8);
      std::memcpy(&b, p + n - 8, 8);
    } else {
      uint32_t x, y;
      std::memcpy(&x, p, 4);
      std::memcpy(&y, p + n - 4, 4);
      a = x;
      b = y;
    }
    uint64_t h = (a ^ 0x9E3779B97F4A7C15ull) * 0xFF51AFD7ED558CCDull ^ (b + n) * 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 32;
    h *= 0x9E3779B97F4A7C15ull;
    return h ^ h >> 29;
  }
  uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  if (n > 0) {
    // The last bytes by loads that may overlap, never past the end.
    uint64_t w = 0;
    if (Key.size() >= 8) {
      std::memcpy(&w, Key.data() + Key.size() - 8, 8);
    } else if (n >= 4) {
      uint32_t a, b;
      std::memcpy(&a, p, 4);
      std::memcpy(&b, p + n - 4, 4);
      w = uint64_t(a) | uint64_t(b) << 32;
    } else {
      w = uint64_t(uint8_t(p[0])) | uint64_t(uint8_t(p[n / 2])) << 8 | uint64_t(uint8_t(p[n - 1])) << 16;
    }
    h ^= w;
  }
  // Every byte into the low bits the slots are chosen by.
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  return h;
}

}  // namespace

uint32_t TKOLVEXSourceTable::FindMemo(const std::string& Key, uint64_t Hash) const {
  if (FMemoSlots.empty()) return 0;
  const size_t mask = FMemoSlots.size() - 1;
  for (size_t i = Hash & mask;; i = (i + 1) & mask) {
    const TMemoSlot& slot = FMemoSlots[i];
    if (slot.Entry == 0) return 0;
    if (slot.Tag != uint32_t(Hash >> 32)) continue;
    const uint8_t* entry = FMemoArena.data() + (slot.Entry - 1);
    uint32_t length = 0;
    std::memcpy(&length, entry + 4, 4);
    if (length == Key.size() && std::memcmp(entry + kMemoHeader, Key.data(), length) == 0) return slot.Entry;
  }
}

void TKOLVEXSourceTable::AddMemoSlot(uint64_t Hash, uint32_t Entry) {
  // At most half the slots taken.
  if ((FMemoEntries + 1) * 2 > FMemoSlots.size()) {
    std::vector<TMemoSlot> slots(std::max<size_t>(64, FMemoSlots.size() * 2));
    const size_t mask = slots.size() - 1;
    for (const TMemoSlot& slot : FMemoSlots) {
      if (slot.Entry == 0) continue;
      uint64_t hash = 0;
      std::memcpy(&hash, FMemoArena.data() + (slot.Entry - 1) + 8, 8);
      size_t i = hash & mask;
      while (slots[i].Entry != 0) i = (i + 1) & mask;
      slots[i] = slot;
    }
    FMemoSlots.swap(slots);
  }
  const size_t mask = FMemoSlots.size() - 1;
  size_t i = Hash & mask;
  while (FMemoSlots[i].Entry != 0) i = (i + 1) & mask;
  FMemoSlots[i] = {uint32_t(Hash >> 32), Entry};
  ++FMemoEntries;
}

void TKOLVEXSourceTable::PrefetchMemo(const std::string& ValueKey, int Stage, uint64_t& Hash) const {
  if (FMemoSlots.empty()) return;
  if (Stage == 0) Hash = MemoHash(ValueKey);
  const uint64_t hash = Hash;
  const TMemoSlot* slot = FMemoSlots.data() + (hash & (FMemoSlots.size() - 1));
  if (Stage == 0) {
    __builtin_prefetch(slot);
    return;
  }
  if (slot->Entry == 0 || slot->Tag != uint32_t(hash >> 32)) return;
  // The entry's header and name, and the start of its first record after them.
  const uint8_t* entry = FMemoArena.data() + (slot->Entry - 1);
  __builtin_prefetch(entry);
  __builtin_prefetch(entry + kMemoHeader + ValueKey.size() + 63);
}

bool TKOLVEXSourceTable::ReadMemoRecords(int32_t FilterHandle, uint64_t Epoch, const std::string& ValueKey) {
  if (Epoch != FMemoEpoch) {
    ForgetMemo();
    FMemoEpoch = Epoch;
    return false;
  }
  const uint32_t entry = FindMemo(ValueKey, MemoHash(ValueKey));
  if (entry == 0) return false;
  StartMemoReads(entry, FilterHandle);
  return true;
}

void TKOLVEXSourceTable::MemoizeKeyRange(int32_t FilterHandle, uint64_t Epoch, const std::string& ValueKey) {
  // Kept within bounds: a join over a large target with many distinct values reads its
  // records through the index once these are reached.
  constexpr size_t kMaxMemoBytes = size_t(8) << 20;
  if (!FKeyRangeReads || FKeyRangeFilter != 0 || !MemoAllowed()) return;
  if (Epoch != FMemoEpoch) {
    ForgetMemo();
    FMemoEpoch = Epoch;
  }
  if (FCurRecordBuffer.size() < FCursor->RecordSize()) InitializeCurRecordBuffer();
  const size_t size = FCurRecordBuffer.size();
  const size_t at = FMemoArena.size();
  if (size == 0 || at + kMemoHeader + ValueKey.size() + FKeyRangeRecords.size() * size > kMaxMemoBytes) return;
  const uint64_t hash = MemoHash(ValueKey);
  if (FindMemo(ValueKey, hash) != 0) return;
  // The records a walk over the range would take now, visible to this cursor.
  uint32_t count = 0;
  const uint32_t length = uint32_t(ValueKey.size());
  try {
    FMemoArena.resize(at + kMemoHeader + length);
    std::memcpy(FMemoArena.data() + at + 4, &length, 4);
    std::memcpy(FMemoArena.data() + at + 8, &hash, 8);
    std::memcpy(FMemoArena.data() + at + kMemoHeader, ValueKey.data(), length);
    for (const int32_t number : FKeyRangeRecords)
      if (FCursor->ReadRecordIfVisible(number, FCurRecordBuffer.data(), 0)) {
        FMemoArena.insert(FMemoArena.end(), FCurRecordBuffer.begin(), FCurRecordBuffer.end());
        ++count;
      }
  } catch (...) {
    // Never half a range under a name.
    FMemoArena.resize(at);
    throw;
  }
  std::memcpy(FMemoArena.data() + at, &count, 4);
  AddMemoSlot(hash, uint32_t(at + 1));
  StartMemoReads(uint32_t(at + 1), FilterHandle);
}

void TKOLVEXSourceTable::StopKeyRangeReads() {
  FKeyRangeReads = false;
  ForgetMemo();
}

void TKOLVEXSourceTable::ForgetMemo() {
  FMemoArena.clear();
  FMemoSlots.clear();
  FMemoEntries = 0;
  FMemoReads = false;
  FMemoCount = 0;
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
  // A join's target read from memory, the usual look-up of a master table's record: its
  // first record as the look-up that just checked the table left it.
  if (FMemoReads && FJoins.empty()) {
    if (FMemoCount > 0 && !FMemoChecked && FJoinScanTokens == nullptr) {
      const uint8_t* kept = FMemoArena.data() + FMemoAt;
      if (kept[0] == 0) {
        FBeginOfTable = FEndOfTable = false;
        FMemoPos = 0;
        FMemoChecked = true;
        std::memcpy(FCurRecordBuffer.data(), kept, FCurRecordBuffer.size());
        return true;
      }
    }
    FMemoPos = -1;
    return ReadForward();
  }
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
    // Several joins of a new row each look their values up in memory of their own: their
    // loads are asked for together first.
    if (FJoins.size() > 1) {
      for (auto& join : FJoins) join->PrefetchTarget(0);
      for (auto& join : FJoins) join->PrefetchTarget(1);
    }
    if (InitializeInOrder(FJoins)) return true;
  }
}

int32_t TKOLVEXSourceTable::ReadRunAhead(const uint8_t** Records, int32_t Capacity, size_t MinLength) {
  // Only a plain forward walk of the cursor's runs: nothing joined, no condition of its own.
  if (!FScanReads || FMemoReads || FKeyRangeReads || !FJoins.empty() || FJoinScanTokens != nullptr ||
      FBeginOfTable || FEndOfTable || FCurRecordBuffer.size() < FCursor->RecordSize())
    return 0;
  const int32_t read = FCursor->ScanRunAhead(Records, Capacity, MinLength, FCurRecordBuffer.data());
  // What Accepted drops: a record whose status is not that of a plain live record.
  int32_t kept = 0;
  for (int32_t i = 0; i < read; ++i)
    if (GetRecordStatus(Records[i]) == 0) Records[kept++] = Records[i];
  return kept;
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
  if (FMemoReads) return FMemoCount <= 1;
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
