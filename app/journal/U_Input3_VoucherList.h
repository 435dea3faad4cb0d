// The voucher form's voucher list: each voucher of the year journal denpyou1 once, in
// number order, with its earliest date (and, with numbering per department, only the
// vouchers that have lines of the form's department, with the earliest date of those
// lines). It gives the rows of the list statements of U_Input3_Texts.h, filtered by
// department as the form filters them, without grouping the year: it holds only a window
// of consecutive rows, read by key (the journal's primary key starts with the voucher
// number) near the row the form stands on, and widens it a few vouchers at a time as
// the cursor walks past either end. The count of rows and the record number of the
// window's first row are counted apart (a walk over the journal's voucher numbers, the
// one cost that still grows with the year), when they are first asked for, and kept by
// the window's changes afterwards.
//
// A save or a delete re-reads only the journal lines between the neighbours of the
// voucher in the list, so that the vouchers another program saved in that gap come in
// as well.
//
// It is a read-only dataset, so that the navigator, Page Up and Page Down, the record
// number and the record count work on it as on any list.
#pragma once

#include <algorithm>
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

  // The rows read so far: a run of consecutive rows of the list around the cursor.
  const std::vector<Entry>& Entries() const { return FEntries; }
  // How many vouchers a read by key takes at a time (the window's step); at least 2.
  void SetWindowStep(int Value) { FStep = std::max(2, Value); }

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
  void InternalFirst() override;
  void InternalLast() override;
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

  // Reads the journal lines numbered First..Last (by key) into list rows, in order, at
  // most Max rows; More tells whether rows numbered up to Last were left unread.
  std::vector<Entry> ReadJournal(int64_t First, int64_t Last, size_t Max, bool& More) const;
  // The window on the list's first rows.
  void ReadHead();
  std::vector<Entry> ReadJournal(int64_t First, int64_t Last) const {
    bool more = false;
    return ReadJournal(First, Last, SIZE_MAX, more);
  }
  // The last Max rows numbered below Below, in order, read backwards by key; More tells
  // whether rows before them were left unread.
  std::vector<Entry> ReadBefore(int64_t Below, size_t Max, bool& More) const;
  // Counts the list's rows in the journal, and those before the window.
  void Count() const;
  // Replaces the window by the rows around Number (Number itself the first of the rows
  // after it, when the list holds it).
  void LoadAround(int64_t Number);
  // Widens the window by a step after its last row (Forward) or before its first row;
  // false when the list has no rows there.
  bool Widen(bool Forward);
  // The record number of the window's first row, counted when unknown (0-based).
  int Base() const;
  // The index of the first row numbered Number or above.
  size_t LowerBound(int64_t Number) const;
  void Fill(db::TRecordBuffer Buffer, const Entry& E);
  db::TRecordBuffer ActiveRecordBuffer();
  int FlagOffset() const { return kRecordSize + CalcFieldsSize(); }
  int BookmarkOffset() const { return FlagOffset() + 1; }
  int BufferSize() const { return BookmarkOffset() + 4; }

  std::string FDatabaseName = "AAA";
  int FDepartment = -1;
  std::vector<Entry> FEntries;  // the window
  bool FHeadIn = true;          // the window starts at the list's first row
  bool FTailIn = true;          // the window ends at the list's last row
  mutable int FBase = -1;       // the window's first row's record number - 1; -1: not counted
  mutable int FCount = -1;      // the rows of the whole list; -1: not counted
  size_t FStep = 100;
  int FCursor = -1;
  bool FOpen = false;
};

}  // namespace app
