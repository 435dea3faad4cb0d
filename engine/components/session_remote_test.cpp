// Remote sessions and the two faces of server administration over real sockets: a child
// process runs this program's engine as a server on 127.0.0.1 (with the engine
// component's server events recorded), and the test process connects to it as a client.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/components/params.h"
#include "engine/components/record_dataset.h"
#include "engine/components/table_testing.h"
#include "engine/core/error_codes.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/trace_record.h"
#include "engine/core/storage/field_def.h"
#include "engine/server/remote_client.h"
#include "engine/server/server_manager.h"
#include "platform/dataset/fields.h"
#include "platform/dataset/strings.h"
#include "testing/child_process.h"
#include "testing/raw_frame_client.h"
#include "testing/temp_dir.h"

namespace kolvex::comp {
namespace {

using testing_tables::EngineCodeOf;
using testing_tables::ErrorOf;

// A file that cannot be opened gives an empty string, not an error. For ports.txt that means both
// ports stay 0 and SetUp stops at its check of mainPort; for events.txt the event comparisons
// fail.
std::string ReadFile(const std::string& Path) {
  std::ifstream in(Path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Opens, appends and closes the file within the call, so the line has left this process's buffers
// when the function returns. The parent can therefore read ports.txt as soon as the ready byte
// arrives.
void AppendLine(const std::string& Path, const std::string& Line) {
  std::ofstream out(Path, std::ios::app);
  out << Line << "\n";
}

TEST(EngineAdministrationTest, AClientEngineAnswersEmptyAndAnInactiveEngineRefuses) {
  TKOLVEXEngine engine;
  engine.SetActive(false);
  db::TStringList list;
  // Gives the list something to lose: the count of 0 further down proves that the call cleared it
  // and did not merely leave an empty list alone.
  list.Add("stale");
  EXPECT_EQ(ErrorOf([&] { engine.GetServerUserNames(list); }),
            "Cannot perform this operation when the engine is not active");
  engine.SetActive(true);
  ASSERT_EQ(engine.GetEngineType(), etClient);
  engine.GetServerUserNames(list);
  EXPECT_EQ(list.Count(), 0);
  // Starts with a right in the set for the same reason: the empty result must come from the call.
  TDatabaseRights rights{drRead};
  engine.GetServerDatabaseUser("Books", "clerk", rights);
  EXPECT_TRUE(rights.Empty());
  engine.SetActive(false);

  TKOLVEXSession session;
  session.SetSessionName("Idle");
  EXPECT_EQ(ErrorOf([&] { session.GetRemoteUserNames(list); }),
            "Cannot perform this operation on an inactive session");
  bool abort = false;
  session.SendProcedureProgress("nothing", 50, abort);  // no caller: nothing happens
  EXPECT_FALSE(abort);
}

// The server child: this program's engine as a server with the table "people" in Folder,
// the database "Books" and the user "clerk" added through the engine component, and
// every server event written as a line "<connection> <event>" to events.txt.
class RemoteFixture : public ::testing::Test {
 protected:
  // The order matters. The tables are made while this process still uses the folder locally, the
  // engine is stopped, the pipes are opened before the child that shares them is started, and the
  // ports are read after the child has said that it is ready.
  void SetUp() override {
    folder = dir.str();
    {
      // The table, made locally before the server starts.
      TKOLVEXSession maker;
      maker.SetSessionName("Maker");
      TKOLVEXDatabase db(&maker);
      db.SetDatabaseName("Make");
      db.SetDirectory(folder);
      db.Open();
      TKOLVEXTable t;
      t.SetSessionName("Maker");
      t.SetDatabaseName("Make");
      t.SetTableName("people");
      t.FieldDefs().Add("Code", db::ftInteger);
      t.FieldDefs().Add("Name", db::ftString, 20);
      // The unique key on Code is what makes the server reject a second record with the same
      // number; the cached updates test builds its failing insert on it.
      t.IndexDefs().Add("", "Code", {db::ixPrimary, db::ixUnique});
      testing_tables::CreateTableFromDefs(db, t);
      t.Open();
      // The starting record that the tests count on: it reads "one" at first, it opens the
      // expected contents "1=one;..." and it is the first of the six keys in the counting test.
      t.AppendRecord({db::Variant(1), db::Variant("one")});
      t.Close();
      // An enciphered table whose password only the client knows.
      TKOLVEXTable vault;
      vault.SetSessionName("Maker");
      vault.SetDatabaseName("Make");
      vault.SetTableName("vault");
      vault.FieldDefs().Add("Code", db::ftInteger);
      // The password must match the one that the OnPassword handler of the procedure test adds; no
      // other test opens this table.
      vault.CreateTable(0, 1, 0, true, "hidden");
    }
    // Stopped before the child is made, so that the child does not begin with a running engine and
    // can still turn its own into a server.
    GlobalEngine()->SetActive(false);
    const std::string dirPath = folder;
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(toChild), 0);
    // The folder is captured by value and this for the pipes, whose write end toParent[1] and read
    // end toChild[0] RunServer uses. A standard exception becomes the result 99 with its text on
    // stderr, apart from the results that RunServer itself returns.
    server = std::make_unique<testing_support::ChildProcess>([dirPath, this]() -> int {
      try {
        return RunServer(dirPath);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "server child: %s\n", e.what());
        return 99;
      }
    });
    // This process keeps its own copy of the write end open, so a child that ends early causes no
    // end of file here: the wait then runs to its time limit before the assertion fails.
    ASSERT_TRUE(WaitByte(toParent[0])) << "the server did not start";
    // The child writes one line, main port first and admin port second, before it sends the ready
    // byte, so the file is complete at this point.
    std::istringstream ports(ReadFile(folder + "/ports.txt"));
    ports >> mainPort >> adminPort;
    ASSERT_GT(mainPort, 0);
    // Installed in the test process after the child was started; the child installs the server
    // parts for itself in RunServer.
    InstallRemoteClientParts();
  }

  // The server is stopped before the pipes are closed, because StopServer writes to one of them.
  // For a test that has already stopped it the call does nothing, and descriptors still at -1
  // after an early failure only make close return an error.
  void TearDown() override {
    StopServer();
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) close(fd);
    GlobalEngine()->SetActive(false);
  }

