// The remote session client against a server played in memory: handshakes, login,
// recovery after a lost connection (and what is never sent twice), time-outs, the
// server's callbacks, progress, traces and the keep-alive.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/core/crypto/encryption.h"
#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/os/os_system.h"
#include "engine/core/remote/played_server_testing.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/sessions/database_manager.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/session_manager.h"
#include "engine/core/storage/field_def.h"
#include "platform/rtl/exceptions.h"
#include "testing/eventually.h"
#include "testing/engine_code.h"

namespace kolvex {
namespace {

using namespace testing_remote;


// Runs a client session against a scripted PlayedServer and checks three things: the error code
// the caller gets, the frames the server recorded, and what the session's handlers were told. A
// test queues replies, or picks a request number at which the connection is to fail, and only then
// makes the call that uses them up. The handlers share one Handlers object, which holds both the
// answers they give and a log of how often they were asked. Aborts and EngineCode turn the two
// kinds of failure, a silent abort and an engine error, into plain values. The last helpers build
// procedure parameters and, separately, the items they should become on the wire.
bool Aborts(const std::function<void()>& body) {
  try {
    body();
  } catch (const rtl::EAbort&) {
    return true;
  }
  return false;
}

// What the session's handlers saw.
struct Handlers {
  // The ask counters are written by the callbacks. Fields such as reconnectContinue and loginGoOn
  // are set by a test beforehand and read back as the callback's answer.
  int reconnectAsks = 0;
  bool reconnectContinue = true, reconnectStopAsking = false;
  // stayFor is how many time-out questions are answered with "stay connected" before the handler
  // gives up; 0 gives up at the first.
  int timeoutAsks = 0, stayFor = 0;
  int loginAsks = 0;
  bool loginGoOn = true;
  std::string loginUser = "alice", loginPassword = "secret";
  // Runs while the login question is open (the server may act meanwhile).
  std::function<void()> whileLoginAsked;
  std::vector<uint16_t> sendPercents, receivePercents;
  std::vector<TKOLVEXTraceRecord> traces;
  bool traceThrows = false;
  int passwordAsks = 0;
  std::vector<std::string> procedureSteps;
};

// Owns one session per test. Callbacks get the address of h as their context, and that address
// stays the same when Fresh resets the contents.
class RemoteSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TKOLVEXEngineManager& e = *GetEngineManager();
    // The engine manager is shared by the tests of the process, so only the first one initializes
    // it.
    if (!e.Initialized()) e.Initialize("kolvex.lck");
    Fresh();
  }
  // A new session over a new played server, with the reconnect handler installed.
  void Fresh() {
    // s is null on the first call from SetUp; a test that calls Fresh again has its old session
    // closed here first.
    if (s != nullptr) GetEngineManager()->CloseSession(s);
    GetEngineManager()->StartSession(s);
    // Clears counters and answers. Only the reconnect handler is installed again below, so a test
    // that calls Fresh must reinstall the others it needs.
    h = Handlers{};
    // The played server goes with this session, so the pointer must be fetched again after each
    // StartSession.
    played = &PlayServer(*s);
    s->SetReconnectCallback(&h, [](void* c, bool& Continue, bool& StopAsking) {
      auto& h = *static_cast<Handlers*>(c);
      ++h.reconnectAsks;
      Continue = h.reconnectContinue;
      StopAsking = h.reconnectStopAsking;
    });
  }
  void TearDown() override { GetEngineManager()->CloseSession(s); }

