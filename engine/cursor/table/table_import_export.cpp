// Delimited text in and out of a table: ImportTable appends the lines of a UTF-8 text
// file as records, ExportTable writes the records a cursor shows as lines.
//
// Text: lines end with CR LF; values are separated by the delimiter; a value is bare or
// enclosed in single or double quotes (a doubled quote inside stands for one). Export
// quotes every string value with double quotes and writes other values bare; a NULL or
// BLOB value is nothing between two delimiters.
//
// The importer reads the file through a window of 65,536 bytes followed by a zero. Only
// whole lines are handed to the tokenizer: the window is cut after its last CR LF (or at
// the end of the file), so every cut lands on a character boundary and a line longer
// than the window is refused rather than split.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/core/os/os_files.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/storage/field_bytes.h"
#include "engine/core/storage/value_convert.h"
#include "engine/core/text/import_parser.h"
#include "engine/core/text/string_routines.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/table/table_stream.h"

namespace kolvex {

namespace {

// Moves records between a table and delimited text, with the cursor doing the record work both
// ways. Column definitions first become logical field positions, 0 marking a column to pass over;
// a remote cursor sends the whole request instead. Import fills a window, tokenizes its whole
// lines, puts each value into one shared record buffer, and at the end of a line appends that
// buffer and initialises it again. Export walks the cursor from its first record, turns fields
// into text and gathers the pieces in a buffer that is written when full. Failures are raised as
// engine errors, not returned.
inline constexpr size_t TextWindowSize = 65536;
inline constexpr int ValueTextMaxChars = 512;
inline constexpr size_t ExportBufferSize = 65535;

// Matches the callback shape that TKOLVEXBulkProgress takes. The untyped pointer must be the
// TKOLVEXCursor handed to the progress object beside it, since the cast does not check.
void ReportProgress(void* Cursor, uint16_t Percent) {
  static_cast<TKOLVEXCursor*>(Cursor)->DoProgress(Percent);
}

// A file handle of the operating-system layer, closed on every way out.
class TTextFile {
 public:
  TTextFile() = default;
  ~TTextFile() {
    if (FHandle > 0) OSCloseFile(FHandle);
  }
  // A copy would hold the same handle, and both destructors would close it.
  TTextFile(const TTextFile&) = delete;
  TTextFile& operator=(const TTextFile&) = delete;
  OSHandle FHandle = OS_INVALID_HANDLE;
};

// The operating system's refusal of a file, as the engine error of its errno.
[[noreturn]] void RaiseFileError(const std::string& FileName, const std::string& DatabaseName) {
  // The error code is fetched before anything else, so that no later call can replace it. The file
  // name travels in the context's table name.
  const uint16_t code = GetEngineManager()->OSError();
  ErrorContext context;
  context.TableName = FileName;
  context.DatabaseName = DatabaseName;
  GetEngineManager()->RaiseError(code, context);
}

void WriteAll(const TTextFile& File, const std::string& Text, const std::string& FileName,
              const std::string& DatabaseName) {
  size_t done = 0;
  while (done < Text.size()) {
    // Chunks of at most 1,048,576 bytes keep the length within the int32_t that OSWriteFile takes.
    const int32_t chunk = int32_t(std::min<size_t>(Text.size() - done, 1 << 20));
    const int32_t written = OSWriteFile(File.FHandle, Text.data() + done, chunk);
    // A short write is no failure: the loop goes on from what was written. Zero counts as a
    // failure, because the loop would otherwise never end.
    if (written <= 0) RaiseFileError(FileName, DatabaseName);
    done += size_t(written);
  }
}

// These two tests pick the converter in both directions: dates and times need the caller's
// formats, decimals the caller's separator, and the remaining types go through ConvertFieldValue.
// A change here therefore affects import and export together.
bool IsDateTimeType(uint8_t Type) { return Type == dtDate || Type == dtTime || Type == dtTimeStamp; }
bool IsDecimalType(uint8_t Type) { return Type == dtFloat || Type == dtBCD; }

}  // namespace

uint16_t TKOLVEXCursorBulkData::TextColumnField(const TKOLVEXFieldDefinition& Definition) {
  // A definition without a name is taken by its number; otherwise the name decides and the number
  // is ignored.
  if (Definition.FieldName.empty()) {
    FCursor.GetFieldDefinitionByPos(Definition.FieldNum);  // 9985 when there is no such field
    return Definition.FieldNum;
  }
  const TKOLVEXFieldDefinition* field = FCursor.GetFieldDefinitionByName(Definition.FieldName);
  // The match is by pointer, not by name, so it relies on both lookups returning the same
  // definition object. Positions start at 1, which leaves 0 free to mean a skipped column.
  for (uint16_t n = 1; n <= FCursor.FFieldCount; ++n)
    if (FCursor.GetFieldDefinition(n) == field) return n;
  FCursor.RaiseCursorError(KOLVEX_OUTOFRANGE, Definition.FieldName);
}

// The columns as logical field positions, 0 for a skipped column.
std::vector<uint16_t> TKOLVEXCursorBulkData::TextColumnFields(const TKOLVEXTextColumns& Fields) {
  std::vector<uint16_t> columns;
  for (const TKOLVEXFieldDefinition* field : Fields)
    columns.push_back(field != nullptr ? TextColumnField(*field) : 0);
  return columns;
}

// Import and export requests carry the same values: the file, the delimiter, the column
// definitions (a skipped column as a blank one), the formats and the two flags.
void TKOLVEXCursorBulkData::RemoteTextTransfer(uint16_t RequestCode, const std::string& FileName,
                                               char Delimiter, const TKOLVEXTextColumns& Fields,
                                               const std::string& DateFormat,
                                               const std::string& TimeFormat, char DecSeparator,
                                               bool Headers, bool SendProgress) {
  FCursor.Remote().RemoteCall(
      RequestCode,
      [&] {
        FCursor.Remote().PackPosition();
        FCursor.Remote().PackString(FileName);
        FCursor.Remote().PackByte(uint8_t(Delimiter));
        // The count goes ahead of the definitions because the list has no end mark. It is 0 when
        // an import takes its columns from the header line.
        uint8_t count[2];
        PutLE16(count, uint16_t(Fields.size()));
        FCursor.Remote().PackValue(count, 2);
        std::vector<uint8_t> packed(FieldDefinitionSize, 0);
        for (const TKOLVEXFieldDefinition* field : Fields) {
          // One buffer serves every column, so it is cleared each time; otherwise a skipped column
          // would be sent with the definition packed before it.
          std::fill(packed.begin(), packed.end(), 0);
          if (field != nullptr) WriteFieldDefinition(*field, packed.data());
          FCursor.Remote().PackValue(packed.data(), int32_t(packed.size()));
        }
        FCursor.Remote().PackString(DateFormat);
        FCursor.Remote().PackString(TimeFormat);
        FCursor.Remote().PackByte(uint8_t(DecSeparator));
        FCursor.Remote().PackBool(Headers);
        FCursor.Remote().PackBool(SendProgress);
      },
      [&] { FCursor.UnpackCursorInfo(); });
}

// --- import ----------------------------------------------------------------------------------------

int32_t TKOLVEXCursorBulkData::ImportTable(const std::string& FileToImport, char Delimiter,
                                           const TKOLVEXTextColumns& Fields,
                                           const std::string& DateFormat,
                                           const std::string& TimeFormat, char DecSeparator,
                                           bool ReadHeaders, bool SendProgress) {
  if (FCursor.IsRemote()) {
    RemoteTextTransfer(REQUEST_IMPORTTABLE, FileToImport, Delimiter, Fields, DateFormat,
                       TimeFormat, DecSeparator, ReadHeaders, SendProgress);
    // The transfer ran through the request, and only the file's name was sent from here, not its
    // text. This 0 is not a count of records.
    return 0;
  }

  // Resolved before the file is opened, so a wrong column definition raises without touching the
  // file.
  std::vector<uint16_t> columns = TextColumnFields(Fields);

  TTextFile file;
  file.FHandle = OSOpenFile(FileToImport, true, true, false, false);
  if (file.FHandle < 0) RaiseFileError(FileToImport, FCursor.ProperDatabaseName());
  // The size serves only the progress percentage, so a failed seek counts as 0 here. The seek back
  // to the start must succeed, or reading would begin at the end of the file.
  const int64_t fileSize = std::max<int64_t>(OSSeekFile(file.FHandle, OS_SEEK_END, 0), 0);
  if (OSSeekFile(file.FHandle, OS_SEEK_BEGIN, 0) < 0)
    RaiseFileError(FileToImport, FCursor.ProperDatabaseName());

  TKOLVEXImportParser parser((&FCursor));
  parser.FFieldDelimiter = Delimiter;
  parser.FErrorCode = KOLVEX_IMPORTERROR;
  parser.FErrorTableName = FCursor.ProperTableName();
  parser.FErrorDBName = FCursor.ProperDatabaseName();
  parser.FErrorContext = "import data";
  // The plain messages of the import, at the tokenizer's line and column.
  auto raise = [&](const std::string& Message) {
    ErrorContext context;
    context.TableName = parser.FErrorTableName;
    context.DatabaseName = parser.FErrorDBName;
    context.Message = Message;
    context.Line = parser.CurLine();
    context.Column = parser.CurColumn();
    GetEngineManager()->RaiseError(KOLVEX_IMPORTERROR, context);
  };

  // The extra byte gives the terminating zero a place even when all 65,536 bytes are text and the
  // cut falls at the very end.
  std::vector<char> window(TextWindowSize + 1, 0);
  std::vector<uint8_t> record(FCursor.FRecordSize, 0);
  std::vector<uint8_t> value;
  TKOLVEXBulkProgress progress(FCursor.ProgressPercent(), ReportProgress, (&FCursor));
  int32_t appended = 0;
  size_t filled = 0;
  int64_t read = 0;
  bool atEnd = false;
  bool firstWindow = true;
  int32_t line = 1;
  size_t column = 0;
  bool lineHasValue = false;
  bool headerLine = ReadHeaders;

  // Converts one value in place and stores it in the record buffer. A BLOB field gets a null value
  // whatever the text says.
  auto putValue = [&](uint16_t Position, const std::string& Whole) {
    const TKOLVEXFieldDefinition& field = *FCursor.GetFieldDefinition(Position);
    if (field.DataType == dtBlob) {
      FCursor.PutField(Position, record.data(), nullptr);
      return;
    }
    const std::string text = LeftStr(Whole, ValueTextMaxChars);
    // The buffer must hold the text as well as the converted value, whichever is larger. 512
    // characters of UTF-8 can take up to 2,048 bytes, so the text's own byte length is part of the
    // maximum. The added byte keeps the text zero-terminated.
    value.assign(std::max<size_t>({text.size(), field.DataSize, ValueTextBufferSize,
                                   GetDataTypeMaxSize(field.DataType, field.SubType)}) + 1, 0);
    std::memcpy(value.data(), text.data(), text.size());
    bool ok = true;
    if (IsDateTimeType(field.DataType))
      ok = ImportDateTimeValue(value.data(), field.DataType, DateFormat, TimeFormat);
    else if (IsDecimalType(field.DataType))
      ok = ImportNumberValue(value.data(), field.DataType, field.DataDecimals, DecSeparator);
    else
      ok = ConvertFieldValue(dtString, uint16_t(text.size() + 1), 0, field.DataType, field.DataSize,
                             field.DataDecimals, value.data());
    if (!ok) parser.InvalidExpressionError();
    FCursor.PutField(Position, record.data(), value.data());
  };
  // A line counts only if it held a value: an empty line, or one of delimiters alone such as ",,",
  // appends nothing. A value in a skipped column is enough to make it a record.
  auto endLine = [&] {
    if (headerLine) {
      if (columns.empty() || !lineHasValue) raise("No fields specified");
      headerLine = false;
    } else if (lineHasValue) {
      FCursor.AppendRecord(record.data());
      ++appended;
    }
    // Clears out the finished line's values; without this, a field left empty on the next line
    // would keep the value from this one.
    FCursor.InitRecord(record.data());
    column = 0;
    lineHasValue = false;
  };

  try {
    FCursor.InitRecord(record.data());
    if (columns.empty() && !ReadHeaders) raise("No fields specified");
    for (;;) {
      // A read may return fewer bytes than asked for, so the loop goes on until the window is full
      // or a read returns 0. Past this loop, a window that is not full means the end of the file.
      while (filled < TextWindowSize && !atEnd) {
        const int32_t got = OSReadFile(file.FHandle, window.data() + filled, int32_t(TextWindowSize - filled));
        if (got < 0) RaiseFileError(FileToImport, FCursor.ProperDatabaseName());
        if (got == 0) atEnd = true;
        filled += size_t(got);
        read += got;
      }
      if (firstWindow) {
        firstWindow = false;
        // A UTF-8 byte order mark is dropped, and only from the first window; left in place, it
        // would become part of the first value or column name.
        if (filled >= 3 && std::memcmp(window.data(), "\xEF\xBB\xBF", 3) == 0) {
          std::memmove(window.data(), window.data() + 3, filled - 3);
          filled -= 3;
        }
      }
      // Whole lines only, unless the file ends here.
      size_t cut = filled;
      if (!atEnd) {
        cut = 0;
        // Searches backwards for the last line end. In miniature, "1,Ann" CR LF "2,Bo" is 11 bytes
        // with the LF at index 6, so cut becomes 7 and the 4 bytes of "2,Bo" wait for the next
        // window.
        for (size_t i = filled - 1; i > 0; --i)
          if (window[i - 1] == '\r' && window[i] == '\n') {
            cut = i + 1;
            break;
          }
        if (cut == 0) {
          ErrorContext context;
          context.TableName = parser.FErrorTableName;
          context.DatabaseName = parser.FErrorDBName;
          context.Message = "Line longer than " + std::to_string(TextWindowSize) + " bytes in import data";
          context.Line = line;
          context.Column = 1;
          GetEngineManager()->RaiseError(KOLVEX_IMPORTERROR, context);
        }
      }
      // The byte at the cut is the first of the next line. It is put back before the rest is moved
      // down, or that line would start with a zero.
      const char saved = window[cut];
      window[cut] = 0;
      const bool embeddedZero = std::memchr(window.data(), 0, cut) != nullptr;
      parser.SetExpression(window.data());
      // Error positions should count from the start of the file, not of the window: with line at
      // 5, IncLine is called four times.
      for (int32_t n = 1; n < line; ++n) parser.IncLine();

      bool windowDone = false;
      while (!windowDone) {
        const char token = parser.NextToken();
        if (token == 0) {
          // A zero byte inside the text is no end of it.
          if (embeddedZero) parser.InvalidExpressionError();
          windowDone = true;
        } else if (token == '\r') {
          if (parser.NextToken() != '\n') parser.ExpectedTokenError('\n');
          parser.IncLine();
          ++line;
          endLine();
        } else if (token == '\n') {
          parser.InvalidExpressionError();
        } else if (token != TKOLVEXImportParser::tkValue &&
                   token != TKOLVEXImportParser::tkSingleQuoted &&
                   token != TKOLVEXImportParser::tkDoubleQuoted) {
          ++column;  // the delimiter, the only other token
        } else {
          const std::string text = parser.TokenAsString();
          if (headerLine) {
            // The first name on the header line discards any columns the caller passed, so the
            // file's own header decides the mapping.
            if (!lineHasValue) columns.clear();
            const TKOLVEXFieldDefinition* field = FCursor.GetFieldDefinitionByName(text);
            uint16_t position = 0;
            for (uint16_t n = 1; n <= FCursor.FFieldCount && position == 0; ++n)
              if (FCursor.GetFieldDefinition(n) == field) position = n;
            columns.push_back(position);
          } else {
            // Checked only when a value arrives. With three columns, "a,b,c," passes although
            // column has reached 3, while "a,b,c,d" raises at the d.
            if (column >= columns.size()) raise("Invalid number of fields");
            if (columns[column] != 0) putValue(columns[column], text);
          }
          lineHasValue = true;
        }
      }
      progress.Update(read, fileSize);
      window[cut] = saved;
      if (atEnd && cut == filled) {
        // A last line without CR LF still counts.
        if (lineHasValue && !headerLine) {
          FCursor.AppendRecord(record.data());
          ++appended;
        }
        break;
      }
      std::memmove(window.data(), window.data() + cut, filled - cut);
      filled -= cut;
    }
    progress.Finish();
  } catch (...) {
    // Records appended before the failure are not taken back here; the cursor is refreshed so that
    // it sees them. The inner try keeps a failing refresh from replacing the first error, which
    // the final throw passes on.
    try {
      FCursor.ForceRefresh();
    } catch (...) {
      // The import's own failure is what the caller needs to see.
    }
    throw;
  }
  FCursor.ForceRefresh();
  return appended;
}

// --- export ----------------------------------------------------------------------------------------

int32_t TKOLVEXCursorBulkData::ExportTable(const std::string& ExportToFile, char Delimiter,
                                           const TKOLVEXTextColumns& Fields,
                                           const std::string& DateFormat,
                                           const std::string& TimeFormat, char DecSeparator,
                                           bool WriteHeaders, bool SendProgress) {
  // Tested ahead of the remote branch, so an empty column list is refused for both kinds of
  // cursor. Import differs, since a header line can supply its columns.
  if (Fields.empty())
    FCursor.RaiseCursorError(KOLVEX_EXPORTERROR, "", "", "No fields specified for export data");
  if (FCursor.IsRemote()) {
    RemoteTextTransfer(REQUEST_EXPORTTABLE, ExportToFile, Delimiter, Fields, DateFormat,
                       TimeFormat, DecSeparator, WriteHeaders, SendProgress);
    return 0;
  }

  // Comes before the file is created, so a bad column definition leaves no file behind.
  const std::vector<uint16_t> columns = TextColumnFields(Fields);

  TTextFile file;
  file.FHandle = OSCreateFile(ExportToFile, false, false);
  if (file.FHandle < 0) RaiseFileError(ExportToFile, FCursor.ProperDatabaseName());

  std::string out;
  out.reserve(ExportBufferSize);
  auto emit = [&](const std::string& Piece) {
    // Flushes before adding, never in the middle of a piece: with 65,000 bytes held, a piece of
    // 600 would make 65,600, so the 65,000 are written and the 600 start a new buffer. A piece
    // larger than the limit is still taken whole.
    if (out.size() + Piece.size() > ExportBufferSize && !out.empty()) {
      WriteAll(file, out, ExportToFile, FCursor.ProperDatabaseName());
      out.clear();
    }
    out += Piece;
  };

  if (WriteHeaders) {
    for (size_t i = 0; i < columns.size(); ++i) {
      // A skipped column keeps its place but has no heading: positions 1, 0 and 2 give "Id,,Name"
      // for fields Id and Name and a comma delimiter.
      if (columns[i] != 0) emit(FCursor.GetFieldDefinition(columns[i])->FieldName);
      emit(i + 1 < columns.size() ? std::string(1, Delimiter) : std::string("\r\n"));
    }
  }

  std::vector<uint8_t> record(FCursor.FRecordSize, 0);
  std::vector<uint8_t> value;
  auto valueText = [&](uint16_t Position) -> std::string {
    const TKOLVEXFieldDefinition& field = *FCursor.GetFieldDefinition(Position);
    if (field.DataType == dtBlob) return std::string();
    bool blank = true;
    // The first call passes no buffer and asks only whether the field is NULL, so that NULL fields
    // cost no conversion.
    FCursor.GetField(Position, record.data(), nullptr, blank);
    if (blank) return std::string();
    // Conversion to text happens in place, so a small binary value still needs room for its longer
    // text form.
    value.assign(std::max<size_t>(field.DataSize, 2 * ValueTextBufferSize) + 1, 0);
    FCursor.GetField(Position, record.data(), value.data(), blank);
    bool ok = true;
    if (IsDateTimeType(field.DataType))
      ok = ExportDateTimeValue(value.data(), field.DataType, DateFormat, TimeFormat);
    else if (IsDecimalType(field.DataType))
      ok = ExportNumberValue(value.data(), field.DataType, DecSeparator);
    else if (field.DataType != dtString)
      ok = ConvertFieldValue(field.DataType, field.DataSize, field.DataDecimals, dtString,
                             uint16_t(ValueTextBufferSize), 0, value.data());
    if (!ok)
      FCursor.RaiseCursorError(KOLVEX_EXPORTERROR, field.FieldName, "",
                               "Error exporting data value");
    const char* text = reinterpret_cast<const char*>(value.data());
    // The length is bounded by the buffer, so the scan stops there even if no zero is found.
    std::string result(text, strnlen(text, value.size()));
    if (field.DataType != dtString) return result;
    std::string quoted = "\"";
    for (char c : result) {
      quoted += c;
      // Doubles each inner quote: say "hi" becomes "say ""hi""". An empty string that is not NULL
      // comes out as two quotes, which keeps it distinct from a NULL.
      if (c == '"') quoted += '"';
    }
    quoted += '"';
    return quoted;
  };

  TKOLVEXBulkProgress progress(FCursor.ProgressPercent(), ReportProgress, (&FCursor));
  const int32_t total = FCursor.RecordCount();
  int32_t written = 0;
  FCursor.SetToBegin();
  // Any result other than 0 ends the walk. The record buffer is overwritten on each pass, so a
  // line's values must be taken from it before the next call.
  while (FCursor.GetNextRecord(record.data()) == 0) {
    for (size_t i = 0; i < columns.size(); ++i) {
      if (columns[i] != 0) emit(valueText(columns[i]));
      emit(i + 1 < columns.size() ? std::string(1, Delimiter) : std::string("\r\n"));
    }
    progress.Update(++written, total);
  }
  // Writes what emit still holds; without it, the last lines of the export, or all of a small one,
  // would be lost.
  if (!out.empty()) WriteAll(file, out, ExportToFile, FCursor.ProperDatabaseName());
  progress.Finish();
  return written;
}

}  // namespace kolvex