  // Runs in the child from start to end and returns its findings. 91 and 90 mean that the ready
  // byte could not be sent or the stop byte did not come; otherwise the result is a sum of bits: 1
  // wrong rights, 2 wrong days, 4 an exception from the manager's read, 8 wrong values from the
  // engine component, 16 an exception there. If both event reads throw while the rights are right,
  // the result is 4 + 16 = 20.
  int RunServer(const std::string& Folder) {
    TKOLVEXEngineInstance& instance = *GetEngineInstance();
    instance.SetActive(false);
    InstallServerParts();
    const std::string events = Folder + "/events.txt";
    static int connections = 0;
    // The number itself is stored in the pointer, so there is no memory to free. The later
    // handlers get it back as data, which gives the lines of one connection the same start: "1
    // connect", "1 login Admin", "1 logout".
    instance.OnServerConnect = [events](TKOLVEXEngineInstance&, bool, const std::string&, void*& data) {
      data = reinterpret_cast<void*>(intptr_t(++connections));
      AppendLine(events, std::to_string(intptr_t(data)) + " connect");
    };
    instance.OnServerLogin = [events](TKOLVEXEngineInstance&, const std::string& user, void* data) {
      AppendLine(events, std::to_string(intptr_t(data)) + " login " + user);
    };
    instance.OnServerLogout = [events](TKOLVEXEngineInstance&, void*& data) {
      AppendLine(events, std::to_string(intptr_t(data)) + " logout");
    };
    instance.OnServerDisconnect = [events](TKOLVEXEngineInstance&, void* data, const std::string&) {
      AppendLine(events, std::to_string(intptr_t(data)) + " disconnect");
    };
    // Records without a client user are dropped. The lines written here carry no connection
    // number, so the tests that pick lines by "1 " or "2 " pass over them.
    instance.OnServerLogEvent = [events](TKOLVEXEngineInstance&, const TLogRecord& r) {
      if (!r.ClientUser.empty()) AppendLine(events, "log " + r.ClientUser);
    };
    // "Tally": doubles Amount, names the call in Echo, turns Data round; between two
    // progress reports the caller may ask it to stop.
    instance.OnServerProcedure = [](TKOLVEXEngineInstance&, TKOLVEXSession& session,
                                    const std::string& name) {
      TKOLVEXParams& params = session.RemoteParams();
      // The inputs are copied out by value first: the same collection carries the answer, and
      // Clear below removes them.
      const int32_t amount = params.ParamByName("Amount")->AsInteger();
      const std::string note = params.ParamByName("Note")->AsString();
      std::string data = params.ParamByName("Data")->AsBlob();
      std::reverse(data.begin(), data.end());
      bool abort = false;
      session.SendProcedureProgress("half way", 50, abort);
      // The answer to the first report is kept in its own variable because the second report
      // passes abort again and may change it. The procedure runs to its end either way and just
      // returns the answer as "Stopped".
      const bool stopped = abort;
      session.SendProcedureProgress("done", 100, abort);
      params.Clear();
      params.CreateParam(db::ftInteger, "Total")->SetAsInteger(amount * 2);
      params.CreateParam(db::ftString, "Echo")->SetAsString(name + ": " + note);
      params.CreateParam(db::ftBlob, "Reversed")->SetAsBlob(data);
      params.CreateParam(db::ftBoolean, "Stopped")->SetAsBoolean(stopped);
    };
    // The type, addresses, ports and handlers are set while the instance is inactive, ahead of the
    // start below.
    instance.SetEngineType(etServer);
    instance.SetServerMainAddress("127.0.0.1");
    instance.SetServerAdminAddress("127.0.0.1");
    // Port 0 lets the system pick a free port, so runs side by side do not collide. The real
    // numbers are read back from the server manager once both servers listen.
    instance.SetServerMainPort(0);
    instance.SetServerAdminPort(0);
    instance.SetServerConfigFileName(Folder + "/server.scf");
    TKOLVEXEngine engine;
    engine.SetActive(true);
    engine.StartMainServer();
    engine.StartAdminServer();
    // "Books" points at the folder in which SetUp made the tables, so remote clients work on the
    // very files that the first test later opens locally.
    engine.AddServerDatabase("Books", "the books", Folder);
    engine.AddServerUser("clerk", "secret", "a clerk", false, 0);
    TKOLVEXServerManager* srv = GetEngineManager()->Server();
    AppendLine(Folder + "/ports.txt",
               std::to_string(srv->MainListenPort()) + " " + std::to_string(srv->AdminListenPort()));
    const char ready = 1;
    // Sent last: by now both ports listen, ports.txt is written and the database and the user
    // exist, so the parent may connect at once.
    if (write(toParent[1], &ready, 1) != 1) return 91;
    // Holds the child here while the tests talk to its server. The time limit of WaitByte is also
    // the limit for a test: without a stop byte in that time the child returns 90.
    if (!WaitByte(toChild[0])) return 90;
    // What the client's administration stored, as the engine keeps it: rights as a bit
    // word, the days counted from 1.
    int result = 0;
    uint32_t word = 0;
    GetEngineManager()->GetServerDatabaseUser("Books", "clerk", word);
    // The first test grants read and insert, which take the two lowest bits: 1 + 2 = 3.
    if (word != 3) result |= 1;
    std::string description;
    uint8_t runType = 0, dayOfMonth = 0, dayOfWeek = 0;
    double d1, d2, t1, t2, last;
    uint16_t interval = 0;
    TKOLVEXAdminDays days{};
    TKOLVEXAdminMonths months{};
    try {
      GetEngineManager()->GetServerEvent("nightly", description, runType, d1, d2, t1, t2, interval,
                                         days, dayOfMonth, dayOfWeek, months, last);
      // The client sent md1st and wdSunday; counted from 1, both are stored as 1.
      if (dayOfMonth != 1 || dayOfWeek != 1) result |= 2;
    } catch (...) {
      result |= 4;
    }
    // The engine face reads the same back.
    TEventRunType type;
    TEventDays eventDays;
    TEventDayOfMonth eventDayOfMonth;
    TEventDayOfWeek eventDayOfWeek;
    TEventMonths eventMonths;
    try {
      engine.GetServerEvent("nightly", description, type, d1, d2, t1, t2, interval, eventDays,
                            eventDayOfMonth, eventDayOfWeek, eventMonths, last);
      if (eventDayOfMonth != md1st || eventDayOfWeek != wdSunday || type != rtMonthly) result |= 8;
    } catch (...) {
      result |= 16;
    }
    // The engine is shut down before the child returns. The parent joins the child before it reads
    // events.txt or opens the table locally, so it finds the finished files.
    engine.SetActive(false);
    return result;
  }