  void InstallTimeout() {
    s->SetTimeoutCallback(&h, [](void* c, bool& Stay) {
      auto& h = *static_cast<Handlers*>(c);
      ++h.timeoutAsks;
      // The counter has already been raised, so with stayFor = 3 asks 1 to 3 stay and ask 4 gives
      // up.
      Stay = h.timeoutAsks <= h.stayFor;
    });
  }
  void InstallLogin() {
    s->SetLoginCallback(&h, [](void* c, std::string& User, std::string& Password) {
      auto& h = *static_cast<Handlers*>(c);
      ++h.loginAsks;
      // Runs before the credentials are handed over, so whatever the hook does to the connection
      // has happened by the time the session sends the login.
      if (h.whileLoginAsked) h.whileLoginAsked();
      User = h.loginUser;
      Password = h.loginPassword;
      return h.loginGoOn;
    });
  }
  void InstallTrace() {
    s->SetTracing(true);
    s->SetTraceCallback(&h, [](void* c, const TKOLVEXTraceRecord& r) {
      auto& h = *static_cast<Handlers*>(c);
      // Recorded before the throw below, so the list stays complete even when the handler fails
      // each time.
      h.traces.push_back(r);
      if (h.traceThrows) throw std::runtime_error("trace handler fails");
    });
  }
  // Connected and logged in as alice.
  void LoggedIn() {
    s->Connect();
    s->SetUserName("alice");
    s->SetPassword("secret");
    // An empty reply means success. It must be queued before Login, which takes it within the
    // call.
    played->replies.push_back({});
    s->Login();
    // A fatal assertion in a helper leaves only the helper; the calling test runs on.
    ASSERT_TRUE(s->LoggedIn());
  }

  // Started and closed through the engine manager, not deleted here.
  TKOLVEXSessionManager* s = nullptr;
  PlayedServer* played = nullptr;
  Handlers h;
};

TEST_F(RemoteSessionTest, ConnectSendsTheClientsIdentityAndLearnsTheServer) {
  played->remoteID = 42;
  s->Connect();
  EXPECT_TRUE(s->Connected());
  ASSERT_EQ(played->handshakes.size(), 1u);
  const auto& items = played->handshakes[0].items;
  EXPECT_EQ(played->handshakes[0].code, REQUEST_CONNECTPARAMS);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0], Int64(44500));
  EXPECT_EQ(items[1], Item{0});
  // The computer name and the process number are joined with no separator.
  EXPECT_EQ(items[2], Bytes(OSComputerName() + std::to_string(OSProcessID())));
  EXPECT_EQ(items[3], Int32(int32_t(OSThreadID())));
  EXPECT_EQ(s->RemoteID(), 42);
  EXPECT_EQ(s->RemoteEngineVersion(), 44500);
  EXPECT_EQ(s->RemoteEngineBuildNumber(), 4);
  EXPECT_EQ(s->RemoteUniqueID(), "{GUID}");
  // The count of one connection below covers both Connect calls.
  s->Connect();  // connected already: nothing
  EXPECT_EQ(played->connects, 1);
}

TEST_F(RemoteSessionTest, AServerThatCannotBeReachedGives11280AndNoConnection) {
  played->refuseConnections = true;
  s->SetHost("books-server");
  EXPECT_EQ(EngineCode([&] { s->Connect(); }), KOLVEX_REMOTECONNECT);
  // The error context names the host that was set, so the message can tell the user which server
  // failed.
  EXPECT_EQ(LastEngineError().Context.RemoteName, "books-server");
  EXPECT_FALSE(s->Connected());
}

TEST_F(RemoteSessionTest, LoginSendsTheCredentialsEncipheredAndCutTo255Bytes) {
  s->Connect();
  s->SetUserName(std::string(300, 'u'));
  s->SetPassword("pw");
  played->replies.push_back({});
  s->Login();
  EXPECT_TRUE(s->LoggedIn());
  const auto* login = played->Last(REQUEST_LOGIN);
  ASSERT_NE(login, nullptr);
  ASSERT_EQ(login->items.size(), 2u);
  // The first item states the length of the second. Each text has a length byte before it: 1 + 255
  // for the name and 1 + 2 for the password make 259, and the next multiple of 8 is 264.
  EXPECT_EQ(login->items[0], Int32(264));  // 255 + 2 + 2 rounded up to 8
  // A copy, because Decrypt works in place and the recorded frame is const.
  Item blob = login->items[1];
  ASSERT_EQ(blob.size(), 264u);
  // Plain on the wire it is not; deciphered with the transport password it is.
  EXPECT_NE(blob[0], 255);
  GetCryptoHooks()->Decrypt(s->EncryptData(), blob.data(), int32_t(blob.size()));
  EXPECT_EQ(blob[0], 255);
  EXPECT_EQ(std::string(blob.begin() + 1, blob.begin() + 256), std::string(255, 'u'));
  // The password's length byte follows directly on the name: 1 + 255 = index 256.
  EXPECT_EQ(blob[256], 2);
  EXPECT_EQ(std::string(blob.begin() + 257, blob.begin() + 259), "pw");
}

