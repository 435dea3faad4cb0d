// TKOLVEXBTree: the counted B+-tree of one table's indexes, as the cursor uses it for its
// active index: descents, per-page searches, stepping with range and filter bounds, ranks
// (sequence numbers) to keys and back, verification, and insertion and removal of keys
// with splits, merges, borrowing and root growth and shrink.
//
// Tree shape (pages of the index file; entry layout in engine/core/storage/index_page_format.h):
//
//   root (type 0)        | key 1, child 1, count 1 | key 2, child 2, count 2 | ...
//   internal (type 1)      the same; chained to its level neighbours by Left/RightNumber
//   leaf (type 2)        | key 1, record 1 | key 2, record 2 | ...   chained the same way
//   root leaf (type 3)     the only page of a one-page tree
//
// Invariants kept by the write side and checked by the read side where it can:
// - keys ascend (by the index's key comparison) within a page and along each level's chain;
// - every root or internal entry holds the first key of its child and, unless the index
//   keeps no key statistics, the number of keys in the child's subtree;
// - every page of a tree holds at least one key; all leaves lie at one depth, at most 64;
// - the root never holds a single child entry (it hands the root role down instead);
// - no page holds more than it can store (compressed leaves are measured in bytes).
//
// The B-tree is owned by the cursor and works for it: the position fields below are the
// cursor's position in index order, and what the tree needs of the rest of the cursor
// (change detection, filters, the filter-key list, navigation) goes through
// TKOLVEXBTreeOwner. Reads fetch pages with the owner's change detection; a fetch that
// reports another process's change makes the read start again from the root. Writes run
// under the caller's table write lock and fetch without change detection.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/core/storage/block_cache.h"
#include "engine/core/storage/field_def.h"
#include "engine/core/storage/index_file.h"
#include "engine/core/storage/index_key.h"
#include "engine/core/storage/index_page.h"
#include "engine/core/storage/sparse_bitmap.h"

namespace kolvex {

// Deeper than any real tree can grow; a descent that goes further meets a damaged index.
inline constexpr int32_t MaxIndexLevels = 64;
// Index position while no index is selected.
inline constexpr uint8_t NoIndexPosition = 128;

// What the B-tree asks of the cursor that owns it.
class TKOLVEXBTreeOwner {
 public:
  virtual ~TKOLVEXBTreeOwner() = default;

  // --- the table -----------------------------------------------------------------------
  // The cursor as the block cache's change detector (null: no detection).
  virtual TKOLVEXCacheCursor* CacheCursor() = 0;
  // Live records of the table, and record slots of its data file.
  virtual int32_t TotalRecordCount() = 0;
  virtual int32_t PhysicalRecordsUsed() = 0;
  // The table's field definitions (field number n at [n - 1]) and its locale.
  virtual std::span<const TKOLVEXFieldDefinition> TableFields() = 0;
  virtual int32_t LocaleID() = 0;

  // --- filters ---------------------------------------------------------------------------
  virtual bool FiltersInEffect() = 0;
  // Records passing range and filters (read only while filters are in effect).
  virtual const TKOLVEXSparseBitmap& FilterBitmap() = 0;
  virtual int32_t FilterRecordCount() = 0;
  // The sorted filter-key list when it drives navigation of the active index, else 0.
  virtual int32_t FilterKeyCount() = 0;
  virtual const uint8_t* FilterKey(int32_t Pos) = 0;  // 0-based
  virtual void SetFilterKeyPos(int32_t Pos) = 0;
  // Builds the list again after a change report.
  virtual void RebuildFilterKeys() = 0;

  // --- navigation ------------------------------------------------------------------------
  // Empties the position: calls TKOLVEXBTree::ClearIndexPosition and clears the cursor's
  // own parts (filtered count, filter-key position).
  virtual void ClearPosition() = 0;
  // Moves by Count visible records in the cursor's current mode.
  virtual void SkipRecords(int32_t Count) = 0;
};

// What rebuilding the primary index asks of the table.
class TKOLVEXIndexRebuildSource {
 public:
  virtual ~TKOLVEXIndexRebuildSource() = default;
  virtual int32_t PhysicalRecordsUsed() = 0;
  // Reads slot RecordNumber into Record; false when the slot is deleted.
  virtual bool ReadRecordSlot(int32_t RecordNumber, std::vector<uint8_t>& Record) = 0;
  virtual void SetTotalRecordCount(int32_t Value) = 0;
  virtual void IncRecordCount() = 0;
  virtual void WriteLockTable() = 0;
  virtual void WriteUnlockTable() = 0;
  // Writes the table's dirty buffers and headers.
  virtual void FlushBuffers() = 0;
};

class TKOLVEXBTree {
 public:
  explicit TKOLVEXBTree(TKOLVEXBTreeOwner& Owner);
  ~TKOLVEXBTree();
  TKOLVEXBTree(const TKOLVEXBTree&) = delete;
  TKOLVEXBTree& operator=(const TKOLVEXBTree&) = delete;

