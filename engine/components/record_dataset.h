// The record of an engine event (a trigger, a failed cached update) as a dataset of
// exactly one record: TKOLVEXRecordDataSet reads and writes its fields straight in a
// record buffer of the engine cursor, and TKOLVEXRecord is the small object handed to
// the event handlers. Writes go into the cursor's buffer, so the engine stores them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/components/dataset.h"
#include "platform/dataset/streams.h"

namespace kolvex::comp {

class TKOLVEXRecordDataSet : public TKOLVEXBaseDataSet {
 public:
  explicit TKOLVEXRecordDataSet(db::TComponent* AOwner = nullptr);
  ~TKOLVEXRecordDataSet() override;

  int RecordCount() const override { return 1; }
  int RecNo() const override { return FRecordNumber; }
  int32_t GetRecordID() const;
  std::string GetRecordHash() const;

  using db::TDataSet::GetFieldData;
  bool GetFieldData(db::TField* Field, void* Buffer) override;
  bool GetFieldData(int FieldNo, void* Buffer) override;
  // Only in the edit, insert and set-key states; elsewhere nothing happens.
  void SetFieldData(db::TField* Field, const void* Buffer) override;
  // Old values are read only: writing one is ignored.
  void SetStateFieldValue(db::TDataSetState State, db::TField* Field,
                          const db::Variant& Value) override;
  bool GetIsIndexField(const db::TField* Field) const override;

  std::string ClassName() const override { return "TKOLVEXRecordDataSet"; }

 protected:
  friend class TKOLVEXRecord;

  bool GetActiveRecordBuffer(uint8_t*& Buffer) override;
  bool UsePhysicalFields() const override { return FPhysicalFields; }

  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return FOpen; }
  db::TRecordBuffer AllocRecordBuffer() override { return FRecordBuffer; }
  void FreeRecordBuffer(db::TRecordBuffer& Buffer) override { Buffer = nullptr; }
  void InternalInitRecord(db::TRecordBuffer) override {}
  db::TGetResult GetRecord(db::TRecordBuffer Buffer, db::TGetMode Mode, bool DoCheck) override;
  int GetRecordSize() const override { return FHandle ? FHandle->RecordSize() : 0; }
  db::TBookmarkFlag GetBookmarkFlag(db::TRecordBuffer) override { return db::bfCurrent; }
  void SetBookmarkFlag(db::TRecordBuffer, db::TBookmarkFlag) override {}
  void GetBookmarkData(db::TRecordBuffer, void*) override {}
  void SetBookmarkData(db::TRecordBuffer, const void*) override {}
  // Before and after the one record, so that First and Last find it again.
  void InternalFirst() override { FPosition = 0; }
  void InternalLast() override { FPosition = 2; }
  void InternalGotoBookmark(const void*) override {}
  void InternalSetToRecord(db::TRecordBuffer) override {}
  void InternalPost() override {}
  void InternalDelete() override {}
  bool GetCanModify() const override { return true; }
  // The engine checks required fields when it stores the record.
  void CheckRequiredFields() override {}

 private:
  void GetIndexInfo();

  bool FPhysicalFields = false;
  int FPosition = 0;
  TKOLVEXKeyFields FIndexFieldMap{};
  bool FCaseInsIndex = false;
  uint16_t FKeySize = 0;
  int32_t FRecordNumber = 0;
  uint8_t* FRecordBuffer = nullptr;
  uint8_t* FOldRecordBuffer = nullptr;
  int FIndexFieldCount = 0;
  bool FOpen = false;
};

// The record handed to engine event handlers; the cursor keeps one and frees it at close.
class TKOLVEXRecord : public TKOLVEXCursorRecordObject {
 public:
  TKOLVEXRecord();
  ~TKOLVEXRecord() override;
  TKOLVEXRecord(const TKOLVEXRecord&) = delete;
  TKOLVEXRecord& operator=(const TKOLVEXRecord&) = delete;

  int FieldCount() const { return FRecordDataSet->FieldCount(); }
  db::TFields& Fields() { return FRecordDataSet->Fields(); }
  bool Modified() const { return FRecordDataSet->Modified(); }
  int RecNo() const { return FRecordDataSet->RecNo(); }
  int32_t RecordID() const { return FRecordDataSet->GetRecordID(); }
  std::string RecordHash() const { return FRecordDataSet->GetRecordHash(); }
  int RecordSize() const;
  db::TField* FieldByName(const std::string& FieldName) const {
    return FRecordDataSet->FieldByName(FieldName);
  }
  db::TField* FindField(const std::string& FieldName) const {
    return FRecordDataSet->FindField(FieldName);
  }
  void GetFieldNames(db::TStrings& List) const { FRecordDataSet->GetFieldNames(List); }
  int GetBlobFieldData(int FieldNo, std::string& Buffer) {
    return FRecordDataSet->GetBlobFieldData(FieldNo, Buffer);
  }
  std::unique_ptr<db::TStream> CreateBlobStream(db::TField* Field, db::TBlobStreamMode Mode) {
    return FRecordDataSet->CreateBlobStream(Field, Mode);
  }
  TKOLVEXRecordDataSet& DataSet() { return *FRecordDataSet; }

  // Points the record at a cursor's record buffers: an open dataset re-reads the record
  // (reopens when the cursor or the kind of fields changed), a closed one opens.
  void Attach(TKOLVEXCursor* Cursor, int32_t RecordNumber, uint8_t* RecordBuffer,
              uint8_t* OldRecordBuffer, bool PhysicalFields);
  // Enters edit state: assigned fields go straight into the cursor's buffer.
  void BeginEdit();
  // Leaves edit state (posting when modified, else cancelling).
  void EndEdit();
  bool IsEditing() const { return FRecordDataSet->State() == db::dsEdit; }

 private:
  std::unique_ptr<TKOLVEXRecordDataSet> FRecordDataSet;
};

}  // namespace kolvex::comp