  // Reads one byte, waiting at most two minutes.
  static bool WaitByte(int Fd) {
    pollfd p{Fd, POLLIN, 0};
    // A timeout gives 0 and an error -1, and both count as no byte. When the last writer has
    // closed its end, poll still returns 1, but read then delivers 0 bytes and the result is false
    // as well.
    if (poll(&p, 1, 120000) != 1) return false;
    char byte = 0;
    return read(Fd, &byte, 1) == 1;
  }

  // The byte releases RunServer from its wait, and Join then waits for the child's result. Tests
  // call this before they read events.txt, so that the last events are in the file. Resetting the
  // pointer turns the later call from TearDown into a no-op.
  void StopServer() {
    if (!server) return;
    const char stop = 1;
    if (write(toChild[1], &stop, 1) != 1) ADD_FAILURE() << "the server child is gone";
    serverResult = server->Join();
    server.reset();
  }

  // Must run before the session is opened: an active session refuses to change its name, type or
  // port. User, password and encryption are left to the caller, since the tests differ in them.
  void ConfigureRemote(TKOLVEXSession& Session, const std::string& Name, int32_t Port) {
    Session.SetSessionName(Name);
    Session.SetSessionType(stRemote);
    Session.SetRemoteAddress("127.0.0.1");
    Session.SetRemotePort(Port);
    Session.SetRemotePing(false);
  }