  // The index file of the open table (borrowed); null closes: no index, no position.
  void SetIndexFile(TKOLVEXIndexFile* File);
  TKOLVEXIndexFile* IndexFile() const { return FIndexFile; }

  // ===== active index (btree_active_index.cpp) ==================================================
  // Selects an index position (0..31, 255 physical order) and loads its key description;
  // nothing when it is already active. No range, filter or position refresh (the cursor
  // puts its filters in effect for physical order).
  void SwitchIndexPos(uint8_t IndexPos);
  // Loads the description of the definition at FIndexPos; other positions clear it.
  void LoadKeyDescription();
  uint8_t IndexPos() const { return FIndexPos; }
  bool IsPhysicalOrder() const { return FIndexPos == PhysicalOrderPosition; }
  bool HasIndex() const { return FIndexFile != nullptr && FIndexPos < IndexPositionCount; }
  // KeyUnique of the definition at IndexPos.
  bool IsIndexUnique(uint8_t IndexPos) const;
  // The first of positions 0..IndexCount named Name, ignoring case (not trimmed); 10022
  // naming it when there is none.
  uint8_t IndexPositionByName(const std::string& Name) const;
  // Bytes of a bookmark: 4 in physical order, else the key size.
  uint16_t BookmarkSize() const { return IsPhysicalOrder() ? 4 : FKeySize; }
  // -1, 0 or +1: two keys of the active index over Length bytes.
  int CompareKeys(const uint8_t* Key1, const uint8_t* Key2, uint32_t Length) const;
  const TKOLVEXKeyLayout& KeyLayout() const { return *FKeyLayout; }

  uint8_t FIndexPos = NoIndexPosition;
  std::string FIndexName;
  uint16_t FKeySize = 0;
  uint8_t FKeyFieldCount = 0;
  std::array<uint16_t, MaxKeyFieldCount> FKeyFields{};
  bool FKeyDescending = false;
  std::array<bool, MaxKeyFieldCount> FKeyDescendingFields{};
  bool FKeyCaseInsensitive = false;
  bool FKeyUnique = false;
  uint8_t FKeyCompressionType = icNone;
  bool FNoKeyStatistics = false;
  // Key field i: the table's definition of that field (system fields: their definitions).
  std::vector<const TKOLVEXFieldDefinition*> FKeyFieldDefinitions;

  // ===== position in index order ============================================================
  // A private copy of the leaf holding the current key: later changes by others never
  // alter it. Stepping from it reads the live leaf: the copy itself while the cache holds
  // that leaf with the same contents (see CurrentLeafCached), else the leaf fetched again.
  std::unique_ptr<TKOLVEXPage> FCurrentPage;
  int32_t FCurKeyCounter = 0;  // entry of the current key in FCurrentPage
  // The index FCurrentPage was taken from: after a switch to another index the position
  // is found again by key before any step fetches a page through it.
  uint8_t FPositionIndexPos = NoIndexPosition;
  int32_t FSequenceNumber = 0;  // rank of the current key in the index; 0 = none
  int32_t FCurRecordNumber = 0;  // physical order: the current record
  bool FBOF = false, FEOF = false;
  // The range: its keys and their ranks (1 and the record count without a range).
  int32_t FBeginSequenceNumber = 0, FEndSequenceNumber = 0;
  std::array<uint8_t, KeyBufferSize> FBeginBuffer{}, FEndBuffer{};
  bool FRangeInEffect = false;

  // The empty position: ranks and range ranks 0, BOF and EOF set, no current page.
  void ClearIndexPosition();
  // Local values of the cursor's properties.
  int32_t RecordCount();
  int32_t RecordNumber();
  int32_t PhysicalRecordNumber();
  // The current key in FCurrentPage, or null.
  const uint8_t* CurrentKey() const;

