// Writes the seed corpora of the fuzz targets from what the engine itself makes: the
// expression texts of the parser's corpus and filters on the sample table, their packed
// trees, result-set field replies, the sample table's files, its exported text, its
// streams and its backups, and compressed buffers.
//   fuzz_seed_maker <fuzz folder>     writes <fuzz folder>/corpus/<target>/seed-*
// It also writes the inputs of faults known before the fuzzers ran into
// <fuzz folder>/regressions/<target>/.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/crypto/compression.h"
#include "engine/core/error_codes.h"
#include "engine/core/sessions/database_manager.h"
#include "engine/core/storage/field_bytes.h"
#include "engine/core/storage/field_def.h"
#include "engine/cursor/cursor.h"
#include "engine/expr/expr_parser.h"
#include "engine/expr/expr_test_corpus.h"
#include "engine/expr/expr_test_record.h"
#include "engine/expr/expr_tree.h"
#include "engine/expr/expr_verifier.h"
#include "fuzz/fuzz_support.h"

using namespace kolvex;
namespace fs = std::filesystem;

namespace {

// main sets this from the command line before it calls any seed function; Seed and Regression
// build every output path under it.
std::string g_root;

// The file name comes from Name alone, so two seeds of one target need different names. For
// example, Target "backup" with Name "level6" goes to corpus/backup/seed-level6 under the root.
void Seed(const std::string& Target, const std::string& Name, const std::vector<uint8_t>& Bytes) {
  const fs::path dir = fs::path(g_root) / "corpus" / Target;
  fs::create_directories(dir);
  fuzz::WriteFile((dir / ("seed-" + Name)).string(), Bytes);
}

// Puts a selector byte in front of a payload. An empty payload still gives a one-byte input.
std::vector<uint8_t> With(uint8_t First, const std::vector<uint8_t>& Rest) {
  std::vector<uint8_t> out(Rest.size() + 1);
  out[0] = First;
  std::copy(Rest.begin(), Rest.end(), out.begin() + 1);
  return out;
}
std::vector<uint8_t> TextBytes(const std::string& Text) { return {Text.begin(), Text.end()}; }

// Filters on the sample table "items" and on the evaluator's record.
const std::vector<std::string>& Filters() {
  // The position in this list matters: TextSeeds takes both the seed's name and its settings byte
  // from it, so an entry added in the middle renames the later seeds and changes their settings.
  // The columns belong to two different tables, which is why PackedSeeds expects some filters to
  // be refused.
  static const std::vector<std::string> filters = {
      "ID = 30",
      "ID >= 20 AND ID < 80",
      "Name = 'alpha'",
      "UPPER(Name) LIKE 'AL%'",
      "Name IN ('alpha', 'zeta', 'Beta')",
      "Note LIKE '%note 1%'",
      "Amount < -20 OR Flag = TRUE",
      "Price BETWEEN 10 AND 600",
      "Big IS NULL OR Big > 0",
      "Day > '2020-01-03'",
      "EXTRACT(YEAR FROM Day) = 2020",
      "CAST(ID AS VARCHAR(10)) = '40'",
      "SUBSTRING(Name FROM 2 FOR 3) = 'lph'",
      "REPEAT('x', 3) = 'xxx'",
      "LENGTH(Note) > 20",
      "TRIM(BOTH ' ' FROM Name) = 'gamma'",
      "IF(Flag, ID, 0) > 10",
      "COALESCE(Big, 0) + ID * 2 >= 40",
      "Stamp < TIMESTAMP '2020-01-05 00:00:00'",
      "At = TIME '02:00:00'",
      "Name = 'Smith' AND Qty = 42",
      "Kanji LIKE '科%'",
      "ROUND(Amount, 1) = 2.5",
      "Memo = 'notes'",
      "Price * 2 > 2 AND Rate < 1",
      "D2 - D > 20",
      "POS('i', Name) > 0",
      "LOWER(Name) = 'smith' OR NullName IS NULL",
  };
  return filters;
}

// ParseExpression1 is entered directly here, so NextToken has to fetch the first token beforehand.
// The returned tree owns the nodes.
TKOLVEXExprTree SqlTree(const char* Text) {
  TKOLVEXExprParser parser;
  parser.FErrorCode = KOLVEX_SQLPARSE;
  parser.SetExpression(Text, 1, 1);
  parser.NextToken();
  return TKOLVEXExprTree(parser.ParseExpression1(TKOLVEXParseOptions::FromBits(test_corpus::kSelect)));
}

// A server's reply of result-set fields: the cursor's own fields and one computed field of
// type Type from Tree, each reply item a four-byte length and its bytes.
std::vector<uint8_t> ResultSetReply(TKOLVEXCursor& C, TKOLVEXExprToken* Tree, uint8_t Type) {
  // The order of items is the format: field count, one definition per field with the computed one
  // last, the size of the packed tokens, then the tokens. A cursor of 10 fields gives a count of
  // 11 and 1 + 11 + 2 = 14 items.
  std::vector<uint8_t> reply;
  auto item = [&](const void* Bytes, uint32_t Size) {
    uint8_t length[4];
    PutLE32(length, Size);
    reply.insert(reply.end(), length, length + 4);
    reply.insert(reply.end(), static_cast<const uint8_t*>(Bytes), static_cast<const uint8_t*>(Bytes) + Size);
  };
  const uint16_t count = uint16_t(C.FieldCount() + 1);
  uint8_t word[2];
  PutLE16(word, count);
  item(word, 2);
  std::vector<uint8_t> packed(FieldDefinitionSize);
  for (uint16_t f = 1; f <= C.FieldCount(); ++f) {
    WriteFieldDefinition(*C.GetFieldDefinition(f), packed.data(), true);
    item(packed.data(), uint32_t(packed.size()));
  }
  TKOLVEXFieldDefinition calc;
  // Field numbers start at 1, so the raised count is also the number of the computed field, one
  // past the cursor's last.
  calc.FieldNum = count;
  calc.FieldName = "Calc";
  calc.DataType = Type;
  // Only a string needs a length of its own. Type and length are both set before SetFieldDataSize
  // is called on the definition.
  calc.Length = Type == dtString ? 24 : 0;
  SetFieldDataSize(calc);
  calc.ExpressionField = true;
  WriteFieldDefinition(calc, packed.data(), true);
  item(packed.data(), uint32_t(packed.size()));
  std::vector<uint8_t> tokens;
  ExpressionPack(Tree, tokens);
  // The token size travels twice: as the four-byte value of this item and again as the length in
  // front of the next one. For 50 bytes of tokens the reply ends with 4, 50, 50 (each as four
  // little-endian bytes) and then the tokens.
  uint8_t size[4];
  PutLE32(size, uint32_t(tokens.size()));
  item(size, 4);
  item(tokens.data(), uint32_t(tokens.size()));
  return reply;
}

// Drops the arguments of the first function node that has some; true when one had.
bool DropArguments(TKOLVEXExprToken* Token) {
  if (Token == nullptr) return false;
  // A function that has no arguments to begin with does not count as found; the search goes on
  // past it.
  if (Token->FTokenType == etFUNC && !Token->FArgumentExpTokens.empty()) {
    // The vector holds plain pointers, so clearing it alone would leak the argument trees. The
    // function node itself stays in its place in the tree.
    for (TKOLVEXExprToken*& argument : Token->FArgumentExpTokens) ExpressionFree(argument);
    Token->FArgumentExpTokens.clear();
    return true;
  }
  // The search stops at the first hit, so one call strips one function only. In CAST(ID AS
  // VARCHAR(10)) = '1' the root is the comparison and the hit is its left child.
  if (DropArguments(Token->FLeftExpToken) || DropArguments(Token->FRightExpToken)) return true;
  for (TKOLVEXExprToken* argument : Token->FArgumentExpTokens)
    if (DropArguments(argument)) return true;
  return false;
}

// Unlike Seed, this adds no prefix to the name, and it writes to the regressions folder.
void Regression(const std::string& Target, const std::string& Name, const std::vector<uint8_t>& Bytes) {
  const fs::path dir = fs::path(g_root) / "regressions" / Target;
  fs::create_directories(dir);
  fuzz::WriteFile((dir / Name).string(), Bytes);
}

// Inputs of faults found before the fuzzers ran, written by hand: function nodes that
// arrive without their arguments, on each road of packed trees.
void FaultInputs(fuzz::ScratchDatabase& Db) {
  // Each type is the result type of the function, not of the comparison around it, because the
  // function alone becomes the computed field. The function must stand leftmost in its text: the
  // loop below reaches it through left children only and has no check for running out of them.
  const std::vector<std::pair<const char*, uint8_t>> functions = {
      {"ABS(Amount) > 1", dtFloat}, {"UPPER(Name) = 'A'", dtString},
      {"CAST(ID AS VARCHAR(10)) = '1'", dtString}, {"REPEAT(Name, 2) = 'x'", dtString},
      {"ROUND(Amount, 1) = 2.5", dtFloat}};
  std::unique_ptr<TKOLVEXCursor> c = Db.Cursor("items");
  c->OpenCursor();
  int n = 0;
  for (const auto& [text, type] : functions) {
    TKOLVEXExprParser parser;
    parser.FErrorCode = KOLVEX_INVALIDFILTER;
    TKOLVEXExprTree tree(parser.ParseFilter(text));
    // Without a stripped function the input would not show the fault it is named for, so the run
    // ends here rather than write it. Packing has to come after this step.
    if (!DropArguments(tree.get())) std::abort();
    std::vector<uint8_t> packed;
    ExpressionPack(tree.get(), packed);
    const std::string name = "function-without-arguments-" + std::to_string(n++);
    Regression("expr_packed", name + "-tree", With(0, packed));
    Regression("expr_packed", name + "-server", With(1, packed));
    // The client's road: the function alone as a computed field.
    TKOLVEXExprToken* function = tree.get();
    while (function->FTokenType != etFUNC) function = function->FLeftExpToken;
    // The function node still belongs to the tree, so it is only borrowed here and must not
    // outlive this pass of the loop.
    Regression("expr_packed", name + "-client", With(2, ResultSetReply(*c, function, type)));
  }
  c->CloseCursor(false);
}

void CompressionSeeds() {
  const std::string text = "宗教法人 東京寺 会計 1234567890 " + std::string(200, 'a') + "abcabcabc";
  for (uint8_t level : {0, 1, 6, 9}) {
    void* out = nullptr;
    int32_t bytes = 0;
    CompressBuffer(text.data(), int32_t(text.size()), level, out, bytes);
    // The compressed bytes are copied before the buffer is released, since CompressBuffer hands it
    // over to the caller, who frees it with std::free.
    std::vector<uint8_t> seed(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + bytes);
    std::free(out);
    Seed("compression", "level" + std::to_string(level), seed);
  }
  Seed("compression", "plain", TextBytes(text));
}

void TextSeeds() {
  int n = 0;
  for (const test_corpus::CorpusCase& c : test_corpus::kCorpus) {
    // The parse options become 1, 2, 3 or 0 in the low bits, and 0x10 is added below: a WHERE
    // case, for instance, starts with 0x12.
    const uint8_t settings = c.options == test_corpus::kSelect ? 1
                             : c.options == test_corpus::kWhere ? 2
                             : c.options == test_corpus::kHaving ? 3 : 0;
    // The parser's own corpus has columns no table has: the SQL road suffices for it.
    Seed("filter_text", "corpus" + std::to_string(n++), With(uint8_t(settings | 0x10), TextBytes(c.text)));
  }
  n = 0;
  for (const std::string& f : Filters()) {
    // The settings run through 0, 2, 4 up to 14 and then start over, so filter 9 gets 2. Bit 0x10,
    // which marks the SQL road above, stays clear.
    Seed("filter_text", "filter" + std::to_string(n), With(uint8_t((n % 8) << 1), TextBytes(f)));
    ++n;
  }
}

void PackedSeeds(fuzz::ScratchDatabase& Db) {
  int n = 0;
  test_record::Record record;
  for (const std::string& f : Filters()) {
    TKOLVEXExprParser parser;
    parser.FErrorCode = KOLVEX_INVALIDFILTER;
    TKOLVEXExprTree tree;
    // A filter the parser refuses is skipped before the counter rises, so the seed numbers have no
    // gaps but may differ from positions in the list.
    if (fuzz::Refused([&] { tree.reset(parser.ParseFilter(f)); })) continue;
    std::vector<uint8_t> packed;
    ExpressionPack(tree.get(), packed);
    // The raw tree for the server's road, the verified one for the tree alone.
    Seed("expr_packed", "server" + std::to_string(n), With(1, packed));
    TKOLVEXExprVerifier verifier;
    test_record::SetFilterVerifier(verifier, record);
    // The raw tree was packed before this call because verifying works on the same tree. A filter
    // refused here keeps its server seed and gets no tree seed.
    if (!fuzz::Refused([&] { verifier.VerifyExpression(tree.get(), false, true); })) {
      ExpressionPack(tree.get(), packed);
      Seed("expr_packed", "tree" + std::to_string(n), With(0, packed));
    }
    ++n;
  }
  // Result-set fields: the table's own fields and a computed one, as a server replies.
  std::unique_ptr<TKOLVEXCursor> c = Db.Cursor("items");
  c->OpenCursor();
  // This array and the types below are read by the same index, so an entry added to one needs its
  // partner in the other, and the loop's count of 4 must follow.
  const char* const computed[] = {"ID * 2 + 1", "UPPER(Name)", "Amount + 1.5", "SUBSTRING(Name FROM 1 FOR 2)"};
  const uint8_t types[] = {dtInteger, dtString, dtFloat, dtString};
  for (int k = 0; k < 4; ++k)
    Seed("expr_packed", "client" + std::to_string(k), With(2, ResultSetReply(*c, SqlTree(computed[k]).get(), types[k])));
  c->CloseCursor(false);
}

// Folder must end with a path separator, as the names are simply joined to it. The BLOB file is
// added bare, not as a piece, so it has to stay last.
std::vector<uint8_t> TableInput(const std::string& Folder, const std::string& Table, uint8_t Flags) {
  std::vector<uint8_t> input{Flags};
  fuzz::AppendPiece(input, fuzz::ReadFile(Folder + Table + ".dat"));
  fuzz::AppendPiece(input, fuzz::ReadFile(Folder + Table + ".idx"));
  const std::vector<uint8_t> blob = fuzz::ReadFile(Folder + Table + ".blb");
  input.insert(input.end(), blob.begin(), blob.end());
  return input;
}

void TableSeeds() {
  for (int rows : {0, 3, 9}) {
    const std::string folder = fuzz::FreshItemsFolder(rows);
    Seed("table_files", "items" + std::to_string(rows), TableInput(folder, "items", 0));
  }
  // With deleted records: free slots and freed BLOB blocks.
  const std::string folder = fuzz::FreshItemsFolder(9);
  {
    // The inner block closes the cursor and the database before the table's files are read below.
    fuzz::ScratchDatabase db(folder);
    std::unique_ptr<TKOLVEXCursor> c = db.Cursor("items");
    c->OpenCursor();
    std::vector<uint8_t> r(c->RecordSize());
    // Each pass starts again from the beginning, since the delete before it has changed the table,
    // and reads forward twice before deleting.
    for (int k = 0; k < 2; ++k) {
      c->SetToBegin();
      c->GetNextRecord(r.data());
      c->GetNextRecord(r.data());
      c->GetCurrentRecord(r.data(), true);
      c->DeleteRecord(r.data());
    }
    c->CloseCursor(false);
  }
  Seed("table_files", "deleted", TableInput(folder, "items", 2));
}

void BulkSeeds() {
  const std::string folder = fuzz::FreshItemsFolder(9);
  fuzz::ScratchDatabase db(folder);
  std::unique_ptr<TKOLVEXCursor> c = db.Cursor("items");
  c->OpenCursor();
  // The list borrows the cursor's own definitions, so the cursor must stay open until both exports
  // are done.
  TKOLVEXTextColumns all;
  for (uint16_t n = 1; n <= c->FieldCount(); ++n) all.push_back(c->GetFieldDefinition(n));
  c->BulkData().ExportTable(folder + "h.csv", ',', all, "yyyy/mm/dd", "hh:mm:ss", '.', true, false);
  Seed("import", "headers", With(0x40, fuzz::ReadFile(folder + "h.csv")));
  c->BulkData().ExportTable(folder + "p.csv", ';', all, "yyyy-mm-dd", "hh:mm:ss.zzz", ',', false,
                            false);
  // The first byte adds up to 1 + 4 + 16 + 32 = 0x35, against 0x40 for the file with headers. This
  // export writes decimals with a comma, which is why its fields are separated by semicolons.
  Seed("import", "plain", With(1 | (1 << 2) | (1 << 4) | 0x20, fuzz::ReadFile(folder + "p.csv")));
  Seed("import", "quoted", With(0x40, TextBytes("\xEF\xBB\xBFID,Name,Note\r\n1,\"a,\"\"b\"\"\",\"line\r\ntwo\"\r\n2,,\r\n")));
  for (uint8_t mode : {0, 1}) {
    std::vector<uint8_t> stream;
    c->BulkData().SaveToStream(stream, mode, false);
    Seed("table_stream", "mode" + std::to_string(mode), With(mode, stream));
    // The same stream is stored a second time under selector 2, so one saved form feeds two ways
    // of reading it.
    if (mode == 1) Seed("table_stream", "changes", With(2, stream));
  }
  c->CloseCursor(false);
  for (uint8_t level : {0, 6}) {
    const std::string name = folder + "b" + std::to_string(level) + ".kbk";
    // A backup that reports failure ends the program by abort, which the handler in main does not
    // see; only exceptions reach that one.
    if (!db.Db().Backup(name, "年次", level, {"items"}, false, false)) std::abort();
    Seed("backup", "level" + std::to_string(level), fuzz::ReadFile(name));
  }
}

}  // namespace

// Returns 2 for wrong usage, 1 when an exception stopped the work and 0 when all seeds are
// written. Seeds written before a failure stay on disk.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <fuzz folder>\n", argv[0]);
    return 2;
  }
  g_root = argv[1];
  try {
    CompressionSeeds();
    TextSeeds();
    {
      // Both functions share this one database, and the block closes it before the table and bulk
      // seeds make fresh folders.
      fuzz::ScratchDatabase db(fuzz::FreshItemsFolder(5));
      PackedSeeds(db);
      FaultInputs(db);
    }
    TableSeeds();
    BulkSeeds();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "seed maker failed: %s\n", e.what());
    return 1;
  }
  return 0;
}
