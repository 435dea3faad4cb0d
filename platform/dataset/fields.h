// The field classes, one per kind of value, with their native value forms:
//   string types      zero-terminated UTF-8 text, Size + 1 bytes
//   smallint, word    16-bit integer          boolean  16-bit 0 or 1
//   integer, autoinc  32-bit integer          largeint 64-bit integer
//   float, currency   IEEE double             BCD      34-byte TBcd (bcd.h)
//   date              32-bit day number (1 = 0001-01-01)
//   time              32-bit milliseconds of the day
//   date-time         double: day number × 86,400,000 + milliseconds
//   bytes             Size bytes              var-bytes 16-bit length + Size bytes
//   BLOB kinds        no native form: read and written through the dataset's streams
#pragma once

#include <string>

#include "platform/dataset/bcd.h"
#include "platform/dataset/field.h"

namespace db {

class TStream;

class TStringField : public TField {
 public:
  explicit TStringField(TComponent* owner = nullptr);

  int DataSize() const override { return Size() + 1; }
  // Trailing blanks of a fixed-length string are part of the value.
  bool FixedChar() const { return fixedChar_; }
  void SetFixedChar(bool v) { fixedChar_ = v; }

  // A text longer than Size bytes is cut at the last UTF-8 character boundary that fits.
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override;
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t value) override;
  double AsFloat() const override;
  void SetAsFloat(double value) override;
  Currency AsCurrency() const override;
  void SetAsCurrency(Currency value) override;
  // "T", "Y" (true) and "F", "N" (false) as first letters, any case; an empty text is false.
  bool AsBoolean() const override;
  void SetAsBoolean(bool value) override;
  TDateTime AsDateTime() const override;
  void SetAsDateTime(TDateTime value) override;
  std::string ClassName() const override { return "TStringField"; }

 protected:
  int DefaultWidth() const override { return Size(); }
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& value) override;

 public:
  void SetFieldType(TFieldType type) override;

 private:
  bool fixedChar_ = false;
};

class TWideStringField : public TStringField {
 public:
  explicit TWideStringField(TComponent* owner = nullptr);
  std::string ClassName() const override { return "TWideStringField"; }
};

class TGuidField : public TStringField {
 public:
  explicit TGuidField(TComponent* owner = nullptr);
  std::string ClassName() const override { return "TGuidField"; }
};

// Numbers: right-aligned; DisplayFormat and EditFormat are FormatFloat patterns for the
// display and the edit text.
class TNumericField : public TField {
 public:
  explicit TNumericField(TComponent* owner = nullptr);
  const std::string& DisplayFormat() const { return displayFormat_; }
  void SetDisplayFormat(const std::string& v);
  const std::string& EditFormat() const { return editFormat_; }
  void SetEditFormat(const std::string& v);
  std::string ClassName() const override { return "TNumericField"; }

 private:
  std::string displayFormat_;
  std::string editFormat_;
};

// Integer fields of 16, 32 and 64 bits. MinValue and MaxValue, when either is set,
// bound the values accepted; the type's own range always does: a value outside raises
// EDatabaseError "<v> is not a valid value for field '<name>'. The allowed range is
// <min> to <max>". Floats assigned are rounded half away from zero.
class TIntegerField : public TNumericField {
 public:
  explicit TIntegerField(TComponent* owner = nullptr);

  int DataSize() const override { return 4; }
  int64_t MinValue() const { return minValue_; }
  void SetMinValue(int64_t v) { minValue_ = v; }
  int64_t MaxValue() const { return maxValue_; }
  void SetMaxValue(int64_t v) { maxValue_ = v; }

  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override;
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t value) override;
  double AsFloat() const override;
  void SetAsFloat(double value) override;
  Currency AsCurrency() const override;
  void SetAsCurrency(Currency value) override;
  bool AsBoolean() const override;
  void SetAsBoolean(bool value) override;
  std::string ClassName() const override { return "TIntegerField"; }

 protected:
  std::string GetText(bool displayText) const override;
  int DefaultWidth() const override { return 11; }
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& value) override;
  // The value as a 64-bit integer; false when the field has none.
  virtual bool ReadInt(int64_t& value) const;
  virtual void WriteInt(int64_t value);
  void CheckRange(int64_t value, int64_t typeMin, int64_t typeMax) const;

 private:
  int64_t minValue_ = 0;
  int64_t maxValue_ = 0;
};