TEST_F(RemoteSessionTest, LoginAsksTheCallbackAfterEachRefusalAndGivesUpAfterThree) {
  InstallLogin();
  struct Case {
    const char* what;
    // One result per login request that should reach the server; an empty list means none may be
    // sent.
    std::vector<uint16_t> results;
    bool goOn;
    uint16_t code;  // 0: logged in; 1: silent abort
    int asks;
  } cases[] = {
      {"accepted at the second try", {KOLVEX_REMOTEINVLOGIN, 0}, true, 0, 2},
      {"three refusals", {KOLVEX_REMOTEINVLOGIN, KOLVEX_REMOTEINVLOGIN, KOLVEX_REMOTEINVLOGIN},
       true, KOLVEX_REMOTEINVLOGIN, 3},
      {"the callback declines", {}, false, 1, 1},
      {"logins denied", {KOLVEX_REMOTENOLOGIN}, true, KOLVEX_REMOTENOLOGIN, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    h.loginAsks = 0;
    h.loginGoOn = c.goOn;
    s->SetUserName("");
    s->SetPassword("");
    // The cases share one session, and an accepted login would otherwise carry over into the next
    // case.
    s->SetLoggedIn(false);
    played->requests.clear();
    played->replies.clear();
    played->handshakes.clear();
    for (uint16_t r : c.results) played->replies.push_back({r, {}});
    // The server closes the connection while the person types: no login came in time.
    h.whileLoginAsked = [this] {
      // Marks only the channel as closed; the session is not told and has to notice by itself.
      if (auto* channel = static_cast<PlayedChannel*>(played->Channel())) channel->FConnected = false;
    };
    s->Connect();
    uint16_t code = 0;
    // An EAbort passes through EngineCode and is caught by Aborts, which is how the silent abort
    // becomes code 1.
    if (Aborts([&] { code = EngineCode([&] { s->Login(); }); })) code = 1;
    EXPECT_EQ(code, c.code);
    // The callback is asked before the first attempt as well, so two results take two asks.
    EXPECT_EQ(h.loginAsks, c.asks);
    EXPECT_EQ(s->LoggedIn(), c.code == 0);
    EXPECT_EQ(s->Connected(), c.code == 0);  // every failure disconnects
    EXPECT_EQ(played->Count(REQUEST_LOGIN), int(c.results.size()));
    // A login a person typed goes over a fresh connection, whose handshake the server's
    // login time-out has not run down while the person answered.
    ASSERT_EQ(played->handshakes.size(), size_t(1 + (c.goOn ? c.asks : 0)));
    for (const auto& handshake : played->handshakes) EXPECT_EQ(handshake.code, REQUEST_CONNECTPARAMS);
    s->Disconnect();
  }
  // Without the hook the connection survives the question, so the single handshake made by Connect
  // must be enough.
  h.whileLoginAsked = nullptr;
  // Answered while the connection still stands, the login goes over it.
  {
    h.loginAsks = 0;
    h.loginGoOn = true;
    s->SetUserName("");
    s->SetPassword("");
    s->SetLoggedIn(false);
    played->handshakes.clear();
    played->replies.assign(1, {});
    s->Connect();
    s->Login();
    EXPECT_TRUE(s->LoggedIn());
    EXPECT_EQ(played->handshakes.size(), 1u);
    s->Disconnect();
  }
}

// The fault to mend: a request whose reply was lost may have run on the server. It is
// sent again only when its frame never reached the server or when running it twice
// changes nothing; otherwise the caller learns that the outcome is unknown (11276).
TEST_F(RemoteSessionTest, ALostReplyRepeatsOnlyWhatIsSafeToRepeat) {
  struct Case {
    const char* what;
    uint16_t code;
    bool cutBeforeArrival;
    uint16_t expected;
    int arrived;  // requests of the code the server received
  } cases[] = {
      {"session parameters: repeated", REQUEST_SESSIONPARAMS, false, 0, 2},
      {"start of a transaction: not repeated", REQUEST_STARTTRANS, false, KOLVEX_REMOTECOMMLOST, 1},
      {"start of a transaction that never arrived: sent again", REQUEST_STARTTRANS, true, 0, 1},
      {"password change: not repeated", REQUEST_ADDPASSWORD, false, KOLVEX_REMOTECOMMLOST, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new server per case, so that request counts and cut positions start clean.
    Fresh();
    // Must come before the cut is set, because the position is counted from the requests already
    // made, the login among them.
    LoggedIn();
    TKOLVEXDatabaseManager* d = s->OpenDatabase("books", "", false, true, false);
    // Set by hand, so the transaction request has a remote database to refer to.
    d->FRemoteID = 9;
    (c.cutBeforeArrival ? played->cutBeforeRequest : played->cutAfterRequest) = played->requestCount + 1;
    const uint16_t code = EngineCode([&] {
      if (c.code == REQUEST_SESSIONPARAMS) s->SetLockWait(250);
      if (c.code == REQUEST_STARTTRANS) d->StartTransaction(false);
      if (c.code == REQUEST_ADDPASSWORD) s->AddPassword("x");
    });
    EXPECT_EQ(code, c.expected);
    // A reply lost after arrival and then repeated gives 1 + 1 = 2; a frame cut before arrival was
    // never counted, so its resend gives 1.
    EXPECT_EQ(played->Count(c.code), c.arrived);
    EXPECT_EQ(h.reconnectAsks, 1);
    // Either way the session is connected again and re-attached to its server session.
    EXPECT_TRUE(s->Connected());
    // One handshake from the first Connect and one from the recovery, even where the request
    // itself is not sent again.
    ASSERT_EQ(played->handshakes.size(), 2u);
    EXPECT_EQ(played->handshakes[1].code, REQUEST_RECONNECT);
    EXPECT_EQ(played->handshakes[1].items[1], Int32(1));
  }
}

TEST_F(RemoteSessionTest, AReconnectKeepsTheRequestBeingBuilt) {
  LoggedIn();
  // A large request, so that the reconnect's own frame would overwrite it if shared.
  const std::string big(100000, 'p');
  // The cut falls before arrival, which is why even a password change may be sent again here.
  played->cutBeforeRequest = played->requestCount + 1;
  played->replies.push_back({});
  s->AddPassword(big);
  const auto* sent = played->Last(REQUEST_ADDPASSWORD);
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->items, std::vector<Item>{Bytes(big)});
}

TEST_F(RemoteSessionTest, AReconnectTheUserDeclinesAbortsAndStopsAsking) {
  LoggedIn();
  h.reconnectContinue = false;
  h.reconnectStopAsking = true;
  s->Disconnect();
  // The request finds no connection and asks the handler, whose refusal ends the call with an
  // abort instead of an engine error.
  EXPECT_TRUE(Aborts([&] { s->SetLockWait(1); }));
  EXPECT_TRUE(Aborts([&] { s->SetLockWait(2); }));
  EXPECT_EQ(h.reconnectAsks, 1);  // the second abort did not ask
  s->Connect();                   // a new connection asks again
  s->Disconnect();
  h.reconnectContinue = true;
  s->SetLockWait(3);
  // One ask before the new Connect and one after it, which shows that Connect lifts the earlier
  // wish not to be asked.
  EXPECT_EQ(h.reconnectAsks, 2);
  EXPECT_TRUE(s->Connected());
}

TEST_F(RemoteSessionTest, ASwallowedReplyWaitsWhileTheTimeoutHandlerStaysConnected) {
  LoggedIn();
  InstallTimeout();
  h.stayFor = 3;
  // The server receives this request but its answer never comes, so the client can only time out.
  played->swallowReply = played->requestCount + 1;
  EXPECT_EQ(EngineCode([&] { s->SetLockWait(7); }), KOLVEX_REMOTECOMMLOST);
  // Three answers to stay, then the one that gives up.
  EXPECT_EQ(h.timeoutAsks, 4);
  EXPECT_EQ(played->Count(REQUEST_SESSIONPARAMS), 1);  // given up on: not repeated
  EXPECT_FALSE(s->Connected());
  // Giving up was the handler's own decision, so no reconnect is offered for this request.
  EXPECT_EQ(h.reconnectAsks, 0);
  // Without a handler a time-out is a lost connection at once.
  s->SetTimeoutCallback(nullptr, nullptr);
  played->swallowReply = played->requestCount + 2;  // the reconnect's handshake comes first
  EXPECT_EQ(EngineCode([&] { s->SetLockWait(8); }), 0);  // repeatable: sent again
  // One from the first part, then the swallowed request and its repeat: 1 + 2 = 3.
  EXPECT_EQ(played->Count(REQUEST_SESSIONPARAMS), 3);
}

TEST_F(RemoteSessionTest, PasswordAndProcedureCallbacksAreAnsweredAndTheRequestGoesOn) {
  LoggedIn();
  s->SetPasswordCallback(&h, [](void* c) {
    ++static_cast<Handlers*>(c)->passwordAsks;
    return true;
  });
  s->SetProcedureProgressCallback(&h, [](void* c, const std::string& Status, uint16_t Percent,
                                         bool& Abort) {
    static_cast<Handlers*>(c)->procedureSteps.push_back(Status + " " + std::to_string(Percent));
    Abort = true;
  });
  // The server may put callbacks before its real reply. The first one reaches the password
  // handler, the second brings a status text and a percentage to the progress handler, and the
  // third reply ends the request.
  played->replies.push_back({KOLVEX_REMOTECALLBACK, {}, 0});
  played->replies.push_back({KOLVEX_REMOTECALLBACK, {Bytes("half"), Word(50), {0}}, 7});
  played->replies.push_back({});
  s->SetLockWait(9);
  EXPECT_EQ(h.passwordAsks, 1);
  EXPECT_EQ(h.procedureSteps, std::vector<std::string>{"half 50"});
  ASSERT_EQ(played->answers.size(), 2u);
  // Both answers are a single byte of 1: the password handler returned true, and the progress
  // handler set Abort.
  EXPECT_EQ(played->answers[0].items, std::vector<Item>{{1}});
  EXPECT_EQ(played->answers[1].items, std::vector<Item>{{1}});
  EXPECT_EQ(played->Count(REQUEST_SESSIONPARAMS), 1);
  // The request itself is still whole after the answers went out.
  EXPECT_EQ(s->GetRequestCode(), REQUEST_SESSIONPARAMS);
}

TEST_F(RemoteSessionTest, ProgressIsReportedInStepsFromZeroToOneHundred) {
  LoggedIn();
  s->SetSendCallback(&h, [](void* c, int32_t, uint16_t Percent) {
    static_cast<Handlers*>(c)->sendPercents.push_back(Percent);
  });
  s->SetReceiveCallback(&h, [](void* c, int32_t, uint16_t Percent) {
    static_cast<Handlers*>(c)->receivePercents.push_back(Percent);
  });
  s->StoreProgress(0);  // one step of 100 %
  played->replies.push_back({});
  s->AddPassword("x");
  EXPECT_EQ(h.sendPercents, (std::vector<uint16_t>{0, 100}));
  EXPECT_EQ(h.receivePercents, (std::vector<uint16_t>{0, 100}));

  // Steps of 25 % over a frame of five 64 KiB pieces.
  h.sendPercents.clear();
  s->StoreProgress(4);
  played->replies.push_back({});
  s->AddPassword(std::string(300000, 'z'));
  // Pieces of 65536 bytes bring a frame of about 300000 to 21, 43, 65, 87 and 100 percent. A value
  // is reported once it lies at least 25 above the last one: 21 and 65 (only 22 above 43) are
  // skipped, while the final 100 is reported regardless.
  EXPECT_EQ(h.sendPercents, (std::vector<uint16_t>{0, 43, 87, 100}));
}

TEST_F(RemoteSessionTest, EveryEventIsTracedAndAFailingTraceHandlerChangesNothing) {
  InstallTrace();
  h.traceThrows = true;
  s->SetUserName("alice");
  s->SetPassword("secret");
  s->Connect();
  played->replies.push_back({});
  s->Login();
  played->replies.push_back({KOLVEX_REMOTEINVREQUEST, ErrorItems()});
  EXPECT_EQ(EngineCode([&] { s->SetLockWait(11); }), KOLVEX_REMOTEINVREQUEST);
  s->Disconnect();
  std::vector<TTraceEventType> kinds;
  for (const auto& r : h.traces) kinds.push_back(r.EventType);
  // After the connect come three request and reply pairs: handshake, login and session parameters.
  // That puts the refused request at index 5 and its reply at index 6.
  EXPECT_EQ(kinds, (std::vector<TTraceEventType>{teConnect, teRequest, teReply, teRequest, teReply,
                                                 teRequest, teReply, teDisconnect}));
  const TKOLVEXTraceRecord& request = h.traces[5];
  EXPECT_EQ(request.RemoteRequestID, REQUEST_SESSIONPARAMS);
  EXPECT_EQ(request.RemoteRequestName, "REQUEST_SESSIONPARAMS");
  // 27 + 24 bytes of item lengths + 8 bytes of item data = 59, padded to 64.
  EXPECT_EQ(request.RemoteRequestSize, 64);  // 27 + 6 items of 4 + 8 bytes, padded
  EXPECT_EQ(request.RemoteUser, "alice");
  EXPECT_EQ(request.RemoteAddress, "127.0.0.1");
  EXPECT_EQ(request.RemotePort, 12005);
  const TKOLVEXTraceRecord& reply = h.traces[6];
  EXPECT_EQ(reply.RemoteReplyResultID, KOLVEX_REMOTEINVREQUEST);
  EXPECT_EQ(reply.RemoteReplyResultName, "KOLVEX_REMOTEINVREQUEST");
  // The sum is 75, so unlike the request above this size is not padded to a multiple of 8.
  EXPECT_EQ(reply.RemoteReplySize, 27 + 8 * 4 + 2 * 8);
  // A reply record leaves the request fields at zero.
  EXPECT_EQ(reply.RemoteRequestID, 0);
}

TEST(TraceRecord, FieldsSitAtTheirOffsetsAndLongTextsAreCutOnACharacter) {
  TKOLVEXTraceRecord r;
  r.DateTime = 46000.5;
  r.EventType = teReply;
  r.ElapsedTime = 1234;
  r.RemoteEncryption = true;
  r.RemoteCompression = 6;
  for (int i = 0; i < 150; ++i) r.RemoteHost += "\xC3\xA9";  // 300 bytes of two-byte characters
  r.RemotePort = 12005;
  r.RemoteRequestID = 250;
  r.RemoteRequestName = "REQUEST_GETNEXTRECORD";
  r.RemoteReplySize = 70000;
  // One byte more than the record, filled with a marker that must survive the write.
  std::vector<uint8_t> bytes(TKOLVEXTraceRecord::Size + 1, 0xEE);
  r.Write(bytes.data());
  EXPECT_EQ(bytes[TKOLVEXTraceRecord::Size], 0xEE);  // nothing written past the record
  EXPECT_EQ(bytes[8], 4);
  // The record is packed: the four-byte number starts at the odd offset 9, right after the event
  // byte, so it has to be read byte-wise.
  EXPECT_EQ(GetLE32(bytes.data() + 9), 1234u);
  EXPECT_EQ(bytes[13], 1);
  EXPECT_EQ(bytes[14], 6);
  EXPECT_EQ(bytes[15], 254);  // 255 would split a character
  // Each text takes a fixed 256 bytes, a length byte and room for 255, whatever its real length.
  // Two of them follow offset 15: 15 + 2 * 256 = 527.
  EXPECT_EQ(GetLEInt32(bytes.data() + 527), 12005);
  EXPECT_EQ(GetLE16(bytes.data() + 1043), 250);
  EXPECT_EQ(bytes[1045], 21);
  // A value above 65535 shows that the size field is wider than 16 bits.
  EXPECT_EQ(GetLEInt32(bytes.data() + 1563), 70000);
  const TKOLVEXTraceRecord back = TKOLVEXTraceRecord::Read(bytes.data());
  EXPECT_EQ(back.DateTime, 46000.5);
  EXPECT_EQ(back.RemoteHost.size(), 254u);
  EXPECT_EQ(back.RemoteRequestName, "REQUEST_GETNEXTRECORD");
  EXPECT_EQ(back.RemoteReplySize, 70000);
}

TEST_F(RemoteSessionTest, EncryptedAndCompressedSessionsCarryTheSameRequests) {
  struct Case {
    bool encrypted;
    uint8_t compression;
  } cases[] = {{false, 0}, {true, 0}, {false, 6}, {true, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.encrypted) + " " + std::to_string(c.compression));
    Fresh();
    // Both settings are made before LoggedIn connects, so the handshake and the login run under
    // them too.
    s->SetIsEncrypted(c.encrypted);
    s->SetCompression(c.compression);
    LoggedIn();
    const std::string text(5000, 'c');
    // The reply carries the long text as well, so the way back is enciphered and compressed like
    // the way out.
    played->replies.push_back({0, {Bytes(text)}});
    s->AddPassword(text);
    EXPECT_EQ(played->brokenRequests, 0);
    const auto* sent = played->Last(REQUEST_ADDPASSWORD);
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(sent->items, std::vector<Item>{Bytes(text)});
  }
}

