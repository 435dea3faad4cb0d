// Sessions: databases by handle and directory, settings, passwords, callbacks, and the
// remote exchange over a transport that plays a database server.
#include "engine/core/sessions/session_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/remote/played_server_testing.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/sessions/database_manager.h"
#include "engine/core/sessions/engine_manager.h"
#include "platform/rtl/exceptions.h"
#include "testing/temp_dir.h"
#include "testing/engine_code.h"
#include "testing/numbered_name.h"

namespace kolvex {
namespace {

using testing_support::TempDir;


// Runs session and database calls against a session that SetUp takes from the process-wide engine
// manager and TearDown closes, so each test starts from its own fresh settings, handles and
// passwords. Local tests open folders or in-memory databases and look at use counts, handles and
// the objects returned. Remote tests call PlayServer, queue the replies first, make one call and
// then compare the recorded request items byte for byte. Errors are caught through EngineCode, and
// their details are read afterwards from LastEngineError.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TKOLVEXEngineManager& e = *GetEngineManager();
    // The engine manager outlives the single test, so only the first test to get here initializes
    // it; later ones find it ready and just start a session.
    if (!e.Initialized()) e.Initialize("kolvex.lck");
    e.StartSession(s);
  }
  void TearDown() override { GetEngineManager()->CloseSession(s); }

  // Null until StartSession fills it in. The tests never delete it; CloseSession in TearDown ends
  // its life.
  TKOLVEXSessionManager* s = nullptr;
};

TEST_F(SessionTest, DefaultsAndProgressSteps) {
  EXPECT_EQ(s->LockRetries(), 15);
  EXPECT_EQ(s->LockWait(), 100);
  EXPECT_EQ(s->LockProtocol(), 0);
  EXPECT_EQ(s->TimeOut(), 300);
  EXPECT_EQ(s->Port(), 12005);
  EXPECT_EQ(s->Address(), "127.0.0.1");
  EXPECT_EQ(s->EncryptPassword(), "quorbintask");
  EXPECT_FALSE(s->GetPrivateDirectory().empty());
  EXPECT_EQ(s->GetPrivateDirectory().back(), '/');
  struct Case {
    uint16_t progress, percent;
  };
  // The setting is a number of steps and the percent is the size of one step, 100 divided by it in
  // whole numbers: 20 gives 5, 3 gives 33, and 200 gives 0. Zero steps cannot be divided by and
  // counts as 100 percent, the same as one step.
  for (const Case c : {Case{20, 5}, Case{0, 100}, Case{3, 33}, Case{1, 100}, Case{200, 0}}) {
    s->SetProgress(c.progress);
    EXPECT_EQ(s->ProgressPercent(), c.percent) << c.progress;
  }
}

TEST_F(SessionTest, PrivateDirectoryIsTrimmedAndEndsWithADelimiter) {
  s->SetPrivateDirectory("  /tmp/work  ");
  EXPECT_EQ(s->GetPrivateDirectory(), "/tmp/work/");
  s->SetPrivateDirectory("");
  // The two getters differ here: PrivateDirectory returns the stored text, which is empty, while
  // GetPrivateDirectory falls back to the working directory of the process.
  EXPECT_TRUE(s->PrivateDirectory().empty());
  EXPECT_EQ(s->GetPrivateDirectory(), std::filesystem::current_path().string() + "/");
}

// The folder written with another case and with blanks and a trailing delimiter.
std::string Respelled(const std::string& Folder) {
  std::string upper = Folder;
  const size_t last = upper.find_last_of('/');
  // Only the last path part is put in upper case, so "/tmp/ab" becomes "  /tmp/AB/ ". Without any
  // slash, last is npos, adding 1 wraps to 0 and the whole text is changed. The lambda takes
  // unsigned char because toupper is undefined for negative values.
  std::transform(upper.begin() + std::ptrdiff_t(last + 1), upper.end(), upper.begin() + std::ptrdiff_t(last + 1),
                 [](unsigned char c) { return char(std::toupper(c)); });
  return "  " + upper + "/ ";
}