  // ===== page access (btree_pages.cpp) ==========================================================
  // Each fetch is released with PutPage on every path.
  // The root of the active index: false for an empty index, false with Restart when the
  // fetch reported a change. 8965 for a root that is not a non-empty page of type 0 or 3.
  bool GetRootPage(TKOLVEXPage*& Page, bool& Restart);
  // A page of the active index; false when the fetch reported a change. 8965 for 0 or a
  // number outside the file.
  bool GetPage(int32_t PageNumber, TKOLVEXPage*& Page);
  void PutPage(TKOLVEXPage*& Page);
  // The cache holds the leaf of the current position with the contents FCurrentPage has.
  bool CurrentLeafCached() const;
  // Entry FCurKeyCounter of the live Page holds the key and record the copy holds there
  // (true when the copy stands on no entry: there is nothing to lose).
  bool SameEntryAsCopy(const TKOLVEXPage& Page) const;
  // To the right (Forward) or left neighbour of a held leaf, on its first (last) key.
  // False with Restart clear and the page kept when there is none; false with Restart set
  // and no page when the fetch reported a change or the neighbour holds no keys.
  bool NeighbourLeafPage(bool Forward, TKOLVEXPage*& Page, bool& Restart, int32_t& KeyCounter);
  bool NextLeafPage(TKOLVEXPage*& Page, bool& Restart, int32_t& KeyCounter) {
    return NeighbourLeafPage(true, Page, Restart, KeyCounter);
  }
  bool PriorLeafPage(TKOLVEXPage*& Page, bool& Restart, int32_t& KeyCounter) {
    return NeighbourLeafPage(false, Page, Restart, KeyCounter);
  }
  // Takes the head of the free chain (or a new page), initialised for the active index
  // and held; 9479 when the file may not grow.
  TKOLVEXPage* AllocatePage();
  // Puts a held page at the head of the free chain with no keys, and lets it go.
  void ReleasePage(TKOLVEXPage*& Page);

  // ===== page searches (btree_pages.cpp; 8965 on a page without keys) ==========================
  // Leaf: the equal key, else the last key below (1 when none); internal: the largest first
  // key not above the key (1 when none). True only for an equal key on a leaf.
  bool FindKeyInPage(const TKOLVEXPage& Page, const uint8_t* Key, uint32_t Length,
                     int32_t& Pos) const;
  // As above over the whole key; on a leaf without an equal key, Nearest takes the first
  // key above (the last when none is above), else the last key below. Adds the keys
  // before the entry taken to Sequence. True for an equal key.
  bool FindKeyInPageCounted(const TKOLVEXPage& Page, const uint8_t* Key, bool Nearest,
                            int32_t& Pos, int32_t& Sequence) const;
  // A scan from entry 1 bounded by EndKey (entries above it are never taken while an
  // earlier one exists); counts entry by entry. True for an equal key on a leaf.
  bool FindKeyInPageInRange(const TKOLVEXPage& Page, const uint8_t* Key, bool Nearest,
                            int32_t& Pos, int32_t& Sequence, const uint8_t* EndKey) const;
  // The entry holding the Target-th key of the range (relative to FBeginSequenceNumber);
  // true when Target is the first key of the entry's subtree.
  bool FindSequenceInPage(const TKOLVEXPage& Page, int32_t Target, int32_t& Pos,
                          int32_t& Sequence) const;
  void FirstEntryOfPage(const TKOLVEXPage& Page, int32_t& Pos, int32_t& Sequence) const;
  void LastEntryOfPage(const TKOLVEXPage& Page, int32_t& Sequence, int32_t& Pos) const;
  // Leaf: the first key not below the key (the last when all are below) / the last key
  // not above it (1 when all are above); internal: the largest first key not above it.
  void SeekLowInPage(const TKOLVEXPage& Page, int32_t& Pos, const uint8_t* Key) const;
  void SeekHighInPage(const TKOLVEXPage& Page, int32_t& Pos, const uint8_t* Key) const;
  void SeekLowInPageCounted(const TKOLVEXPage& Page, int32_t& Sequence, const uint8_t* Key,
                            int32_t& Pos) const;
  void SeekHighInPageCounted(const TKOLVEXPage& Page, int32_t& Sequence, const uint8_t* Key,
                             int32_t& Pos) const;

  // ===== tree searches (btree_search.cpp) =======================================================
  // Positions on Key: true when an equal visible key was found. Nearest positions on the
  // first visible key above it, else on the last one below it with EOF set. KeepCrack
  // keeps a BOF or EOF state the cursor had before the search.
  bool SearchKey(const uint8_t* Key, bool Nearest, bool KeepCrack);
  // Positions on a key equal to Key over the whole key (unique index) or without the
  // record-ID suffix; the sequence number is not kept.
  bool SearchKeyExact(const uint8_t* Key);
  // One counted descent to an equal key; Restart reports a change (the caller repeats).
  bool SearchKeyCounted(const uint8_t* Key, bool& Restart);
  bool KeyExists(const uint8_t* Key);

  // ===== stepping (btree_search.cpp) ================================================================
  // From entry KeyCounter of a held leaf. True when the key reached satisfies the bound.
  // On failure the position is on the last key reached (which may be the one that broke
  // the bound) and Moved tells whether it changed; Restart reports a change, the page is
  // then released. Sequence follows the moves.
  // One key on (Forward) or back, with no bound but the ends of the index.
  bool StepKey(bool Forward, TKOLVEXPage*& Page, int32_t& KeyCounter, int32_t& Sequence,
               bool& Moved, bool& Restart);
  // One key on or back within the range: false also when the key reached lies past the
  // range's end in the direction of travel.
  bool StepKeyInRange(bool Forward, TKOLVEXPage*& Page, int32_t& KeyCounter, int32_t& Sequence,
                      bool& Moved, bool& Restart);
  // Steps on (Forward) or back to the next key the filters pass; InRange: within the range.
  bool StepFilteredKey(bool Forward, bool InRange, TKOLVEXPage*& Page, int32_t& KeyCounter,
                       int32_t& Sequence, bool& Moved, bool& Restart);

