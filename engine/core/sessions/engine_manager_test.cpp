// The engine manager: start and stop, lock layout, sessions, hooks, versions, signature.
#include "engine/core/sessions/engine_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/remote/request_codes.h"
#include "engine/core/sessions/session_manager.h"
#include "platform/rtl/exceptions.h"

namespace kolvex {
namespace {

// Reads the settings of an engine that was only constructed, so these values must come from the
// constructor and not from Initialize. The digest is compared with one computed from the signature
// text, so the expectation follows a change of that text.
TEST(EngineManager, DefaultsBeforeStart) {
  TKOLVEXEngineManager m;
  EXPECT_FALSE(m.Initialized());
  EXPECT_EQ(m.Settings().LockFileName, "kolvex.lck");
  EXPECT_EQ(m.Settings().DataExtension, ".dat");
  EXPECT_EQ(m.Settings().BlobBackupExtension, ".bbk");
  EXPECT_EQ(m.Settings().IndexUpgradeExtension, ".iup");
  EXPECT_EQ(m.Settings().BlobTempExtension, ".blb");
  EXPECT_EQ(m.Settings().MaxIndexBufferSize, 65536);
  EXPECT_EQ(m.Settings().MaxBlobBufferCount, 8192);
  EXPECT_EQ(m.Settings().FilterIndexThreshhold, 1);
  EXPECT_EQ(m.Settings().TransLockTimeout, 90);
  EXPECT_EQ(m.Settings().MaxReadLockCount, 100);
  EXPECT_TRUE(MD5DigestEqual(m.Settings().SignatureDigest, MD5String(KOLVEX_ENGINE_SIGNATURE)));
}

// Shared by the first and the second start in StartStopAndStartAgain, to show that a restart
// arrives at the same layout and does not shift values already shifted. Several values hang
// together: RecordLockRange equals MaximumNumRecords, SemaphoreLockByte lies exactly that
// 1000000000 below RecordLockByte, and the read, write and transaction-write bytes are one and the
// same offset.
void ExpectLockLayout(const TKOLVEXEngineManager& m) {
  EXPECT_EQ(m.Settings().MaximumFileSize, 128000000000);
  EXPECT_EQ(m.Settings().MaximumNumRecords, 1000000000);
  EXPECT_EQ(m.Settings().FileLockByte, INT64_C(9223372036854775807));
  EXPECT_EQ(m.Settings().RecordLockByte, INT64_C(9223372036854775807));
  EXPECT_EQ(m.Settings().TransWriteLockRange, 268431360);
  EXPECT_EQ(m.Settings().RecordLockRange, 1000000000);
  EXPECT_EQ(m.Settings().TransLockByte, INT64_C(9223372036854710272));
  EXPECT_EQ(m.Settings().ReadLockByte, INT64_C(9223372036854706176));
  EXPECT_EQ(m.Settings().WriteLockByte, INT64_C(9223372036854706176));
  EXPECT_EQ(m.Settings().TransWriteLockByte, INT64_C(9223372036854706176));
  EXPECT_EQ(m.Settings().SemaphoreLockByte, INT64_C(9223372035854775807));
  EXPECT_EQ(m.Settings().SemaphoreLockRange, 1024);
}

TEST(EngineManager, StartStopAndStartAgain) {
  TKOLVEXEngineManager m;
  m.Initialize("other.lck");
  EXPECT_TRUE(m.Initialized());
  EXPECT_EQ(m.Settings().LockFileName, "other.lck");
  ExpectLockLayout(m);
  TKOLVEXSessionManager* s1 = nullptr;
  TKOLVEXSessionManager* s2 = nullptr;
  // The engine creates the session and hands it back through the pointer. It stays the engine's to
  // free, which is why this test never deletes s1 or s2.
  m.StartSession(s1);
  m.StartSession(s2);
  EXPECT_EQ(s1->EngineManager(), &m);
  EXPECT_EQ(m.SessionCount(), 2u);
  m.Reset();  // frees both sessions (the sanitizer build sees a leak otherwise)
  EXPECT_FALSE(m.Initialized());
  EXPECT_EQ(m.SessionCount(), 0u);
  m.Initialize("kolvex.lck");
  ExpectLockLayout(m);
}

// The parts of other units, seen through opaque tokens: what was handed out and freed.
struct PartsLog {
  std::vector<int> locales;  // live locale tokens
  std::vector<int> freed;    // every token freed, in order
  int populate = 0;
};
// The lambdas in LoggingParts capture nothing and reach the running test's log through this
// pointer. It must be set before Initialize and cleared only after Reset, since a part created or
// freed while it is null would dereference null.
PartsLog* gLog = nullptr;
// Only the addresses matter; the ints are never read. Slots 0 to 2 stand for locales, 3 and 4 for
// function definitions and 7 for the server, so one list of numbers can show the freeing order
// across all three kinds.
int gTokens[8];

// Turns an address back into its slot by pointer subtraction: &gTokens[3] gives 3. This holds only
// for pointers into gTokens, so each fake part must be taken from that array.
int TokenOf(const void* p) { return static_cast<int>(static_cast<const int*>(p) - gTokens); }

// Builds fake parts whose objects are tokens cast to the engine's types. The engine may store,
// count and free them but must not look inside, since no real object lies behind the pointers.
TKOLVEXEngineParts LoggingParts() {
  TKOLVEXEngineParts p;
  p.PopulateLocales = [](TKOLVEXLocaleList& l) {
    ++gLog->populate;
    for (int i = 0; i < 3; ++i) l.Items.push_back(reinterpret_cast<TKOLVEXLocale*>(&gTokens[i]));
  };
  p.FreeLocale = [](TKOLVEXLocale* l) { gLog->freed.push_back(TokenOf(l)); };
  p.FreeFunctionDefinition = [](TKOLVEXFunctionDefinition* d) { gLog->freed.push_back(TokenOf(d)); };
  p.CreateServer = [](TKOLVEXEngineManager&, const TKOLVEXServerSettings& s) {
    // The server name "fail" selects a start that breaks off with an exception, which lets one set
    // of parts serve both the normal and the failing test.
    if (s.ServerName == "fail") throw std::runtime_error("no port");
    return reinterpret_cast<TKOLVEXServerManager*>(&gTokens[7]);
  };
  p.FreeServer = [](TKOLVEXServerManager* s) { gLog->freed.push_back(TokenOf(s)); };
  return p;
}

TEST(EngineManager, ResetFreesEveryPartInOrder) {
  PartsLog log;
  gLog = &log;
  TKOLVEXEngineManager m;
  m.SetEngineParts(LoggingParts());
  m.SetIsServer(true);
  // The hook fills two of the slots it is offered and reports 2 through count. The engine then
  // owns both definitions and must free them through FreeFunctionDefinition, where they show up as
  // 3 and 4.
  m.SetGetCustomFunctionsCallback(nullptr, [](void*, uint16_t& count, TKOLVEXFunctionDefinition** slots,
                                              int32_t capacity) {
    EXPECT_EQ(capacity, 1023);
    count = 2;
    slots[0] = reinterpret_cast<TKOLVEXFunctionDefinition*>(&gTokens[3]);
    slots[1] = reinterpret_cast<TKOLVEXFunctionDefinition*>(&gTokens[4]);
  });
  m.Initialize("kolvex.lck", "srv");
  EXPECT_EQ(m.Server(), reinterpret_cast<TKOLVEXServerManager*>(&gTokens[7]));
  EXPECT_EQ(m.FunctionCount(), 2);
  TKOLVEXFile* file = nullptr;
  // Puts a memory file into the process-wide registry, outside the manager object, so that the
  // check after Reset can show that stopping the engine clears the shared files as well.
  ASSERT_GT(GetFileRegistry()->CreateFile("Memory/cust.dat", true, file, false, false), 0);

  m.Reset();
  // Server, functions, then locales last to first; the shared files are gone too.
  EXPECT_EQ(log.freed, (std::vector<int>{7, 3, 4, 2, 1, 0}));
  EXPECT_FALSE(GetFileRegistry()->FileExists("Memory/cust.dat", true, false));
  EXPECT_EQ(m.Server(), nullptr);
  EXPECT_EQ(m.FunctionCount(), 0);
  EXPECT_TRUE(m.Locales().Items.empty());

  m.Initialize("kolvex.lck", "srv");
  // The counter lives in the test's log and survives Reset, so 2 means that each start populated
  // the locales once.
  EXPECT_EQ(log.populate, 2);
  EXPECT_EQ(m.Locales().Items.size(), 3u);  // a fresh list, not six
  m.Reset();
  gLog = nullptr;
}

// The exception from CreateServer must leave the manager stopped and without locales. The second
// Initialize proves it: had the failed start kept its three locales, the list would now hold six.
TEST(EngineManager, FailedStartLeavesNothingBehind) {
  PartsLog log;
  gLog = &log;
  TKOLVEXEngineManager m;
  m.SetEngineParts(LoggingParts());
  m.SetIsServer(true);
  EXPECT_THROW(m.Initialize("kolvex.lck", "fail"), std::runtime_error);
  EXPECT_FALSE(m.Initialized());
  EXPECT_TRUE(m.Locales().Items.empty());
  m.Initialize("kolvex.lck", "srv");
  EXPECT_EQ(m.Locales().Items.size(), 3u);
  m.Reset();
  gLog = nullptr;
}

// The hook claims 5000 functions without writing a slot. The count must be cut to the capacity of
// 1023 that was offered, or later loops over the definitions would run past the end of the array.
TEST(EngineManager, FunctionCountHeldToTheRoomGiven) {
  TKOLVEXEngineManager m;
  m.SetGetCustomFunctionsCallback(nullptr, [](void*, uint16_t& count, TKOLVEXFunctionDefinition**,
                                              int32_t) { count = 5000; });
  m.Initialize("kolvex.lck");
  EXPECT_EQ(m.FunctionCount(), 1023);
}

TEST(EngineManager, CloseSession) {
  TKOLVEXEngineManager m;
  m.Initialize("kolvex.lck");
  TKOLVEXSessionManager* s = nullptr;
  m.StartSession(s);
  // This session names m as its engine but was not opened by StartSession. It lives on the stack,
  // so CloseSession has to look for it among its own sessions and must not free it on the strength
  // of that link.
  TKOLVEXSessionManager stranger(&m);
  m.CloseSession(&stranger);  // not ours: left alone
  EXPECT_EQ(m.SessionCount(), 1u);
  m.CloseSession(s);
  EXPECT_EQ(m.SessionCount(), 0u);
}

// --- hooks ---------------------------------------------------------------------------

struct HookSeen {
  int calls = 0;
  bool insideDuringCall = false;
  // Set when the session's password callback sits in its saved place during the hook, which shows
  // that Trigger moved it aside before the call.
  bool passwordParkedDuringCall = false;
  uint8_t type = 0;
  int32_t record = 0;
  // Makes the hook throw once it has recorded everything, so calls counts the raising runs too.
  bool raise = false;
};

bool AskPassword(void*) { return false; }

// Copies what it sees into HookSeen because the inside state and the parked callback exist only
// while the hook runs; after Trigger returns, the test can see no more than the restored state.
void TriggerHook(void* client, uint8_t type, TKOLVEXSessionManager* session, TKOLVEXDatabaseManager*,
                 TKOLVEXCursor*, int32_t record, uint8_t*, uint8_t*) {
  auto* seen = static_cast<HookSeen*>(client);
  ++seen->calls;
  seen->type = type;
  seen->record = record;
  seen->insideDuringCall = session->GetInsideEngine();
  seen->passwordParkedDuringCall = session->SavedPasswordCallback() == &AskPassword;
  if (seen->raise) throw std::runtime_error("trigger refused");
}

TEST(EngineManager, TriggerMarksSessionInsideEngine) {
  TKOLVEXEngineManager m;
  m.Initialize("kolvex.lck");
  TKOLVEXSessionManager* s = nullptr;
  m.StartSession(s);
  s->SetPasswordCallback(nullptr, &AskPassword);

  m.Trigger(0, s, nullptr, nullptr, -1, nullptr, nullptr);  // no hook: nothing happens
  EXPECT_FALSE(s->GetInsideEngine());

  HookSeen seen;
  m.SetTriggerCallback(&seen, &TriggerHook);
  m.Trigger(3, s, nullptr, nullptr, 42, nullptr, nullptr);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.type, 3);
  EXPECT_EQ(seen.record, 42);
  EXPECT_TRUE(seen.insideDuringCall);
  EXPECT_TRUE(seen.passwordParkedDuringCall);
  EXPECT_FALSE(s->GetInsideEngine());
  EXPECT_EQ(s->PasswordCallback(), &AskPassword);