TEST_F(SessionTest, OneFolderOpenedTwiceIsOneDatabaseUntilClosedTwice) {
  TempDir dir;
  const std::string folder = dir.path().string();
  TKOLVEXDatabaseManager* a = s->OpenDatabase("AAA", folder, false, false, false);
  // Name, spelling and flag all differ from the first call, yet the folder alone decides the
  // match, because the last argument, which makes names count too, is false.
  TKOLVEXDatabaseManager* b = s->OpenDatabase("BBB", Respelled(folder), true, false, false);
  ASSERT_EQ(a, b);
  EXPECT_EQ(a->FUseCount, 2);
  EXPECT_FALSE(a->FKeepTablesOpen);  // a reused database keeps its flag
  EXPECT_EQ(a->FDirectory, folder + "/");
  EXPECT_EQ(a->FHandle, 1);
  // The first close only takes the use count from 2 to 1, so handle 1 must still lead to the
  // database. The second close brings it to 0 and frees the handle.
  s->CloseDatabase(a, false);
  EXPECT_TRUE(s->HasOpenDirectories());
  EXPECT_EQ(s->FindDatabase(1), a);
  s->CloseDatabase(a, false);
  EXPECT_FALSE(s->HasOpenDirectories());
  EXPECT_EQ(s->FindDatabase(1), nullptr);
}

TEST_F(SessionTest, ComparedNamesGiveOneDatabasePerName) {
  TempDir dir;
  TKOLVEXDatabaseManager* a = s->OpenDatabase("AAA", dir.str(), false, false, true);
  TKOLVEXDatabaseManager* b = s->OpenDatabase("BBB", dir.str(), false, false, true);
  // With the last argument true, one folder can be open under several names. Names are compared
  // trimmed and without case, so " aaa " meets "AAA" again, while "BBB" became a second database
  // with handle 2.
  TKOLVEXDatabaseManager* c = s->OpenDatabase(" aaa ", dir.str(), false, false, true);
  EXPECT_NE(a, b);
  EXPECT_EQ(a, c);
  EXPECT_EQ(b->FHandle, 2);
}

TEST_F(SessionTest, MemoryDatabaseHasNoFolderAndIgnoresCase) {
  TKOLVEXDatabaseManager* m = s->OpenDatabase("Memory", "", false, false, false);
  EXPECT_TRUE(m->InMemory());
  // An in-memory database keeps its directory empty, where a folder database would have a
  // delimiter added.
  EXPECT_EQ(m->FDirectory, "");
  EXPECT_EQ(s->OpenDatabase("memory", "", false, false, false), m);
  EXPECT_EQ(m->FUseCount, 2);
}

TEST_F(SessionTest, MissingFolderIsRefusedAtOnce) {
  TempDir dir;
  EXPECT_EQ(EngineCode([&] { s->OpenDatabase("X", dir.file("nothing"), false, false, false); }),
            KOLVEX_OSENOENT);
  EXPECT_FALSE(s->HasOpenDirectories());
}

TEST_F(SessionTest, FiveHundredTwelveDatabasesAtMost) {
  // Each round needs a different second argument, since a repeated one would only raise the use
  // count of an open database and take no new handle. The loop fills every slot, so the next open
  // is the one that fails.
  for (int i = 0; i < TKOLVEXSessionManager::MaxDatabases; ++i)
    s->OpenDatabase("Memory", testing_support::NumberedName("m", i), false, false, false);
  try {
    s->OpenDatabase("Memory", "one-too-many", false, false, false);
    FAIL() << "no capacity error";
  } catch (const rtl::Exception& e) {
    // The limit is reported by the container as an rtl::Exception, so the text is compared here
    // instead of an engine code.
    EXPECT_STREQ(e.what(), "Handle objects container capacity (512) exceeded");
  }
}