  testing_support::TempDir dir;
  std::string folder;
  std::unique_ptr<testing_support::ChildProcess> server;
  // Index 0 is the reading end and index 1 the writing end. toParent carries the ready byte,
  // toChild the stop byte.
  int toParent[2] = {-1, -1}, toChild[2] = {-1, -1};
  int mainPort = 0, adminPort = 0;
  // Stays at -2, which RunServer never returns, until StopServer has joined the child. The first
  // test alone compares it with 0, because it alone stores the rights and the event that RunServer
  // looks for.
  int serverResult = -2;
};

// The blocks depend on their order. The first must make the first connection, since the events
// checked at the end are those numbered 1, and the administration block must run before
// StopServer, since the child then verifies what was stored.
TEST_F(RemoteFixture, ARemoteSessionLogsInEditsATableAndAdministersTheServer) {
  {
    // Credentials from OnRemoteLogin; a table read, edited and posted on the server.
    int asked = 0;
    // Declared before the session, as asked is, so that they outlive the handlers that refer to
    // them.
    std::vector<int> traced;
    TKOLVEXSession session;
    ConfigureRemote(session, "Remote", mainPort);
    // goOn arrives as true and is left so, which lets the login continue with the credentials
    // filled in here.
    session.OnRemoteLogin = [&](TKOLVEXSession&, std::string& user, std::string& password, bool& goOn) {
      ++asked;
      EXPECT_TRUE(goOn);
      user = "Admin";
      password = "ZKHoney";
    };
    session.SetRemoteTrace(true);
    session.OnRemoteTrace = [&](TKOLVEXSession&, const TTraceRecord& r) { traced.push_back(int(r.EventType)); };
    session.Open();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(session.CurrentRemoteUser(), "Admin");
    EXPECT_NE(session.CurrentRemoteID(), 0);
    EXPECT_FALSE(traced.empty());

    TKOLVEXDatabase db(&session);
    db.SetDatabaseName("RB");
    db.SetRemoteDatabase("Books");
    db.Open();
    TKOLVEXTable t;
    t.SetSessionName("Remote");
    t.SetDatabaseName("RB");
    t.SetTableName("people");
    t.Open();
    t.First();
    EXPECT_EQ(t.FieldByName("Name")->AsString(), "one");
    t.Edit();
    t.FieldByName("Name")->SetAsString("uno");
    t.Post();
    t.Close();
    db.Close();
    // Closed explicitly, so that the server sees a logout; the event check at the end expects
    // exactly that and no disconnect.
    session.Close();
    EXPECT_FALSE(session.GetActive());
  }
  {
    // A wrong password: the server's refusal, the session inactive.
    TKOLVEXSession wrong;
    ConfigureRemote(wrong, "Wrong", mainPort);
    wrong.OnRemoteLogin = [&](TKOLVEXSession&, std::string& user, std::string& password, bool&) {
      user = "Admin";
      password = "not it";
    };
    EXPECT_EQ(EngineCodeOf([&] { wrong.Open(); }), KOLVEX_REMOTEINVLOGIN);
    EXPECT_FALSE(wrong.GetActive());
  }
  {
    // Administration through the admin port.
    TKOLVEXSession admin;
    ConfigureRemote(admin, "Admin", adminPort);
    admin.SetRemoteEncryption(true);  // the admin server speaks only encrypted
    admin.SetRemoteUser("Admin");
    admin.SetRemotePassword("ZKHoney");
    admin.Open();
    db::TStringList names;
    admin.GetRemoteUserNames(names);
    EXPECT_GE(names.IndexOf("clerk"), 0);
    admin.AddRemoteDatabaseUser("Books", "clerk", TDatabaseRights{drRead, drInsert});
    TDatabaseRights rights;
    admin.GetRemoteDatabaseUser("Books", "clerk", rights);
    EXPECT_EQ(rights, (TDatabaseRights{drRead, drInsert}));
    admin.AddRemoteProcedure("Close", "closes the period");
    admin.GetRemoteProcedureNames(names);
    // The list still held the user names from the call above. Index 0 shows that it was replaced,
    // not added to.
    EXPECT_EQ(names.IndexOf("Close"), 0) << names.Count();
    TEventDays days{};
    // One day and one month at different positions, so that swapped or shifted arrays would not
    // compare equal afterwards.
    days[0] = true;
    TEventMonths months{};
    months[3] = true;
    admin.AddRemoteEvent("nightly", "backup", rtMonthly, 45000, 46000, 0.1, 0.2, 0, days, md1st,
                         wdSunday, months);
    std::string description;
    TEventRunType type;
    double d1, d2, t1, t2, last;
    uint16_t interval;
    TEventDays gotDays;
    // Both start at values other than the expected ones, so a call that left them untouched would
    // fail the checks below.
    TEventDayOfMonth dayOfMonth = md31st;
    TEventDayOfWeek dayOfWeek = wdSaturday;
    TEventMonths gotMonths;
    admin.GetRemoteEvent("nightly", description, type, d1, d2, t1, t2, interval, gotDays,
                         dayOfMonth, dayOfWeek, gotMonths, last);
    EXPECT_EQ(description, "backup");
    EXPECT_EQ(dayOfMonth, md1st);
    EXPECT_EQ(dayOfWeek, wdSunday);
    EXPECT_EQ(gotDays, days);
    EXPECT_EQ(gotMonths, months);
    admin.Close();
  }
  {
    // A user without administration rights is refused; the list is cleared all the same.
    TKOLVEXSession clerk;
    ConfigureRemote(clerk, "Clerk", adminPort);
    clerk.SetRemoteEncryption(true);
    clerk.SetRemoteUser("clerk");
    clerk.SetRemotePassword("secret");
    db::TStringList names;
    names.Add("stale");
    bool refused = false;
    // Both calls are inside the try because the refusal counts whether it comes at the login or at
    // the request. The list can be checked only in the second case, hence the condition on
    // GetActive below.
    try {
      clerk.Open();
      clerk.GetRemoteUserNames(names);
    } catch (const EKOLVEXEngineError&) {
      refused = true;
    }
    EXPECT_TRUE(refused);
    if (clerk.GetActive()) { EXPECT_EQ(names.Count(), 0); }
  }

  // The server has to be gone before its files are read here. A result of 0 also says that the
  // rights and the event above were stored as RunServer expects them.
  StopServer();
  EXPECT_EQ(serverResult, 0);

  // The server's file holds the change.
  {
    TKOLVEXSession local;
    local.SetSessionName("Local");
    TKOLVEXDatabase db(&local);
    db.SetDatabaseName("L");
    db.SetDirectory(folder);
    db.Open();
    TKOLVEXTable t;
    t.SetSessionName("Local");
    t.SetDatabaseName("L");
    t.SetTableName("people");
    t.Open();
    t.First();
    EXPECT_EQ(t.FieldByName("Name")->AsString(), "uno");
  }

  // The first connection's events in order; log records reached the handler.
  const std::string events = ReadFile(folder + "/events.txt");
  std::vector<std::string> first;
  std::istringstream lines(events);
  bool logged = false;
  for (std::string line; std::getline(lines, line);) {
    // Tests for the prefix "1 " with its blank, so that a line of connection 10 is not taken. "1
    // login Admin" is kept as "login Admin".
    if (line.rfind("1 ", 0) == 0) first.push_back(line.substr(2));
    if (line == "log Admin") logged = true;
  }
  // A client that logs out has ended its server session: the server reports the logout
  // and no disconnect of a logged-in user after it.
  EXPECT_EQ(first, (std::vector<std::string>{"connect", "login Admin", "logout"})) << events;
  EXPECT_TRUE(logged) << events;
}

// A definition and its value slot, as a client that builds its own frames sends them.
std::vector<std::string> RawParamItems(const TKOLVEXFieldDefinition& Definition,
                                       const std::string& Slot) {
  // Sized in advance, because WriteFieldDefinition gets a bare pointer and cannot enlarge the
  // buffer.
  std::string bytes(FieldDefinitionSize, '\0');
  WriteFieldDefinition(Definition, reinterpret_cast<uint8_t*>(bytes.data()));
  // The count is fixed at 1 to fit the one definition. The cases with a wrong count put their
  // items together themselves.
  return {testing_support::ItemUInt16(1), bytes, Slot};
}

TEST_F(RemoteFixture, ARemoteProcedureGetsItsParametersReportsProgressAndAnswers) {
  {
    TKOLVEXSession admin;
    ConfigureRemote(admin, "Admin", adminPort);
    admin.SetRemoteEncryption(true);
    admin.SetRemoteUser("Admin");
    admin.SetRemotePassword("ZKHoney");
    admin.Open();
    admin.AddRemoteProcedure("Tally", "counts");
    admin.Close();
  }
  // Has to connect before the hand-made client below, whose events are looked up at the end under
  // the number 2.
  TKOLVEXSession session;
  ConfigureRemote(session, "Caller", mainPort);
  session.SetRemoteUser("Admin");
  session.SetRemotePassword("ZKHoney");
  std::vector<std::pair<std::string, int>> progress;
  session.OnRemoteProcedureProgress = [&](TKOLVEXSession&, const std::string& status,
                                          uint16_t percent, bool& abort) {
    progress.emplace_back(status, percent);
    // Asks to stop at the first report and not at the second. The server keeps the first answer,
    // so "Stopped" comes back true although "done" is still reported.
    abort = percent == 50;
  };
  session.Open();

  // 1,048,576 bytes. As 7 is odd, i * 7 runs through all 256 byte values, zero included, so a BLOB
  // cut at a zero byte would show. The block starts with 0 and ends with 249, so its reversal
  // differs from it.
  std::string data(1 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7);
  session.RemoteParams().CreateParam(db::ftInteger, "Amount")->SetAsInteger(21);
  session.RemoteParams().CreateParam(db::ftString, "Note")->SetAsString("year end");
  session.RemoteParams().CreateParam(db::ftBlob, "Data")->SetAsBlob(data);
  session.CallRemoteProcedure("Tally");
  std::reverse(data.begin(), data.end());
  // The answer replaces the three parameters sent: four remain, not seven.
  EXPECT_EQ(session.RemoteParams().Count(), 4);
  EXPECT_EQ(session.RemoteParamByName("Total")->AsInteger(), 42);
  EXPECT_EQ(session.RemoteParamByName("Echo")->AsString(), "Tally: year end");
  // Compared inside EXPECT_TRUE, so that a mismatch does not print two strings of a megabyte.
  EXPECT_TRUE(session.RemoteParamByName("Reversed")->AsBlob() == data);
  EXPECT_TRUE(session.RemoteParamByName("Stopped")->AsBoolean()) << "the client's answer reached the handler";
  EXPECT_EQ(progress, (std::vector<std::pair<std::string, int>>{{"half way", 50}, {"done", 100}}));

  // Parameters a client forged by hand: each refused with an error reply, the server
  // serving on.
  {
    using testing_support::ItemBool;
    using testing_support::ItemInt32;
    using testing_support::ItemInt64;
    using testing_support::ItemUInt16;
    testing_support::RawFrameClient raw{uint16_t(mainPort)};
    // Gives the code of the reply, or -1 when none came, so a silent server is told apart from
    // both success (0) and a refusal.
    auto ask = [&](uint16_t Code, const std::vector<std::string>& Items) {
      EXPECT_TRUE(raw.Send(Code, Items));
      auto reply = raw.Receive(30000);
      return reply ? int(reply->code) : -1;
    };
    // The connection parameters and the login come first and are asserted: without a logged-in
    // connection the refusals below would prove nothing about the parameters.
    ASSERT_EQ(ask(REQUEST_CONNECTPARAMS, {ItemInt64(44500), ItemBool(false), "PC9", ItemInt32(9)}), 0);
    const std::string login = testing_support::LoginBlob("Admin", "ZKHoney");
    ASSERT_EQ(ask(REQUEST_LOGIN, {ItemInt32(int32_t(login.size())), login}), 0);

    TKOLVEXFieldDefinition unknownType;
    unknownType.FieldName = "X";
    unknownType.DataType = 99;
    // The slot sent with it has 4 + 1 = 5 bytes, one more than the data size, just as shortText
    // with size 0 gets a slot of 1. The type is thus the one thing wrong here.
    unknownType.DataSize = 4;
    TKOLVEXFieldDefinition shortText;  // a text without room for a character
    shortText.FieldName = "T";
    shortText.DataType = dtString;
    shortText.DataSize = 0;
    TKOLVEXFieldDefinition blob;
    blob.FieldName = "B";
    blob.DataType = dtBlob;
    blob.SubType = sdtMemo;
    SetFieldDataSize(blob);
    struct Case {
      const char* what;
      std::vector<std::string> params;
    };
    // The first two cases concern the count: 1024 is one above the limit, and 3 is followed by a
    // single definition.
    const std::vector<Case> cases = {
        {"more than 1023 parameters", {ItemUInt16(1024)}},
        {"a count beyond its definitions", {ItemUInt16(3), std::string(FieldDefinitionSize, '\0')}},
        {"an unknown type", RawParamItems(unknownType, std::string(5, '\1'))},
        {"a slot too small for its type", RawParamItems(shortText, std::string(1, '\1'))},
        {"BLOB bytes beyond the frame",
         [&] {
           // Announces 1,048,576 bytes of BLOB data, of which just the three of "abc" follow.
           auto items = RawParamItems(blob, std::string(1, '\1') + ItemInt32(1 << 20) + ItemInt32(0));
           items.push_back("abc");
           return items;
         }()},
    };
    // The cases share one connection, so a reply to a later case shows that the earlier refusal
    // did not end it. "Tally" exists on the server, which leaves the parameters as the reason for
    // refusing.
    for (const Case& c : cases) {
      std::vector<std::string> items{"Tally"};
      items.insert(items.end(), c.params.begin(), c.params.end());
      EXPECT_EQ(ask(REQUEST_PROCEDURE, items), KOLVEX_UNCOMPRESS) << c.what;
    }
  }
  // The collection still holds the four values of the last answer; they must go before new inputs
  // are added. The second call also covers an empty BLOB.
  session.RemoteParams().Clear();
  session.RemoteParams().CreateParam(db::ftInteger, "Amount")->SetAsInteger(5);
  session.RemoteParams().CreateParam(db::ftString, "Note")->SetAsString("again");
  session.RemoteParams().CreateParam(db::ftBlob, "Data")->SetAsBlob("");
  session.CallRemoteProcedure("Tally");
  EXPECT_EQ(session.RemoteParamByName("Total")->AsInteger(), 10);
  EXPECT_EQ(session.RemoteParamByName("Reversed")->AsBlob(), "");

  // The server still asks this client for a table's password after a procedure ran on
  // its session.
  int asked = 0;
  session.OnPassword = [&](TKOLVEXSession& s, bool& Continue) {
    ++asked;
    s.AddPassword("hidden");
    Continue = true;
  };
  {
    TKOLVEXDatabase db(&session);
    db.SetSessionName("Caller");
    db.SetDatabaseName("CallerDB");
    db.SetRemoteDatabase("Books");
    db.Open();
    TKOLVEXTable vault;
    vault.SetSessionName("Caller");
    vault.SetDatabaseName("CallerDB");
    vault.SetTableName("vault");
    EXPECT_NO_THROW(vault.Open());
    EXPECT_EQ(asked, 1);
  }

  // An unknown procedure: the server's refusal; nothing of a reply reaches the parameters.
  EXPECT_EQ(EngineCodeOf([&] { session.CallRemoteProcedure("Nothing"); }), 11300);
  // These are the four answers of the second "Tally" call, which went out again as the inputs of
  // the refused call.
  EXPECT_EQ(session.RemoteParams().Count(), 4);
  session.Close();
  // The hand-made client was destroyed at the end of its block without a logout request. Stopping
  // the server first makes sure that its disconnect is in the file.
  StopServer();

  // The hand-made client (the second connection) left without logging out.
  const std::string events = ReadFile(folder + "/events.txt");
  std::vector<std::string> second;
  std::istringstream lines(events);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("2 ", 0) == 0) second.push_back(line.substr(2));
  EXPECT_EQ(second, (std::vector<std::string>{"connect", "login Admin", "disconnect"})) << events;
}