TEST_F(RemoteSessionTest, LogoutSendsWithoutWaitingAndNeverFails) {
  LoggedIn();
  // No reply is queued: a logout that waited for one would not end normally.
  s->Logout();
  EXPECT_FALSE(s->LoggedIn());
  EXPECT_FALSE(s->Connected());
  EXPECT_EQ(played->Count(REQUEST_LOGOUT), 1);
  // A server that cannot be reached any more: the logout still ends the session.
  LoggedIn();
  s->Disconnect();
  played->refuseConnections = true;
  s->Logout();
  EXPECT_FALSE(s->LoggedIn());
  // Still the one from the first half, since the second logout had no server to reach.
  EXPECT_EQ(played->Count(REQUEST_LOGOUT), 1);
}

// An integer, an empty BLOB and a BLOB of five bytes.
TKOLVEXProcedureParams SampleParams() {
  TKOLVEXProcedureParams p;
  TKOLVEXFieldDefinition number;
  number.FieldNum = 1;
  number.FieldName = "Amount";
  number.DataType = dtInteger;
  number.DataSize = 4;
  number.Offset = 0;
  TKOLVEXFieldDefinition empty = number, memo = number;
  empty.FieldNum = 2;
  empty.FieldName = "Empty";
  empty.DataType = dtBlob;
  empty.DataSize = 8;
  empty.Offset = 5;
  memo.FieldNum = 3;
  memo.FieldName = "Memo";
  memo.DataType = dtBlob;
  memo.DataSize = 8;
  memo.Offset = 14;
  p.Definitions = {number, empty, memo};
  p.Buffer.assign(23, 0);
  p.Buffer[0] = 1;
  PutLE32(p.Buffer.data() + 1, 1234);
  p.Buffer[14] = 1;
  // A BLOB's eight data bytes are its length, here 5, and then its index in Blobs, here 1. The
  // empty BLOB keeps flag, length and index at zero.
  PutLE32(p.Buffer.data() + 15, 5);
  PutLE32(p.Buffer.data() + 19, 1);
  p.Blobs = {{}, Bytes("hello")};
  return p;
}