TEST_F(SessionTest, RemovedPasswordsComeBackAsTheSameObject) {
  // An empty password is dropped silently, and adding one that is already listed changes nothing.
  s->AddPassword("");
  EXPECT_TRUE(s->PasswordList().empty());
  s->AddPassword("secret");
  s->AddPassword("secret");
  ASSERT_EQ(s->PasswordList().size(), 1u);
  TKOLVEXPassword* first = s->GetDataPassword("secret");
  EXPECT_EQ(s->GetDataPassword("Secret"), nullptr);  // case-sensitive
  s->DeletePassword("secret");
  EXPECT_FALSE(s->CheckForPassword("secret"));
  EXPECT_EQ(s->PasswordStack().size(), 1u);
  s->AddPassword("secret");
  // Deleting moves the object from the list to the stack and adding the same text moves it back,
  // so a pointer taken before the deletion is the valid one again.
  EXPECT_EQ(s->GetDataPassword("secret"), first);
  EXPECT_TRUE(s->PasswordStack().empty());

  s->AddPassword("other");
  EXPECT_EQ(s->FindPasswordByDigest(s->GetDataPassword("other")->CheckValue()),
            s->GetDataPassword("other"));
  // The lookup wants the check value held by the password object. The plain MD5 of the password
  // text is a different value and finds nothing.
  EXPECT_EQ(s->FindPasswordByDigest(MD5String("other")), nullptr);
  s->DeleteAllPasswords();
  EXPECT_TRUE(s->PasswordList().empty());
  // Both "secret" and "other" were in the list, so both end up on the stack.
  EXPECT_EQ(s->PasswordStack().size(), 2u);
}

struct Owner {
  // Counts the calls that reach this owner through the untyped client pointer.
  int passwordAsks = 0;
};

TEST_F(SessionTest, CallbacksReachTheirOwnerAndCheckCallbacksMovesOnlyTheOwnerOnes) {
  Owner owner, other;
  s->SetPasswordCallback(&owner, [](void* c) {
    ++static_cast<Owner*>(c)->passwordAsks;
    return true;
  });
  s->SetGetPathCallback(&owner, [](void*, const std::string& name, std::string& path) {
    path = "/srv/" + name;
    return true;
  });
  s->SetProcedureProgressCallback(&owner, [](void*, const std::string&, uint16_t, bool& abort) {
    abort = true;
  });
  EXPECT_TRUE(s->AskForPassword());
  EXPECT_EQ(owner.passwordAsks, 1);
  std::string path = "unchanged";
  s->DoGetPath("books", path);
  EXPECT_EQ(path, "/srv/books");
  int32_t rights = 7;
  s->DoGetRights("books", rights);  // no callback: unchanged
  EXPECT_EQ(rights, 7);
  s->DoCheckRights(nullptr, 1);      // no callback: nothing checked

  // The functions stay registered; what changes is the client pointer they are given. Password and
  // procedure progress now point to other, the path callback does not.
  s->CheckCallbacks(&other);
  EXPECT_EQ(s->PasswordClientData(), &other);
  EXPECT_EQ(s->ProcedureProgressClientData(), &other);
  EXPECT_EQ(s->GetPathClientData(), &owner);  // path and rights stay with their owner

  // Inside the engine the parked password pair is the one that moves.
  s->SetInsideEngine(true);
  s->CheckCallbacks(&owner);
  s->SetInsideEngine(false);
  EXPECT_EQ(s->PasswordClientData(), &owner);
}

using testing_remote::Bytes;
using testing_remote::Int32;
using testing_remote::PlayedServer;
using testing_remote::PlayServer;

TEST_F(SessionTest, WithoutAServerARemoteSessionCannotConnect) {
  s->SetIsRemote(true);
  EXPECT_EQ(EngineCode([&] { s->OpenDatabase("books", "", false, false, false); }),
            KOLVEX_REMOTECONNECT);
  EXPECT_EQ(EngineCode([&] { s->AddPassword("x"); }), KOLVEX_REMOTECONNECT);
  // The failed connection leaves the address it tried, here the default one, in the error context.
  EXPECT_EQ(LastEngineError().Context.RemoteName, "127.0.0.1");
  // Local bookkeeping alone needs no server.
  TKOLVEXDatabaseManager* d = s->OpenDatabase("books", "", false, true, false);
  // The fourth argument, true here, opens the database without talking to the server, which is why
  // this works where the open above failed. The name is again matched trimmed and without case.
  EXPECT_EQ(s->OpenDatabase(" BOOKS ", "", false, true, false), d);
  EXPECT_EQ(d->FUseCount, 2);
  EXPECT_EQ(d->FLockManager, nullptr);
  EXPECT_TRUE(s->SessionLock().TryEnter());  // released after the failures
  s->SessionLock().Leave();
}