  // ===== index-order positioning (btree_search.cpp) =================================================
  // On the first (last) visible key: within the range, through the filter bitmap; the
  // position is cleared when there is none.
  void PositionAtFirstKey();
  void PositionAtLastKey();
  // After a descent to a range bound: onto the neighbour when the key reached lies
  // outside the range on that side; true when the position ends inside the range.
  bool StepIntoRange(TKOLVEXPage*& Page, int32_t& KeyCounter, int32_t& Sequence, bool& Restart);
  // |Count| steps from the current key in index order with the bounds in force; at the
  // end of the walk EOF (forward) or BOF (backward) is set and the last visible key stays
  // current. False with Restart when a fetch reported a change: the caller repositions by
  // key and repeats.
  bool SkipKeys(int32_t Count, bool& Restart);
  // Whether an entry lies in the range and passes the filters.
  bool KeyVisible(const TKOLVEXPage& Page, int32_t KeyCounter) const;

  // ===== ranges, ranks and counts (btree_search.cpp) ================================================
  void SetBeginKey(const uint8_t* Key);
  void SetEndKey(const uint8_t* Key);
  void SetRangeInEffect(bool Value) { FRangeInEffect = Value; }
  // Both keys zeroed, ranks 1..TotalRecordCount, no range in effect.
  void ClearRange();
  // The ranks of the range bounds from the lower-key counts. An index without key
  // statistics keeps none: its range is 1 to the number of keys between the bounds,
  // counted by key.
  void RefreshRange();
  // The distinct values of the first Length bytes of the active index's keys within the
  // range (the whole index without one), counted leaf by leaf without reading a record:
  // keys equal over Length by the index's comparison count once. Filters are not looked
  // at (the caller walks the records while any is in effect).
  int64_t CountDistinctKeyPrefixes(uint32_t Length);
  // To the Value-th record of the range (physical order: of the filter bitmap; an index
  // without key statistics: counted from the first visible key).
  void PositionAtRecordNumber(int32_t Value);
  // Physical order: to the record Value (clamped), or the nearest passing the filters.
  void SetToPhysicalRecordNumber(int32_t Value);
  // Sets the record number of every key from entry Pos of a held leaf up to the last key
  // not above EndKey, leaf after leaf; the caller releases the page it ends on.
  void CollectKeyRange(TKOLVEXPage*& Page, TKOLVEXSparseBitmap& Bitmap, bool& Restart,
                       int32_t& Pos, const uint8_t* EndKey);
  // Entries from Pos (itself included) forward or backward whose record numbers run on
  // by one, at most Limit, within the page.
  int32_t CountRecordRun(const TKOLVEXPage& Page, int32_t Limit, int32_t Pos, bool Forward) const;

  // ===== verification (btree_verify.cpp) ============================================================
  // The key is found with this record number and every entry on the way equals the first
  // key of its child.
  bool VerifyKey(const uint8_t* Key, int32_t RecordNumber);
  // The subtree is sound: pages exist and have keys of the right types for their level,
  // first keys match (FirstKey may be null), record numbers lie in the data file and,
  // with key statistics, the counts add up to ExpectedCount.
  bool VerifyIndexPage(int32_t PageNumber, const uint8_t* FirstKey, int64_t ExpectedCount);

  // ===== insert and delete (btree_update.cpp; callers hold the table write lock) =====================
  // Inserts a key of FKeySize bytes with its record number. The caller has checked
  // uniqueness. 9479 when the file cannot take the pages a split needs: nothing changes.
  void AddKey(const uint8_t* Key, int32_t RecordNumber);
  // Removes a key; 8965 when it is not in the index (nothing changes).
  void RemoveKey(const uint8_t* Key);
  void ReplaceKey(const uint8_t* OldKey, const uint8_t* NewKey, int32_t RecordNumber);
  // A run of Count keys (FKeySize bytes each, back to back in Keys) with their record
  // numbers, strictly ascending and all above the last key of the index: each leaf on the
  // right edge is reached once and takes keys until it is full, the leaf that overflows
  // splitting as a single insert splits it; the tree comes out as inserting the keys one
  // by one leaves it. False, with nothing changed, when the keys do not ascend or the
  // first is not above the index's last key (an empty index takes any ascending run).
  bool AppendKeys(const uint8_t* Keys, const int32_t* RecordNumbers, int32_t Count);
  // Removes from the active index every key whose record number Records holds, Expected
  // of them, in one pass: the leaves are read from left to right, the keys that stay are
  // built into a new tree as BuildIndex builds one and the old pages go on the free chain.
  // 8965, with nothing changed, when the leaves hold another number of such keys than
  // Expected (a key missing, as RemoveKey reports one).
  void RemoveRecordKeys(const TKOLVEXSparseBitmap& Records, int64_t Expected);
  // Whether Key lies above every key of the active index (true for an empty index).
  bool KeyAboveLast(const uint8_t* Key);
  // 9729 naming the active index ("Primary" when it has no name), table and database.
  [[noreturn]] void RaiseKeyViolation() const;
  // KeyExists for a writer about to insert the key (under the table write lock): the path
  // of the descent is kept, and the next AddKey of the same key into the same index goes
  // down it again checking only that each page still leads where the key belongs, instead
  // of searching every page a second time.
  bool KeyExistsForInsert(const uint8_t* Key);
  void ForgetInsertPath() {
    FInsertPath.IndexPos = NoIndexPosition;
    if (FInsertPathHeldLevels > 0) ReleaseInsertPathPages();
  }

