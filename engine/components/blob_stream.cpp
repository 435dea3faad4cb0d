// TKOLVEXBlobStream: a BLOB field's value through the cursor's BLOB calls.
#include "engine/components/blob_stream.h"

#include <climits>

#include "engine/components/dataset.h"
#include "engine/core/storage/blob_buffer.h"
#include "platform/dataset/db_errors.h"
#include "platform/dataset/fields.h"

namespace kolvex::comp {

namespace {

// A field that is not a TBlobField fails the cast and counts as unmodified.
bool FieldModified(const db::TField* Field) {
  auto* blob = dynamic_cast<const db::TBlobField*>(Field);
  return blob && blob->Modified();
}

}  // namespace

TKOLVEXBlobStream::TKOLVEXBlobStream(db::TField* Field, db::TBlobStreamMode Mode)
    : FField(Field), FDataSet(dynamic_cast<TKOLVEXBaseDataSet*>(Field->DataSet())) {
  if (!FDataSet) throw rtl::Exception("Invalid class typecast");
  FFieldNo = uint16_t(Field->FieldNo());
  FPhysical = FDataSet->UsePhysicalFields();
  // The range test uses the field's own number, since the uint16_t copy would turn -1 into 65535
  // and pass. Returning here leaves the stream unopened, and the other methods then return 0 or do
  // nothing.
  if (Field->FieldNo() < 1 || !FDataSet->FHandle || !FDataSet->GetActiveRecordBuffer(FBuffer)) {
    FBuffer = nullptr;
    return;
  }
  const db::TDataSetState state = FDataSet->State();
  bool writing = Mode != db::bmRead;
  if (writing) {
    if (Field->ReadOnly()) db::DatabaseErrorFmt(db::SFieldReadOnly, {Field->DisplayName()}, FDataSet);
    const bool editing = state == db::dsEdit || state == db::dsInsert || state == db::dsSetKey;
    if (!editing) {
      if (dynamic_cast<TKOLVEXDataSet*>(FDataSet)) db::DatabaseError(db::SNotEditing, FDataSet);
      writing = false;  // the record dataset of engine events reads instead
    }
  }
  FWritable = writing;
  // When the field is already modified, an earlier stream left its BLOB open for this buffer, so
  // it is used as it stands and not opened again.
  if (Releases()) {
    int32_t size = 0;
    FDataSet->FHandle->Blobs().OpenBlob(FFieldNo, FBuffer, writing ? bomReadWrite : bomRead,
                                        FPhysical, false, size);
  }
  FOpened = true;
  // bmWrite replaces the value, so it starts from length 0 and counts as a change even if nothing
  // is written afterwards.
  if (writing && Mode == db::bmWrite) {
    FDataSet->FHandle->Blobs().TruncateBlob(FFieldNo, FBuffer, 0, FPhysical);
    FModified = true;
  }
}

// Decides both whether the constructor opens the BLOB and whether the destructor frees it. A
// modified field keeps its BLOB open, so the pending value outlives the stream, except in the
// dsFilter and dsOldValue states.
bool TKOLVEXBlobStream::Releases() const {
  const db::TDataSetState state = FDataSet->State();
  return state == db::dsFilter || state == db::dsOldValue || !FieldModified(FField);
}

TKOLVEXBlobStream::~TKOLVEXBlobStream() {
  if (!FOpened) return;
  try {
    // Must come before Releases(), which reads this flag: in the other order the first change to a
    // field would be freed along with the BLOB.
    if (FModified)
      if (auto* blob = dynamic_cast<db::TBlobField*>(FField)) blob->SetModified(true);
    if (Releases()) FDataSet->FHandle->Blobs().FreeBlob(FFieldNo, FBuffer, FPhysical, false);
    if (FModified) FDataSet->DataEvent(db::deFieldChange, reinterpret_cast<intptr_t>(FField));
  } catch (...) {
    // An exception leaving a destructor would end the program, so the dataset handles it.
    FDataSet->InternalHandleException();
  }
}

int64_t TKOLVEXBlobStream::Read(void* Buffer, int64_t Count) {
  if (!FOpened || Count <= 0) return 0;
  // Shortens the request so the position cannot pass INT32_MAX: at 2147483640, a request for 100
  // bytes becomes 7.
  const int32_t wanted = int32_t(std::min<int64_t>(Count, INT32_MAX - int64_t(FPosition)));
  int32_t actual = 0;
  FDataSet->FHandle->Blobs().GetBlob(FFieldNo, FBuffer, FPosition, Buffer, wanted, actual,
                                     FPhysical);
  FPosition += actual;
  return actual;
}

int64_t TKOLVEXBlobStream::Write(const void* Buffer, int64_t Count) {
  if (!FOpened || !FWritable || Count <= 0) return 0;
  // Unlike Read, an oversized request is refused whole, before anything is stored.
  if (Count > INT32_MAX - int64_t(FPosition)) throw db::EWriteError(db::SStreamWriteError);
  FDataSet->FHandle->Blobs().PutBlob(FFieldNo, FBuffer, FPosition, Buffer, int32_t(Count),
                                     FPhysical);
  FPosition += int32_t(Count);
  FModified = true;
  return Count;
}

int64_t TKOLVEXBlobStream::Seek(int64_t Offset, db::TSeekOrigin Origin) {
  if (!FOpened) return 0;
  int64_t target = Offset;
  // Any other origin counts from the start. With size 100, soEnd and -10 give 90; a target beyond
  // the size is accepted.
  if (Origin == db::soCurrent) target += FPosition;
  else if (Origin == db::soEnd) target += Size();
  if (target < 0 || target > INT32_MAX)
    throw db::EStreamError("Invalid stream position " + std::to_string(target));
  FPosition = int32_t(target);
  return FPosition;
}

int64_t TKOLVEXBlobStream::Size() {
  if (!FOpened) return 0;
  int32_t size = 0;
  FDataSet->FHandle->Blobs().GetBlobSize(FFieldNo, FBuffer, size, FPhysical);
  return size;
}

void TKOLVEXBlobStream::SetSize(int64_t NewSize) {
  if (!FOpened || !FWritable) return;
  if (NewSize < 0 || NewSize > INT32_MAX) throw db::EStreamError("Invalid stream size");
  const int64_t size = Size();
  if (NewSize == size) return;
  // Growth is requested as a put of zero bytes at offset NewSize. FPosition stays put either way,
  // so after shrinking it may lie past the end.
  if (NewSize > size)
    FDataSet->FHandle->Blobs().PutBlob(FFieldNo, FBuffer, int32_t(NewSize), nullptr, 0, FPhysical);
  else
    FDataSet->FHandle->Blobs().TruncateBlob(FFieldNo, FBuffer, int32_t(NewSize), FPhysical);
  FModified = true;
}

// Cuts at the current position and, unlike SetSize, marks a change even if the length was already
// that.
void TKOLVEXBlobStream::Truncate() {
  if (!FOpened || !FWritable) return;
  FDataSet->FHandle->Blobs().TruncateBlob(FFieldNo, FBuffer, FPosition, FPhysical);
  FModified = true;
}

}  // namespace kolvex::comp