// Builds the expected wire form independently of the session: the count, then all definitions,
// then the values in the same order, with each BLOB slot followed by its bytes.
std::vector<Item> ParamItems(const TKOLVEXProcedureParams& p) {
  std::vector<Item> items{Word(uint16_t(p.Definitions.size()))};
  for (const auto& d : p.Definitions) {
    Item stored(FieldDefinitionSize);
    WriteFieldDefinition(d, stored.data());
    items.push_back(stored);
  }
  size_t blob = 0;
  for (const auto& d : p.Definitions) {
    if (d.DataType == dtBlob) {
      Item slot(9, 0);
      slot[0] = p.Buffer[d.Offset];
      PutLE32(slot.data() + 1, uint32_t(p.Blobs[blob].size()));
      // Must be written before blob is advanced below, as it is the index of this BLOB.
      PutLE32(slot.data() + 5, uint32_t(blob));
      items.push_back(slot);
      items.push_back(p.Blobs[blob++]);
    } else {
      // The extra 1 takes in the flag byte: the integer covers bytes 0 to 4.
      items.emplace_back(p.Buffer.begin() + d.Offset, p.Buffer.begin() + d.Offset + d.DataSize + 1);
    }
  }
  return items;
}

TEST_F(RemoteSessionTest, ProcedureParametersTravelBothWaysAndHostileCountsAreRefused) {
  LoggedIn();
  const TKOLVEXProcedureParams in = SampleParams();
  played->replies.push_back({0, ParamItems(in)});
  TKOLVEXProcedureParams out;
  s->CallRemoteProcedure("Totals", in, out);
  const auto* sent = played->Last(REQUEST_PROCEDURE);
  ASSERT_NE(sent, nullptr);
  std::vector<Item> expected{Bytes("Totals")};
  for (const Item& i : ParamItems(in)) expected.push_back(i);
  EXPECT_EQ(sent->items, expected);
  // The buffer holds BLOB indexes too, so equality also shows that the receiver numbers the BLOBs
  // in the same order.
  EXPECT_EQ(out.Buffer, in.Buffer);
  EXPECT_EQ(out.Blobs, in.Blobs);
  ASSERT_EQ(out.Definitions.size(), 3u);
  EXPECT_EQ(out.Definitions[2].Offset, 14);
  EXPECT_EQ(out.Definitions[2].FieldName, "Memo");

  struct Case {
    const char* what;
    std::vector<Item> items;
  } hostile[] = {
      {"more parameters than allowed", {Word(2000)}},
      {"a count the reply does not hold", {Word(3), ParamItems(in)[1]}},
      {"a slot shorter than its definition", {Word(1), ParamItems(in)[1], {1, 2}}},
      {"a BLOB longer than the reply", [&] {
         auto items = ParamItems(in);
         // The items are the count (0), three definitions (1 to 3), the integer (4), the empty
         // BLOB's slot and bytes (5, 6) and the memo's slot and bytes (7, 8). Keeping eight drops
         // only item 8.
         items.resize(8);  // the memo's slot, its bytes missing
         PutLE32(items[7].data() + 1, 1000000);
         return items;
       }()},
  };
  for (const Case& c : hostile) {
    SCOPED_TRACE(c.what);
    played->replies.push_back({0, c.items});
    // Each malformed reply has to end in the same engine error, before a claimed count or length
    // is relied on.
    EXPECT_EQ(EngineCode([&] { s->CallRemoteProcedure("Totals", in, out); }), KOLVEX_UNCOMPRESS);
  }
}