// Cached updates of a remote table: a record the server cannot write is offered to the
// table's handler, whose answer decides; the server's files show the outcome.
TEST_F(RemoteFixture, CachedUpdatesOfARemoteTableOfferFailingRecordsToTheHandler) {
  // Both users go through the same steps, and the session and database names are built from name
  // ("Cacher" and "CacherDB"), because one engine does not accept two sessions of the same name.
  auto open = [&](TKOLVEXSession& session, TKOLVEXDatabase& db, TKOLVEXTable& t, const std::string& name) {
    ConfigureRemote(session, name, mainPort);
    session.SetRemoteUser("Admin");
    session.SetRemotePassword("ZKHoney");
    session.Open();
    db.SetSessionName(name);
    db.SetDatabaseName(name + "DB");
    db.SetRemoteDatabase("Books");
    db.Open();
    t.SetSessionName(name);
    t.SetDatabaseName(name + "DB");
    t.SetTableName("people");
    t.Open();
  };
  // The sessions are declared first and so destroyed last, after the databases and tables that use
  // them.
  TKOLVEXSession session, otherSession;
  TKOLVEXDatabase db(&session), otherDb(&otherSession);
  TKOLVEXTable t, other;
  open(session, db, t, "Cacher");
  open(otherSession, otherDb, other, "Other");
  // Reads through the other user's table, which caches nothing, and refreshes it first, so the
  // string shows what the server holds and not the pending records of t.
  auto contents = [&] {
    std::string all;
    other.Refresh();
    for (other.First(); !other.Eof(); other.Next())
      all += std::to_string(other.FieldByName("Code")->AsInteger()) + "=" +
             other.FieldByName("Name")->AsString() + ";";
    return all;
  };

  // Each case caches three new keys; another user takes the middle one meanwhile.
  struct Case {
    db::TUpdateAction answer;
    int base;
    bool raises;
    const char* after;  // the table once applied
  };
  // The cases share the table, so the second result includes the 12 left by the first. With uaFail
  // nothing of the batch stays: 11 is missing too, although it came before the failing record.
  // With uaSkip the neighbours 21 and 23 are written and 22 keeps the other user's text.
  const std::vector<Case> cases = {
      {db::uaFail, 10, true, "1=one;12=taken;"},
      {db::uaSkip, 20, false, "1=one;12=taken;21=new;22=taken;23=new;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after);
    t.BeginCachedUpdates();
    for (int k = c.base + 1; k <= c.base + 3; ++k) t.AppendRecord({db::Variant(k), db::Variant("new")});
    // Must come between the caching and the applying: the cached records have not reached the
    // server, so the key is still free for the other user. For base 10 that is key 12, between 11
    // and 13.
    other.AppendRecord({db::Variant(c.base + 2), db::Variant("taken")});
    std::vector<int> offered;
    t.OnCachedUpdateError = [&](TKOLVEXDataSet&, TKOLVEXRecord& Record, const std::exception&,
                                db::TUpdateKind Kind, db::TUpdateAction& Action) {
      EXPECT_EQ(Kind, db::ukInsert);
      offered.push_back(Record.FieldByName("Code")->AsInteger());
      Action = c.answer;
    };
    if (c.raises)
      EXPECT_ANY_THROW(t.ApplyCachedUpdates());
    else
      EXPECT_NO_THROW(t.ApplyCachedUpdates());
    EXPECT_EQ(offered, std::vector<int>{c.base + 2});
    // Caching has ended after a failure as well, so the next case can begin its own updates.
    EXPECT_FALSE(t.CachingUpdates());
    EXPECT_EQ(contents(), c.after);
  }
  t.Close();
  other.Close();
}

TEST_F(RemoteFixture, ARemoteTableCountsItsKeysByWalkingTheRecords) {
  TKOLVEXSession session;
  TKOLVEXDatabase db(&session);
  TKOLVEXTable t;
  ConfigureRemote(session, "Counter", mainPort);
  session.SetRemoteUser("Admin");
  session.SetRemotePassword("ZKHoney");
  session.Open();
  db.SetSessionName("Counter");
  db.SetDatabaseName("CounterDB");
  db.SetRemoteDatabase("Books");
  db.Open();
  t.SetSessionName("Counter");
  t.SetDatabaseName("CounterDB");
  t.SetTableName("people");
  t.Open();
  // Five records on top of the one from SetUp make the six keys expected below.
  for (int k = 2; k <= 6; ++k) t.AppendRecord({db::Variant(k), db::Variant("n")});
  // The server's cursor alone knows the index: the client walks the records of the range.
  int32_t direct = -1;
  EXPECT_FALSE(t.Handle()->CountDistinctKeys(1, direct));
  EXPECT_EQ(t.CountDistinctKeys(1), 6);
  // The range takes in the keys 2, 3 and 4, hence the count of 3. The cursor is moved to 3, away
  // from both ends, so that a walk that failed to restore the position would be noticed.
  t.SetRange({db::Variant(2)}, {db::Variant(4)});
  t.First();
  t.Next();
  EXPECT_EQ(t.CountDistinctKeys(0), 3);
  EXPECT_EQ(t.FieldByName("Code")->AsInteger(), 3);  // where it stood
  t.Close();
}

}  // namespace
}  // namespace kolvex::comp