  // The place of an inserted key, so that a writer need not search for the key it has
  // just put in. While FNoteInsertedKey is set, an insert that leaves its key on the leaf
  // it went into (no split) into an index with key statistics notes the place (the leaf
  // as it then was, the entry and the rank) and clears the flag. A delete notes likewise
  // the place of the key that followed the deleted one, when that key is on the same leaf
  // (where a search for the deleted key lands).
  bool FNoteInsertedKey = false;
  void ForgetInsertedKey() {
    FNoteInsertedKey = false;
    FInsertedIndexPos = NoIndexPosition;
  }
  // Takes the noted place as the position (not BOF, not EOF) when it belongs to the
  // active index and holds RecordNumber, and the index file's content generation is still
  // Generation, the one the writer saw after its last key change: a writer that changed no
  // key of the active index after the note, and nothing wrote the file since. False, with
  // the position untouched, when that is not so.
  bool PositionAtInsertedKey(int32_t RecordNumber, uint64_t Generation);
  // The record the noted place holds, 0 when none is noted.
  int32_t NotedRecordNumber() const {
    return FInsertedIndexPos == FIndexPos && FInsertedKeyCounter >= 1 &&
                   FInsertedKeyCounter <= FInsertedLeaf->NumberOfKeys()
               ? FInsertedLeaf->GetRecordNumber(FInsertedKeyCounter)
               : 0;
  }

  // ===== index maintenance (btree_active_index.cpp) ============================================================
  // Frees a subtree, children first.
  void FreeIndexPages(int32_t PageNumber);
  // Builds the keys of position 0 from every live record and recounts the live records.
  void RebuildPrimaryIndex(TKOLVEXIndexRebuildSource& Source);
  // The rebuild under the table write lock, flushed also on failure; the definitions are
  // marked for writing.
  void RecreatePrimaryIndex(TKOLVEXIndexRebuildSource& Source);

  // The descent stack (level 1 = root): entry position taken and parent page per level.
  uint8_t FCurIndexLevel = 1;
  std::array<int32_t, MaxIndexLevels + 1> FIndexKeyCounters{};
  std::array<int32_t, MaxIndexLevels + 1> FParentPages{};
  int32_t CurKeyCount() const { return FIndexKeyCounters[FCurIndexLevel]; }
  void SetCurKeyCount(int32_t Value) { FIndexKeyCounters[FCurIndexLevel] = Value; }
  int32_t CurParentPage() const { return FParentPages[FCurIndexLevel]; }
  void SetCurParentPage(int32_t Value) { FParentPages[FCurIndexLevel] = Value; }
  void ClearIndexKeyCounters() { FIndexKeyCounters.fill(0); }
  void ClearParentPages() { FParentPages.fill(0); }
  void IncIndexLevel();
  void DecIndexLevel() {
    if (FCurIndexLevel > 1) --FCurIndexLevel;
  }

  // ===== bulk build (btree_build.cpp; callers hold the table write lock) =====================
  // Fills the active index, which must hold no keys (8965 otherwise), in one pass from keys
  // of FKeySize bytes in ascending key order: key i is at Keys[Order[i] * FKeySize] with
  // record Numbers[Order[i]] (with Order empty, i itself). The tree comes out as inserts
  // would leave it, with full leaves; paths kept for inserts into the index are dropped.
  void BuildIndex(std::span<const uint8_t> Keys, std::span<const int32_t> Numbers,
                  std::span<const uint32_t> Order);

