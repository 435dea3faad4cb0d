// The engine's hooks over real table files: record triggers that change what is stored or
// refuse it, error events that retry, transaction and SQL triggers, and the application's
// own BLOB compression replaced and given back to the engine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/components/query.h"
#include "engine/components/record_dataset.h"
#include "engine/components/table_testing.h"
#include "engine/core/error_codes.h"
#include "engine/core/sessions/database_manager.h"
#include "engine/core/sessions/engine_manager.h"
#include "platform/dataset/fields.h"
#include "platform/dataset/strings.h"
#include "testing/child_process.h"

namespace kolvex::comp {
namespace {

using testing_tables::EngineCodeOf;

// The handlers are set on the one instance GetEngineInstance returns, not on the fixture, so they
// outlast a test unless TearDown takes them off.
class EngineHooksTest : public testing_tables::BooksFixture {
 protected:
  void TearDown() override {
    // The engine stops first: its cipher and compression hooks are settings, refused while
    // it runs.
    BooksFixture::TearDown();
    // The handlers capture local variables of the test body by reference. They are cleared here so
    // that no later test calls one whose variables are gone.
    TKOLVEXEngineInstance& i = *GetEngineInstance();
    i.BeforeInsertTrigger = i.AfterInsertTrigger = nullptr;
    i.BeforeUpdateTrigger = i.AfterUpdateTrigger = nullptr;
    i.BeforeDeleteTrigger = i.AfterDeleteTrigger = nullptr;
    i.OnInsertError = i.OnUpdateError = i.OnDeleteError = nullptr;
    i.StartTransactionTrigger = nullptr;
    i.CommitTrigger = i.RollbackTrigger = nullptr;
    i.SQLTrigger = nullptr;
    i.SetOnCompress(nullptr);
    i.SetOnDecompress(nullptr);
  }
  // Hooks are changed while the engine is stopped; the database is opened again after.
  template <typename Change>
  void WithEngineStopped(Change&& Apply) {
    // The database is closed before the engine is stopped. Nothing here starts the engine by hand;
    // opening the database again afterwards is what brings it back into use.
    books->Close();
    GlobalEngine()->SetActive(false);
    Apply();
    books->Open();
  }

  // "people": Code (unique key), Name, Note (a memo compressed at level 6).
  TKOLVEXTable& People() {
    // The order of the field definitions matters to the callers: AppendRecord fills the columns by
    // position, so its values are Code, Name and Note.
    TKOLVEXTable& t = NewTable("people");
    t.FieldDefs().Add("Code", db::ftInteger);
    t.FieldDefs().Add("Name", db::ftString, 20);
    t.FieldDefs().Add("Note", db::ftMemo);
    // Index 2 is the third definition added above, Note.
    t.FieldDefs()[2]->SetCompression(6);
    t.IndexDefs().Add("", "Code", {db::ixPrimary, db::ixUnique});
    testing_tables::CreateTableFromDefs(*books, t);
    t.Open();
    return t;
  }

  // Closes and reopens the table so that the name is read afresh and not from the row last edited.
  // It moves the cursor, so callers position the table again before they edit or delete.
  std::string NameOf(TKOLVEXTable& T, int Code) {
    T.Close();
    T.Open();
    for (T.First(); !T.Eof(); T.Next())
      if (T.FieldByName("Code")->AsInteger() == Code) return T.FieldByName("Name")->AsString();
    // Reached only when no row has the code, which the tests use to show that a row is gone or has
    // changed its key.
    return "<none>";
  }