TEST_F(RemoteSessionTest, PingingKeepsOneThreadAndReconnectsSilently) {
  s->StorePing(true);
  s->StorePingInterval(1);
  LoggedIn();
  EXPECT_TRUE(s->PingThreadRunning());
  // Changing the interval while pinging must leave a thread running afterwards.
  s->SetPingInterval(2);
  s->SetPingInterval(1);
  EXPECT_TRUE(s->PingThreadRunning());
  // The ping thread uses the same session and played server, so the count is read between
  // StartRemoteRequest and EndRemoteRequest, which keep its requests out meanwhile.
  auto pings = [&] {
    s->StartRemoteRequest();
    const int n = played->Count(REQUEST_PING);
    s->EndRemoteRequest();
    return n;
  };
  auto waitFor = [&](int n) { return testing_support::Eventually([&] { return pings() >= n; }); };
  EXPECT_TRUE(waitFor(1));
  // A lost connection: the next ping reconnects without asking.
  s->StartRemoteRequest();
  s->Disconnect();
  s->EndRemoteRequest();
  // Taken after the disconnect, so one further ping proves that the connection was made again.
  const int before = pings();
  EXPECT_TRUE(waitFor(before + 1));
  EXPECT_EQ(h.reconnectAsks, 0);
  s->StartRemoteRequest();
  EXPECT_EQ(played->handshakes.back().code, REQUEST_RECONNECT);
  s->EndRemoteRequest();
  s->SetPing(false);
  // Checked directly after SetPing, with no waiting: the thread must have ended by the time the
  // call returns.
  EXPECT_FALSE(s->PingThreadRunning());
}

}  // namespace
}  // namespace kolvex