TEST_F(SessionTest, RemoteOpenPacksNameAndFlagAndReadsTheDatabase) {
  PlayedServer& played = PlayServer(*s);
  s->SetRemoteEngineVersion(44500);
  // The reply has to be queued before the call, which sends and reads in one go. Code 0 means
  // success; the items are the server's id for the database, 77, and its read-only flag.
  played.replies.push_back({0, {Int32(77), {1}}});
  TKOLVEXDatabaseManager* d = s->OpenDatabase("books", "", true, false, false);
  // No test line connects; the open does so itself when it needs the server.
  EXPECT_EQ(played.connects, 1);
  ASSERT_EQ(played.requests.size(), 1u);
  EXPECT_EQ(played.requests[0].code, REQUEST_OPENDATADIR);
  EXPECT_EQ(played.requests[0].items, (std::vector<std::vector<uint8_t>>{Bytes("books"), {1}}));
  EXPECT_EQ(d->FRemoteID, 77);
  EXPECT_TRUE(d->FReadOnly);
  EXPECT_EQ(d->ProperDatabaseName(), "books");

  // A list travels as its count followed by one item per entry, here 2 and then two names.
  played.replies.push_back({0, {Int32(2), Bytes("cust"), Bytes("notes")}});
  std::vector<std::string> names;
  d->ListTableNames(names);
  EXPECT_EQ(played.requests.back().code, REQUEST_GETTABLENAMES);
  // Later requests name the database by the server's id, not by the local handle.
  EXPECT_EQ(played.requests.back().items, (std::vector<std::vector<uint8_t>>{Int32(77)}));
  EXPECT_EQ(names, (std::vector<std::string>{"cust", "notes"}));

  // A server error arrives with its context.
  played.replies.push_back({KOLVEX_OSENOENT, {Bytes("u"), Bytes("books"), Bytes("gone"), {}, {}, {}, {}, {}, Int32(0), Int32(0)}});
  // The code of the reply becomes the engine error, and its items become the context: the third
  // one, "gone", is read back as TableName.
  EXPECT_EQ(EngineCode([&] { d->TableExists("gone", false, false); }), KOLVEX_OSENOENT);
  EXPECT_EQ(LastEngineError().Context.TableName, "gone");

  // Closing sends the remote id; the server's answer does not matter.
  played.replies.push_back({KOLVEX_REMOTECOMMLOST, {}});
  s->CloseDatabase(d, false);
  EXPECT_EQ(played.requests.back().code, REQUEST_CLOSEDATADIR);
  EXPECT_FALSE(s->HasOpenDirectories());
}

TEST_F(SessionTest, ARemoteReplyIsNeverReadPastItsEnd) {
  PlayedServer& played = PlayServer(*s);
  // Opened without an exchange, so the only replies queued are the malformed ones the reads below
  // must refuse.
  TKOLVEXDatabaseManager* d = s->OpenDatabase("books", "", false, true, false);
  // A count of names far beyond what the reply holds.
  played.replies.push_back({0, {Int32(1000), Bytes("only")}});
  std::vector<std::string> names;
  // The count promises 1000 names and one follows. Reading stops with an error when the items run
  // out.
  EXPECT_EQ(EngineCode([&] { d->ListTableNames(names); }), KOLVEX_UNCOMPRESS);
  // An item larger than the room its reader has.
  played.replies.push_back({0, {{1, 2, 3, 4, 5, 6}}});
  EXPECT_EQ(EngineCode([&] { d->TableExists("x", false, false); }), KOLVEX_UNCOMPRESS);
}

