// The stream through which the dataset framework reads and writes a BLOB field (memo,
// graphic, binary) of an engine dataset's active record, through the cursor's BLOB calls.
// A written BLOB stays open in the cursor until the record is posted or cancelled.
#pragma once

#include <cstdint>

#include "platform/dataset/streams.h"
#include "platform/dataset/types.h"

namespace db {
class TField;
}

namespace kolvex::comp {

class TKOLVEXBaseDataSet;

class TKOLVEXBlobStream : public db::TStream {
 public:
  // Opens the field's BLOB in the record of the dataset's state. A write mode needs a
  // writable field ("Field '%s' cannot be modified") and, on a table or query, an edit
  // state ("Dataset is not in edit or insert mode"); the record dataset reads instead.
  // Write mode empties the value. Without a record every operation does nothing.
  TKOLVEXBlobStream(db::TField* Field, db::TBlobStreamMode Mode);
  // A written stream marks the field modified and sends its field-change event (an
  // exception from it goes to the exception handler); an unwritten one is released.
  ~TKOLVEXBlobStream() override;

  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  // A position before the start is refused (EStreamError), the position unchanged;
  // positions past the end are allowed, and a write there extends the value.
  int64_t Seek(int64_t Offset, db::TSeekOrigin Origin) override;
  int64_t Size() override;
  void SetSize(int64_t NewSize) override;
  // Cuts the value at the position.
  void Truncate();

 private:
  bool Releases() const;

  db::TField* FField;
  TKOLVEXBaseDataSet* FDataSet;
  uint8_t* FBuffer = nullptr;
  uint16_t FFieldNo = 0;
  bool FOpened = false;
  bool FModified = false;
  bool FWritable = false;
  bool FPhysical = false;
  int32_t FPosition = 0;
};

}  // namespace kolvex::comp