class TSmallintField : public TIntegerField {
 public:
  explicit TSmallintField(TComponent* owner = nullptr);
  int DataSize() const override { return 2; }
  std::string ClassName() const override { return "TSmallintField"; }

 protected:
  int DefaultWidth() const override { return 6; }
  bool ReadInt(int64_t& value) const override;
  void WriteInt(int64_t value) override;
};

class TWordField : public TIntegerField {
 public:
  explicit TWordField(TComponent* owner = nullptr);
  int DataSize() const override { return 2; }
  std::string ClassName() const override { return "TWordField"; }

 protected:
  int DefaultWidth() const override { return 5; }
  bool ReadInt(int64_t& value) const override;
  void WriteInt(int64_t value) override;
};

class TAutoIncField : public TIntegerField {
 public:
  explicit TAutoIncField(TComponent* owner = nullptr);
  std::string ClassName() const override { return "TAutoIncField"; }
};

class TLargeintField : public TIntegerField {
 public:
  explicit TLargeintField(TComponent* owner = nullptr);
  int DataSize() const override { return 8; }
  std::string ClassName() const override { return "TLargeintField"; }

 protected:
  int DefaultWidth() const override { return 15; }
  bool ReadInt(int64_t& value) const override;
  void WriteInt(int64_t value) override;
};

// Floating-point fields. Texts carry Precision (15) significant digits; with Currency
// set the display text is a currency amount. MinValue/MaxValue bound the values when
// either is set. Read as an integer or currency, the value is rounded half away from zero.
class TFloatField : public TNumericField {
 public:
  explicit TFloatField(TComponent* owner = nullptr);

  int DataSize() const override { return 8; }
  int Precision() const { return precision_; }
  void SetPrecision(int v);
  bool Currency() const { return currency_; }
  void SetCurrency(bool v);
  double MinValue() const { return minValue_; }
  void SetMinValue(double v) { minValue_ = v; }
  double MaxValue() const { return maxValue_; }
  void SetMaxValue(double v) { maxValue_ = v; }

  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override;
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t value) override;
  double AsFloat() const override;
  void SetAsFloat(double value) override;
  db::Currency AsCurrency() const override;
  void SetAsCurrency(db::Currency value) override;
  bool AsBoolean() const override;
  void SetAsBoolean(bool value) override;
  std::string ClassName() const override { return "TFloatField"; }

 protected:
  std::string GetText(bool displayText) const override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& value) override;

 private:
  int precision_ = 15;
  bool currency_ = false;
  double minValue_ = 0;
  double maxValue_ = 0;
};

class TCurrencyField : public TFloatField {
 public:
  explicit TCurrencyField(TComponent* owner = nullptr);
  std::string ClassName() const override { return "TCurrencyField"; }
};

// Packed decimal fields; Size is the number of decimal places (0 to 4 are exact).
class TBCDField : public TNumericField {
 public:
  explicit TBCDField(TComponent* owner = nullptr);

  int DataSize() const override { return 34; }
  int Precision() const { return precision_; }
  void SetPrecision(int v) { precision_ = v; }
  bool Currency() const { return currency_; }
  void SetCurrency(bool v);

  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override;
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t value) override;
  double AsFloat() const override;
  void SetAsFloat(double value) override;
  db::Currency AsCurrency() const override;
  void SetAsCurrency(db::Currency value) override;
  std::string ClassName() const override { return "TBCDField"; }

 protected:
  std::string GetText(bool displayText) const override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& value) override;

 private:
  bool ReadCurrency(db::Currency& value) const;
  int precision_ = 32;
  bool currency_ = false;
};

// "True" and "False" unless DisplayValues says otherwise ("yes;no": the texts for true
// and false). Reading text accepts any leading part of either text, in any case.
class TBooleanField : public TField {
 public:
  explicit TBooleanField(TComponent* owner = nullptr);

  int DataSize() const override { return 2; }
  const std::string& DisplayValues() const { return displayValues_; }
  void SetDisplayValues(const std::string& value);

  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  bool AsBoolean() const override;
  void SetAsBoolean(bool value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override;
  std::string ClassName() const override { return "TBooleanField"; }

 protected:
  int DefaultWidth() const override { return 5; }
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& value) override;

 private:
  std::string displayValues_;
  std::string trueText_ = "True";
  std::string falseText_ = "False";
};

// Date-time fields. Texts follow the global format settings: a date field the short
// date format, a time field the long time format, a date-time field the short date
// followed by the long time unless the time is midnight. DisplayFormat, when set, is the
// FormatDateTime pattern of the display text.
class TDateTimeField : public TField {
 public:
  explicit TDateTimeField(TComponent* owner = nullptr);