 private:
  // --- shared helpers (btree_pages.cpp) ---
  [[noreturn]] void RaiseCorrupt() const;
  void RequireIndex() const;
  bool FiltersOn() const;
  bool RangeOn() const { return FRangeInEffect; }
  bool InFilter(const TKOLVEXPage& Page, int32_t KeyCounter) const;
  bool BelowBegin(const uint8_t* Key) const;
  bool AboveEnd(const uint8_t* Key) const;
  // A child named by an entry of a page at Level, for a descent to Level + 1 (type and
  // depth checked). False when the fetch reported a change.
  bool GetChildPage(int32_t PageNumber, int32_t Level, TKOLVEXPage*& Page);
  // The checks a page of a tree passes at a level before anyone reads its entries: the
  // page is released and 8965 raised when it fails them.
  void CheckTreePage(TKOLVEXPage*& Page, int32_t Level);
  bool IsTreePage(const TKOLVEXPage& Page, int32_t Level) const;
  // Keeps a copy of the leaf as the current position.
  void TakePosition(const TKOLVEXPage& Leaf, int32_t KeyCounter, int32_t Sequence);

  // One descent from the root, running Search on every page (Search returns whether it
  // found an equal key). dsLeaf leaves the leaf held in Leaf.
  enum class TDescent { Empty, Restart, Leaf };
  class TPageSearch {
   public:
    template <class F>
    TPageSearch(F& Function)  // NOLINT: a borrowed callable
        : FObject(&Function), FCall([](void* o, const TKOLVEXPage& p, int32_t& pos, int32_t& seq) {
            return (*static_cast<F*>(o))(p, pos, seq);
          }) {}
    bool operator()(const TKOLVEXPage& Page, int32_t& Pos, int32_t& Sequence) const {
      return FCall(FObject, Page, Pos, Sequence);
    }

   private:
    void* FObject;
    bool (*FCall)(void*, const TKOLVEXPage&, int32_t&, int32_t&);
  };
  TDescent Descend(TPageSearch Search, TKOLVEXPage*& Leaf, int32_t& Pos, int32_t& Sequence,
                   bool& Found);
  // Counts restarts of one operation; a damaged index that keeps asking for one is
  // reported as damaged instead of looping.
  void CountRestart(int32_t& Restarts) const;

  // --- search helpers (btree_search.cpp) ---
  bool SearchInFilterKeys(const uint8_t* Key, bool Nearest, bool& Result, bool& Restart);
  bool FindFilterKey(const uint8_t* Key, int32_t& Pos);
  // After a descent: the first visible key at or after the entry (forward) or at or
  // before it, as the bounds in force require. False when there is none (Restart: a change).
  bool StepToVisible(TKOLVEXPage*& Page, int32_t& KeyCounter, int32_t& Sequence, bool Forward,
                     bool& Restart);
  bool StepBounded(bool Forward, TKOLVEXPage*& Page, int32_t& KeyCounter, int32_t& Sequence,
                   bool& Moved, bool& Restart);
  bool SearchKeyPass(const uint8_t* Key, bool Nearest, bool& Restart);
  bool PositionAtEndKey(bool First, bool& Restart);
  bool PositionAtRecordNumberPass(int32_t Value, bool& Restart);
  bool PositionByFilterKeys(int32_t Value, bool& Restart);
  int32_t RangeBound(bool Begin, bool& Restart);
  // The keys of the range, counted leaf by leaf from the begin key to the end key: the
  // range of an index without key statistics, whose ranks mean nothing.
  int32_t CountRangeKeys(bool& Restart);
  int64_t CountDistinctKeyPrefixesPass(uint32_t Length, bool& Restart);
  // Hands every key of the range (Range; else of the whole index) to Each in key order,
  // leaf by leaf; false with Restart when another writer changed the index on the way.
  template <typename Visit>
  bool WalkKeys(bool Range, Visit&& Each, bool& Restart);
  // The keys before entry Pos of a page, and under entry Pos: 0 on the upper pages of an
  // index without key statistics.
  int32_t KeysBefore(const TKOLVEXPage& Page, int32_t Pos) const;
  int32_t EntryKeys(const TKOLVEXPage& Page, int32_t Pos) const;
  void RepositionPhysical();

  // --- verification helpers (btree_verify.cpp) ---
  bool VerifySubtree(int32_t PageNumber, const uint8_t* FirstKey, int64_t ExpectedCount,
                     int32_t Level, int64_t& Counted);

