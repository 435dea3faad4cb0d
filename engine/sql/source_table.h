// A table a query reads or writes (a FROM or JOIN table, the target of INSERT, UPDATE or
// DELETE), as the parser names it: database and table resolved from the written name,
// correlation name, output order and position. Opening, record reads and the joins that
// lead from it come with query preparation and execution. Also the JOIN ... ON item as
// the parser records it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/expr/expr_sql.h"
#include "engine/sql/join.h"
#include "engine/sql/owned_tree.h"
#include "engine/sql/query_types.h"

namespace kolvex {

class TKOLVEXCursor;
class TKOLVEXDatabaseManager;
class TKOLVEXExprToken;
class TKOLVEXQueryManager;

class TKOLVEXSourceTable : public TKOLVEXExprObject {
 private:
  bool ReadForward();
  bool ReadBackward();
  bool Accepted();
  // Whether forward reads of this table may take the cursor's scan of runs (ScanNextRecord).
  bool ScanReadsAllowed() const;
  // True when the statement runs on a database server (for a remote client).
  bool OnServer() const;

 public:
  explicit TKOLVEXSourceTable(TKOLVEXQueryManager* Owner);
  // Closes and frees the cursor, then closes the database it was opened through.
  ~TKOLVEXSourceTable() override;
  TKOLVEXSourceTable(const TKOLVEXSourceTable&) = delete;
  TKOLVEXSourceTable& operator=(const TKOLVEXSourceTable&) = delete;

  const std::string& TableName() const { return FTableName; }
  // While the cursor is closed: "\" is read as "/"; a name with "/" is a path whose
  // directory names the database ("Memory" for the in-memory database) and whose file
  // name, without the data extension, is the table; a bare name is a table of the
  // statement's database. Sets the correlation name to the table name when none is set.
  void SetTableName(const std::string& Value);
  const std::string& AliasName() const { return FAliasName; }
  void SetAliasName(const std::string& Value);

  // Opens the table's database and a cursor on it: read-only unless WantLive, exclusive
  // with EXCLUSIVE, marked as a source table (physical order). On a database server the
  // database is a server database the user has the read right on, or the open is refused.
  void Open(TKOLVEXQueryManager* ClientData, bool WantLive);
  // Physical field number of a column, 0 when the table has none of that name.
  uint16_t FindField(const std::string& SourceFieldName) const;
  // Number and name of the first physical field.
  std::string FindFirstFieldName(uint16_t& FieldNumber) const;
  // A zero-filled current record of the cursor's record size.
  void InitializeCurRecordBuffer();
  // Reads of this table alone into the current record; true when a record is current.
  // Records whose status byte is not 0 and records the join scan condition rejects are
  // skipped; at either end every column reads NULL.
  bool FirstRecord();
  bool LastRecord();
  bool NextRecord();
  bool PriorRecord();
  bool RefreshRecord();
  uint8_t* CurRecordBuffer() { return FCurRecordBuffer.data(); }

  // --- a join target read by key range -----------------------------------------------------
  // For each source row the join asks whether its filter's records can come straight from
  // one key range of an index (the cursor's FilterRangeRecords); while they can, the reads
  // above walk those records, in the order the filter's bitmap would give them, instead
  // of the filter's bitmap being rebuilt for the row.
  bool KeyRangeReadsAllowed() const;
  // True when the filter's records were taken; false leaves reads to the cursor's filters.
  bool StartKeyRangeReads(int32_t FilterHandle);
  // Also forgets the records kept by source values: every run starts without them.
  void StopKeyRangeReads();
  // Reads the records the cursor's filter set kept for ValueKey (FoundRangeRecords) in the
  // same way; false when it kept none.
  bool ReadFoundKeyRange(int32_t FilterHandle, const std::string& ValueKey);
  // Has the records StartKeyRangeReads just took kept under ValueKey, when they answer the
  // filter exactly.
  void KeepKeyRange(int32_t FilterHandle, const std::string& ValueKey);
  bool ReadsByKeyRange() const { return FKeyRangeReads || FMemoReads; }

