// The B-tree's page access (fetch and release, neighbour moves, allocation from and
// release to the free chain) and the searches inside one page. The page layout is drawn
// in engine/core/storage/index_page_format.h; the tree built from pages in btree.h.
//
// Every page a descent meets is checked against its level before its entries are read:
// the root is of type 0 or 3, every page below it of type 1 or 2, each holds keys, each
// carries the key parameters of the active index (a page of another index would be read
// with the wrong entry size), and no descent goes below level 64. A page that fails is
// damage (8965), never a reason to go round again.
#include <algorithm>
#include <cstring>

#include "engine/core/error_codes.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/cursor/btree/btree.h"

namespace kolvex {
namespace {

bool SameFormat(const TKOLVEXPageKeyFormat& A, const TKOLVEXPageKeyFormat& B) {
  return A.KeySize == B.KeySize && A.KeyUnique == B.KeyUnique &&
         A.KeyCompressionType == B.KeyCompressionType && A.NoKeyStatistics == B.NoKeyStatistics;
}

}  // namespace

TKOLVEXBTree::TKOLVEXBTree(TKOLVEXBTreeOwner& Owner) : FOwner(Owner) {}

TKOLVEXBTree::~TKOLVEXBTree() {
  ReleaseInsertPathPages();
  if (FIndexFile != nullptr)
    for (TKOLVEXPage* p : FSparePages) FIndexFile->PutPage(p);
}

void TKOLVEXBTree::SetIndexFile(TKOLVEXIndexFile* File) {
  ForgetInsertPath();  // its pages belong to the file left
  FIndexFile = File;
  for (auto& k : FKeyDescriptions) k.reset();
  FCurrentPage = File != nullptr ? std::make_unique<TKOLVEXPage>(*File) : nullptr;
  FInsertedLeaf = File != nullptr ? std::make_unique<TKOLVEXPage>(*File) : nullptr;
  ForgetInsertedKey();
  FIndexPos = NoIndexPosition;
  LoadKeyDescription();
  ClearIndexPosition();
  FRangeInEffect = false;
  FBeginBuffer.fill(0);
  FEndBuffer.fill(0);
}

int TKOLVEXBTree::CompareKeys(const uint8_t* Key1, const uint8_t* Key2, uint32_t Length) const {
  if (FKeyLayout->PlainBytes && !FKeyLayout->FullText) return CompareKeyBytes(Key1, Key2, Length);
  return kolvex::CompareKeys(*FKeyLayout, Key1, Key2, Length);
}

// --- shared helpers --------------------------------------------------------------------------

void TKOLVEXBTree::RaiseCorrupt() const {
  if (FIndexFile != nullptr) FIndexFile->RaiseBuffersCorrupt();
  GetEngineManager()->RaiseError(KOLVEX_INDEXCORRUPT);
}

void TKOLVEXBTree::RequireIndex() const {
  if (!HasIndex()) RaiseCorrupt();
}

bool TKOLVEXBTree::FiltersOn() const { return FOwner.FiltersInEffect(); }

bool TKOLVEXBTree::InFilter(const TKOLVEXPage& Page, int32_t KeyCounter) const {
  return FOwner.FilterBitmap().BitSet(Page.GetRecordNumber(KeyCounter));
}

bool TKOLVEXBTree::BelowBegin(const uint8_t* Key) const {
  return CompareKeys(Key, FBeginBuffer.data(), FKeySize) < 0;
}

bool TKOLVEXBTree::AboveEnd(const uint8_t* Key) const {
  return CompareKeys(Key, FEndBuffer.data(), FKeySize) > 0;
}

bool TKOLVEXBTree::KeyVisible(const TKOLVEXPage& Page, int32_t KeyCounter) const {
  if (RangeOn()) {
    const uint8_t* key = Page.GetKey(KeyCounter);
    if (BelowBegin(key) || AboveEnd(key)) return false;
  }
  return !FiltersOn() || InFilter(Page, KeyCounter);
}

bool TKOLVEXBTree::IsTreePage(const TKOLVEXPage& Page, int32_t Level) const {
  if (Level < 1 || Level > MaxIndexLevels || Page.NumberOfKeys() == 0) return false;
  if (!SameFormat(Page.KeyFormat(), FPageFormat)) return false;
  const uint8_t type = Page.PageType();
  return Level == 1 ? (type == ptRoot || type == ptRootExternal)
                    : (type == ptInternal || type == ptExternal);
}

void TKOLVEXBTree::CheckTreePage(TKOLVEXPage*& Page, int32_t Level) {
  if (IsTreePage(*Page, Level)) return;
  PutPage(Page);
  RaiseCorrupt();
}

void TKOLVEXBTree::CountRestart(int32_t& Restarts) const {
  // A change is reported at most once or twice per operation (the read lock taken at the
  // first report stays held); a tree that keeps asking to start again is damaged.
  constexpr int32_t kMaxRestarts = 16;
  if (++Restarts > kMaxRestarts) RaiseCorrupt();
}

void TKOLVEXBTree::IncIndexLevel() {
  if (FCurIndexLevel >= MaxIndexLevels) RaiseCorrupt();
  ++FCurIndexLevel;
}

void TKOLVEXBTree::TakePosition(const TKOLVEXPage& Leaf, int32_t KeyCounter, int32_t Sequence) {
  // Stepping along a leaf takes it again for every key: a copy that still holds what the
  // live leaf holds (its stamp tells, whoever changed the leaf meanwhile) is kept as it is.
  if (!FCurrentPage->SameContents(Leaf)) FCurrentPage->CopyPage(Leaf);
  FPositionIndexPos = FIndexPos;
  FCurKeyCounter = KeyCounter;
  FSequenceNumber = Sequence;
}

void TKOLVEXBTree::ClearIndexPosition() {
  FSequenceNumber = FBeginSequenceNumber = FEndSequenceNumber = 0;
  FCurRecordNumber = 0;
  FCurKeyCounter = 0;
  FBOF = FEOF = true;
  FPositionIndexPos = NoIndexPosition;
  if (FCurrentPage) FCurrentPage->Initialize(FIndexPos);
}

int32_t TKOLVEXBTree::KeysBefore(const TKOLVEXPage& Page, int32_t Pos) const {
  // An index without key statistics has no counts in its upper pages: what lies there is
  // the next entry's bytes. Ranks in it are not kept, and nothing is read for them.
  if (FNoKeyStatistics && !IsLeafPage(Page.PageType())) return 0;
  return int32_t(Page.GetPageKeyCount(Pos));
}

int32_t TKOLVEXBTree::EntryKeys(const TKOLVEXPage& Page, int32_t Pos) const {
  if (FNoKeyStatistics && !IsLeafPage(Page.PageType())) return 0;
  return Page.GetLowerKeyCount(Pos);
}

const uint8_t* TKOLVEXBTree::CurrentKey() const {
  if (!FCurrentPage || FCurKeyCounter < 1 || FCurKeyCounter > FCurrentPage->NumberOfKeys())
    return nullptr;
  return FCurrentPage->GetKey(FCurKeyCounter);
}

int32_t TKOLVEXBTree::RecordCount() {
  if (FiltersOn()) return FOwner.FilterRecordCount();
  if (FBeginSequenceNumber <= 0 || FEndSequenceNumber <= 0) return 0;
  return std::max(0, FEndSequenceNumber - FBeginSequenceNumber + 1);
}

int32_t TKOLVEXBTree::RecordNumber() {
  // Without key statistics the rank of a key is not known (see KeysBefore).
  if (FNoKeyStatistics || RecordCount() == 0 || FSequenceNumber <= 0) return 0;
  return FSequenceNumber - FBeginSequenceNumber + 1;
}

int32_t TKOLVEXBTree::PhysicalRecordNumber() {
  if (RecordCount() == 0) return 0;
  if (IsPhysicalOrder()) return FCurRecordNumber;
  return CurrentKey() != nullptr ? FCurrentPage->GetRecordNumber(FCurKeyCounter) : 0;
}

// --- page access ---------------------------------------------------------------------------------

bool TKOLVEXBTree::GetPage(int32_t PageNumber, TKOLVEXPage*& Page) {
  Page = nullptr;
  RequireIndex();
  if (PageNumber == 0 || !FIndexFile->ValidPageNumber(PageNumber)) RaiseCorrupt();
  return FIndexFile->GetPage(FOwner.CacheCursor(), FIndexPos, PageNumber, false, 0, Page);
}

void TKOLVEXBTree::PutPage(TKOLVEXPage*& Page) {
  // The position's own copy stands in for its live leaf while the two agree (see
  // CurrentLeafCached); it was never fetched, so there is nothing to release.
  if (Page != nullptr && Page != FCurrentPage.get() && FIndexFile != nullptr) FIndexFile->PutPage(Page);
  Page = nullptr;
}

bool TKOLVEXBTree::CurrentLeafCached() const {
  if (!FCurrentPage || FIndexFile == nullptr) return false;
  const TKOLVEXBuffer* cached = FIndexFile->FindCachedBuffer(FCurrentPage->Number());
  // Every change to a page, a read from disk among them, gives it a new stamp.
  return cached != nullptr && static_cast<const TKOLVEXPage*>(cached)->SameContents(*FCurrentPage);
}

bool TKOLVEXBTree::SameEntryAsCopy(const TKOLVEXPage& Page) const {
  if (!FCurrentPage || FCurKeyCounter < 1 || FCurKeyCounter > FCurrentPage->NumberOfKeys()) return true;
  if (FCurKeyCounter > Page.NumberOfKeys()) return false;
  return Page.GetRecordNumber(FCurKeyCounter) == FCurrentPage->GetRecordNumber(FCurKeyCounter) &&
         std::memcmp(Page.GetKey(FCurKeyCounter), FCurrentPage->GetKey(FCurKeyCounter), size_t(FKeySize)) == 0;
}

bool TKOLVEXBTree::GetRootPage(TKOLVEXPage*& Page, bool& Restart) {
  Page = nullptr;
  Restart = false;
  if (!HasIndex()) return false;
  const int32_t root = FIndexFile->GetRootPageNumber(FIndexPos);
  if (root == 0) return false;
  if (!GetPage(root, Page)) {
    Restart = true;
    return false;
  }
  CheckTreePage(Page, 1);
  return true;
}

bool TKOLVEXBTree::GetChildPage(int32_t PageNumber, int32_t Level, TKOLVEXPage*& Page) {
  if (Level + 1 > MaxIndexLevels) RaiseCorrupt();
  if (!GetPage(PageNumber, Page)) return false;
  CheckTreePage(Page, Level + 1);
  return true;
}

bool TKOLVEXBTree::NeighbourLeafPage(bool Forward, TKOLVEXPage*& Page, bool& Restart,
                                     int32_t& KeyCounter) {
  Restart = false;
  const int32_t next = Forward ? Page->RightNumber() : Page->LeftNumber();
  if (next == 0) return false;
  const int32_t from = Page->Number();
  PutPage(Page);
  if (!FIndexFile->ValidPageNumber(next) || !GetPage(next, Page)) {
    // A link outside the file is only possible in a view older than the file: start again.
    Restart = true;
    return false;
  }
  if (Page->NumberOfKeys() == 0) {
    PutPage(Page);
    Restart = true;
    return false;
  }
  // Links run both ways on one level; anything else is a damaged chain.
  const int32_t back = Forward ? Page->LeftNumber() : Page->RightNumber();
  if (Page->PageType() != ptExternal || back != from || !IsTreePage(*Page, 2)) {
    PutPage(Page);
    RaiseCorrupt();
  }
  KeyCounter = Forward ? 1 : Page->NumberOfKeys();
  return true;
}

TKOLVEXPage* TKOLVEXBTree::AllocatePage() {
  RequireIndex();
  const int32_t number = FIndexFile->GetNextFreePageNumber();
  const bool appended = number == FIndexFile->GetHeader().NextEndingPage;
  if (!appended && (number <= 0 || !FIndexFile->ValidPageNumber(number))) RaiseCorrupt();
  TKOLVEXPage* page = nullptr;
  // Writers hold the table write lock: there is no change to detect.
  if (!FIndexFile->GetPage(nullptr, FIndexPos, number, false, 0, page) || page == nullptr)
    RaiseCorrupt();
  int32_t next = 0;
  if (!appended) {
    // A free page holds no keys and links on within the file; a chain that runs into a
    // live page would hand out a page of some tree.
    next = page->RightNumber();
    if (page->NumberOfKeys() != 0 || next == number || !FIndexFile->ValidPageNumber(next)) {
      PutPage(page);
      RaiseCorrupt();
    }
  }
  FIndexFile->SetNextFreePageNumber(next);
  page->Initialize(FIndexPos);
  page->MarkDirty();
  return page;
}

void TKOLVEXBTree::ReleasePage(TKOLVEXPage*& Page) {
  const int32_t head = FIndexFile->GetNextFreePageNumber();
  if (head == Page->Number()) {
    // Already the head of the chain: releasing it again would link it to itself.
    PutPage(Page);
    RaiseCorrupt();
  }
  Page->SetRightNumber(head == FIndexFile->GetHeader().NextEndingPage ? 0 : head);
  Page->SetNumberOfKeys(0);
  FIndexFile->SetNextFreePageNumber(Page->Number());
  PutPage(Page);
}

void TKOLVEXBTree::SetRootPageNumber(int32_t PageNumber) {
  FIndexFile->SetRootPageNumber(FIndexPos, PageNumber);
}

// --- page searches --------------------------------------------------------------------------------

namespace {

// Binary search over the entries: Found and its entry, or Below = the last entry below
// the key (0 when none). Stops at the first equal entry met.
struct TSearchResult {
  bool Found = false;
  int32_t Pos = 0;
  int32_t Below = 0;
};

template <class Compare>
TSearchResult BinarySearch(int32_t Count, Compare Cmp) {
  TSearchResult r;
  int32_t lo = 1, hi = Count;
  while (lo <= hi) {
    const int32_t mid = (lo + hi) / 2;
    const int c = Cmp(mid);
    if (c == 0) {
      r.Found = true;
      r.Pos = mid;
      return r;
    }
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  r.Below = hi;
  return r;
}

}  // namespace

bool TKOLVEXBTree::FindKeyInPage(const TKOLVEXPage& Page, const uint8_t* Key, uint32_t Length,
                                 int32_t& Pos) const {
  const int32_t n = Page.NumberOfKeys();
  if (n == 0) RaiseCorrupt();
  // Every descent of a write runs this on each page: byte-ordered keys skip the call.
  TSearchResult r =
      FKeyLayout->PlainBytes && !FKeyLayout->FullText
          ? BinarySearch(n, [&](int32_t i) { return CompareKeyBytes(Page.GetKey(i), Key, Length); })
          : BinarySearch(n, [&](int32_t i) { return CompareKeys(Page.GetKey(i), Key, Length); });
  Pos = r.Found ? r.Pos : std::max(r.Below, 1);
  return r.Found && IsLeafPage(Page.PageType());
}

bool TKOLVEXBTree::FindKeyInPageCounted(const TKOLVEXPage& Page, const uint8_t* Key,
                                        bool Nearest, int32_t& Pos, int32_t& Sequence) const {
  const int32_t n = Page.NumberOfKeys();
  if (n == 0) RaiseCorrupt();
  TSearchResult r =
      BinarySearch(n, [&](int32_t i) { return CompareKeys(Page.GetKey(i), Key, FKeySize); });
  if (r.Found)
    Pos = r.Pos;
  else if (IsLeafPage(Page.PageType()) && Nearest)
    Pos = std::min(r.Below + 1, n);
  else
    Pos = std::max(r.Below, 1);
  Sequence += KeysBefore(Page, Pos);
  return r.Found;
}

bool TKOLVEXBTree::FindKeyInPageInRange(const TKOLVEXPage& Page, const uint8_t* Key,
                                        bool Nearest, int32_t& Pos, int32_t& Sequence,
                                        const uint8_t* EndKey) const {
  const int32_t n = Page.NumberOfKeys();
  if (n == 0) RaiseCorrupt();
  const bool leaf = IsLeafPage(Page.PageType());
  bool equal = false;
  Pos = n;  // every entry below the key
  for (int32_t i = 1; i <= n; ++i) {
    const uint8_t* k = Page.GetKey(i);
    if (CompareKeys(k, EndKey, FKeySize) > 0) {
      Pos = std::max(i - 1, 1);
      break;
    }
    const int c = CompareKeys(k, Key, FKeySize);
    if (c == 0) {
      Pos = i;
      equal = true;
      break;
    }
    if (c > 0) {
      Pos = leaf && Nearest ? i : std::max(i - 1, 1);
      break;
    }
  }
  Sequence += KeysBefore(Page, Pos);
  return equal && leaf;
}

bool TKOLVEXBTree::FindSequenceInPage(const TKOLVEXPage& Page, int32_t Target, int32_t& Pos,
                                      int32_t& Sequence) const {
  const int32_t n = Page.NumberOfKeys();
  if (n == 0) RaiseCorrupt();
  if (IsLeafPage(Page.PageType())) {
    // One key per entry: the relative number of entry i is Sequence - Begin + i.
    const int64_t first = int64_t(Sequence) - FBeginSequenceNumber + 1;
    const int64_t at = std::clamp<int64_t>(Target - first + 1, 1, n);
    Pos = int32_t(at);
    Sequence += Pos - 1;
    return first + Pos - 1 == Target;
  }
  int64_t seq = Sequence;
  for (int32_t i = 1; i <= n; ++i) {
    const int64_t rel = seq - FBeginSequenceNumber + 1;
    if (rel == Target) {
      Pos = i;
      Sequence = int32_t(seq);
      return true;
    }
    if (rel > Target) {
      // Passed: the entry before holds it (the first entry when there is none before).
      Pos = std::max(i - 1, 1);
      Sequence = int32_t(i > 1 ? seq - EntryKeys(Page, i - 1) : seq);
      return false;
    }
    if (i == n) break;
    seq += EntryKeys(Page, i);
  }
  Pos = n;
  Sequence = int32_t(seq);
  return false;
}

void TKOLVEXBTree::FirstEntryOfPage(const TKOLVEXPage& Page, int32_t& Pos, int32_t& Sequence) const {
  if (Page.NumberOfKeys() == 0) RaiseCorrupt();
  Pos = 1;
  Sequence = 1;
}

void TKOLVEXBTree::LastEntryOfPage(const TKOLVEXPage& Page, int32_t& Sequence, int32_t& Pos) const {
  const int32_t n = Page.NumberOfKeys();
  if (n == 0) RaiseCorrupt();
  Pos = n;
  Sequence += KeysBefore(Page, n);
}

void TKOLVEXBTree::SeekLowInPage(const TKOLVEXPage& Page, int32_t& Pos, const uint8_t* Key) const {
  const int32_t n = Page.NumberOfKeys();
  if (n == 0) RaiseCorrupt();
  TSearchResult r =
      BinarySearch(n, [&](int32_t i) { return CompareKeys(Page.GetKey(i), Key, FKeySize); });
  if (r.Found)
    Pos = r.Pos;
  else if (IsLeafPage(Page.PageType()))
    Pos = std::min(r.Below + 1, n);
  else
    Pos = std::max(r.Below, 1);
}

void TKOLVEXBTree::SeekHighInPage(const TKOLVEXPage& Page, int32_t& Pos, const uint8_t* Key) const {
  const int32_t n = Page.NumberOfKeys();
  if (n == 0) RaiseCorrupt();
  TSearchResult r =
      BinarySearch(n, [&](int32_t i) { return CompareKeys(Page.GetKey(i), Key, FKeySize); });
  Pos = r.Found ? r.Pos : std::max(r.Below, 1);
}

void TKOLVEXBTree::SeekLowInPageCounted(const TKOLVEXPage& Page, int32_t& Sequence,
                                        const uint8_t* Key, int32_t& Pos) const {
  SeekLowInPage(Page, Pos, Key);
  Sequence += KeysBefore(Page, Pos);
}

void TKOLVEXBTree::SeekHighInPageCounted(const TKOLVEXPage& Page, int32_t& Sequence,
                                         const uint8_t* Key, int32_t& Pos) const {
  SeekHighInPage(Page, Pos, Key);
  Sequence += KeysBefore(Page, Pos);
}

// --- descent ------------------------------------------------------------------------------------------

TKOLVEXBTree::TDescent TKOLVEXBTree::Descend(TPageSearch Search, TKOLVEXPage*& Leaf, int32_t& Pos,
                                             int32_t& Sequence, bool& Found) {
  Leaf = nullptr;
  Found = false;
  TKOLVEXPage* page = nullptr;
  bool restart = false;
  if (!GetRootPage(page, restart)) return restart ? TDescent::Restart : TDescent::Empty;
  int32_t level = 1;
  for (;;) {
    try {
      Found = Search(*page, Pos, Sequence);
    } catch (...) {
      PutPage(page);
      throw;
    }
    if (IsLeafPage(page->PageType())) {
      Leaf = page;
      return TDescent::Leaf;
    }
    const int32_t child = page->GetRecordNumber(Pos);
    PutPage(page);
    if (!GetChildPage(child, level, page)) return TDescent::Restart;
    ++level;
  }
}

}  // namespace kolvex
