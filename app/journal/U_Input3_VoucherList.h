// The voucher form's voucher list: each voucher of the year journal denpyou1 once, in
// number order, with its earliest date (and, with numbering per department, only the
// vouchers that have lines of the form's department, with the earliest date of those
// lines). It gives the rows of the list statements of U_Input3_Texts.h, filtered by
// department as the form filters them, but it is read once when the form opens and is
// afterwards kept current by key: a save or a delete re-reads only the journal lines
// between the neighbours of the voucher in the list, so that the vouchers another
// program saved in that gap come in as well and the year is never grouped again.
//
// It is a read-only dataset, so that the navigator, Page Up and Page Down, the record
// number and the record count work on it as on any list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dataset/dataset.h"

namespace app {

class TVoucherList : public db::TDataSet {
 public:
  // One row of the list. Day is the date's day number (1 = 0001-01-01); HasDate is false
  // when no line of the voucher has a date.
  struct Entry {
    int32_t SNo = 0;
    int32_t Day = 0;
    bool HasDate = false;
    int32_t FlgT = 0;
  };

  explicit TVoucherList(db::TComponent* Owner = nullptr);
  ~TVoucherList() override;

  // The journal read: session "BBB", this database, table denpyou1.
  void SetDatabaseName(const std::string& Value) { FDatabaseName = Value; }
  // -1: one numbering sequence, every voucher once (fields SNo, hizuke). A department:
  // numbering per department, the vouchers with lines of that department (fields SNo,
  // hizuke, FlgT). Takes effect at the next open.
  void SetDepartment(int Value) { FDepartment = Value; }
  int Department() const { return FDepartment; }

  // Moves to the voucher numbered Number; false (and the position unchanged) when the
  // list does not hold it.
  bool GoToVoucher(int Number);
  // Re-reads, by key, the journal lines between the neighbours Number has in the list
  // (the end of its department's numbers, or of the journal, where it has no next one),
  // and leaves the list on Number when it still holds it. Called after Number was saved
  // or deleted.
  void RefreshAround(int Number);

  const std::vector<Entry>& Entries() const { return FEntries; }

  int RecordCount() const override;
  int RecNo() const override;
  void SetRecNo(int Value) override;

  using db::TDataSet::GetFieldData;
  bool GetFieldData(db::TField* Field, void* Buffer) override;
  void SetFieldData(db::TField* Field, const void* Buffer) override;
  std::string ClassName() const override { return "TVoucherList"; }

 protected:
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return FOpen; }
  void InternalInitFieldDefs() override;
  db::TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(db::TRecordBuffer& Buffer) override;
  void InternalInitRecord(db::TRecordBuffer Buffer) override;
  db::TGetResult GetRecord(db::TRecordBuffer Buffer, db::TGetMode Mode, bool DoCheck) override;
  int GetRecordSize() const override { return kRecordSize; }
  db::TBookmarkFlag GetBookmarkFlag(db::TRecordBuffer Buffer) override;
  void SetBookmarkFlag(db::TRecordBuffer Buffer, db::TBookmarkFlag Flag) override;
  void GetBookmarkData(db::TRecordBuffer Buffer, void* Data) override;
  void SetBookmarkData(db::TRecordBuffer Buffer, const void* Data) override;
  void InternalFirst() override { FCursor = -1; }
  void InternalLast() override { FCursor = static_cast<int>(FEntries.size()); }
  void InternalGotoBookmark(const void* Bookmark) override;
  void InternalSetToRecord(db::TRecordBuffer Buffer) override;
  void InternalPost() override;
  void InternalDelete() override;
  bool GetCanModify() const override { return false; }

 private:
  // A record buffer: per field a not-null byte and its 32-bit native value, then the
  // calculated fields, the bookmark flag and the bookmark (the voucher number).
  static constexpr int kCellSize = 5;
  static constexpr int kRecordSize = 3 * kCellSize;

  // Reads the journal lines numbered First..Last (by key) into list rows, in order.
  std::vector<Entry> ReadJournal(int64_t First, int64_t Last) const;
  // The index of the first row numbered Number or above.
  size_t LowerBound(int64_t Number) const;
  void Fill(db::TRecordBuffer Buffer, const Entry& E);
  db::TRecordBuffer ActiveRecordBuffer();
  int FlagOffset() const { return kRecordSize + CalcFieldsSize(); }
  int BookmarkOffset() const { return FlagOffset() + 1; }
  int BufferSize() const { return BookmarkOffset() + 4; }

  std::string FDatabaseName = "AAA";
  int FDepartment = -1;
  std::vector<Entry> FEntries;
  int FCursor = -1;
  bool FOpen = false;
};

}  // namespace app