  int DataSize() const override { return 8; }
  const std::string& DisplayFormat() const { return displayFormat_; }
  void SetDisplayFormat(const std::string& v);

  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  double AsFloat() const override;
  void SetAsFloat(double value) override;
  TDateTime AsDateTime() const override;
  void SetAsDateTime(TDateTime value) override;
  std::string ClassName() const override { return "TDateTimeField"; }

 protected:
  std::string GetText(bool displayText) const override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& value) override;
  // Native form to and from a date-time.
  virtual bool ReadDateTime(TDateTime& value) const;
  virtual void WriteDateTime(TDateTime value);
  virtual std::string DefaultFormat(TDateTime value) const;
  virtual TDateTime ParseText(const std::string& text) const;
  // What the field holds, as a message names it ("日付と時刻", "日付", "時刻").
  virtual const char* KindOfText() const { return "日付と時刻"; }

 private:
  std::string displayFormat_;
};

class TDateField : public TDateTimeField {
 public:
  explicit TDateField(TComponent* owner = nullptr);
  int DataSize() const override { return 4; }
  std::string ClassName() const override { return "TDateField"; }

 protected:
  bool ReadDateTime(TDateTime& value) const override;
  void WriteDateTime(TDateTime value) override;
  std::string DefaultFormat(TDateTime value) const override;
  TDateTime ParseText(const std::string& text) const override;
  const char* KindOfText() const override { return "日付"; }
};

class TTimeField : public TDateTimeField {
 public:
  explicit TTimeField(TComponent* owner = nullptr);
  int DataSize() const override { return 4; }
  std::string ClassName() const override { return "TTimeField"; }

 protected:
  bool ReadDateTime(TDateTime& value) const override;
  void WriteDateTime(TDateTime value) override;
  std::string DefaultFormat(TDateTime value) const override;
  TDateTime ParseText(const std::string& text) const override;
  const char* KindOfText() const override { return "時刻"; }
};

// Raw bytes; AsString gives and takes them unchanged.
class TBinaryField : public TField {
 public:
  explicit TBinaryField(TComponent* owner = nullptr);
  std::string ClassName() const override { return "TBinaryField"; }

 protected:
  std::string GetText(bool displayText) const override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& value) override;
};

class TBytesField : public TBinaryField {
 public:
  explicit TBytesField(TComponent* owner = nullptr);
  int DataSize() const override { return Size(); }
  // Shorter values are padded with zero bytes, longer ones cut.
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  std::string ClassName() const override { return "TBytesField"; }
};

class TVarBytesField : public TBinaryField {
 public:
  explicit TVarBytesField(TComponent* owner = nullptr);
  int DataSize() const override { return Size() + 2; }
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  std::string ClassName() const override { return "TVarBytesField"; }
};

// BLOB fields. AsString reads and writes the bytes exactly (zero bytes included)
// through the dataset's BLOB stream; an empty value counts as NULL. The display and
// edit texts name the kind: "(BLOB)" / "(blob)" for a value / none ("(MEMO)",
// "(GRAPHIC)" for those kinds).
class TBlobField : public TField {
 public:
  explicit TBlobField(TComponent* owner = nullptr);

  bool IsBlob() const override { return true; }
  TFieldType BlobType() const { return DataType(); }
  void SetBlobType(TFieldType type) { SetFieldType(type); }
  // Written through a stream since the record was last read, posted or cancelled.
  bool Modified() const { return modified_; }
  void SetModified(bool v) { modified_ = v; }
  int BlobSize() const;

  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  bool IsNull() const override;
  void Clear() override;
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;
  void LoadFromFile(const std::string& fileName);
  void SaveToFile(const std::string& fileName) const;
  std::string ClassName() const override { return "TBlobField"; }

 protected:
  std::string GetText(bool displayText) const override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& value) override;

 public:
  void SetFieldType(TFieldType type) override;

 private:
  bool modified_ = false;
};

class TMemoField : public TBlobField {
 public:
  explicit TMemoField(TComponent* owner = nullptr);
  std::string ClassName() const override { return "TMemoField"; }

 protected:
  Variant GetAsVariant() const override;
};

class TGraphicField : public TBlobField {
 public:
  explicit TGraphicField(TComponent* owner = nullptr);
  std::string ClassName() const override { return "TGraphicField"; }
};

}  // namespace db