TEST_F(SessionTest, SettingsGoToALoggedInServerOnlyWhenTheyChange) {
  PlayedServer& played = PlayServer(*s);
  s->SetLoggedIn(true);
  // 15 is already the default, so nothing has changed and nothing is sent.
  s->SetLockRetries(15);
  EXPECT_TRUE(played.requests.empty());
  s->SetLockWait(300);
  ASSERT_EQ(played.requests.size(), 1u);
  EXPECT_EQ(played.requests[0].code, REQUEST_SESSIONPARAMS);
  // One changed setting sends the whole set. The unchanged 15 retries go along, and the wait of
  // 300 is two bytes with the low one first: 44 + 1 * 256.
  EXPECT_EQ(played.requests[0].items,
            (std::vector<std::vector<uint8_t>>{{0}, {0}, {15}, {44, 1}, {0}, {20, 0}}));
  // Connected now: the remote switch and the transport settings stay as they are.
  ASSERT_TRUE(s->Connected());
  s->SetIsRemote(false);
  s->SetIsEncrypted(true);
  EXPECT_TRUE(s->IsRemote());
  EXPECT_FALSE(s->IsEncrypted());
}

struct BackupAccount {
  // Filled by the callbacks in order of arrival, so the test can compare content and order.
  std::vector<std::string> steps, log;
};

TEST_F(SessionTest, RemoteBackupServesTheServersProgressAndLogCallbacks) {
  PlayedServer& played = PlayServer(*s);
  // The version decides the layout of some requests; the table list of the restricted transaction
  // below depends on it.
  s->SetRemoteEngineVersion(44500);
  TKOLVEXDatabaseManager* d = s->OpenDatabase("books", "", false, true, false);
  // The local open got no id from a server, so one is set by hand. It shows up as the first item
  // of the requests below.
  d->FRemoteID = 9;
  BackupAccount account;
  d->SetSteppedProgressCallback(&account, [](void* c, const std::string& step, uint16_t percent) {
    static_cast<BackupAccount*>(c)->steps.push_back(step + " " + std::to_string(percent));
  });
  d->SetLogCallback(&account, [](void* c, const std::string& line) {
    static_cast<BackupAccount*>(c)->log.push_back(line);
  });
  // Two callback replies come before the final one. Backup hands each to its registered function
  // and reads on until the real answer, whose {1} becomes the returned true. The percent is two
  // bytes, low one first, so {50, 0} is 50.
  played.replies.push_back({KOLVEX_REMOTECALLBACK, {Bytes("cust (data)"), {50, 0}}, 4});
  played.replies.push_back({KOLVEX_REMOTECALLBACK, {Bytes("Backup file b created")}, 5});
  played.replies.push_back({0, {{1}}});
  EXPECT_TRUE(d->Backup("b", "desc", 6, {"cust"}, true, true));
  // Serving the callbacks adds no request of its own to the record.
  ASSERT_EQ(played.requests.size(), 1u);
  EXPECT_EQ(played.requests[0].code, REQUEST_BACKUP);
  EXPECT_EQ(played.requests[0].items,
            (std::vector<std::vector<uint8_t>>{Int32(9), Bytes("b"), Bytes("desc"), {6}, Int32(1),
                                               Bytes("cust"), {1}, {1}}));
  EXPECT_EQ(account.steps, std::vector<std::string>{"cust (data) 50"});
  EXPECT_EQ(account.log, std::vector<std::string>{"Backup file b created"});

  // A restricted transaction names its tables to a server of 4.06 or later.
  played.replies.push_back({});
  const std::vector<std::string> tables{"cust", "notes"};
  d->StartTransaction(false, &tables);
  EXPECT_EQ(played.requests.back().code, REQUEST_STARTTRANS);
  // The tables use the same form as other lists: the count 2, then the two names.
  EXPECT_EQ(played.requests.back().items,
            (std::vector<std::vector<uint8_t>>{Int32(9), Int32(2), Bytes("cust"), Bytes("notes")}));
  played.replies.push_back({});
  d->CommitTransaction(true, false);
  EXPECT_EQ(played.requests.back().items, (std::vector<std::vector<uint8_t>>{Int32(9), {1}, {1}}));
}

}  // namespace
}  // namespace kolvex