  // --- write side (btree_update.cpp) ---
  TKOLVEXPage* GetWritePage(int32_t PageNumber);
  void InsertKey(const uint8_t* Key, int32_t RecordNumber);
  int32_t FindInsertPosition(const TKOLVEXPage& Page, const uint8_t* Key) const;
  int32_t FindDeletePosition(const TKOLVEXPage& Page, const uint8_t* Key) const;
  // Walks from the root to the leaf where Key belongs, filling the descent stack; the
  // leaf is held. Pages[l] receives the page number at level l.
  // With Held, the pages above the leaf stay held too, each in Held[level] (the caller
  // releases them, also when the descent fails).
  using THeldPages = std::array<TKOLVEXPage*, MaxIndexLevels + 1>;
  TKOLVEXPage* DescendForUpdate(const uint8_t* Key, bool ForInsert,
                                std::array<int32_t, MaxIndexLevels + 1>& Pages,
                                THeldPages* Held = nullptr);
  // DescendForUpdate along the kept insert path, or along the index's append path for a
  // key above the last one appended, or null (the leaf not held) when there is none for
  // this index and key or it no longer leads to the key's place.
  TKOLVEXPage* FollowInsertPath(const uint8_t* Key, std::array<int32_t, MaxIndexLevels + 1>& Pages,
                                THeldPages& Held);
  // Releases the pages held at the levels below Below (all levels by default).
  void ReleaseHeld(THeldPages& Held, int32_t Below = MaxIndexLevels + 1);
  void InsertEntry(TKOLVEXPage& Page, const uint8_t* Key, int64_t LowerCount, int32_t Pointer);
  void InsertIntoPage(TKOLVEXPage& Page, const uint8_t* Key, int64_t LowerCount, int32_t Pointer);
  void FinishInsert(TKOLVEXPage& Page);
  void SplitPage(TKOLVEXPage& Page, TKOLVEXPage& NewPage);
  void PropagateFirstKey(const TKOLVEXPage& Page, const uint8_t* Key);
  // Pages taken before a split starts, so that a full file stops it before any change.
  int32_t PagesForSplits(const std::array<int32_t, MaxIndexLevels + 1>& Pages, int32_t LeafLevel);
  TKOLVEXPage* TakeSparePage();
  void DeleteKeyFromTree(const uint8_t* Key);
  // These take over the caller's hold on Page and may free it.
  void RemoveFromPage(TKOLVEXPage*& Page, int64_t NoteKeysBefore = -1);
  void RebalanceInternal(TKOLVEXPage*& Page);
  void RemoveEmptyPage(TKOLVEXPage*& Page);
  void CollapseRoot(TKOLVEXPage*& Root);
  void BalanceWithLeft(TKOLVEXPage& Page, TKOLVEXPage& Left);
  void BalanceWithRight(TKOLVEXPage& Page, TKOLVEXPage& Right);
  void MergeIntoLeft(TKOLVEXPage& Page, TKOLVEXPage& Left);
  void MergeIntoRight(TKOLVEXPage& Page, TKOLVEXPage& Right);
  void SetRootPageNumber(int32_t PageNumber);
  // Frees a subtree below Level.
  void FreeSubtree(int32_t PageNumber, int32_t Level);

