#include "app/journal/U_Input3_VoucherList.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>

#include "engine/components/table.h"
#include "platform/dataset/db_errors.h"
#include "platform/dataset/field.h"
#include "platform/dataset/fields.h"
#include "platform/rtl/date_time.h"

namespace app {

namespace {

// With numbering per department a department numbers its vouchers within its own block
// of 10,000 (department 0 from 990,000): a voucher with no next one in the list is
// followed by nothing of its department beyond that block.
int64_t DepartmentBlockEnd(int Department, int Number) {
  constexpr int kBlock = 10000, kBumon0Base = 990000;
  const int64_t base = Department == 0 ? kBumon0Base : int64_t(Department) * kBlock;
  if (Number >= base && Number < base + kBlock) return base + kBlock - 1;
  return INT_MAX;
}

void OpenJournal(kolvex::comp::TKOLVEXTable& T, const std::string& DatabaseName) {
  T.SetSessionName("BBB");
  T.SetDatabaseName(DatabaseName);
  T.SetTableName("denpyou1");
  T.SetReadOnly(true);
  T.Open();
}

// Whether a line belongs to the list of Department (-1: every line does).
bool OfDepartment(int Department, const db::TField& FlgT) {
  return Department < 0 || (!FlgT.IsNull() && FlgT.AsInteger() == Department);
}

// Takes one journal line into Rows, as the list statements group it: a new row for a new
// number, the row's date the earliest of its lines. With numbering per department a
// voucher may hold lines of several departments: its row is the one of the list's
// department, dated by that department's lines. False when the line is not the list's
// (no number, or another department).
bool TakeLine(std::vector<TVoucherList::Entry>& Rows, int Department, const db::TField& SNo, const db::TField& Date,
              const db::TField& FlgT) {
  if (SNo.IsNull()) return false;
  if (!OfDepartment(Department, FlgT)) return false;
  const int32_t department = Department >= 0 ? FlgT.AsInteger() : 0;
  const int32_t number = SNo.AsInteger();
  if (Rows.empty() || Rows.back().SNo != number) Rows.push_back(TVoucherList::Entry{number, 0, false, department});
  if (Date.IsNull()) return true;
  const int32_t day = rtl::DateTimeToTimeStamp(Date.AsDateTime()).Date;
  TVoucherList::Entry& e = Rows.back();
  if (!e.HasDate || day < e.Day) {
    e.Day = day;
    e.HasDate = true;
  }
  return true;
}

}  // namespace

TVoucherList::TVoucherList(db::TComponent* Owner) : db::TDataSet(Owner) {}

TVoucherList::~TVoucherList() {
  Destroying();
  Close();
}

std::vector<TVoucherList::Entry> TVoucherList::ReadJournal(int64_t First, int64_t Last, size_t Max, bool& More) const {
  More = false;
  kolvex::comp::TKOLVEXTable t;
  OpenJournal(t, FDatabaseName);
  const db::TField& sno = *t.FieldByName("SNo");
  const db::TField& date = *t.FieldByName("hizuke");
  const db::TField& flgT = *t.FieldByName("FlgT");
  // The primary key (SNo, Sub_No) gives the lines voucher by voucher, in number order.
  if (First > INT_MIN) t.FindNearest({db::Variant(int32_t(std::min<int64_t>(First, INT_MAX)))});
  std::vector<Entry> rows;
  for (; !t.Eof(); t.Next()) {
    if (sno.IsNull()) continue;
    const int32_t number = sno.AsInteger();
    if (number > Last) break;
    if (number < First) continue;
    // A further voucher of the list when Max rows are taken: it is left for a later read.
    if (rows.size() == Max && rows.back().SNo != number && OfDepartment(FDepartment, flgT)) {
      More = true;
      break;
    }
    TakeLine(rows, FDepartment, sno, date, flgT);
  }
  t.Close();
  return rows;
}

std::vector<TVoucherList::Entry> TVoucherList::ReadBefore(int64_t Below, size_t Max, bool& More) const {
  More = false;
  std::vector<Entry> rows;  // descending while read
  if (Below <= INT_MIN) return rows;
  kolvex::comp::TKOLVEXTable t;
  OpenJournal(t, FDatabaseName);
  const db::TField& sno = *t.FieldByName("SNo");
  const db::TField& date = *t.FieldByName("hizuke");
  const db::TField& flgT = *t.FieldByName("FlgT");
  if (Below > INT_MAX) t.Last();
  else t.FindNearest({db::Variant(int32_t(Below))});
  if (t.IsEmpty()) return rows;
  if (t.Eof()) t.Last();
  // FindNearest stands on the first line numbered Below or above (or on the last line when
  // there is none): step back to the lines below it.
  while (!sno.IsNull() && sno.AsInteger() >= Below) {
    t.Prior();
    if (t.Bof()) {
      t.Close();
      return rows;
    }
  }
  for (;;) {
    if (!sno.IsNull()) {
      const int32_t number = sno.AsInteger();
      if (rows.size() == Max && rows.back().SNo != number && OfDepartment(FDepartment, flgT)) {
        More = true;
        break;
      }
      TakeLine(rows, FDepartment, sno, date, flgT);
    }
    t.Prior();
    if (t.Bof()) break;
  }
  t.Close();
  std::reverse(rows.begin(), rows.end());
  return rows;
}

void TVoucherList::Count() const {
  kolvex::comp::TKOLVEXTable t;
  OpenJournal(t, FDatabaseName);
  const int64_t front = FEntries.empty() ? INT64_MAX : FEntries.front().SNo;
  if (FDepartment < 0) {
    // Every numbered voucher is the list's: the distinct numbers of the primary key
    // (SNo, Sub_No), counted from the index alone. The range from the lowest number on
    // leaves out lines without a number, as the list does. The rows before the window are
    // those not from its first number on.
    t.SetRange({db::Variant(int32_t(INT_MIN))}, {db::Variant(int32_t(INT_MAX))});
    const int count = t.CountDistinctKeys(1);
    int below = FHeadIn ? 0 : count;
    if (!FHeadIn && front <= INT_MAX) {
      t.SetRange({db::Variant(int32_t(front))}, {db::Variant(int32_t(INT_MAX))});
      below = count - t.CountDistinctKeys(1);
    }
    t.Close();
    FCount = count;
    FBase = FHeadIn ? 0 : below;
    return;
  }
  // A department's list holds the vouchers with a line of that department, which no index
  // gives: one walk by key over the numbers, which also gives the record number of the
  // window's first row.
  const db::TField& sno = *t.FieldByName("SNo");
  const db::TField& flgT = *t.FieldByName("FlgT");
  int count = 0, below = 0;
  int64_t last = int64_t(INT_MIN) - 1;
  for (; !t.Eof(); t.Next()) {
    if (sno.IsNull()) continue;
    const int32_t number = sno.AsInteger();
    if (number == last || !OfDepartment(FDepartment, flgT)) continue;
    last = number;
    ++count;
    if (number < front) ++below;
  }
  t.Close();
  FCount = count;
  FBase = FHeadIn ? 0 : below;
}

int TVoucherList::Base() const {
  if (FBase < 0) {
    if (FHeadIn || FEntries.empty()) FBase = 0;
    else if (FTailIn && FCount >= 0) FBase = FCount - static_cast<int>(FEntries.size());
    else Count();
  }
  return FBase;
}

void TVoucherList::LoadAround(int64_t Number) {
  bool moreBefore = false, moreAfter = false;
  std::vector<Entry> before = ReadBefore(Number, FStep / 2, moreBefore);
  std::vector<Entry> after = ReadJournal(Number, INT_MAX, FStep - FStep / 2, moreAfter);
  before.insert(before.end(), after.begin(), after.end());
  FEntries = std::move(before);
  FHeadIn = !moreBefore;
  FTailIn = !moreAfter;
  FBase = FHeadIn ? 0 : FTailIn && FCount >= 0 ? FCount - static_cast<int>(FEntries.size()) : -1;
}

bool TVoucherList::Widen(bool Forward) {
  if (FEntries.empty()) return false;
  // The step grows with the window, so that a long walk (Page Down held, a move by many
  // rows) reads the journal a few times, not once per step.
  const size_t step = std::max(FStep, FEntries.size());
  bool more = false;
  if (Forward) {
    if (FTailIn) return false;
    std::vector<Entry> rows = ReadJournal(int64_t(FEntries.back().SNo) + 1, INT_MAX, step, more);
    FTailIn = !more;
    FEntries.insert(FEntries.end(), rows.begin(), rows.end());
    return !rows.empty();
  }
  if (FHeadIn) return false;
  std::vector<Entry> rows = ReadBefore(FEntries.front().SNo, step, more);
  FHeadIn = !more;
  FEntries.insert(FEntries.begin(), rows.begin(), rows.end());
  FCursor += static_cast<int>(rows.size());
  if (FBase >= 0) FBase -= static_cast<int>(rows.size());
  if (FHeadIn) FBase = 0;
  return !rows.empty();
}

size_t TVoucherList::LowerBound(int64_t Number) const {
  return static_cast<size_t>(
      std::lower_bound(FEntries.begin(), FEntries.end(), Number, [](const Entry& E, int64_t N) { return E.SNo < N; }) -
      FEntries.begin());
}

bool TVoucherList::GoToVoucher(int Number) {
  CheckActive();
  size_t i = LowerBound(Number);
  if (i >= FEntries.size() || FEntries[i].SNo != Number) {
    // Outside the window (or in a gap of it, where the list has no such voucher): the
    // window moves to the voucher only when the list holds it.
    const bool beyond = (FEntries.empty() || Number < FEntries.front().SNo) ? !FHeadIn
                        : Number > FEntries.back().SNo                      ? !FTailIn
                                                                            : false;
    if (!beyond) return false;
    bool more = false;
    const std::vector<Entry> at = ReadJournal(Number, Number, 1, more);
    if (at.empty()) return false;
  }
  CheckBrowseMode();
  const int32_t key = Number;
  db::TBookmark bookmark(sizeof key);
  std::memcpy(bookmark.data(), &key, sizeof key);
  GotoBookmark(bookmark);
  return true;
}

void TVoucherList::RefreshAround(int Number) {
  CheckActive();
  CheckBrowseMode();
  // The voucher's neighbours must be in the window: read around it when they are not (its
  // changes are then in the rows read, and the count is taken again).
  const bool headKnown = FHeadIn || (!FEntries.empty() && Number > FEntries.front().SNo);
  const bool tailKnown = FTailIn || (!FEntries.empty() && Number < FEntries.back().SNo);
  if (!headKnown || !tailKnown) {
    LoadAround(Number);
    FCount = -1;
    if (!FHeadIn) FBase = -1;
    if (!GoToVoucher(Number)) {
      if (FEntries.empty()) First();
      else GoToVoucher(FEntries[std::min(LowerBound(Number), FEntries.size() - 1)].SNo);
    }
    return;
  }
  const size_t at = LowerBound(Number);
  const int64_t first = at == 0 ? INT_MIN : int64_t(FEntries[at - 1].SNo) + 1;
  size_t next = at;
  if (next < FEntries.size() && FEntries[next].SNo == Number) ++next;
  const int64_t last = next < FEntries.size() ? int64_t(FEntries[next].SNo) - 1
                       : FDepartment >= 0    ? DepartmentBlockEnd(FDepartment, Number)
                                             : INT_MAX;
  std::vector<Entry> rows = ReadJournal(first, std::max<int64_t>(last, Number));
  const int before = static_cast<int>(FEntries.size());
  FEntries.erase(FEntries.begin() + static_cast<std::ptrdiff_t>(at), FEntries.begin() + static_cast<std::ptrdiff_t>(next));
  FEntries.insert(FEntries.begin() + static_cast<std::ptrdiff_t>(at), rows.begin(), rows.end());
  // The rows read may reach past the next row when the block end was taken: keep the
  // list in order and each number once.
  std::sort(FEntries.begin(), FEntries.end(), [](const Entry& A, const Entry& B) { return A.SNo < B.SNo; });
  FEntries.erase(std::unique(FEntries.begin(), FEntries.end(), [](const Entry& A, const Entry& B) { return A.SNo == B.SNo; }),
                 FEntries.end());
  // Only rows inside the window changed: the rows before it are as counted.
  if (FCount >= 0) FCount += static_cast<int>(FEntries.size()) - before;
  if (!GoToVoucher(Number)) {
    // The voucher is gone: the list stands on the row that took its place (the last one
    // when it was the last).
    const size_t i = std::min(LowerBound(Number), FEntries.empty() ? 0 : FEntries.size() - 1);
    if (FEntries.empty()) First();
    else GoToVoucher(FEntries[i].SNo);
  }
}

int TVoucherList::RecordCount() const {
  CheckActive();
  if (FHeadIn && FTailIn) return static_cast<int>(FEntries.size());
  if (FCount < 0) Count();
  return FCount;
}

int TVoucherList::RecNo() const {
  CheckActive();
  db::TRecordBuffer buffer = State() == db::dsCalcFields ? CalcBuffer() : ActiveBuffer();
  if (buffer == nullptr || IsEmpty()) return 0;
  int32_t key = 0;
  std::memcpy(&key, buffer + kRecordSize + CalcFieldsSize() + 1, sizeof key);
  const size_t i = LowerBound(key);
  return i < FEntries.size() && FEntries[i].SNo == key ? Base() + static_cast<int>(i) + 1 : 0;
}

void TVoucherList::SetRecNo(int Value) {
  CheckBrowseMode();
  if (Value < 1 || Value > RecordCount()) return;
  int index = Value - 1 - Base();
  if (index < 0 || index >= static_cast<int>(FEntries.size())) {
    // Outside the window: read towards the row from the nearer end of the list.
    bool more = false;
    const int count = RecordCount();
    if (Value - 1 < count - Value) {
      FEntries = ReadJournal(INT_MIN, INT_MAX, static_cast<size_t>(Value) + FStep / 2, more);
      FHeadIn = true;
      FTailIn = !more;
      FBase = 0;
    } else {
      FEntries = ReadBefore(int64_t(INT_MAX) + 1, static_cast<size_t>(count - Value + 1) + FStep / 2, more);
      FTailIn = true;
      FHeadIn = !more;
      FCount = count;
      FBase = -1;
    }
    FCursor = -1;
    index = Value - 1 - Base();
    if (index < 0 || index >= static_cast<int>(FEntries.size())) return;  // the journal changed meanwhile
  }
  GoToVoucher(FEntries[static_cast<size_t>(index)].SNo);
}

db::TRecordBuffer TVoucherList::ActiveRecordBuffer() {
  switch (State()) {
    case db::dsBrowse:
    case db::dsBlockRead:
      return IsEmpty() ? nullptr : ActiveBuffer();
    case db::dsCalcFields:
      return CalcBuffer();
    case db::dsFilter:
      return FilterBuffer();
    default:
      return nullptr;
  }
}

bool TVoucherList::GetFieldData(db::TField* Field, void* Buffer) {
  db::TRecordBuffer record = ActiveRecordBuffer();
  if (record == nullptr || Field->FieldNo() < 1 || Field->FieldNo() > 3) return false;
  const int offset = (Field->FieldNo() - 1) * kCellSize;
  if (record[offset] == 0) return false;
  if (Buffer != nullptr) std::memcpy(Buffer, record + offset + 1, 4);
  return true;
}

void TVoucherList::SetFieldData(db::TField*, const void*) { db::DatabaseError(db::SDataSetReadOnly, this); }
void TVoucherList::InternalPost() { db::DatabaseError(db::SDataSetReadOnly, this); }
void TVoucherList::InternalDelete() { db::DatabaseError(db::SDataSetReadOnly, this); }

void TVoucherList::InternalInitFieldDefs() {
  db::TFieldDefs& defs = FieldDefs();
  defs.BeginUpdate();
  defs.Clear();
  defs.Add("SNo", db::ftInteger, 0, false)->SetFieldNo(1);
  defs.Add("hizuke", db::ftDate, 0, false)->SetFieldNo(2);
  if (FDepartment >= 0) defs.Add("FlgT", db::ftInteger, 0, false)->SetFieldNo(3);
  defs.EndUpdate();
}

void TVoucherList::InternalOpen() {
  FieldDefs().SetUpdated(false);
  FieldDefs().Update();
  if (DefaultFields()) CreateFields();
  BindFields(true);
  SetBookmarkSize(4);
  // The list opens on its first rows; the count is taken when it is first asked for.
  ReadHead();
  FCount = -1;
  FCursor = -1;
  FOpen = true;
}

void TVoucherList::InternalClose() {
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  FEntries.clear();
  FEntries.shrink_to_fit();
  FBase = FCount = -1;
  FOpen = false;
}

db::TRecordBuffer TVoucherList::AllocRecordBuffer() { return new uint8_t[static_cast<size_t>(BufferSize())](); }

void TVoucherList::FreeRecordBuffer(db::TRecordBuffer& Buffer) {
  delete[] Buffer;
  Buffer = nullptr;
}

void TVoucherList::ReadHead() {
  bool more = false;
  FEntries = ReadJournal(INT_MIN, INT_MAX, FStep, more);
  FHeadIn = true;
  FTailIn = !more;
  FBase = 0;
}

void TVoucherList::InternalFirst() {
  if (!FHeadIn) ReadHead();
  FCursor = -1;
}

void TVoucherList::InternalLast() {
  if (!FTailIn) {
    bool more = false;
    FEntries = ReadBefore(int64_t(INT_MAX) + 1, FStep, more);
    FTailIn = true;
    FHeadIn = !more;
    FBase = FHeadIn ? 0 : -1;
  }
  FCursor = static_cast<int>(FEntries.size());
}

void TVoucherList::InternalInitRecord(db::TRecordBuffer Buffer) { std::memset(Buffer, 0, kRecordSize); }

void TVoucherList::Fill(db::TRecordBuffer Buffer, const Entry& E) {
  std::memset(Buffer, 0, kRecordSize);
  Buffer[0] = 1;
  std::memcpy(Buffer + 1, &E.SNo, 4);
  Buffer[kCellSize] = E.HasDate ? 1 : 0;
  std::memcpy(Buffer + kCellSize + 1, &E.Day, 4);
  Buffer[2 * kCellSize] = 1;
  std::memcpy(Buffer + 2 * kCellSize + 1, &E.FlgT, 4);
  Buffer[FlagOffset()] = static_cast<uint8_t>(db::bfCurrent);
  std::memcpy(Buffer + BookmarkOffset(), &E.SNo, 4);
  GetCalcFields(Buffer);
}

db::TGetResult TVoucherList::GetRecord(db::TRecordBuffer Buffer, db::TGetMode Mode, bool) {
  if (Mode == db::gmNext) {
    if (FCursor + 1 >= static_cast<int>(FEntries.size()) && !Widen(true)) {
      FCursor = static_cast<int>(FEntries.size());
      return db::grEOF;
    }
    ++FCursor;
  } else if (Mode == db::gmPrior) {
    if (FCursor - 1 < 0 && !Widen(false)) {
      FCursor = -1;
      return db::grBOF;
    }
    --FCursor;
  } else {
    const int n = static_cast<int>(FEntries.size());
    if (FCursor < 0) return db::grBOF;
    if (FCursor >= n) return db::grEOF;
  }
  Fill(Buffer, FEntries[static_cast<size_t>(FCursor)]);
  return db::grOK;
}

db::TBookmarkFlag TVoucherList::GetBookmarkFlag(db::TRecordBuffer Buffer) {
  return static_cast<db::TBookmarkFlag>(Buffer[FlagOffset()]);
}

void TVoucherList::SetBookmarkFlag(db::TRecordBuffer Buffer, db::TBookmarkFlag Flag) {
  Buffer[FlagOffset()] = static_cast<uint8_t>(Flag);
}

void TVoucherList::GetBookmarkData(db::TRecordBuffer Buffer, void* Data) { std::memcpy(Data, Buffer + BookmarkOffset(), 4); }

void TVoucherList::SetBookmarkData(db::TRecordBuffer Buffer, const void* Data) {
  std::memcpy(Buffer + BookmarkOffset(), Data, 4);
}

void TVoucherList::InternalGotoBookmark(const void* Bookmark) {
  int32_t key = 0;
  std::memcpy(&key, Bookmark, 4);
  size_t i = LowerBound(key);
  if (i >= FEntries.size() || FEntries[i].SNo != key) {
    // A voucher outside the window: the window moves to it.
    LoadAround(key);
    i = LowerBound(key);
    if (i >= FEntries.size() || FEntries[i].SNo != key) db::DatabaseError(db::SRecordNotFound, this);
  }
  FCursor = static_cast<int>(i);
}

void TVoucherList::InternalSetToRecord(db::TRecordBuffer Buffer) { InternalGotoBookmark(Buffer + BookmarkOffset()); }

}  // namespace app