  // --- a join target's records kept by the source values ---------------------------------
  // A look-up by an exact key range gives the same records whenever the same source values
  // ask while the table is unchanged (the master tables of a voucher list, asked for the
  // same few accounts and departments line after line): the records the range gave are
  // kept by the values' name (ValueKey) and read from memory afterwards, neither the
  // range's record numbers nor the records themselves looked up again. Epoch is the filter
  // set's RangePlanEpoch: what was kept under another is forgotten.
  bool MemoAllowed() const { return FJoinScanTokens == nullptr; }
  // Asks memory for what a look-up of ValueKey will read, without waiting for it: Stage 0
  // the slot of its hash, Stage 1 (once the slots of every join of a row were asked for)
  // the entry that slot names. The look-ups of a row's joins then wait for memory side by
  // side rather than one after the other. Nothing is read for the caller; a slot that
  // turns out to belong to another value costs only a wasted load.
  // Hash: the value's hash, worked out by Stage 0 and handed back to Stage 1.
  void PrefetchMemo(const std::string& ValueKey, int Stage, uint64_t& Hash) const;
  // Reads the records kept for ValueKey in the same way; false when none are kept for it.
  bool ReadMemoRecords(int32_t FilterHandle, uint64_t Epoch, const std::string& ValueKey);
  // Keeps the records of the exact key range StartKeyRangeReads or ReadFoundKeyRange just
  // took under ValueKey (within a bound), and reads them from memory from now on.
  void MemoizeKeyRange(int32_t FilterHandle, uint64_t Epoch, const std::string& ValueKey);
  void ForgetMemo();

  // --- joins leading from this table -----------------------------------------------------
  // A join to NewTargetTable of the same type or a cartesian link takes NewJoinType and
  // ANDs the condition (owned from now on) into its own; else a new join is appended.
  void AddJoin(TKOLVEXJoinType NewJoinType, TKOLVEXExprToken* NextJoinToken,
               TKOLVEXSourceTable* NewTargetTable);
  bool IsJoinedTo(TKOLVEXJoinType NewJoinType, const TKOLVEXSourceTable* NewTargetTable) const;
  TKOLVEXJoin* GetJoin(TKOLVEXJoinType NewJoinType, const TKOLVEXSourceTable* NewTargetTable) const;
  // 1 + the index of the last join whose target ExistingJoin depends upon, 0 when none.
  int32_t GetJoinPosition(const TKOLVEXJoin* ExistingJoin) const;
  void BumpJoinOrders();
  void ReduceJoins();
  void VerifyJoins(bool AllowUnknownTypes);
  void AddJoinScanTokens(TKOLVEXExprToken* NextJoinToken);

  // Reads of this table with everything joined to it: the joins form an odometer whose
  // last join varies fastest; an inner join without a match rejects the row, a left outer
  // join without a match gives one row with the target's columns NULL.
  bool FirstRecordRead(TKOLVEXJoinType JoinType);
  bool LastRecordRead(TKOLVEXJoinType JoinType);
  bool NextRecordRead();
  // A table read alone, forward through its cursor's runs (nothing joined, no condition of
  // its own): up to Capacity of the records NextRecordRead would read next, as their stored
  // bytes (TKOLVEXCursor::ScanRunAhead); the table then stands on the last of them. 0,
  // nothing read, where the walk goes another way.
  int32_t ReadRunAhead(const uint8_t** Records, int32_t Capacity, size_t MinLength);
  bool PriorRecordRead();
  bool RefreshRecordRead();
  bool PriorJoinReadNext(int32_t JoinPos);
  // The table stands on the only row its cursor shows (a join's target whose filter keeps
  // one record, as a look-up by a unique key does): reading on would only meet the end.
  bool OnOnlyRow() const;
  bool PriorJoinReadPrior(int32_t JoinPos);