  TKOLVEXBTreeOwner& FOwner;
  TKOLVEXIndexFile* FIndexFile = nullptr;
  // The key descriptions of the index positions met so far (btree_active_index.cpp), each kept
  // while its definition, the table's fields and the locale stay as they were.
  // Writes switch between the indexes once per index for every record: a layout is made
  // again only when what it was made from changed.
  struct TKeyDescription {
    TKOLVEXIndexDefinition Definition;
    // The index file's definitions generation when Definition was last found current:
    // while it stays the same, the definition need not be compared again.
    uint64_t DefinitionsGeneration = 0;
    const TKOLVEXFieldDefinition* TableFields = nullptr;
    size_t TableFieldCount = 0;
    int32_t LocaleID = 0;
    // Copies of the key fields' definitions as they were (null: a field the table lacks).
    std::vector<std::unique_ptr<TKOLVEXFieldDefinition>> KeyFields;
    std::vector<const TKOLVEXFieldDefinition*> FieldDefinitions;
    TKOLVEXKeyLayout Layout;
    TKOLVEXPageKeyFormat PageFormat;
  };
  bool KeyDescriptionCurrent(const TKeyDescription& Description,
                             const TKOLVEXIndexDefinition& Definition) const;
  std::unique_ptr<TKeyDescription> MakeKeyDescription(const TKOLVEXIndexDefinition& Definition) const;
  std::array<std::unique_ptr<TKeyDescription>, IndexPositionCount> FKeyDescriptions;
  TKOLVEXKeyLayout FNoKeyLayout;  // no index
  const TKOLVEXKeyLayout* FKeyLayout = &FNoKeyLayout;  // of the active index
  // The key parameters every page of the active index carries.
  TKOLVEXPageKeyFormat FPageFormat;
  std::vector<TKOLVEXPage*> FSparePages;  // held pages waiting for the splits of one insert
  THeldPages FInsertHeld{};  // the pages above the leaf during one insert; empty between inserts
  // The noted place of an inserted key (see FNoteInsertedKey).
  void NoteInsertedKey(const TKOLVEXPage& Leaf, int32_t KeyCounter, int64_t Sequence) noexcept;
  uint8_t FInsertedIndexPos = NoIndexPosition;
  int32_t FInsertedKeyCounter = 0, FInsertedSequence = 0;
  std::unique_ptr<TKOLVEXPage> FInsertedLeaf;
  // The path KeyExistsForInsert took (see there).
  struct TInsertPath {
    uint8_t IndexPos = NoIndexPosition;
    int32_t LeafLevel = 0;
    int32_t KeySize = 0;  // of Key; a path kept under another key layout is never taken
    std::array<uint8_t, KeyBufferSize> Key{};
    std::array<int32_t, MaxIndexLevels + 1> Pages{}, Positions{};
  };
  TInsertPath FInsertPath;
  // The pages of FInsertPath (levels 1..FInsertPathHeldLevels, the leaf last), held from
  // the check to the insert with the stamps they had, so that the insert neither fetches
  // nor checks them again; 0 levels: none held. Released whenever the path is forgotten.
  int32_t FInsertPathHeldLevels = 0;
  THeldPages FInsertPathHeld{};
  std::array<TKOLVEXPage::TStamp, MaxIndexLevels + 1> FInsertPathStamps{};
  void ReleaseInsertPathPages() noexcept;
  // The held path as the descent stack, the pages above the leaf into Held and the leaf
  // returned; null (nothing held any more) when a page changed since it was checked.
  TKOLVEXPage* TakeInsertPathPages(std::array<int32_t, MaxIndexLevels + 1>& Pages, THeldPages& Held);
  // DescendForUpdate along Path for Key: each page read again and checked to lead where a
  // search would go, so a path another writer made stale only costs the fall back to the
  // search (null, nothing held).
  TKOLVEXPage* WalkInsertPath(const TInsertPath& Path, const uint8_t* Key,
                              std::array<int32_t, MaxIndexLevels + 1>& Pages, THeldPages& Held);
  // The path of the last insert into each index that went past its end (the last entry of
  // every page from the root down), kept for the next key above it: appends in key order
  // then walk to the rightmost leaf without a search. Key holds the key inserted.
  std::array<std::unique_ptr<TInsertPath>, IndexPositionCount> FAppendPaths;
  // Keeps the path of the key just inserted as the index's append path when it went past
  // the end (LeafPosition, its entry on the leaf, is then the leaf's last), else drops it.
  void KeepAppendPath(const uint8_t* Key, const std::array<int32_t, MaxIndexLevels + 1>& Pages,
                      int32_t LeafLevel, int32_t LeafPosition);
  // The pages and entries of the descent stack from the root down to LeafLevel into Path:
  // nothing below the leaf is ever read from a path.
  void CopyPath(TInsertPath& Path, const std::array<int32_t, MaxIndexLevels + 1>& Pages,
                int32_t LeafLevel) const;
  // The active index's append path when Key lies above its last key, else null.
  const TInsertPath* AppendPathFor(const uint8_t* Key) const;

  // The leaf VerifyKey's last descent ended on, with what a search from the root would
  // need to end there again: keys checked in file order mostly lie on the leaf of the key
  // before them, and the pages above it are then neither fetched nor searched again. Kept
  // only while nothing in the index file changed and every page above the leaf held its
  // keys strictly ascending (a search on such a page takes entry p exactly for the keys
  // from its key p, or from any when p is 1, up to below its key p + 1).
  struct TVerifyPath {
    const TKOLVEXIndexFile* File = nullptr;
    uint8_t IndexPos = NoIndexPosition;
    const TKOLVEXKeyLayout* Layout = nullptr;
    int32_t KeySize = 0;
    uint64_t Generation = 0;
    int32_t Root = 0;
    int32_t Leaf = 0;
    int32_t Levels = 0;  // the pages above the leaf
    // For each of them: whether a lowest key and a key above the entry bound it, and those
    // keys (KeySize bytes each, lowest first).
    std::array<bool, MaxIndexLevels + 1> HasLow{}, HasHigh{};
    std::vector<uint8_t> Bounds;
    // The pages above a leaf found strictly ascending, by level, while the index file,
    // its key layout and size stay as they were then: not compared again.
    std::array<int32_t, MaxIndexLevels + 1> Sorted{};
    const TKOLVEXIndexFile* SortedFile = nullptr;
    const TKOLVEXKeyLayout* SortedLayout = nullptr;
    int32_t SortedKeySize = 0;
    uint64_t SortedGeneration = 0;
  };
  // One for each index position: the check goes through every index for each record.
  std::vector<TVerifyPath> FVerifyPaths;
  std::vector<uint8_t> FVerifyEntryKey;
  // Compares as FindKeyInPage does on the active index.
  int CompareAsSearch(const uint8_t* PageKey, const uint8_t* Key) const;
  // Whether a search for Key from the root would end on Path's leaf.
  bool VerifyPathLeadsTo(const TVerifyPath& Path, const uint8_t* Key) const;
};

}  // namespace kolvex