  // A hook that raises: the flag is back as it was, and the exception reaches the caller.
  seen.raise = true;
  EXPECT_THROW(m.Trigger(0, s, nullptr, nullptr, -1, nullptr, nullptr), std::runtime_error);
  EXPECT_FALSE(s->GetInsideEngine());
  EXPECT_EQ(s->PasswordCallback(), &AskPassword);

  // Already inside (a trigger fired from a server procedure): stays inside afterwards.
  s->SetInsideEngine(true);
  EXPECT_THROW(m.Trigger(0, s, nullptr, nullptr, -1, nullptr, nullptr), std::runtime_error);
  EXPECT_TRUE(s->GetInsideEngine());
  s->SetInsideEngine(false);

  m.SetTriggerCallback(nullptr, nullptr);
  m.Trigger(0, s, nullptr, nullptr, -1, nullptr, nullptr);
  // Three calls are the one plain run and the two that raised. The Trigger calls made before the
  // hook was set and after it was removed add nothing.
  EXPECT_EQ(seen.calls, 3);
}

// Session, database and cursor are null throughout, so these dispatchers must pass such pointers
// on without using them. Each hook writes into the one Seen object, and the values are compared
// after the call.
TEST(EngineManager, OtherDispatchersPassTheirArguments) {
  TKOLVEXEngineManager m;
  struct Seen {
    uint8_t response = 0;
    std::string sql, what;
    size_t tables = 0;
    double time = 0;
    int32_t rows = 0;
  } seen;
  m.SetErrorCallback(&seen, [](void* c, uint8_t type, TKOLVEXSessionManager*, TKOLVEXDatabaseManager*,
                               TKOLVEXCursor*, int32_t, uint8_t*, const std::exception& e,
                               uint8_t& response) {
    static_cast<Seen*>(c)->what = e.what();
    // The answer depends on the type, so the 2 expected below shows two things at once: type 1
    // reached the hook, and the hook's response came back to the caller through the reference.
    response = type == 1 ? 2 : 0;
  });
  m.SetTransactionTriggerCallback(&seen, [](void* c, uint8_t, TKOLVEXSessionManager*,
                                            TKOLVEXDatabaseManager*, const std::vector<std::string>* t) {
    static_cast<Seen*>(c)->tables = t ? t->size() : 0;
  });
  m.SetSQLTriggerCallback(&seen, [](void* c, TKOLVEXSessionManager*, TKOLVEXDatabaseManager*, uint8_t,
                                    const std::string& sql, double time, int32_t rows) {
    auto* s = static_cast<Seen*>(c);
    s->sql = sql;
    s->time = time;
    s->rows = rows;
  });
  uint8_t response = 0;
  m.Error(1, nullptr, nullptr, nullptr, 7, nullptr, std::runtime_error("locked"), response);
  EXPECT_EQ(response, 2);
  EXPECT_EQ(seen.what, "locked");
  const std::vector<std::string> tables{"a", "b"};
  m.TransactionTrigger(0, nullptr, nullptr, &tables);
  EXPECT_EQ(seen.tables, 2u);
  m.SQLTrigger(nullptr, nullptr, 3, "DELETE FROM t", 1.5, 9);
  EXPECT_EQ(seen.sql, "DELETE FROM t");
  EXPECT_EQ(seen.time, 1.5);
  EXPECT_EQ(seen.rows, 9);
}

// --- versions, signature, names of codes ----------------------------------------------

TEST(EngineManager, Versions) {
  // The position in the array is the version code: 0 gives "1.00" and 6 gives "4.00". A new
  // version needs a new entry here, a higher loop limit and a new first invalid code in place of
  // 7.
  const char* names[] = {"1.00", "1.02", "1.04", "1.08", "2.00", "3.00", "4.00"};
  for (uint8_t v = 0; v < 7; ++v) {
    EXPECT_TRUE(TKOLVEXEngineManager::ValidVersion(v));
    EXPECT_EQ(TKOLVEXEngineManager::VersionToStr(v), names[v]);
  }
  EXPECT_FALSE(TKOLVEXEngineManager::ValidVersion(7));
  EXPECT_EQ(TKOLVEXEngineManager::VersionToStr(7), "");
  EXPECT_EQ(TKOLVEXEngineManager::VersionToStr(255), "");
}

// Two fresh engines agree, so the digest depends on the text alone. Changing the signature of b
// must recompute its digest at once and leave that of a as it was.
TEST(EngineManager, SignatureDigestFollowsText) {
  TKOLVEXEngineManager a, b;
  EXPECT_TRUE(MD5DigestEqual(a.Settings().SignatureDigest, b.Settings().SignatureDigest));
  b.SetSignature("Another engine");
  EXPECT_EQ(b.GetSignature(), "Another engine");
  EXPECT_FALSE(MD5DigestEqual(a.Settings().SignatureDigest, b.Settings().SignatureDigest));
  EXPECT_TRUE(MD5DigestEqual(b.Settings().SignatureDigest, MD5String("Another engine")));
}

TEST(EngineManager, ProcessManagerKeepsTheSettingsTablesRead) {
  // Addresses are compared, not contents: a copy with equal values would pass a comparison of
  // contents, yet miss later changes made through the manager.
  EXPECT_EQ(&GetEngineManager()->Settings(), &GetEngineSettings());
  TKOLVEXEngineManager own;
  own.Settings().DataExtension = ".own";
  EXPECT_NE(&own.Settings(), &GetEngineSettings());
  EXPECT_EQ(GetEngineSettings().DataExtension, ".dat");
}

// An engine of its own (a second engine instance) raises with the context it was given,
// not with whatever the process's engine raised last.
TEST(EngineManager, OwnEngineRaisesWithItsOwnContext) {
  ErrorContext before;
  before.TableName = "process";
  // Leaves "process" as the last context of the process's engine. If the second engine shared that
  // state, its message would name this table and not "ledger".
  EXPECT_THROW(GetEngineManager()->RaiseError(KOLVEX_NOCURRREC, before), EKOLVEXEngineError);
  TKOLVEXEngineManager own;
  ErrorContext c;
  c.TableName = "ledger";
  try {
    own.RaiseError(KOLVEX_NOCURRREC, c);
    // Reached only if RaiseError returns. Without it the test would pass silently, because the
    // checks sit in the catch block.
    ADD_FAILURE() << "RaiseError returned";
  } catch (const EKOLVEXEngineError& e) {
    EXPECT_EQ(e.ErrorTableName, "ledger");
    EXPECT_EQ(e.Message(), "KOLVEX Engine Error # 8709 No current record in the table 'ledger'");
  }
}

TEST(EngineManager, ErrorStringWritingForm) {
  ErrorContext c;
  c.TableName = std::string(300, 't');
  // GetErrorString takes no context, so this raise comes first to leave one behind. The name of
  // 300 characters makes the message longer than the buffer: 254 characters and the closing zero
  // fill its 255 bytes, and without that zero the std::string below would read past the end.
  EXPECT_THROW(GetEngineManager()->RaiseError(KOLVEX_NOCURRREC, c), EKOLVEXEngineError);
  char buffer[255];
  GetEngineManager()->GetErrorString(KOLVEX_NOCURRREC, buffer);
  EXPECT_EQ(std::string(buffer).size(), 254u);
}

// Pairs codes with their names and adds codes that have none. Those must give an empty string and
// not raise, up to 65535, the largest value a uint16_t can hold.
TEST(EngineManager, RequestNames) {
  struct Case { uint16_t code; const char* name; };
  const Case cases[] = {
      {REQUEST_CONNECTPARAMS, "REQUEST_CONNECTPARAMS"},
      {41, "REQUEST_DELALLMEMTABLES"},
      {133, "REQUEST_RESTORE"},
      {451, "REQUEST_TABLESIZE"},
      {1171, "REQUEST_GETMAINTHREADCACHESIZE"},
      {1251, "REQUEST_PROCEDURE"},
      {1360, "REQUEST_DELETERECORDBLOCK"},
      {2, ""}, {460, ""}, {840, ""}, {1260, ""}, {1370, ""}, {65535, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TKOLVEXEngineManager::TranslateRequestConstant(c.code), c.name);
}

void NoCompress(void*, const void*, int32_t, uint8_t, void*&, int32_t&) {}
void NoReset(void*, void*) {}

// The cipher and compression hooks are settings of the engine: a running engine's
// tables and connections must not switch codec half-way.
TEST(EngineManager, CipherAndCompressionHooksRefuseChangesWhileActive) {
  TKOLVEXEngineManager m;
  m.Initialize("other.lck");
  // Some entries install a hook and others pass null, since removing a hook from a running engine
  // has to be refused just as setting one is.
  const std::function<void()> changes[] = {
      [&] { m.SetCompressCallback(nullptr, NoCompress); },
      [&] { m.SetDecompressCallback(nullptr, nullptr); },
      [&] { m.SetCryptoResetCallback(nullptr, NoReset); },
      [&] { m.SetCryptoInitCallback(nullptr, nullptr); },
      [&] { m.SetEncryptBlockCallback(nullptr, nullptr); },
      [&] { m.SetDecryptBlockCallback(nullptr, nullptr); },
  };
  for (const auto& change : changes) {
    try {
      change();
      ADD_FAILURE() << "a hook changed while the engine was active";
    } catch (const rtl::EDatabaseError& e) {
      EXPECT_STREQ(e.what(), "Cannot perform this operation when the engine is active");
    }
  }
  // The refusal must come before anything is stored. The hooks are read through a process-wide
  // accessor, so a call that stored first and raised afterwards would be noticed here.
  EXPECT_FALSE(GetCompressionHooks()->HasDecompressCallback());
  m.Reset();
  m.SetDecompressCallback(nullptr, [](void*, const void*, int32_t, void*&, int32_t&) {});
  EXPECT_TRUE(GetCompressionHooks()->HasDecompressCallback());
  // Takes the hook out again, because it was stored in process-wide state that outlasts m and
  // would otherwise still be there for tests that run later.
  m.SetDecompressCallback(nullptr, nullptr);
  EXPECT_FALSE(GetCompressionHooks()->HasDecompressCallback());
}

TEST(EngineManager, Comparisons) {
  EXPECT_EQ(CompareLockOffsets(INT64_MIN, INT64_MAX), -1);
  EXPECT_EQ(CompareLockOffsets(INT64_MAX, INT64_MAX), 0);
  EXPECT_EQ(CompareBufferNumbers(5, -3), 1);
  // Subtracting would wrap: INT32_MIN minus INT32_MAX comes to 1 in 32 bits, which would order the
  // smallest ID after the largest.
  EXPECT_EQ(CompareRecordIDs(INT32_MIN, INT32_MAX), -1);  // no overflow from a subtraction
}

}  // namespace
}  // namespace kolvex