  TKOLVEXQueryManager* FQueryManager;                // not owned
  TKOLVEXDatabaseManager* FDatabaseManager = nullptr;  // opened for this table
  std::unique_ptr<TKOLVEXCursor> FCursor;
  uint16_t FJoinOrder = 0;
  uint16_t FOutputOrder = 0;  // position in the text, 1 for the first table
  std::string FDatabaseName, FTableName, FAliasName;
  bool FExclusive = false;
  bool FBeginOfTable = false, FEndOfTable = false;
  uint16_t FRecordSize = 0;
  std::vector<uint8_t> FCurRecordBuffer;
  TKOLVEXExprTree FJoinScanTokens;
  std::vector<std::unique_ptr<TKOLVEXJoin>> FJoins;  // in execution order
  int32_t FLine = 0, FColumn = 0;  // where the name stood in the text

 private:
  bool FKeyRangeReads = false;
  mutable int8_t FKeyRangeAllowed = -1;  // the statements' part of KeyRangeReadsAllowed; -1: not yet
  bool FScanReads = false;  // forward reads through ScanNextRecord (set by FirstRecord)
  std::vector<int32_t> FKeyRangeRecords;  // slot numbers, ascending
  int32_t FKeyRangePos = -1;              // the current one; -1 before the first
  int32_t FKeyRangeFilter = 0;            // the filter each record is tested against; 0: none
  // The kept values, each an entry of one arena: its record count and the length of its
  // name (four bytes each), the name's hash (eight), the name, then the records one after
  // the other; so that a look-up meets the name and the first record together. Open
  // addressing over the entries (a power of two long): a look-up per joined row is a hash
  // of a few bytes and one probe or two. A slot holds the hash's high half beside the
  // entry, so that a probe past another value's slot reads nothing of the arena.
  static constexpr size_t kMemoHeader = 16;
  struct TMemoSlot {
    uint32_t Tag = 0;    // the hash's high half
    uint32_t Entry = 0;  // offset of the entry in the arena + 1; 0: free
  };
  std::vector<uint8_t> FMemoArena;
  std::vector<TMemoSlot> FMemoSlots;
  size_t FMemoEntries = 0;
  // The entry + 1 kept under Key, 0 when none is.
  uint32_t FindMemo(const std::string& Key, uint64_t Hash) const;
  void AddMemoSlot(uint64_t Hash, uint32_t Entry);
  uint64_t FMemoEpoch = 0;
  bool FMemoReads = false;
  size_t FMemoAt = 0;       // in the arena, the first record of the entry read while FMemoReads
  int32_t FMemoCount = 0;   // and its number of records
  int32_t FMemoPos = -1;
  int32_t FMemoFilter = 0;  // the join filter whose range plan's epoch the records hold for
  // The look-up has just checked the epoch; a walk on past its first record checks again,
  // and once the table has changed reads each kept record again by its number, as a walk
  // over the range's record numbers would.
  bool FMemoChecked = false, FMemoStale = false;
  void StartMemoReads(uint32_t Entry, int32_t FilterHandle);
  // One step of a read from memory: true when a record was taken into the current record.
  bool ReadMemo(int32_t Step);
};

// A JOIN ... ON item as parsed, before preparation attaches it to its source table.
class TKOLVEXJoinExpression {
 public:
  TKOLVEXJoinExpression(TKOLVEXQueryManager* Owner, TKOLVEXSourceTable* TargetTable,
                        TKOLVEXExprToken* NextJoinToken, TKOLVEXJoinType JoinType)
      : FQueryManager(Owner), FJoinType(JoinType), FTargetTable(TargetTable),
        FJoinTokens(NextJoinToken) {}
  TKOLVEXJoinExpression(const TKOLVEXJoinExpression&) = delete;
  TKOLVEXJoinExpression& operator=(const TKOLVEXJoinExpression&) = delete;

  TKOLVEXQueryManager* FQueryManager;  // not owned
  TKOLVEXJoinType FJoinType;
  TKOLVEXSourceTable* FTargetTable;  // not owned: one of the query's source tables
  TKOLVEXExprTree FJoinTokens;       // until handed to a join
};

}  // namespace kolvex