  TKOLVEXEngineInstance& instance = *GetEngineInstance();
};

// The first row is appended without a Name, which the handler fills in; the second brings its own,
// which must stay. Both are read back from the reopened table, so the change was stored and not
// just shown.
TEST_F(EngineHooksTest, BeforeInsertTriggerFillsAColumnThatIsStored) {
  TKOLVEXTable& t = People();
  std::vector<std::string> seen;
  instance.BeforeInsertTrigger = [&](TKOLVEXEngineInstance&, TKOLVEXSession* s, TKOLVEXDatabase* d,
                                     const std::string& table, TKOLVEXRecord& r) {
    // In a handler a failed ASSERT leaves the lambda only, not the test, so the test body checks
    // its own results after the call.
    ASSERT_NE(s, nullptr);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(s->GetAcquiredHandle());
    EXPECT_EQ(d->GetHandle(), books->GetHandle());
    // A before trigger must find the record in edit state, otherwise it could not write to Name
    // below.
    EXPECT_TRUE(r.IsEditing());
    seen.push_back(table);
    if (r.FieldByName("Name")->IsNull()) r.FieldByName("Name")->SetAsString("filled");
  };
  t.AppendRecord({db::Variant(1)});
  t.AppendRecord({db::Variant(2), db::Variant("given")});
  // Exactly two entries: the trigger ran once for each append, with the table's name.
  EXPECT_EQ(seen, (std::vector<std::string>{"people", "people"}));
  EXPECT_EQ(NameOf(t, 1), "filled");
  EXPECT_EQ(NameOf(t, 2), "given");
}

// With only the after handler set, the before call prepares no edit, so the after handler must see
// the row once and without the " editing" mark.
TEST_F(EngineHooksTest, OnlyAnAfterTriggerSeesTheStoredRecordOnceOutsideEditState) {
  TKOLVEXTable& t = People();
  std::vector<std::string> seen;
  instance.AfterInsertTrigger = [&](TKOLVEXEngineInstance&, TKOLVEXSession*, TKOLVEXDatabase*,
                                    const std::string&, TKOLVEXRecord& r) {
    seen.push_back(r.FieldByName("Name")->AsString() + (r.IsEditing() ? " editing" : ""));
  };
  t.AppendRecord({db::Variant(1), db::Variant("one")});
  EXPECT_EQ(seen, (std::vector<std::string>{"one"}));
}

// The record trigger hook stands installed, but with no handler set the engine takes it
// for absent (and so may write many records at once); a handler set later, while the
// engine runs, sees every row an INSERT ... SELECT and a DELETE write, and once cleared
// none.
TEST_F(EngineHooksTest, RecordTriggersCountOnlyWhileAHandlerIsSet) {
  TKOLVEXTable& from = NewTable("codes");
  from.FieldDefs().Add("Code", db::ftInteger);
  from.FieldDefs().Add("Name", db::ftString, 20);
  from.IndexDefs().Add("", "Code", {db::ixPrimary, db::ixUnique});
  testing_tables::CreateTableFromDefs(*books, from);
  from.Open();
  // Codes 1 to 300 are written before any handler is set, so these rows do not enter the counts.
  for (int code = 1; code <= 300; ++code) from.AppendRecord({db::Variant(code), db::Variant("n")});
  from.Close();
  TKOLVEXTable& into = NewTable("copies");
  into.FieldDefs().Add("Code", db::ftInteger);
  into.FieldDefs().Add("Name", db::ftString, 20);
  into.IndexDefs().Add("", "Code", {db::ixPrimary, db::ixUnique});
  testing_tables::CreateTableFromDefs(*books, into);
  // A new query object for each statement; the result is the engine's own row count, which is
  // compared with what the triggers counted.
  auto exec = [&](const std::string& Sql) {
    TKOLVEXQuery q;
    q.SetSessionName("Tests");
    q.SetDatabaseName("Books");
    q.SetSQLText(Sql);
    q.ExecSQL();
    return q.RowsAffected();
  };

  // The hook is installed at this point, but TriggerWanted finds all six events empty.
  EXPECT_FALSE(GetEngineManager()->HasTriggerHook());
  int inserted = 0, deleted = 0;
  // One after and one before event are used, so the run covers both branches of the trigger hook.
  instance.AfterInsertTrigger = [&](TKOLVEXEngineInstance&, TKOLVEXSession*, TKOLVEXDatabase*, const std::string&,
                                    TKOLVEXRecord&) { ++inserted; };
  instance.BeforeDeleteTrigger = [&](TKOLVEXEngineInstance&, TKOLVEXSession*, TKOLVEXDatabase*, const std::string&,
                                     TKOLVEXRecord&) { ++deleted; };
  EXPECT_TRUE(GetEngineManager()->HasTriggerHook());
  EXPECT_EQ(exec("INSERT INTO copies SELECT * FROM codes"), 300);
  // Codes 101 to 300 go, which is 200 rows, and 100 stay.
  EXPECT_EQ(exec("DELETE FROM copies WHERE Code > 100"), 200);
  EXPECT_EQ(inserted, 300);
  EXPECT_EQ(deleted, 200);

  // Cleared directly while the engine runs, which works because the trigger hook reads its events
  // at each call.
  instance.AfterInsertTrigger = nullptr;
  instance.BeforeDeleteTrigger = nullptr;
  EXPECT_FALSE(GetEngineManager()->HasTriggerHook());
  // The same 200 rows are written again and then codes 1 to 50 are deleted, while the counters
  // must stay at 300 and 200.
  EXPECT_EQ(exec("INSERT INTO copies SELECT * FROM codes WHERE Code > 100"), 200);
  EXPECT_EQ(exec("DELETE FROM copies WHERE Code <= 50"), 50);
  EXPECT_EQ(inserted, 300);
  EXPECT_EQ(deleted, 200);
  into.Open();
  // 300 inserted, 200 deleted, 200 inserted and 50 deleted leave 250.
  EXPECT_EQ(into.RecordCount(), 250);
}

TEST_F(EngineHooksTest, ARaisingBeforeUpdateTriggerFailsTheUpdateAndChangesNothing) {
  TKOLVEXTable& t = People();
  t.AppendRecord({db::Variant(1), db::Variant("one")});
  // Each case raises a different kind of exception in the handler and names the engine code the
  // caller of Post should see.
  struct Case {
    const char* what;
    std::function<void()> raise;
    uint16_t code;
  };
  // The ordinary exception is wrapped as KOLVEX_TRIGGERERROR, while the engine error must come
  // through with its own code.
  const std::vector<Case> cases = {
      {"ordinary exception", [] { throw std::runtime_error("closed period"); }, KOLVEX_TRIGGERERROR},
      {"engine error", [] { GetEngineManager()->RaiseError(KOLVEX_KEYVIOL); }, KOLVEX_KEYVIOL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    instance.BeforeUpdateTrigger = [&](TKOLVEXEngineInstance&, TKOLVEXSession*, TKOLVEXDatabase*,
                                       const std::string&, TKOLVEXRecord& r) {
      // The handler changes the buffer before it raises, so the final check also covers a change
      // made by the failing trigger itself.
      r.FieldByName("Name")->SetAsString("changed");
      c.raise();
    };
    t.First();
    t.Edit();
    t.FieldByName("Name")->SetAsString("uno");
    std::string message;
    // Stays 0 if Post raises nothing, so the comparison below fails in that case too.
    uint16_t code = 0;
    try {
      t.Post();
    } catch (const EKOLVEXEngineError& e) {
      code = e.ErrorCode;
      message = e.what();
    }
    EXPECT_EQ(code, c.code);
    // Only the wrapped error is given the table name and the handler's text by the hook, so only
    // that case looks at the message.
    if (c.code == KOLVEX_TRIGGERERROR) {
      EXPECT_NE(message.find("people"), std::string::npos) << message;
      EXPECT_NE(message.find("closed period"), std::string::npos) << message;
    }
    // The failed Post leaves the edit open; it is given up before NameOf closes the table.
    t.Cancel();
    // The handler holds references to this pass's variables, so it is removed before the next pass
    // starts.
    instance.BeforeUpdateTrigger = nullptr;
    EXPECT_EQ(NameOf(t, 1), "one");
  }
}

// The update handler reads the value about to be written, not the stored one: the edit sets "uno"
// and the handler makes it "uno!". The delete handlers then show the record before and after the
// row is removed.
TEST_F(EngineHooksTest, BeforeUpdateTriggerChangesWhatIsWrittenAndDeleteTriggersRun) {
  TKOLVEXTable& t = People();
  t.AppendRecord({db::Variant(1), db::Variant("one")});
  std::vector<std::string> seen;
  instance.BeforeUpdateTrigger = [&](TKOLVEXEngineInstance&, TKOLVEXSession*, TKOLVEXDatabase*,
                                     const std::string&, TKOLVEXRecord& r) {
    r.FieldByName("Name")->SetAsString(r.FieldByName("Name")->AsString() + "!");
  };
  instance.BeforeDeleteTrigger = [&](TKOLVEXEngineInstance&, TKOLVEXSession*, TKOLVEXDatabase*,
                                     const std::string&, TKOLVEXRecord& r) {
    seen.push_back("before " + r.FieldByName("Name")->AsString());
  };
  instance.AfterDeleteTrigger = [&](TKOLVEXEngineInstance&, TKOLVEXSession*, TKOLVEXDatabase*,
                                    const std::string&, TKOLVEXRecord& r) {
    // The before trigger left the record in edit state; a plain "after" shows that the hook ended
    // it before this handler ran.
    seen.push_back(std::string("after") + (r.IsEditing() ? " editing" : ""));
  };
  t.First();
  t.Edit();
  t.FieldByName("Name")->SetAsString("uno");
  t.Post();
  EXPECT_EQ(NameOf(t, 1), "uno!");
  t.First();
  t.Delete();
  // The before handler sees "uno!", the value the earlier update stored.
  EXPECT_EQ(seen, (std::vector<std::string>{"before uno!", "after"}));
  EXPECT_EQ(NameOf(t, 1), "<none>");
}

// Record 2 is given the key of record 1, which the unique index refuses. The handler sees the
// refused key, puts 3 in its place and asks for a retry, so the row is stored under 3.
TEST_F(EngineHooksTest, UpdateErrorAnsweredWithRetryStoresTheCorrection) {
  TKOLVEXTable& t = People();
  t.AppendRecord({db::Variant(1), db::Variant("one")});
  t.AppendRecord({db::Variant(2), db::Variant("two")});
  std::vector<std::string> seen;
  instance.OnUpdateError = [&](TKOLVEXEngineInstance&, TKOLVEXSession*, TKOLVEXDatabase*,
                               const std::string& table, TKOLVEXRecord& r, const std::exception&,
                               db::TDataAction& action) {
    seen.push_back(table + " " + r.FieldByName("Code")->AsString());
    // The correction below needs edit state, and the hook keeps that state open through a retry.
    EXPECT_TRUE(r.IsEditing());
    r.FieldByName("Code")->SetAsInteger(3);
    action = db::daRetry;
  };
  t.Last();
  t.Edit();
  t.FieldByName("Code")->SetAsInteger(1);  // the key of the first record
  t.Post();
  // A single entry: the second attempt with key 3 succeeded, so the handler was not asked again.
  EXPECT_EQ(seen, (std::vector<std::string>{"people 1"}));
  EXPECT_EQ(NameOf(t, 3), "two");
  // The row moved from key 2 to key 3 and was not added as a further one.
  EXPECT_EQ(NameOf(t, 2), "<none>");

  // daFail: the engine's own error reaches the caller.
  instance.OnUpdateError = [&](TKOLVEXEngineInstance&, TKOLVEXSession*, TKOLVEXDatabase*,
                               const std::string&, TKOLVEXRecord&, const std::exception&,
                               db::TDataAction& action) { action = db::daFail; };
  // The last row now has code 3; setting it to 1 collides with the first record again.
  t.Last();
  t.Edit();
  t.FieldByName("Code")->SetAsInteger(1);
  EXPECT_EQ(EngineCodeOf([&] { t.Post(); }), KOLVEX_KEYVIOL);
  // Ends the edit that the refused Post left open.
  t.Cancel();
}

TEST_F(EngineHooksTest, TransactionTriggersSeeTheirArgumentsAndTheirFailuresBecome11315) {
  People();
  std::vector<std::string> seen;
  instance.StartTransactionTrigger = [&](TKOLVEXEngineInstance&, TKOLVEXSession* s,
                                         TKOLVEXDatabase* d, db::TStrings* tables) {
    ASSERT_NE(s, nullptr);
    ASSERT_NE(d, nullptr);
    std::string text = "start " + d->GetDatabaseName();
    // A null list adds nothing to the text, so the recorded strings show which start came with
    // tables.
    if (tables != nullptr)
      for (int i = 0; i < tables->Count(); ++i) text += " " + tables->Get(i);
    seen.push_back(text);
  };
  instance.CommitTrigger = [&](TKOLVEXEngineInstance&, TKOLVEXSession*, TKOLVEXDatabase* d) {
    seen.push_back("commit " + d->GetDatabaseName());
  };
  instance.RollbackTrigger = [&](TKOLVEXEngineInstance&, TKOLVEXSession*, TKOLVEXDatabase*) {
    seen.push_back("rollback");
  };
  db::TStringList tables;
  tables.Add("people");
  books->StartTransaction(&tables);
  books->Commit(true);
  books->StartTransaction(nullptr);
  books->Rollback();
  // The engine's own name for the database is compared with what the handlers read from the
  // database face.
  const std::string name = books->GetHandle()->FName;
  EXPECT_EQ(seen, (std::vector<std::string>{"start " + name + " people", "commit " + name,
                                            "start " + name, "rollback"}));

  instance.StartTransactionTrigger = [&](TKOLVEXEngineInstance&, TKOLVEXSession*,
                                         TKOLVEXDatabase*, db::TStrings*) {
    throw std::runtime_error("books are closed");
  };
  // If StartTransaction raises nothing, this stays empty and the search for the handler's text
  // fails.
  std::string message;
  try {
    books->StartTransaction(nullptr);
  } catch (const EKOLVEXEngineError& e) {
    EXPECT_EQ(e.ErrorCode, 11315);
    message = e.what();
  }
  EXPECT_NE(message.find("books are closed"), std::string::npos) << message;
  // The handler's failure stops the start itself, so no transaction is left open.
  EXPECT_FALSE(books->InTransaction());
}

// The trigger is raised straight through the engine manager instead of running SQL, so the type,
// time and row count are known exactly.
TEST_F(EngineHooksTest, SQLTriggerGetsTheConvertedStatementAndItsFailureBecomes11316) {
  std::vector<std::string> seen;
  instance.SQLTrigger = [&](TKOLVEXEngineInstance&, TKOLVEXSession* s, TKOLVEXDatabase* d,
                            TSQLStatementType type, const std::string& sql, double time, int32_t rows) {
    ASSERT_NE(s, nullptr);
    ASSERT_NE(d, nullptr);
    // The value 1.5 is exact in binary, so comparing with == is sound here. The " timed" mark
    // shows that the execution time arrived unchanged.
    seen.push_back(std::to_string(int(type)) + " " + sql + " " + std::to_string(rows) +
                   (time == 1.5 ? " timed" : ""));
    // A negative row count serves as the signal to fail, so one handler covers both calls below.
    if (rows < 0) throw std::runtime_error("refused");
  };
  TKOLVEXDatabaseManager* db = books->GetHandle();
  // The engine's own numbering puts CREATE INDEX (16) after the table statements.
  GetEngineManager()->SQLTrigger(db->FSessionManager, db, 16, "CREATE INDEX", 1.5, 4);
  EXPECT_EQ(seen, (std::vector<std::string>{std::to_string(int(stCreateIndex)) + " CREATE INDEX 4 timed"}));
  EXPECT_EQ(EngineCodeOf([&] { GetEngineManager()->SQLTrigger(db->FSessionManager, db, 1, "SELECT", 0, -1); }),
            11316);
}

// The application's compression: the bytes prefixed with "HK", stored as they are.
void PrefixCompress(TKOLVEXEngineInstance&, const void* in, int32_t bytes, uint8_t, void*& out,
                    int32_t& outBytes) {
  // Room for the data and the two-byte mark: 3000 bytes in give 3002 out. The buffer is handed to
  // the caller and not freed here.
  out = std::malloc(size_t(bytes) + 2);
  std::memcpy(out, "HK", 2);
  std::memcpy(static_cast<char*>(out) + 2, in, size_t(bytes));
  outBytes = bytes + 2;
}
void PrefixDecompress(TKOLVEXEngineInstance&, const void* in, int32_t bytes, void*& out,
                      int32_t& outBytes) {
  // The length is tested first, so memcmp never reads beyond a shorter input. Data without the
  // mark is refused with an exception.
  if (bytes < 2 || std::memcmp(in, "HK", 2) != 0) throw std::runtime_error("not ours");
  // The extra byte keeps the request above zero: for an input of just the mark, malloc(0) might
  // return null. It is not counted in outBytes, so 3002 bytes in give 3000 out.
  out = std::malloc(size_t(bytes) - 2 + 1);
  std::memcpy(out, static_cast<const char*>(in) + 2, size_t(bytes) - 2);
  outBytes = bytes - 2;
}

TEST_F(EngineHooksTest, CompressionHandlersServeABlobUntilClearedThenTheEngineZlibDoes) {
  // Counted outside the handlers so that the test can tell whether the engine called them at all.
  int compressed = 0, decompressed = 0;
  WithEngineStopped([&] {
    instance.SetOnCompress([&](TKOLVEXEngineInstance& i, const void* in, int32_t bytes,
                               uint8_t level, void*& out, int32_t& outBytes) {
      ++compressed;
      PrefixCompress(i, in, bytes, level, out, outBytes);
    });
    instance.SetOnDecompress([&](TKOLVEXEngineInstance& i, const void* in, int32_t bytes,
                                 void*& out, int32_t& outBytes) {
      ++decompressed;
      PrefixDecompress(i, in, bytes, out, outBytes);
    });
  });
  TKOLVEXTable& t = People();
  const std::string note(3000, 'x');
  t.AppendRecord({db::Variant(1), db::Variant("hooked"), db::Variant(note)});
  // Only "more than none" is checked, because how many calls one note takes is up to the engine.
  EXPECT_GT(compressed, 0);
  // Reopened so that the note has to be read from storage, which is what brings in the
  // decompression handler.
  t.Close();
  t.Open();
  t.First();
  EXPECT_EQ(t.FieldByName("Note")->AsString(), note);
  EXPECT_GT(decompressed, 0);

  // The table is closed first, because WithEngineStopped closes the database under it.
  t.Close();
  WithEngineStopped([&] {
    instance.SetOnCompress(nullptr);
    instance.SetOnDecompress(nullptr);
  });
  t.Open();
  // An unchanged count after the append shows that the cleared handler was no longer used.
  const int before = compressed;
  t.AppendRecord({db::Variant(2), db::Variant("zlib"), db::Variant(note)});
  EXPECT_EQ(compressed, before);
  t.Close();
  // Everything is closed here before the child process opens the same folder.
  books->Close();

  // A process without handlers: the engine's zlib reads the second note, and the first,
  // written by the handlers, is not zlib.
  const std::string folder = dir.str();
  // The folder and note are captured by value, so the child works on its own copies. Its result is
  // 0 when both checks hold; 1 is added if the first note could be read, and 2 if the second came
  // back wrong, so 3 means both failed.
  const int result = testing_support::RunInChild([folder, note] {
    // Declared before the database that is built on it, and therefore destroyed after it.
    TKOLVEXSession reader;
    reader.SetSessionName("Reader");
    TKOLVEXDatabase db(&reader);
    db.SetDatabaseName("R");
    db.SetDirectory(folder);
    db.Open();
    TKOLVEXTable table;
    table.SetSessionName("Reader");
    table.SetDatabaseName("R");
    table.SetTableName("people");
    table.Open();
    table.First();
    bool firstFailed = false;
    try {
      (void)table.FieldByName("Note")->AsString();
    } catch (const std::exception&) {
      firstFailed = true;
    }
    // Code 2 follows code 1 in key order, so this is the note written after the handlers were
    // cleared.
    table.Next();
    const bool secondRead = table.FieldByName("Note")->AsString() == note;
    return (firstFailed ? 0 : 1) + (secondRead ? 0 : 2);
  });
  EXPECT_EQ(result, 0);
}

}  // namespace
}  // namespace kolvex::comp
