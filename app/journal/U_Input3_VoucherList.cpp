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

}  // namespace

TVoucherList::TVoucherList(db::TComponent* Owner) : db::TDataSet(Owner) {}

TVoucherList::~TVoucherList() {
  Destroying();
  Close();
}

std::vector<TVoucherList::Entry> TVoucherList::ReadJournal(int64_t First, int64_t Last) const {
  kolvex::comp::TKOLVEXTable t;
  t.SetSessionName("BBB");
  t.SetDatabaseName(FDatabaseName);
  t.SetTableName("denpyou1");
  t.SetReadOnly(true);
  t.Open();
  const db::TField& sno = *t.FieldByName("SNo");
  const db::TField& date = *t.FieldByName("hizuke");
  const db::TField& flgT = *t.FieldByName("FlgT");
  // The primary key (SNo, Sub_No) gives the lines voucher by voucher, in number order.
  if (First > INT_MIN) t.FindNearest({db::Variant(int32_t(std::min<int64_t>(First, INT_MAX)))});
  std::vector<Entry> rows;
  // With numbering per department a voucher may hold lines of several departments: its
  // row is the one of the form's department, dated by that department's lines.
  for (; !t.Eof(); t.Next()) {
    if (sno.IsNull()) continue;
    const int32_t number = sno.AsInteger();
    if (number > Last) break;
    if (number < First) continue;
    int32_t department = 0;
    if (FDepartment >= 0) {
      if (flgT.IsNull()) continue;
      department = flgT.AsInteger();
      if (department != FDepartment) continue;
    }
    if (rows.empty() || rows.back().SNo != number) rows.push_back(Entry{number, 0, false, department});
    if (date.IsNull()) continue;
    const int32_t day = rtl::DateTimeToTimeStamp(date.AsDateTime()).Date;
    Entry& e = rows.back();
    if (!e.HasDate || day < e.Day) {
      e.Day = day;
      e.HasDate = true;
    }
  }
  t.Close();
  return rows;
}

size_t TVoucherList::LowerBound(int64_t Number) const {
  return static_cast<size_t>(
      std::lower_bound(FEntries.begin(), FEntries.end(), Number, [](const Entry& E, int64_t N) { return E.SNo < N; }) -
      FEntries.begin());
}

bool TVoucherList::GoToVoucher(int Number) {
  CheckActive();
  const size_t i = LowerBound(Number);
  if (i >= FEntries.size() || FEntries[i].SNo != Number) return false;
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
  const size_t at = LowerBound(Number);
  const int64_t first = at == 0 ? INT_MIN : int64_t(FEntries[at - 1].SNo) + 1;
  size_t next = at;
  if (next < FEntries.size() && FEntries[next].SNo == Number) ++next;
  const int64_t last = next < FEntries.size() ? int64_t(FEntries[next].SNo) - 1
                       : FDepartment >= 0    ? DepartmentBlockEnd(FDepartment, Number)
                                             : INT_MAX;
  std::vector<Entry> rows = ReadJournal(first, std::max<int64_t>(last, Number));
  FEntries.erase(FEntries.begin() + static_cast<std::ptrdiff_t>(at), FEntries.begin() + static_cast<std::ptrdiff_t>(next));
  FEntries.insert(FEntries.begin() + static_cast<std::ptrdiff_t>(at), rows.begin(), rows.end());
  // The rows read may reach past the next row when the block end was taken: keep the
  // list in order and each number once.
  std::sort(FEntries.begin(), FEntries.end(), [](const Entry& A, const Entry& B) { return A.SNo < B.SNo; });
  FEntries.erase(std::unique(FEntries.begin(), FEntries.end(), [](const Entry& A, const Entry& B) { return A.SNo == B.SNo; }),
                 FEntries.end());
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
  return static_cast<int>(FEntries.size());
}

int TVoucherList::RecNo() const {
  CheckActive();
  db::TRecordBuffer buffer = State() == db::dsCalcFields ? CalcBuffer() : ActiveBuffer();
  if (buffer == nullptr || IsEmpty()) return 0;
  int32_t key = 0;
  std::memcpy(&key, buffer + kRecordSize + CalcFieldsSize() + 1, sizeof key);
  const size_t i = LowerBound(key);
  return i < FEntries.size() && FEntries[i].SNo == key ? static_cast<int>(i) + 1 : 0;
}

void TVoucherList::SetRecNo(int Value) {
  CheckBrowseMode();
  if (Value < 1 || Value > static_cast<int>(FEntries.size())) return;
  GoToVoucher(FEntries[static_cast<size_t>(Value - 1)].SNo);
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
  FEntries = ReadJournal(INT_MIN, INT_MAX);
  FCursor = -1;
  FOpen = true;
}

void TVoucherList::InternalClose() {
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  FEntries.clear();
  FEntries.shrink_to_fit();
  FOpen = false;
}

db::TRecordBuffer TVoucherList::AllocRecordBuffer() { return new uint8_t[static_cast<size_t>(BufferSize())](); }

void TVoucherList::FreeRecordBuffer(db::TRecordBuffer& Buffer) {
  delete[] Buffer;
  Buffer = nullptr;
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
  const int n = static_cast<int>(FEntries.size());
  if (Mode == db::gmNext) {
    if (FCursor + 1 >= n) {
      FCursor = n;
      return db::grEOF;
    }
    ++FCursor;
  } else if (Mode == db::gmPrior) {
    if (FCursor - 1 < 0) {
      FCursor = -1;
      return db::grBOF;
    }
    --FCursor;
  } else {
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
  const size_t i = LowerBound(key);
  if (i >= FEntries.size() || FEntries[i].SNo != key) db::DatabaseError(db::SRecordNotFound, this);
  FCursor = static_cast<int>(i);
}

void TVoucherList::InternalSetToRecord(db::TRecordBuffer Buffer) { InternalGotoBookmark(Buffer + BookmarkOffset()); }

}  // namespace app
