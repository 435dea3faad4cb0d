// Table copies and CSV exchange over the engine's table and query components.
#include "app/core/MylibISAM2.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "app/core/ErrorText.h"
#include "app/core/ImportChecks.h"
#include "app/core/U_GaugeView.h"
#include "engine/components/database.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "engine/core/storage/field_def.h"
#include "platform/dataset/dataset.h"
#include "platform/dataset/field.h"
#include "platform/dataset/strings.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"
#include "platform/rtl/text_encoding.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/questions.h"

namespace app {
namespace {

using kolvex::comp::TKOLVEXTable;

// The gauge window's captions while a file is written and read.
const char* const kCsvOutCaption = "ＣＳＶ出力中";
const char* const kCsvInCaption = "ＣＳＶ読込中";

// The types written without quotes.
bool WrittenBare(db::TFieldType Type) {
  switch (Type) {
    case db::ftSmallint: case db::ftInteger: case db::ftWord: case db::ftFloat:
    case db::ftCurrency: case db::ftAutoInc:
      return true;
    default:
      return false;
  }
}

// The types whose values are numbers, so that a thousands separator is no part of them.
bool IsNumberType(db::TFieldType Type) {
  return WrittenBare(Type) || Type == db::ftBCD || Type == db::ftLargeint;
}

std::string CsvText(db::TDataSet& DataSet) {
  std::string text;
  const int count = DataSet.FieldCount();
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    text += QuoteCsvValue(DataSet.Fields()[i]->DisplayName());
  }
  text += "\r\n";
  TGaugeRun gauge(kCsvOutCaption, DataSet.RecordCount());
  DataSet.First();
  while (!DataSet.Eof()) {
    for (int i = 0; i < count; ++i) {
      const db::TField* field = DataSet.Fields()[i];
      if (i > 0) text += ',';
      text += WrittenBare(field->DataType()) ? field->AsString() : QuoteCsvValue(field->AsString());
    }
    text += "\r\n";
    DataSet.Next();
    gauge.Step();
  }
  return text;
}

// Writes the bytes beside the file and renames them over it, so that a failure leaves an
// earlier file whole.
void WriteWholeFile(const std::string& FileName, const std::string& Bytes) {
  const std::string part = FileName + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
    out.close();
    if (!out) {
      std::error_code ec;
      std::filesystem::remove(part, ec);
      throw rtl::Exception("ファイル " + FileName + " に書き込めません。");
    }
  }
  std::error_code ec;
  std::filesystem::rename(part, FileName, ec);
  if (ec) {
    std::filesystem::remove(part, ec);
    throw rtl::Exception("ファイル " + FileName + " に書き込めません。");
  }
}

void WriteCsv(db::TDataSet& DataSet, const std::string& FileName) {
  DataSet.Open();
  std::string text;
  try {
    text = CsvText(DataSet);
  } catch (...) {
    DataSet.Close();
    throw;
  }
  DataSet.Close();
  WriteWholeFile(FileName, rtl::EncodeExchangeText(text));
}

std::string WithoutSeparators(std::string Value) {
  std::erase(Value, ',');
  return Value;
}

// One line of the file ready for the table: the texts for fields 0 .. Texts.size() - 1.
struct CsvRow {
  int Line = 0;
  std::vector<std::string> Texts;
};