namespace kolvex {
namespace {

// Client data and callbacks that must always arrive as the pairs one setter stored.
int gPairDataA = 0, gPairDataB = 0;
std::atomic<int> gPairMismatches{0}, gPairCalls{0};
void PairCallbackA(void* data, bool, const std::string&, void*& userData) {
  ++gPairCalls;
  // Each callback knows the one address it was installed with, so any other address means that
  // data and callback came from two different setter calls.
  if (data != &gPairDataA) ++gPairMismatches;
  userData = &gPairDataA;
}
void PairCallbackB(void* data, bool, const std::string&, void*& userData) {
  ++gPairCalls;
  if (data != &gPairDataB) ++gPairMismatches;
  userData = &gPairDataB;
}

TEST(EngineManagerServerEvents, RelayNeverPairsNewCallbackWithOldData) {
  TKOLVEXEngineManager m;
  m.SetIsServer(true);
  // A hook is in place before the thread starts, so even the first relayed call has something to
  // run.
  m.SetServerConnectCallback(&gPairDataA, &PairCallbackA);
  std::atomic<bool> done{false};
  std::thread setter([&] {
    for (int i = 0; i < 20000; ++i) {
      if (i % 2 == 0)
        m.SetServerConnectCallback(&gPairDataA, &PairCallbackA);
      else
        m.SetServerConnectCallback(&gPairDataB, &PairCallbackB);
    }
    done = true;
  });
  // Runs until the setter thread has finished and at least 1000 calls were made. The lower limit
  // keeps the test meaningful when the thread is done before this loop gets going.
  for (int i = 0; !done || i < 1000; ++i) m.ServerConnect(false, "127.0.0.1");
  setter.join();
  // Guards against an empty success: no mismatches would also be the result if no callback had
  // ever run.
  EXPECT_GT(gPairCalls.load(), 0);
  EXPECT_EQ(gPairMismatches.load(), 0);
}

TEST(EngineManagerServerEvents, RelaysOnAClientEngineDoNothing) {
  TKOLVEXEngineManager m;
  int calls = 0;
  m.SetServerLogCountCallback(&calls, [](void* data, int32_t& count) {
    ++*static_cast<int*>(data);
    count = 5;
  });
  m.SetServerConnectCallback(&calls, [](void* data, bool, const std::string&, void*& userData) {
    ++*static_cast<int*>(data);
    userData = data;
  });
  // Both hooks are installed, so the zero, the null and the untouched counter come from the engine
  // not being a server. After SetIsServer(true) the same two calls reach the hooks and calls
  // becomes 2, without any Initialize.
  EXPECT_EQ(m.GetServerLogCount(), 0);
  EXPECT_EQ(m.ServerConnect(false, "x"), nullptr);
  EXPECT_EQ(calls, 0);
  // The listener operations need a server: nothing happens, nothing is raised.
  m.StartMainServer();
  m.StopAdminServer();

  m.SetIsServer(true);
  EXPECT_EQ(m.GetServerLogCount(), 5);
  EXPECT_EQ(m.ServerConnect(false, "x"), &calls);
  EXPECT_EQ(calls, 2);
}

TEST(EngineManagerServerEvents, LogRecordIsEmptiedBeforeTheHookFillsIt) {
  TKOLVEXEngineManager m;
  m.SetIsServer(true);
  TKOLVEXLogRecord r;
  r.Text = "stale";
  r.ClientSession = 9;
  // No hook is set yet, so the old text and session number can only have been removed by the
  // engine itself. A hook that fills in just some fields therefore never mixes them with those of
  // an earlier record.
  m.GetServerLogRecord(1, r);
  EXPECT_EQ(r.Text, "");
  EXPECT_EQ(r.ClientSession, 0);
  m.SetServerLogRecordCallback(nullptr, [](void*, int32_t number, TKOLVEXLogRecord& record) {
    record.Text = "line " + std::to_string(number);
  });
  m.GetServerLogRecord(3, r);
  EXPECT_EQ(r.Text, "line 3");
}

}  // namespace
}  // namespace kolvex
