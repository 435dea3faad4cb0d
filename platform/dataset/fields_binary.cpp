// Byte and BLOB fields. A var-bytes value is a 16-bit little-endian length followed by
// Size bytes; BLOB values go through the dataset's BLOB streams.
#include <cctype>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/dataset/dataset.h"
#include "platform/dataset/db_errors.h"
#include "platform/dataset/fields.h"
#include "platform/dataset/streams.h"

namespace db {

// ---- TBinaryField

TBinaryField::TBinaryField(TComponent* owner) : TField(owner) {}

// The bytes themselves are never shown: display and edit text get the same placeholder, and a null
// field gives an empty text.
std::string TBinaryField::GetText(bool) const {
  return IsNull() ? std::string() : DataType() == ftVarBytes ? "(VarBytes)" : "(Bytes)";
}

Variant TBinaryField::GetAsVariant() const {
  if (IsNull()) return Null();
  return Variant::Bytes(AsString());
}

void TBinaryField::SetVarValue(const Variant& value) { SetAsString(value.AsBytes()); }

TBytesField::TBytesField(TComponent* owner) : TBinaryField(owner) {
  SetDataType(ftBytes);
  TField::SetSize(16);
}

// A null field gives an empty string, while a stored value comes back with Size bytes, padding
// included: "abc" in a field of Size 16 reads as 16 bytes, the last 13 zero.
std::string TBytesField::AsString() const {
  std::string buf(static_cast<size_t>(DataSize()), '\0');
  if (!GetData(buf.data())) return std::string();
  return buf;
}

// The zero-filled buffer supplies the padding and the minimum does the cutting. An empty value
// stores Size zero bytes, not null.
void TBytesField::SetAsString(const std::string& value) {
  std::string buf(static_cast<size_t>(DataSize()), '\0');
  std::memcpy(buf.data(), value.data(), std::min(value.size(), buf.size()));
  SetData(buf.data());
}

TVarBytesField::TVarBytesField(TComponent* owner) : TBinaryField(owner) {
  SetDataType(ftVarBytes);
  // DataSize() adds the two length bytes, so the native buffer takes 18 bytes by default.
  TField::SetSize(16);
}

std::string TVarBytesField::AsString() const {
  std::vector<uint8_t> buf(static_cast<size_t>(DataSize()), 0);
  if (!GetData(buf.data())) return std::string();
  size_t len = buf[0] | (static_cast<size_t>(buf[1]) << 8);
  // A stored length above Size is cut back, since the copy below would otherwise run past the
  // buffer.
  len = std::min(len, static_cast<size_t>(Size()));
  return std::string(reinterpret_cast<const char*>(buf.data() + 2), len);
}

// The value is cut to Size and its length goes in front, low byte first: 300 bytes give 0x2C,
// 0x01. Unused bytes at the end stay zero.
void TVarBytesField::SetAsString(const std::string& value) {
  std::vector<uint8_t> buf(static_cast<size_t>(DataSize()), 0);
  size_t len = std::min(value.size(), static_cast<size_t>(Size()));
  buf[0] = static_cast<uint8_t>(len & 0xFF);
  buf[1] = static_cast<uint8_t>(len >> 8);
  std::memcpy(buf.data() + 2, value.data(), len);
  SetData(buf.data());
}

// ---- TBlobField

TBlobField::TBlobField(TComponent* owner) : TField(owner) { SetDataType(ftBlob); }

// A type that is not a BLOB kind is ignored without an error, and the field keeps its present one.
void TBlobField::SetFieldType(TFieldType type) {
  if (IsBlobType(type)) SetDataType(type);
}

namespace {
// The caller owns the stream and must check it for null. The cast lets const readers pass the
// field to CreateBlobStream, which takes a non-const pointer.
std::unique_ptr<TStream> OpenBlob(const TBlobField& field, TBlobStreamMode mode) {
  if (!field.DataSet()) DatabaseErrorFmt(SDataSetMissing, {field.DisplayName()});
  return field.DataSet()->CreateBlobStream(const_cast<TBlobField*>(&field), mode);
}
}  // namespace

std::string TBlobField::AsString() const {
  auto stream = OpenBlob(*this, bmRead);
  if (!stream) return std::string();
  stream->SetPosition(0);
  return stream->ReadAll();
}

void TBlobField::SetAsString(const std::string& value) {
  auto stream = OpenBlob(*this, bmWrite);
  // Reading treats a missing stream as an empty value, but writing must fail here or the value
  // would be lost unnoticed.
  if (!stream) DatabaseErrorFmt(SBlobStreamMissing, {DisplayName()});
  stream->WriteBuffer(value.data(), static_cast<int64_t>(value.size()));
}

int TBlobField::BlobSize() const {
  auto stream = OpenBlob(*this, bmRead);
  return stream ? static_cast<int>(stream->Size()) : 0;
}

bool TBlobField::IsNull() const {
  // A value written since the record was read is only known to its stream.
  if (modified_) return BlobSize() == 0;
  return TField::IsNull();
}

// Nothing is written: clearing relies on a stream opened with bmWrite starting out empty.
void TBlobField::Clear() {
  auto stream = OpenBlob(*this, bmWrite);
  if (!stream) DatabaseErrorFmt(SBlobStreamMissing, {DisplayName()});
}

void TBlobField::LoadFromStream(TStream& stream) {
  auto blob = OpenBlob(*this, bmWrite);
  if (!blob) DatabaseErrorFmt(SBlobStreamMissing, {DisplayName()});
  blob->CopyFrom(stream, 0);
}

void TBlobField::SaveToStream(TStream& stream) const {
  auto blob = OpenBlob(*this, bmRead);
  // With a missing or empty BLOB the target stream is left untouched.
  if (blob && blob->Size() > 0) stream.CopyFrom(*blob, 0);
}

void TBlobField::LoadFromFile(const std::string& fileName) {
  // The file is opened before the BLOB stream, so an exception here leaves the field's value as it
  // was.
  TFileStream f(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(f);
}

void TBlobField::SaveToFile(const std::string& fileName) const {
  // The file is created first, so an empty BLOB still produces a file, with no content.
  TFileStream f(fileName, fmCreate);
  SaveToStream(f);
}

std::string TBlobField::GetText(bool) const {
  const char* name = DataType() == ftMemo || DataType() == ftFmtMemo ? "memo"
                     : DataType() == ftGraphic                       ? "graphic"
                                                                     : "blob";
  std::string text = std::string("(") + name + ")";
  // Upper case marks a value: a formatted memo shows "(MEMO)" when filled and "(memo)" when null.
  if (!IsNull())
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

Variant TBlobField::GetAsVariant() const {
  if (IsNull()) return Null();
  return Variant::Bytes(AsString());
}

void TBlobField::SetVarValue(const Variant& value) { SetAsString(value.AsBytes()); }

TMemoField::TMemoField(TComponent* owner) : TBlobField(owner) { SetDataType(ftMemo); }

// A memo hands out its content as a text variant instead of bytes; assignment still goes through
// the inherited SetVarValue.
Variant TMemoField::GetAsVariant() const {
  if (IsNull()) return Null();
  return Variant(AsString());
}

TGraphicField::TGraphicField(TComponent* owner) : TBlobField(owner) { SetDataType(ftGraphic); }

}  // namespace db