std::vector<CsvRow> RowsFor(TKOLVEXTable& Table, const std::vector<CsvRecord>& Records) {
  std::vector<CsvRow> rows;
  const size_t fieldCount = static_cast<size_t>(Table.FieldCount());
  for (size_t r = 1; r < Records.size(); ++r) {  // line 1 holds the labels
    CsvRow row;
    row.Line = Records[r].Line;
    const size_t n = std::min(Records[r].Values.size(), fieldCount);
    for (size_t i = 0; i < n; ++i) {
      const std::string& value = Records[r].Values[i];
      row.Texts.push_back(IsNumberType(Table.Fields()[static_cast<int>(i)]->DataType())
                              ? WithoutSeparators(value)
                              : value);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// The first field that takes a value of the line: the second when the first is an
// auto-increment field, whose number the table gives.
size_t FirstAssigned(TKOLVEXTable& Table) {
  return Table.FieldCount() > 0 && Table.Fields()[0]->DataType() == db::ftAutoInc ? 1 : 0;
}

// An amount as the one rule of every import reads it (CheckRows refused any other); every
// other value as its field converts the text.
void AssignValue(db::TField& Field, const std::string& Text) {
  rtl::Currency amount;
  if (Field.DataType() == db::ftCurrency && !rtl::Trim(Text).empty() && ReadImportAmount(Text, amount).empty())
    Field.SetAsCurrency(amount);
  else
    Field.SetAsString(Text);
}

void AssignRow(TKOLVEXTable& Table, const CsvRow& Row, size_t First) {
  for (size_t i = First; i < Row.Texts.size(); ++i) AssignValue(*Table.Fields()[static_cast<int>(i)], Row.Texts[i]);
}

// A value as a refusal shows it: a long one cut at a character boundary.
std::string ShownValue(const std::string& Text) {
  if (Text.size() <= 60) return Text;
  size_t cut = 60;
  while (cut > 0 && (static_cast<unsigned char>(Text[cut]) & 0xC0) == 0x80) --cut;
  return Text.substr(0, cut) + "…";
}

// The display width a text column holds: the application's tables are created three
// bytes to a column of width (at most the engine's string limit, where the bytes are
// the limit).
int TextColumnWidth(const db::TField& Field) {
  const int bytes = Field.Size();
  return bytes >= kolvex::MaxStringLength ? bytes : bytes / 3;
}

// Why a field of Type does not take Text, in words for the user (the engine's own text
// is English and names no column).
std::string UnreadableValueReason(db::TFieldType Type, const std::string& Text) {
  switch (Type) {
    case db::ftSmallint: case db::ftInteger: case db::ftWord: case db::ftLargeint: case db::ftAutoInc: {
      std::string digits = rtl::Trim(Text);
      if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.erase(0, 1);
      if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos)
        return "は整数として扱える範囲を超えていますので、読み込めません。";
      return "は整数ではありませんので、読み込めません。";
    }
    case db::ftFloat: case db::ftCurrency: case db::ftBCD:
      return "は数値ではないか扱える範囲を超えていますので、読み込めません。";
    case db::ftDate: case db::ftDateTime: case db::ftTime:
      return "は日付（例 2024/04/01）として読み込めません。";
    case db::ftBoolean:
      return "はTrueまたはFalseではありませんので、読み込めません。";
    default:
      return "はこの列の値として読み込めません。";
  }
}

// Converts every row into a new record that is then discarded: a value a field cannot
// take, or that Check refuses, is reported with its line and column before anything is
// written.
void CheckRows(TKOLVEXTable& Table, const std::vector<CsvRow>& Rows, size_t First, const std::string& File,
               TGaugeRun& Gauge, const TCsvValueCheck& Check) {
  for (const CsvRow& row : Rows) {
    Gauge.Step();
    Table.Append();
    for (size_t i = First; i < row.Texts.size(); ++i) {
      db::TField* field = Table.Fields()[static_cast<int>(i)];
      const std::string where = File + "の" + std::to_string(row.Line) + "行目 " + std::to_string(i + 1) +
                                "列目（" + field->DisplayName() + "）の値「";
      // An amount is kept as the file gives it, or refused: read by the one rule of every
      // import, never rounded, never past the limit of a line's amount.
      if (field->DataType() == db::ftCurrency && !rtl::Trim(row.Texts[i]).empty()) {
        rtl::Currency amount;
        const std::string refusal = ReadImportAmount(row.Texts[i], amount);
        if (!refusal.empty()) {
          Table.Cancel();
          throw rtl::EConvertError(where + ShownValue(row.Texts[i]) + "」" + refusal);
        }
      }
      try {
        AssignValue(*field, row.Texts[i]);
      } catch (const rtl::Exception&) {
        Table.Cancel();
        throw rtl::EConvertError(where + ShownValue(row.Texts[i]) + "」" +
                                 UnreadableValueReason(field->DataType(), row.Texts[i]));
      }
      if (Check) {
        const std::string reason = Check(field->FieldName(), row.Texts[i]);
        if (!reason.empty()) {
          Table.Cancel();
          throw rtl::EConvertError(where + ShownValue(row.Texts[i]) + "」" + reason);
        }
      }
      // A text field keeps what fits its column and drops the rest without a word: a
      // value it would not keep whole, or one wider than the column's display width, is
      // refused instead. No text carries a control character (a TAB, a bell) into the
      // tables, where the books and prints would show it as nothing or as a gap.
      const db::TFieldType type = field->DataType();
      const bool text = type == db::ftString || type == db::ftWideString || type == db::ftFixedChar;
      if (text) {
        const std::string control = ControlCharacterIn(row.Texts[i]);
        if (!control.empty()) {
          Table.Cancel();
          throw rtl::EConvertError(where + ShownValue(row.Texts[i]) + "」に" + control +
                                   "があります。制御文字を含む値は読み込めません。");
        }
      }
      if (text && (field->AsString() != row.Texts[i] || rtl::DisplayWidth(row.Texts[i]) > TextColumnWidth(*field))) {
        Table.Cancel();
        throw rtl::EConvertError(where + ShownValue(row.Texts[i]) + "」は列の長さ（半角" + std::to_string(TextColumnWidth(*field)) +
                                 "文字）を超えていますので、読み込めません。");
      }
    }
    Table.Cancel();
  }
}

std::vector<db::Variant> KeyValues(const std::vector<std::string>& Texts, int Mode) {
  std::vector<db::Variant> keys;
  for (int i = 0; i < Mode && i < static_cast<int>(Texts.size()); ++i)
    keys.push_back(db::Variant(Texts[static_cast<size_t>(i)]));
  return keys;
}

// Runs Body with the primary index active, restoring the active index afterwards.
template <class F>
void OnPrimaryIndex(TKOLVEXTable& Table, F&& Body) {
  const std::string indexName = Table.GetIndexName();
  const std::string indexFields = Table.GetIndexFieldNames();
  const bool changed = !indexName.empty() || !indexFields.empty();
  if (changed) Table.SetIndexName("");
  try {
    Body();
  } catch (...) {
    // A record left half-written is dropped first: changing the index would post it and
    // raise the same failure again, raw, in place of the one being told.
    if (Table.Active() && db::IsEditMode(Table.State())) Table.Cancel();
    if (changed && Table.Active()) {
      if (!indexFields.empty()) Table.SetIndexFieldNames(indexFields);
      else Table.SetIndexName(indexName);
    }
    throw;
  }
  if (changed) {
    if (!indexFields.empty()) Table.SetIndexFieldNames(indexFields);
    else Table.SetIndexName(indexName);
  }
}

void EmptyThroughDataSet(TKOLVEXTable& Table) {
  const bool filtered = Table.Filtered();
  if (filtered) Table.SetFiltered(false);
  Table.First();
  while (!Table.IsEmpty()) Table.Delete();
  if (filtered) Table.SetFiltered(true);
}

void WriteRows(TKOLVEXTable& Table, const std::vector<CsvRow>& Rows, size_t First, int Mode, const std::string& File,
               TGaugeRun& Gauge) {
  if (Mode == 0) EmptyThroughDataSet(Table);
  OnPrimaryIndex(Table, [&] {
    for (const CsvRow& row : Rows) {
      Gauge.Step();
      if (Mode >= 1 && Mode <= 3) {
        if (Table.FindKey(KeyValues(row.Texts, Mode))) {
          Table.Edit();
        } else {
          if (Table.Filtered()) continue;
          Table.Append();
        }
      } else {
        Table.Append();
      }
      AssignRow(Table, row, First);
      try {
        Table.Post();
      } catch (const rtl::EDatabaseError& e) {
        // A duplicate key, a full disk, a read-only file: told with the line it stopped at.
        throw rtl::Exception(ErrorText(e, File + "の" + std::to_string(row.Line) + "行目（" +
                                              (row.Texts.size() > First ? row.Texts[First] : std::string()) + "）"));
      }
    }
  });
}

std::string CsvFileName(const std::string& FileName) {
  return "CSVファイル（" + std::filesystem::path(FileName).filename().string() + "）";
}

}  // namespace

std::vector<CsvRecord> ReadCsvFile(const std::string& FileName) {
  try {
    std::vector<CsvRecord> records = ParseCsvText(rtl::DecodeImportText(ReadImportFile(FileName)));
    // Read on, the values after an unclosed quote would stand in the wrong columns and
    // be refused for a cause that is not theirs.
    for (const CsvRecord& r : records)
      if (r.UnclosedQuote != 0)
        throw rtl::EConvertError("ファイルの" + std::to_string(r.Line) + "行目 " + std::to_string(r.UnclosedQuote) +
                                 "列目の値の引用符（\"）がその行で閉じられていません。値の中の引用符は二つ重ねて（\"\"）"
                                 "ください。");
    return records;
  } catch (const rtl::EConvertError& e) {
    throw rtl::EConvertError(CsvFileName(FileName) + "：" + e.Message());
  }
}

std::string QuoteCsvValue(std::string_view Value) {
  std::string out = "\"";
  for (char c : Value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::vector<CsvRecord> ParseCsvText(std::string_view T) {
  std::vector<CsvRecord> records;
  size_t i = 0;
  int line = 1;
  auto isBreak = [&](size_t k) { return k < T.size() && (T[k] == '\r' || T[k] == '\n'); };
  // Steps over CR LF, LF or CR, appending it to Value when given.
  auto takeBreak = [&](std::string* Value) {
    const size_t n = T[i] == '\r' && i + 1 < T.size() && T[i + 1] == '\n' ? 2 : 1;
    if (Value) Value->append(T.substr(i, n));
    i += n;
    ++line;
  };
  while (i < T.size()) {
    if (isBreak(i)) {  // an empty line
      takeBreak(nullptr);
      continue;
    }
    CsvRecord record;
    record.Line = line;
    while (true) {
      std::string value;
      if (T[i] == '"') {
        ++i;
        bool closed = false, overLineEnd = false;
        while (i < T.size()) {
          if (T[i] == '"') {
            if (i + 1 < T.size() && T[i + 1] == '"') {
              value += '"';
              i += 2;
            } else if (i + 1 == T.size() || T[i + 1] == ',' || isBreak(i + 1)) {
              ++i;  // the closing quote
              closed = true;
              break;
            } else {
              // An undoubled quote inside the value; after a line end it is the
              // opening quote of a value of a later line.
              if (overLineEnd && record.UnclosedQuote == 0)
                record.UnclosedQuote = static_cast<int>(record.Values.size()) + 1;
              value += '"';
              ++i;
            }
          } else if (isBreak(i)) {
            takeBreak(&value);
            overLineEnd = true;
          } else {
            value += T[i++];
          }
        }
        if (!closed && record.UnclosedQuote == 0) record.UnclosedQuote = static_cast<int>(record.Values.size()) + 1;
      }
      while (i < T.size() && T[i] != ',' && !isBreak(i)) value += T[i++];
      if (record.Values.size() < kMaxCsvValues) record.Values.push_back(std::move(value));
      if (i < T.size() && T[i] == ',') {
        ++i;
        if (i == T.size() || isBreak(i)) {  // a last empty value
          if (record.Values.size() < kMaxCsvValues) record.Values.emplace_back();
          break;
        }
        continue;
      }
      break;
    }
    records.push_back(std::move(record));
    if (i < T.size()) takeBreak(nullptr);
  }
  return records;
}

void CopyToIsamTable(TKOLVEXTable& Source, TKOLVEXTable& Target, int Mode) {
  if (!Target.Exists()) {
    Source.FieldDefs().Update();
    Source.IndexDefs().Update();
    Target.SetFieldDefs(Source.FieldDefs());
    Target.SetIndexDefs(Source.IndexDefs());
    Target.CreateTable();
  }
  Source.Open();
  Target.Open();
  try {
    OnPrimaryIndex(Target, [&] {
      Source.First();
      while (!Source.Eof()) {
        if (Mode >= 1 && Mode <= 3) {
          std::vector<db::Variant> keys;
          for (int i = 0; i < Mode && i < Source.FieldCount(); ++i)
            keys.push_back(db::Variant(Source.Fields()[i]->AsString()));
          if (Target.FindKey(keys)) Target.Edit();
          else Target.Append();
        } else if (Target.IsEmpty()) {
          Target.Append();
        } else {
          Target.Edit();
        }
        const int count = std::min(Source.FieldCount(), Target.FieldCount());
        for (int i = 0; i < count; ++i) Target.Fields()[i]->SetAsString(Source.Fields()[i]->AsString());
        Target.Post();
        Source.Next();
        KeepResponsive();
      }
    });
  } catch (...) {
    if (Target.Active()) Target.Cancel();
    Target.Close();
    Source.Close();
    throw;
  }
  Target.Close();
  Source.Close();
}

bool TableToCsv(db::TDataSet& DataSet, const std::string& FileName) {
  std::error_code ec;
  if (std::filesystem::exists(FileName, ec) &&
      !ui::ConfirmChange("同名のファイルがあります。上書をしてもよいですか？", ui::mtWarning, ui::mbYesNoCancel))
    return false;
  WriteCsv(DataSet, FileName);
  return true;
}

void QueryToCsv(kolvex::comp::TKOLVEXQuery& Query, const std::string& FileName) {
  Query.DisableControls();
  try {
    WriteCsv(Query, FileName);
  } catch (...) {
    Query.EnableControls();
    throw;
  }
  Query.EnableControls();
}

bool CsvToTable(const std::string& FileName, TKOLVEXTable& Table, int Mode, const TCsvValueCheck& Check,
                const std::function<bool()>& Confirm) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(FileName, ec)) return false;
  // The file is named in every refusal: one window reads several files at a time.
  const std::string file = CsvFileName(FileName);
  const std::vector<CsvRecord> records = ReadCsvFile(FileName);

  Table.Open();
  kolvex::comp::TKOLVEXDatabase* database = Table.Database();
  bool ownTransaction = false;
  try {
    const std::vector<CsvRow> rows = RowsFor(Table, records);
    const size_t first = FirstAssigned(Table);
    // Each line is checked, then written: two steps of the gauge.
    TGaugeRun gauge(kCsvInCaption, 2 * static_cast<int>(rows.size()));
    CheckRows(Table, rows, first, file, gauge, Check);
    if (Confirm && !Confirm()) {
      Table.Close();
      return false;
    }

    ownTransaction = !database->InTransaction();
    if (ownTransaction) {
      db::TStringList tables;
      tables.Add(Table.GetTableName());
      database->StartTransaction(&tables);
    }
    WriteRows(Table, rows, first, Mode, file, gauge);
    if (ownTransaction) {
      ownTransaction = false;
      database->Commit(true);
    }
  } catch (...) {
    if (Table.Active() && db::IsEditMode(Table.State())) Table.Cancel();
    if (ownTransaction && database->InTransaction()) database->Rollback();
    Table.Close();
    throw;
  }
  Table.Close();
  return true;
}

}  // namespace app
