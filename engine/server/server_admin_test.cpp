// Administration of a database server, the same scenarios twice: over the admin port of
// the server program (dbsrvr as a child process) with a remote session, and through the
// engine manager of a server engine inside this process. Both must give the same
// results and the same refusals; a client engine and a local session do nothing.
#include "engine/server/server_admin.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/core/remote/remote_admin_settings.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/session_manager.h"
#include "engine/server/admin_thread.h"
#include "engine/server/remote_client.h"
#include "engine/server/server_host_testing.h"
#include "engine/server/server_manager.h"
#include "engine/server/socket_testing.h"
#include "platform/rtl/date_time.h"
#include "testing/child_process.h"
#include "testing/program_process.h"
#include "testing/raw_frame_client.h"
#include "testing/temp_dir.h"

namespace kolvex {
namespace {

namespace fs = std::filesystem;
using testing_support::AsInt32;
using testing_support::ItemBool;
using testing_support::ItemInt32;
using testing_support::ItemInt64;
using testing_support::RawFrameClient;

// The engine error a call raises (code 0 when none).
struct Raised {
  // Zero stands for a call that raised no engine error, so a test for success can compare the code
  // with 0. The name fields stay empty unless the caught error fills them, which lets the refusal
  // table check for absent names too.
  uint16_t code = 0;
  std::string user, database, procedure, event, message;
};

// Runs the body and turns an engine error into plain values. Any other exception type passes
// through to the test framework and fails the test, so an unexpected std::runtime_error is not
// mistaken for code 0.
Raised Call(const std::function<void()>& body) {
  Raised r;
  try {
    body();
  } catch (const EKOLVEXEngineError& e) {
    r.code = e.ErrorCode;
    r.user = e.ErrorUserName;
    r.database = e.ErrorDatabaseName;
    r.procedure = e.ErrorProcedureName;
    r.event = e.ErrorEventName;
    r.message = e.what();
  }
  return r;
}

// Reads the whole file as it is on disk. A file that cannot be opened gives an empty vector
// instead of an error, which is why callers assert that the first reading is not empty before they
// compare a second one with it.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // The braces still select the range constructor, because stream iterators cannot be converted to
  // the uint8_t elements of an initializer list.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// --- the remote session seen as the administration interface --------------------------------

class RemoteAdministration final : public TKOLVEXServerAdministration {
 public:
  // Keeps a reference and does not own the session. The session has to be connected and logged in
  // before the adapter is used, and it must outlive the adapter; in the fixture below it is closed
  // only in TearDown.
  explicit RemoteAdministration(TKOLVEXSessionManager& S) : s(S) {}
  TKOLVEXSessionManager& s;

  void GetServerUserNames(std::vector<std::string>& L) override { s.GetRemoteUserNames(L); }
  void GetServerUser(const std::string& U, std::string& P, std::string& D, bool& A,
                     uint16_t& M) override {
    s.GetRemoteUser(U, P, D, A, M);
  }
  void AddServerUser(const std::string& U, const std::string& P, const std::string& D, bool A,
                     uint16_t M) override {
    s.AddRemoteUser(U, P, D, A, M);
  }
  void ModifyServerUser(const std::string& U, const std::string& P, const std::string& D, bool A,
                        uint16_t M) override {
    s.ModifyRemoteUser(U, P, D, A, M);
  }
  // The shared scenarios leave this call out. A session on the admin port gets
  // KOLVEX_REMOTEINVREQUEST for it, as RefusalsCarryTheirCodesAndNames checks, so the two adapters
  // could not give the same result here.
  void ModifyServerUserPassword(const std::string& U, const std::string& P) override {
    s.ModifyRemoteUserPassword(U, P);
  }
  void DeleteServerUser(const std::string& U) override { s.DeleteRemoteUser(U); }
  void GetServerDatabaseNames(std::vector<std::string>& L) override { s.GetRemoteDatabaseNames(L); }
  void GetServerDatabase(const std::string& N, std::string& D, std::string& P) override {
    s.GetRemoteDatabase(N, D, P);
  }
  void AddServerDatabase(const std::string& N, const std::string& D, const std::string& P) override {
    s.AddRemoteDatabase(N, D, P);
  }
  void ModifyServerDatabase(const std::string& N, const std::string& D,
                            const std::string& P) override {
    s.ModifyRemoteDatabase(N, D, P);
  }
  void DeleteServerDatabase(const std::string& N) override { s.DeleteRemoteDatabase(N); }
  void GetServerDatabaseUserNames(const std::string& N, std::vector<std::string>& L) override {
    s.GetRemoteDatabaseUserNames(N, L);
  }
  void GetServerDatabaseUser(const std::string& N, const std::string& U, uint32_t& R) override {
    s.GetRemoteDatabaseUser(N, U, R);
  }
  void AddServerDatabaseUser(const std::string& N, const std::string& U, uint32_t R) override {
    s.AddRemoteDatabaseUser(N, U, R);
  }
  void ModifyServerDatabaseUser(const std::string& N, const std::string& U, uint32_t R) override {
    s.ModifyRemoteDatabaseUser(N, U, R);
  }
  void DeleteServerDatabaseUser(const std::string& N, const std::string& U) override {
    s.DeleteRemoteDatabaseUser(N, U);
  }
  void GetServerProcedureNames(std::vector<std::string>& L) override {
    s.GetRemoteProcedureNames(L);
  }
  void GetServerProcedure(const std::string& N, std::string& D) override {
    s.GetRemoteProcedure(N, D);
  }
  void AddServerProcedure(const std::string& N, const std::string& D) override {
    s.AddRemoteProcedure(N, D);
  }
  void ModifyServerProcedure(const std::string& N, const std::string& D) override {
    s.ModifyRemoteProcedure(N, D);
  }
  void DeleteServerProcedure(const std::string& N) override { s.DeleteRemoteProcedure(N); }
  void GetServerProcedureUserNames(const std::string& N, std::vector<std::string>& L) override {
    s.GetRemoteProcedureUserNames(N, L);
  }
  void GetServerProcedureUser(const std::string& N, const std::string& U, uint32_t& R) override {
    s.GetRemoteProcedureUser(N, U, R);
  }
  void AddServerProcedureUser(const std::string& N, const std::string& U, uint32_t R) override {
    s.AddRemoteProcedureUser(N, U, R);
  }
  void ModifyServerProcedureUser(const std::string& N, const std::string& U, uint32_t R) override {
    s.ModifyRemoteProcedureUser(N, U, R);
  }
  void DeleteServerProcedureUser(const std::string& N, const std::string& U) override {
    s.DeleteRemoteProcedureUser(N, U);
  }
  void GetServerEventNames(std::vector<std::string>& L) override { s.GetRemoteEventNames(L); }
  void GetServerEvent(const std::string& N, std::string& D, uint8_t& RT, double& SD, double& ED,
                      double& ST, double& ET, uint16_t& I, TKOLVEXAdminDays& Days, uint8_t& DM,
                      uint8_t& DW, TKOLVEXAdminMonths& M, double& LR) override {
    s.GetRemoteEvent(N, D, RT, SD, ED, ST, ET, I, Days, DM, DW, M, LR);
  }
  void AddServerEvent(const std::string& N, const std::string& D, uint8_t RT, double SD, double ED,
                      double ST, double ET, uint16_t I, const TKOLVEXAdminDays& Days, uint8_t DM,
                      uint8_t DW, const TKOLVEXAdminMonths& M) override {
    s.AddRemoteEvent(N, D, RT, SD, ED, ST, ET, I, Days, DM, DW, M);
  }
  void ModifyServerEvent(const std::string& N, const std::string& D, uint8_t RT, double SD,
                         double ED, double ST, double ET, uint16_t I, const TKOLVEXAdminDays& Days,
                         uint8_t DM, uint8_t DW, const TKOLVEXAdminMonths& M) override {
    s.ModifyRemoteEvent(N, D, RT, SD, ED, ST, ET, I, Days, DM, DW, M);
  }
  void DeleteServerEvent(const std::string& N) override { s.DeleteRemoteEvent(N); }
  void GetServerConfig(bool& DL, uint16_t& MC, uint16_t& CT, uint16_t& DI, uint16_t& DE,
                       uint16_t& MD, std::string& TD, std::vector<std::string>& AA,
                       std::vector<std::string>& BA) override {
    // The remote form appends; the interface replaces.
    AA.clear();
    BA.clear();
    // With both lists emptied first, appending amounts to replacing, so entries the caller left in
    // them do not survive. The end of EveryOperationRoundTripsOverTheAdminPort calls the session
    // directly to see the appending itself.
    s.GetRemoteConfig(DL, MC, CT, DI, DE, MD, TD, AA, BA);
  }
  void ModifyServerConfig(bool DL, uint16_t MC, uint16_t CT, uint16_t DI, uint16_t DE, uint16_t MD,
                          const std::string& TD, const std::vector<std::string>& AA,
                          const std::vector<std::string>& BA) override {
    s.ModifyRemoteConfig(DL, MC, CT, DI, DE, MD, TD, AA, BA);
  }
  double GetServerUTCDateTime() override { return s.GetRemoteUTCDateTime(); }
  int64_t GetServerUpTime() override { return s.GetRemoteUpTime(); }
  double GetServerMemoryUsage() override { return s.GetRemoteMemoryUsage(); }
  int32_t GetServerSessionCount() override { return s.GetRemoteSessionCount(); }
  int32_t GetServerConnectedSessionCount() override { return s.GetRemoteConnectedSessionCount(); }
  // N counts from 1, as RoundTrips uses it. The return value has to be passed on, because false is
  // how the caller learns that N is past the last session.
  bool GetServerSessionInfo(int32_t N, int32_t& ID, double& C, double& L, std::string& U,
                            std::string& A, bool& E, std::string& LA) override {
    return s.GetRemoteSessionInfo(N, ID, C, L, U, A, E, LA);
  }
  bool DisconnectServerSession(int32_t ID) override { return s.DisconnectRemoteSession(ID); }
  bool RemoveServerSession(int32_t ID) override { return s.RemoveRemoteSession(ID); }
};

// --- the engine manager seen as the administration interface ---------------------------------

class EngineAdministration final : public TKOLVEXServerAdministration {
 public:
  // Bound when the adapter is constructed, so each adapter made in a test talks to the
  // process-wide engine manager. Whether that manager acts as a server or as a client depends on
  // how the fixture or test started it.
  TKOLVEXEngineManager& e = *GetEngineManager();

  void GetServerUserNames(std::vector<std::string>& L) override { e.GetServerUserNames(L); }
  void GetServerUser(const std::string& U, std::string& P, std::string& D, bool& A,
                     uint16_t& M) override {
    e.GetServerUser(U, P, D, A, M);
  }
  void AddServerUser(const std::string& U, const std::string& P, const std::string& D, bool A,
                     uint16_t M) override {
    e.AddServerUser(U, P, D, A, M);
  }
  void ModifyServerUser(const std::string& U, const std::string& P, const std::string& D, bool A,
                        uint16_t M) override {
    e.ModifyServerUser(U, P, D, A, M);
  }
  void ModifyServerUserPassword(const std::string& U, const std::string& P) override {
    e.ModifyServerUserPassword(U, P);
  }
  void DeleteServerUser(const std::string& U) override { e.DeleteServerUser(U); }
  void GetServerDatabaseNames(std::vector<std::string>& L) override { e.GetServerDatabaseNames(L); }
  void GetServerDatabase(const std::string& N, std::string& D, std::string& P) override {
    e.GetServerDatabase(N, D, P);
  }
  void AddServerDatabase(const std::string& N, const std::string& D, const std::string& P) override {
    e.AddServerDatabase(N, D, P);
  }
  void ModifyServerDatabase(const std::string& N, const std::string& D,
                            const std::string& P) override {
    e.ModifyServerDatabase(N, D, P);
  }
  void DeleteServerDatabase(const std::string& N) override { e.DeleteServerDatabase(N); }
  void GetServerDatabaseUserNames(const std::string& N, std::vector<std::string>& L) override {
    e.GetServerDatabaseUserNames(N, L);
  }
  void GetServerDatabaseUser(const std::string& N, const std::string& U, uint32_t& R) override {
    e.GetServerDatabaseUser(N, U, R);
  }
  void AddServerDatabaseUser(const std::string& N, const std::string& U, uint32_t R) override {
    e.AddServerDatabaseUser(N, U, R);
  }
  void ModifyServerDatabaseUser(const std::string& N, const std::string& U, uint32_t R) override {
    e.ModifyServerDatabaseUser(N, U, R);
  }
  void DeleteServerDatabaseUser(const std::string& N, const std::string& U) override {
    e.DeleteServerDatabaseUser(N, U);
  }
  void GetServerProcedureNames(std::vector<std::string>& L) override {
    e.GetServerProcedureNames(L);
  }
  void GetServerProcedure(const std::string& N, std::string& D) override {
    e.GetServerProcedure(N, D);
  }
  void AddServerProcedure(const std::string& N, const std::string& D) override {
    e.AddServerProcedure(N, D);
  }
  void ModifyServerProcedure(const std::string& N, const std::string& D) override {
    e.ModifyServerProcedure(N, D);
  }
  void DeleteServerProcedure(const std::string& N) override { e.DeleteServerProcedure(N); }
  void GetServerProcedureUserNames(const std::string& N, std::vector<std::string>& L) override {
    e.GetServerProcedureUserNames(N, L);
  }
  void GetServerProcedureUser(const std::string& N, const std::string& U, uint32_t& R) override {
    e.GetServerProcedureUser(N, U, R);
  }
  void AddServerProcedureUser(const std::string& N, const std::string& U, uint32_t R) override {
    e.AddServerProcedureUser(N, U, R);
  }
  void ModifyServerProcedureUser(const std::string& N, const std::string& U, uint32_t R) override {
    e.ModifyServerProcedureUser(N, U, R);
  }
  void DeleteServerProcedureUser(const std::string& N, const std::string& U) override {
    e.DeleteServerProcedureUser(N, U);
  }
  void GetServerEventNames(std::vector<std::string>& L) override { e.GetServerEventNames(L); }
  void GetServerEvent(const std::string& N, std::string& D, uint8_t& RT, double& SD, double& ED,
                      double& ST, double& ET, uint16_t& I, TKOLVEXAdminDays& Days, uint8_t& DM,
                      uint8_t& DW, TKOLVEXAdminMonths& M, double& LR) override {
    e.GetServerEvent(N, D, RT, SD, ED, ST, ET, I, Days, DM, DW, M, LR);
  }
  void AddServerEvent(const std::string& N, const std::string& D, uint8_t RT, double SD, double ED,
                      double ST, double ET, uint16_t I, const TKOLVEXAdminDays& Days, uint8_t DM,
                      uint8_t DW, const TKOLVEXAdminMonths& M) override {
    e.AddServerEvent(N, D, RT, SD, ED, ST, ET, I, Days, DM, DW, M);
  }
  void ModifyServerEvent(const std::string& N, const std::string& D, uint8_t RT, double SD,
                         double ED, double ST, double ET, uint16_t I, const TKOLVEXAdminDays& Days,
                         uint8_t DM, uint8_t DW, const TKOLVEXAdminMonths& M) override {
    e.ModifyServerEvent(N, D, RT, SD, ED, ST, ET, I, Days, DM, DW, M);
  }
  void DeleteServerEvent(const std::string& N) override { e.DeleteServerEvent(N); }
  void GetServerConfig(bool& DL, uint16_t& MC, uint16_t& CT, uint16_t& DI, uint16_t& DE,
                       uint16_t& MD, std::string& TD, std::vector<std::string>& AA,
                       std::vector<std::string>& BA) override {
    // No clearing is needed on this side: the engine manager itself replaces the lists, and
    // RoundTrips checks this by passing lists that already hold an entry.
    e.GetServerConfig(DL, MC, CT, DI, DE, MD, TD, AA, BA);
  }
  void ModifyServerConfig(bool DL, uint16_t MC, uint16_t CT, uint16_t DI, uint16_t DE, uint16_t MD,
                          const std::string& TD, const std::vector<std::string>& AA,
                          const std::vector<std::string>& BA) override {
    e.ModifyServerConfig(DL, MC, CT, DI, DE, MD, TD, AA, BA);
  }
  double GetServerUTCDateTime() override { return e.GetServerUTCDateTime(); }
  int64_t GetServerUpTime() override { return e.GetServerUpTime(); }
  double GetServerMemoryUsage() override { return e.GetServerMemoryUsage(); }
  int32_t GetServerSessionCount() override { return e.GetServerSessionCount(); }
  int32_t GetServerConnectedSessionCount() override { return e.GetServerConnectedSessionCount(); }
  bool GetServerSessionInfo(int32_t N, int32_t& ID, double& C, double& L, std::string& U,
                            std::string& A, bool& E, std::string& LA) override {
    return e.GetServerSessionInfo(N, ID, C, L, U, A, E, LA);
  }
  bool DisconnectServerSession(int32_t ID) override { return e.DisconnectServerSession(ID); }
  bool RemoveServerSession(int32_t ID) override { return e.RemoveServerSession(ID); }
};

// --- the scenarios ----------------------------------------------------------------------------

using Names = std::vector<std::string>;

// Every operation once, each change read back. Folder is where databases go; MainPort is
// the server's main port, where a client session is logged in to be looked at.
void RoundTrips(TKOLVEXServerAdministration& a, const fs::path& Folder, uint16_t MainPort) {
  // The entry already in the list shows whether the first name query replaces its contents or adds
  // to them. The steps below build on each other: alice is the database and procedure user later
  // on, and finally the one who logs in. A failed ASSERT returns from this function only, so the
  // calling test goes on with its own checks.
  Names names{"left over"};
  // Users.
  a.AddServerUser("alice", "pw1", "Alice", false, 3);
  a.GetServerUserNames(names);
  // Admin is there without being added, because a fresh configuration starts with that user.
  EXPECT_EQ(names, (Names{"Admin", "alice"}));
  std::string password, description;
  // The outputs start with values that differ from the expected ones, so a call that leaves an
  // output unassigned is noticed: administrator is true here and must come back false, and
  // maxConnections must go from 0 to 3.
  bool administrator = true;
  uint16_t maxConnections = 0;
  // The user was added as "alice"; looking it up as "ALICE" checks that user names are matched
  // without regard to case.
  a.GetServerUser("ALICE", password, description, administrator, maxConnections);
  EXPECT_EQ(password, "pw1");
  EXPECT_EQ(description, "Alice");
  EXPECT_FALSE(administrator);
  EXPECT_EQ(maxConnections, 3);
  // The later login on the main port depends on this step: it uses the password pw2 and would be
  // refused with the first one.
  a.ModifyServerUser("alice", "pw2", "Alice B", true, 7);
  a.GetServerUser("alice", password, description, administrator, maxConnections);
  EXPECT_EQ(password, "pw2");
  EXPECT_EQ(description, "Alice B");
  EXPECT_TRUE(administrator);
  EXPECT_EQ(maxConnections, 7);
  a.AddServerUser("bob", "pw", "", false, 1);
  a.DeleteServerUser("bob");
  a.GetServerUserNames(names);
  EXPECT_EQ(names, (Names{"Admin", "alice"}));

  // Databases: a directory that does not exist yet is created.
  const fs::path books = Folder / "data" / "books";
  // Neither data nor data/books exists yet, so the server has to create the missing parent as well
  // as the last directory.
  a.AddServerDatabase("Books", "Ledgers", books.string());
  EXPECT_TRUE(fs::is_directory(books));
  std::string path;
  a.GetServerDatabase("books", description, path);
  EXPECT_EQ(description, "Ledgers");
  EXPECT_EQ(path, books.string());
  const fs::path archive = Folder / "archive";
  // Moving a database to another path goes through the same directory creation as adding one, so
  // archive must exist afterwards. The names list checked below still says "Books", the spelling
  // it was added with.
  a.ModifyServerDatabase("Books", "Old ledgers", archive.string());
  EXPECT_TRUE(fs::is_directory(archive));
  a.GetServerDatabase("Books", description, path);
  EXPECT_EQ(description, "Old ledgers");
  EXPECT_EQ(path, archive.string());
  a.AddServerDatabase("Scratch", "", (Folder / "scratch").string());
  a.GetServerDatabaseNames(names);
  EXPECT_EQ(names, (Names{"Books", "Scratch"}));
  a.DeleteServerDatabase("Scratch");
  a.GetServerDatabaseNames(names);
  EXPECT_EQ(names, (Names{"Books"}));

  // Database users.
  a.AddServerDatabaseUser("Books", "alice", 3);
  a.AddServerDatabaseUser("Books", "*", 1);
  a.GetServerDatabaseUserNames("Books", names);
  // The names come back sorted and not in the order of adding: alice was added first, yet "*" is
  // listed before her.
  EXPECT_EQ(names, (Names{"*", "alice"}));
  uint32_t rights = 0;
  a.GetServerDatabaseUser("Books", "alice", rights);
  EXPECT_EQ(rights, 3u);
  // 2047 needs more than one byte, so rights cut to 8 bits on the way would read back as 255 and
  // fail the check. The lookup after it uses another case of the name on purpose.
  a.ModifyServerDatabaseUser("Books", "alice", 2047);
  a.GetServerDatabaseUser("Books", "ALICE", rights);
  EXPECT_EQ(rights, 2047u);
  a.DeleteServerDatabaseUser("Books", "*");
  a.GetServerDatabaseUserNames("Books", names);
  EXPECT_EQ(names, (Names{"alice"}));

  // Procedures and their users.
  a.AddServerProcedure("Close", "Year end");
  a.AddServerProcedure("Audit", "");
  a.GetServerProcedureNames(names);
  // Close was added before Audit, so this order also shows that procedure names are returned
  // sorted.
  EXPECT_EQ(names, (Names{"Audit", "Close"}));
  // The lower-case name must change the existing "Close" and not add a second procedure or be
  // refused as unknown.
  a.ModifyServerProcedure("close", "Closing");
  a.GetServerProcedure("Close", description);
  EXPECT_EQ(description, "Closing");
  a.DeleteServerProcedure("Audit");
  a.AddServerProcedureUser("Close", "alice", 1);
  a.GetServerProcedureUserNames("Close", names);
  EXPECT_EQ(names, (Names{"alice"}));
  // Rights of 0 are a value to be stored, not a removal: the user entry stays and can still be
  // read. The variable still holds 2047 from the database user, so reading 0 shows that the output
  // was written.
  a.ModifyServerProcedureUser("Close", "alice", 0);
  a.GetServerProcedureUser("Close", "alice", rights);
  EXPECT_EQ(rights, 0u);
  a.DeleteServerProcedureUser("Close", "alice");
  a.GetServerProcedureUserNames("Close", names);
  // The list held alice from the query above, so an empty result must be produced by clearing it.
  EXPECT_TRUE(names.empty());

  // Events, every item read back.
  TKOLVEXAdminDays days{true, false, true, false, false, false, true};
  // The braces set all months to false, and just two are switched on after that. Both day and
  // month patterns are irregular, so a shifted array would not compare equal.
  TKOLVEXAdminMonths months{};
  months[1] = months[11] = true;
  // These doubles are compared below with EXPECT_EQ and not with a tolerance. Dates and times must
  // therefore come back exactly as they were given, also after passing over the connection and
  // through the configuration.
  const double start = rtl::EncodeDate(2026, 1, 1), end = rtl::EncodeDate(2027, 1, 1);
  const double from = rtl::EncodeTime(8, 0, 0, 0), to = rtl::EncodeTime(17, 30, 0, 0);
  a.AddServerEvent("Nightly", "Backup", 4, start, end, from, to, 500, days, 36, 6, months);
  std::string eventDescription;
  uint8_t runType = 0, dayOfMonth = 0, dayOfWeek = 0;
  // lastRun starts at -1 so that the expected 0, the answer for an event that has not run, can
  // only come from the call.
  double startDate = 0, endDate = 0, startTime = 0, endTime = 0, lastRun = -1;
  uint16_t interval = 0;
  TKOLVEXAdminDays gotDays{};
  TKOLVEXAdminMonths gotMonths{};
  // The event was added as "Nightly"; the lower-case lookup checks that event names ignore case as
  // well.
  a.GetServerEvent("nightly", eventDescription, runType, startDate, endDate, startTime, endTime,
                   interval, gotDays, dayOfMonth, dayOfWeek, gotMonths, lastRun);
  EXPECT_EQ(eventDescription, "Backup");
  EXPECT_EQ(runType, 4);
  EXPECT_EQ(startDate, start);
  EXPECT_EQ(endDate, end);
  EXPECT_EQ(startTime, from);
  EXPECT_EQ(endTime, to);
  EXPECT_EQ(interval, 500);
  EXPECT_EQ(gotDays, days);
  EXPECT_EQ(dayOfMonth, 36);
  EXPECT_EQ(dayOfWeek, 6);
  EXPECT_EQ(gotMonths, months);
  EXPECT_EQ(lastRun, 0);
  a.ModifyServerEvent("Nightly", "Copy", 5, start, end, from, to, 2, days, 1, 1, months);
  a.GetServerEvent("Nightly", eventDescription, runType, startDate, endDate, startTime, endTime,
                   interval, gotDays, dayOfMonth, dayOfWeek, gotMonths, lastRun);
  EXPECT_EQ(eventDescription, "Copy");
  EXPECT_EQ(runType, 5);
  EXPECT_EQ(interval, 2);
  // Run type 0 and interval 0 are accepted. The event is there to show that a listing holds both
  // names and that deleting one leaves the other.
  a.AddServerEvent("Spare", "", 0, start, end, from, to, 0, days, 1, 1, months);
  a.GetServerEventNames(names);
  EXPECT_EQ(names, (Names{"Nightly", "Spare"}));
  a.DeleteServerEvent("Spare");
  a.GetServerEventNames(names);
  EXPECT_EQ(names, (Names{"Nightly"}));

  // Settings: a time-out below a minute is stored as a minute.
  a.ModifyServerConfig(false, 20, 10, 45, 600, 8, (Folder / "tmp").string(), {"127.0.0.1", "10.*"},
                       {"10.0.0.9"});
  bool denyLogins = true;
  uint16_t maxConn = 0, timeout = 0, deadInterval = 0, deadExpires = 0, maxDead = 0;
  std::string temp;
  // Both lists start with an entry that must be gone afterwards, because this interface replaces
  // the lists.
  Names authorized{"stale"}, blocked{"stale"};
  a.GetServerConfig(denyLogins, maxConn, timeout, deadInterval, deadExpires, maxDead, temp,
                    authorized, blocked);
  EXPECT_FALSE(denyLogins);
  EXPECT_EQ(maxConn, 20);
  EXPECT_EQ(timeout, 60);
  EXPECT_EQ(deadInterval, 45);
  EXPECT_EQ(deadExpires, 600);
  EXPECT_EQ(maxDead, 8);
  EXPECT_EQ(temp, (Folder / "tmp").string());
  EXPECT_EQ(authorized, (Names{"127.0.0.1", "10.*"}));
  EXPECT_EQ(blocked, (Names{"10.0.0.9"}));

  // Clocks.
  const double utc = a.GetServerUTCDateTime();
  EXPECT_GT(utc, rtl::EncodeDate(2020, 1, 1));
  // Zero is allowed because the server may have been started within the same unit of time. A
  // stopped main server reports -1 instead, as the remote test shows.
  EXPECT_GE(a.GetServerUpTime(), 0);
  EXPECT_EQ(a.GetServerMemoryUsage(), 0);

  // Main-server sessions: a client logged in on the main port is seen, cut off and removed.
  RawFrameClient client(MainPort);
  // The main port is used here, not the admin port, and the false item asks for a connection
  // without encryption. That is why the session information below must report encrypted as false.
  ASSERT_TRUE(client.Send(REQUEST_CONNECTPARAMS,
                          {ItemInt64(44500), ItemBool(false), "PC77", ItemInt32(5)}));
  auto connected = client.Receive();
  ASSERT_TRUE(connected && connected->code == 0);
  // The first item of the accepted handshake is the session number, which is what the
  // administration calls below take as ID.
  const int32_t id = AsInt32(connected->items.at(0));
  const std::string blob = testing_support::LoginBlob("alice", "pw2");
  // The login blob is preceded by its length as a separate item. The password is the one set by
  // the modification above.
  ASSERT_TRUE(client.Send(REQUEST_LOGIN, {ItemInt32(int32_t(blob.size())), blob}));
  auto loggedIn = client.Receive();
  ASSERT_TRUE(loggedIn && loggedIn->code == 0);
  // One session is expected in both runs. In the remote run the administrator's own connection is
  // open at the same time, so this also shows that admin sessions are not counted among those of
  // the main server.
  EXPECT_EQ(a.GetServerSessionCount(), 1);
  EXPECT_EQ(a.GetServerConnectedSessionCount(), 1);
  int32_t sessionID = 0;
  double createdOn = 0, lastConnectedOn = 0;
  std::string user, address, lastAddress;
  // Set to true beforehand so that the false expected for this plain connection must have been
  // written by the call.
  bool encrypted = true;
  // Sessions are numbered from 1 here, and with one session 2 is the first number past the end.
  // The number is a position in the list and not the session ID, which comes back in sessionID.
  ASSERT_TRUE(a.GetServerSessionInfo(1, sessionID, createdOn, lastConnectedOn, user, address,
                                     encrypted, lastAddress));
  EXPECT_EQ(sessionID, id);
  EXPECT_EQ(user, "alice");
  EXPECT_EQ(address, "127.0.0.1");
  EXPECT_FALSE(encrypted);
  EXPECT_GT(createdOn, 0);
  // Past the last session: false, the outputs as they were.
  EXPECT_FALSE(a.GetServerSessionInfo(2, sessionID, createdOn, lastConnectedOn, user, address,
                                      encrypted, lastAddress));
  EXPECT_EQ(sessionID, id);
  EXPECT_EQ(user, "alice");
  // Disconnecting ends the connection but keeps the session, so the total stays at 1 while the
  // connected count falls to 0. Removing then drops the session itself, and a second removal finds
  // nothing and returns false.
  EXPECT_TRUE(a.DisconnectServerSession(id));
  EXPECT_TRUE(client.ClosedByPeer());
  EXPECT_EQ(a.GetServerSessionCount(), 1);  // kept for a reconnect
  EXPECT_EQ(a.GetServerConnectedSessionCount(), 0);
  EXPECT_TRUE(a.RemoveServerSession(id));
  EXPECT_EQ(a.GetServerSessionCount(), 0);
  EXPECT_FALSE(a.RemoveServerSession(id));
}

// One table of refusals: each call's code and the names it carries. Local is the engine
// manager's form, which accepts an empty database or procedure user.
void Refusals(TKOLVEXServerAdministration& a, const fs::path& Folder, bool Local) {
  // One object of each kind is put in place first, so the table can provoke duplicates and missing
  // users on objects that do exist.
  a.AddServerDatabase("Books", "", (Folder / "books").string());
  // The user bob is not among the server's users, as the list of user names at the end shows.
  // Database and procedure users are accepted without such an entry.
  a.AddServerDatabaseUser("Books", "bob", 1);
  a.AddServerProcedure("Close", "");
  a.AddServerProcedureUser("Close", "bob", 1);
  TKOLVEXAdminDays days{};
  TKOLVEXAdminMonths months{};
  a.AddServerEvent("Nightly", "", 2, 0, 1e6, 0, 0.99, 1, days, 1, 1, months);
  // A path below a file cannot be made a directory.
  std::ofstream(Folder / "plain.txt") << "x";
  // plain.txt is a regular file, so creating a directory below it fails whatever rights the
  // process has. That makes the refusal independent of running as root.
  const std::string badPath = (Folder / "plain.txt" / "sub").string();

  std::string text, text2;
  bool flag = false;
  uint16_t word = 0;
  uint32_t rights = 0;
  Names names;
  // A row lists only the names its refusal should carry. The ones left out default to empty and
  // are compared too, so an error that fills in an extra name fails its row.
  struct Case {
    Case(const char* What, std::function<void()> Call, uint16_t Code, std::string User = "",
         std::string Database = "", std::string Procedure = "", std::string Event = "")
        : what(What), call(std::move(Call)), code(Code), user(std::move(User)),
          database(std::move(Database)), procedure(std::move(Procedure)), event(std::move(Event)) {}
    const char* what;
    // The lambdas capture the locals of Refusals by reference. They are run before the function
    // returns, so the captured objects still exist.
    std::function<void()> call;
    uint16_t code;
    std::string user, database, procedure, event;
  };
  // Since each row is refused, the rows leave the server unchanged and do not depend on their
  // order. The expected names are in the caller's spelling: adding "books" when "Books" exists
  // must report "books", and "BOB" is reported although "bob" is stored.
  const std::vector<Case> cases = {
      {"blank user", [&] { a.AddServerUser("", "pw", "", false, 1); }, 11290},
      {"duplicate user", [&] { a.AddServerUser("ADMIN", "pw", "", false, 1); }, 11292, "ADMIN"},
      {"no such user", [&] { a.GetServerUser("zed", text, text2, flag, word); }, 11291, "zed"},
      {"modify no user", [&] { a.ModifyServerUser("zed", "", "", false, 1); }, 11291, "zed"},
      {"delete no user", [&] { a.DeleteServerUser("zed"); }, 11291, "zed"},
      {"blank database", [&] { a.AddServerDatabase("", "", Folder.string()); }, 11293},
      {"Memory", [&] { a.AddServerDatabase("mEmOrY", "", Folder.string()); }, 11293, "", "mEmOrY"},
      {"REMOTE_QUERY", [&] { a.AddServerDatabase("REMOTE_QUERY", "", Folder.string()); }, 11293,
       "", "REMOTE_QUERY"},
      {"bad path", [&] { a.AddServerDatabase("Cash", "", badPath); }, 11293, "", "Cash"},
      {"duplicate database", [&] { a.AddServerDatabase("books", "", Folder.string()); }, 11295, "",
       "books"},
      {"no such database", [&] { a.GetServerDatabase("none", text, text2); }, 11294, "", "none"},
      {"modify bad path", [&] { a.ModifyServerDatabase("Books", "", badPath); }, 11293, "", "Books"},
      {"users of no database", [&] { a.GetServerDatabaseUserNames("none", names); }, 11294, "",
       "none"},
      {"user of no database", [&] { a.AddServerDatabaseUser("none", "bob", 1); }, 11294, "", "none"},
      {"duplicate database user", [&] { a.AddServerDatabaseUser("Books", "BOB", 1); }, 11298, "BOB",
       "Books"},
      {"no such database user", [&] { a.GetServerDatabaseUser("Books", "zed", rights); }, 11297,
       "zed", "Books"},
      {"delete no database user", [&] { a.DeleteServerDatabaseUser("Books", "zed"); }, 11297, "zed",
       "Books"},
      {"blank procedure", [&] { a.AddServerProcedure("", ""); }, 11299},
      {"duplicate procedure", [&] { a.AddServerProcedure("CLOSE", ""); }, 11301, "", "", "CLOSE"},
      {"no such procedure", [&] { a.GetServerProcedure("none", text); }, 11300, "", "", "none"},
      {"user of no procedure", [&] { a.AddServerProcedureUser("none", "bob", 1); }, 11300, "", "",
       "none"},
      {"duplicate procedure user", [&] { a.AddServerProcedureUser("Close", "bob", 1); }, 11304,
       "bob", "", "Close"},
      {"no such procedure user", [&] { a.ModifyServerProcedureUser("Close", "zed", 1); }, 11303,
       "zed", "", "Close"},
      {"blank event", [&] { a.AddServerEvent("", "", 0, 0, 0, 0, 0, 0, days, 1, 1, months); },
       11305},
      {"duplicate event", [&] { a.AddServerEvent("NIGHTLY", "", 0, 0, 0, 0, 0, 0, days, 1, 1, months); },
       11307, "", "", "", "NIGHTLY"},
      {"no such event", [&] { a.DeleteServerEvent("gone"); }, 11306, "", "", "", "gone"},
  };
  for (const Case& c : cases) {
    // Puts the row's description into a failure message; without it a wrong code could not be
    // traced to its row, as all rows share the same checks.
    SCOPED_TRACE(c.what);
    const Raised r = Call(c.call);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.user, c.user);
    EXPECT_EQ(r.database, c.database);
    EXPECT_EQ(r.procedure, c.procedure);
    EXPECT_EQ(r.event, c.event);
  }
  // The messages name what was refused.
  EXPECT_NE(Call([&] { a.DeleteServerEvent("gone"); }).message.find("'gone'"), std::string::npos);
  // When a user of a procedure is missing, the message has to mention the procedure too, not just
  // the user that was not found.
  EXPECT_NE(Call([&] { a.GetServerProcedureUser("Close", "zed", rights); }).message.find("'Close'"),
            std::string::npos);
  // Nothing was added by a refusal.
  a.GetServerDatabaseNames(names);
  // The refused names Cash, mEmOrY, REMOTE_QUERY and books must leave no entry behind, including
  // Cash, whose refusal came from its path.
  EXPECT_EQ(names, (Names{"Books"}));
  a.GetServerUserNames(names);
  EXPECT_EQ(names, (Names{"Admin"}));

  // The admin requests refuse an empty database or procedure user (before anything else
  // is looked at); the engine manager's operations accept one.
  const Raised emptyDbUser = Call([&] { a.AddServerDatabaseUser("none", "", 1); });
  // The procedure exists, so the empty user is the one possible objection: 11302 over the admin
  // port and success through the engine manager. The success does add a user with an empty name,
  // so these two calls come after the checks on the lists.
  const Raised emptyProcUser = Call([&] { a.AddServerProcedureUser("Close", "", 1); });
  if (Local) {
    EXPECT_EQ(emptyDbUser.code, 11294);
    EXPECT_EQ(emptyProcUser.code, 0);
  } else {
    EXPECT_EQ(emptyDbUser.code, 11296);
    EXPECT_EQ(emptyDbUser.database, "none");
    EXPECT_EQ(emptyProcUser.code, 11302);
    EXPECT_EQ(emptyProcUser.procedure, "Close");
  }
}

// --- over the admin port ---------------------------------------------------------------------

// dbsrvr in a fresh folder, both ports read from its output.
struct AdminServerChild {
  // With an empty Prefix the server program is started directly. Otherwise the first element of
  // Prefix is the program to start, and it receives its own arguments followed by the path of the
  // server. The folder serves as the argument after the command line, so it must exist by then.
  explicit AdminServerChild(std::vector<std::string> Prefix = {})
      : process(Prefix.empty() ? std::string(DBSRVR_PATH) : Prefix.front(),
                Arguments(Prefix), dir.path().string()) {
    const std::string line = process.WaitForLine(
        [](const std::string& l) { return l.rfind("listening on ", 0) == 0; });
    const size_t colon = line.find(':');
    const size_t adminColon = line.rfind(':');
    // A line that never came or that holds a single colon leaves both ports at 0. The constructor
    // does not report this; tests check adminPort against 0 before they go on.
    if (colon == std::string::npos || adminColon == colon) return;
    port = uint16_t(std::stoi(line.substr(colon + 1)));
    adminPort = uint16_t(std::stoi(line.substr(adminColon + 1)));
  }
  // Static because it is called while the members are still being initialized, when the object is
  // not yet complete.
  static std::vector<std::string> Arguments(const std::vector<std::string>& Prefix) {
    std::vector<std::string> args;
    if (!Prefix.empty()) {
      // For a Prefix of {"/usr/bin/setpriv", "--reuid=65534"} the arguments become --reuid=65534,
      // the server's path and then the port options. The first element is skipped because it is
      // the program itself.
      args.assign(Prefix.begin() + 1, Prefix.end());
      args.push_back(DBSRVR_PATH);
    }
    // Port 0 lets the system pick a free port, so tests can run side by side. The ports really
    // used have to be read from the output.
    for (const char* a : {"--main-port", "0", "--admin-port", "0"}) args.push_back(a);
    return args;
  }
  // Compares the end of each line, so whatever stands in front of the text in the log does not
  // matter. The length test comes first because the subtraction would wrap around for a line
  // shorter than the text.
  bool Logged(const std::string& text) {
    return !process
                .WaitForLine([&](const std::string& l) {
                  return l.size() >= text.size() &&
                         l.compare(l.size() - text.size(), text.size(), text) == 0;
                })
                .empty();
  }

  // The order of these members matters, as they are initialized in the order of declaration: the
  // folder is created, then opened up by chmod, and only then is the server started in it. With
  // process placed first, it would be given the path of a folder not yet constructed.
  testing_support::TempDir dir;
  // Open to the server whichever user it runs as.
  int opened = ::chmod(dir.path().c_str(), 0777);
  testing_support::ProgramProcess process;
  // Their initial 0 is set before the constructor body runs, so the ports parsed there are not
  // overwritten.
  uint16_t port = 0, adminPort = 0;
};

class RemoteAdminTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TKOLVEXEngineManager& e = *GetEngineManager();
    // Done before the engine is initialized and on each SetUp, whether or not the engine is
    // already running.
    InstallRemoteClientParts();
    // Another test in the same process may have left the engine running. startedEngine records
    // whether this fixture started it, so that TearDown resets just what it began itself.
    if (!e.Initialized()) {
      e.Initialize("kolvex.lck");
      startedEngine = true;
    }
  }
  void TearDown() override {
    // The sessions are closed while the engine manager still exists in its initialized state; the
    // reset comes after. By this time a server declared inside the test body has already been
    // destroyed, so the sessions are closed with their server gone.
    for (TKOLVEXSessionManager* s : sessions) GetEngineManager()->CloseSession(s);
    if (startedEngine) GetEngineManager()->Reset();
  }
  // A remote session logged in on Port (encrypted unless told otherwise).
  TKOLVEXSessionManager* Open(uint16_t Port, const std::string& User = "Admin",
                              const std::string& Password = "ZKHoney", bool Encrypted = true) {
    TKOLVEXSessionManager* s = nullptr;
    GetEngineManager()->StartSession(s);
    // Recorded before connecting. Connect and Login raise an engine error when the server refuses,
    // and a session added after them would then be missing from the list and stay open after the
    // test.
    sessions.push_back(s);
    s->SetIsRemote(true);
    s->SetIsEncrypted(Encrypted);
    s->SetPort(Port);
    s->SetTimeOut(20);
    s->SetUserName(User);
    s->SetPassword(Password);
    // The properties above must be set first, as connecting and logging in work with them. A
    // refusal by the server leaves this function as an exception, which is what the tests that
    // wrap Open in Call rely on.
    s->Connect();
    s->Login();
    return s;
  }

  bool startedEngine = false;
  std::vector<TKOLVEXSessionManager*> sessions;
};

TEST_F(RemoteAdminTest, EveryOperationRoundTripsOverTheAdminPort) {
  AdminServerChild server;
  ASSERT_NE(server.adminPort, 0);
  TKOLVEXSessionManager* s = Open(server.adminPort);
  RemoteAdministration admin(*s);
  // The checks that follow use what this leaves behind, namely the open admin session, the log it
  // produced and the two address lists set near its end.
  RoundTrips(admin, server.dir.path(), server.port);

  EXPECT_EQ(s->GetRemoteEngineVersion(), "4.45 Build 4");
  // Both names answer the description; the ports are the ones listening.
  EXPECT_EQ(s->GetRemoteServerName(), "KOLVEX Database Server");
  EXPECT_EQ(s->GetRemoteServerDescription(), "KOLVEX Database Server");
  EXPECT_EQ(s->GetRemoteMainPort(), server.port);
  EXPECT_EQ(s->GetRemoteAdminPort(), server.adminPort);
  EXPECT_EQ(s->GetRemoteMainAddress(), "127.0.0.1");
  EXPECT_EQ(s->GetRemoteAdminAddress(), "127.0.0.1");
  EXPECT_EQ(s->GetRemoteMainThreadCacheSize(), 10);
  EXPECT_EQ(s->GetRemoteAdminThreadCacheSize(), 1);
  // These times are counted in days, so 1.0 / 24 / 60 allows a difference of one minute between
  // the server's clock and the local one.
  EXPECT_NEAR(s->GetRemoteDateTime(), rtl::Now(), 1.0 / 24 / 60);

  // The program's log: the count and the records in order, as 416-byte records.
  const int32_t count = s->GetRemoteLogCount();
  ASSERT_GT(count, 3);
  bool sawLogin = false;
  for (int32_t i = 1; i <= count; ++i) {
    const TKOLVEXLogRecord r = s->GetRemoteLogRecord(i);
    EXPECT_EQ(r.ServerVersion, 44500);
    // If several records carry this text, the last one decides. It must name Admin as the user and
    // show an encrypted connection.
    if (r.Text == "Admin login") sawLogin = r.ClientUser == "Admin" && r.ClientEncrypted;
  }
  EXPECT_TRUE(sawLogin);
  // The distance of 100 leaves room for records added since the count was taken, so the number is
  // still past the end. Such a number gives an empty record and not an error.
  EXPECT_EQ(s->GetRemoteLogRecord(count + 100).Text, "");

  // Stopping and starting the main listener.
  s->StopRemoteServer();
  EXPECT_EQ(s->GetRemoteUpTime(), -1);
  // The constructor of the raw client connects, so a port nobody listens on shows up as an
  // exception here.
  EXPECT_THROW(RawFrameClient{server.port}, std::runtime_error);
  s->StartRemoteServer();
  EXPECT_GE(s->GetRemoteUpTime(), 0);

  // The configuration lists are appended to, not replaced.
  bool deny = false;
  uint16_t w1 = 0, w2 = 0, w3 = 0, w4 = 0, w5 = 0;
  std::string temp;
  // The entry "mine" must still be in front afterwards. The call goes to the session and not
  // through RemoteAdministration, which would have emptied the list.
  Names authorized{"mine"}, blocked;
  s->GetRemoteConfig(deny, w1, w2, w3, w4, w5, temp, authorized, blocked);
  EXPECT_EQ(authorized, (Names{"mine", "127.0.0.1", "10.*"}));
}

TEST_F(RemoteAdminTest, TheLoginTimeOutIsASettingKeptInTheServersFile) {
  AdminServerChild server;
  ASSERT_NE(server.adminPort, 0);
  TKOLVEXSessionManager* s = Open(server.adminPort);
  EXPECT_EQ(GetRemoteLoginTimeout(*s), KOLVEXDefaultLoginTimeout);
  // Gathers the settings into one tuple so that they can be compared as a whole before and after
  // the change. The lists are local to the lambda and therefore start empty, which matters because
  // the remote call appends.
  auto settings = [&] {
    bool deny = false;
    uint16_t w[5] = {};
    std::string temp;
    Names authorized, blocked;
    s->GetRemoteConfig(deny, w[0], w[1], w[2], w[3], w[4], temp, authorized, blocked);
    return std::make_tuple(deny, std::vector<uint16_t>(w, w + 5), temp, authorized, blocked);
  };
  const auto before = settings();
  ModifyRemoteLoginTimeout(*s, 1800);
  EXPECT_EQ(GetRemoteLoginTimeout(*s), 1800u);
  EXPECT_EQ(settings(), before) << "the other settings stay as they were";
  // Kept within its bounds, and in the file.
  ModifyRemoteLoginTimeout(*s, 1);
  EXPECT_EQ(GetRemoteLoginTimeout(*s), KOLVEXMinLoginTimeout);
  // A second configuration object in this process reads the file written by the server. That shows
  // the value was saved and not just kept in the server's memory; the file name has to be set
  // before reading.
  TKOLVEXServerConfiguration stored;
  stored.SetConfigFileName((server.dir.path() / "dbsrvr.scf").string());
  stored.ReadFromFile();
  EXPECT_EQ(stored.LoginTimeout(), KOLVEXMinLoginTimeout);
  // The server goes by it at once: a connection that does not log in is closed.
  RawFrameClient idle(server.port);
  EXPECT_TRUE(idle.ClosedByPeer(20000));
}

TEST_F(RemoteAdminTest, RefusalsCarryTheirCodesAndNames) {
  AdminServerChild server;
  TKOLVEXSessionManager* s = Open(server.adminPort);
  RemoteAdministration admin(*s);
  // False selects the stricter expectations for an empty database or procedure user, since the
  // calls travel as admin requests.
  Refusals(admin, server.dir.path(), false);
  // A user changing his own password is the main server's request.
  EXPECT_EQ(Call([&] { s->ModifyRemoteUserPassword("Admin", "x"); }).code, KOLVEX_REMOTEINVREQUEST);
  // After each refusal the connection goes on.
  Names names;
  s->GetRemoteUserNames(names);
  EXPECT_EQ(names, (Names{"Admin"}));
}

TEST_F(RemoteAdminTest, OnlyEncryptedAdministratorsGetIn) {
  AdminServerChild server;
  {
    TKOLVEXSessionManager* s = Open(server.adminPort);
    // An ordinary user is created first because the refusals below need an account whose password
    // is right but which is not an administrator.
    s->AddRemoteUser("clerk", "pw", "", false, 5);
  }
  // A plain client is refused (whatever the main server takes) and disconnected.
  EXPECT_EQ(Call([&] { Open(server.adminPort, "Admin", "ZKHoney", false); }).code,
            KOLVEX_REMOTEENCRYPTREQ);
  // A user who is not an administrator is refused at login.
  EXPECT_EQ(Call([&] { Open(server.adminPort, "clerk", "pw"); }).code, KOLVEX_REMOTENOTADMIN);

  // Denied logins keep users off the main server, not administrators off the admin server.
  {
    TKOLVEXSessionManager* s = Open(server.adminPort);
    bool deny = false;
    uint16_t maxConnections, timeout, deadInterval, deadExpires, maxDead;
    std::string temp;
    Names authorized, blocked;
    // Modifying the configuration sends the whole set of settings. The current ones are therefore
    // read first and handed back with nothing but the deny flag changed; the same values restore
    // the configuration at the end of the block.
    s->GetRemoteConfig(deny, maxConnections, timeout, deadInterval, deadExpires, maxDead, temp,
                       authorized, blocked);
    s->ModifyRemoteConfig(true, maxConnections, timeout, deadInterval, deadExpires, maxDead, temp,
                          authorized, blocked);
    // Opened while logins are denied, so reaching the next line shows that a new administrator
    // session still gets in.
    TKOLVEXSessionManager* again = Open(server.adminPort);
    // A lost admin connection is taken up again by the same session.
    again->Disconnect();
    Names names;
    // No explicit connect is made after the disconnect: the request itself brings the connection
    // back. The log line checked below shows that the server accepted it as a re-connection of the
    // existing session.
    again->GetRemoteUserNames(names);
    EXPECT_EQ(names, (Names{"Admin", "clerk"}));
    EXPECT_TRUE(server.Logged("Admin re-connection accepted"));
    s->ModifyRemoteConfig(false, maxConnections, timeout, deadInterval, deadExpires, maxDead, temp,
                          authorized, blocked);
  }

  // Over raw frames: versions outside 4.x, then login refusals on one connection.
  for (int64_t version : {39900, 50000}) {
    RawFrameClient c(server.adminPort);
    // Encryption is asked for, so the version remains as the reason for the refusal and not the
    // missing encryption.
    ASSERT_TRUE(c.Send(REQUEST_CONNECTPARAMS,
                       {ItemInt64(version), ItemBool(true), "PC1", ItemInt32(1)}));
    auto reply = c.Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->code, KOLVEX_REMOTEVERSION);
    EXPECT_TRUE(c.ClosedByPeer());
  }
  // Re-connections: plain ones and ones to a session the server does not have are refused
  // and closed.
  struct Reconnect {
    bool encrypted;
    uint16_t code;
  } reconnects[] = {{false, KOLVEX_REMOTEENCRYPTREQ}, {true, KOLVEX_REMOTECONNECT}};
  for (const Reconnect& r : reconnects) {
    RawFrameClient c(server.adminPort);
    // Both attempts name session 4000, which does not exist. The plain one is nevertheless refused
    // for its missing encryption, so that check comes before the search for the session.
    ASSERT_TRUE(c.Send(REQUEST_RECONNECT, {ItemInt64(44500), ItemInt32(4000), ItemBool(r.encrypted),
                                           "PC1", ItemInt32(1), "{none}"}));
    auto reply = c.Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->code, r.code);
    EXPECT_TRUE(c.ClosedByPeer());
  }
  EXPECT_TRUE(server.Logged("Admin re-connection rejected, session not found"));

  // The handshake is sent and answered without the cipher; the frames after it use it in both
  // directions. The object serves both raw connections below.
  testing_support::TransportCipher cipher;
  RawFrameClient c(server.adminPort);
  ASSERT_TRUE(c.Send(REQUEST_CONNECTPARAMS, {ItemInt64(40000), ItemBool(true), "PC1", ItemInt32(1)}));
  auto accepted = c.Receive();
  ASSERT_TRUE(accepted);
  ASSERT_EQ(accepted->code, 0);
  // Gives 0xFFFF when sending fails or no reply arrives. That value differs from the codes
  // expected below, so a lost connection cannot pass for a refusal.
  auto request = [&](uint16_t code, const std::vector<std::string>& items) -> uint16_t {
    if (!c.Send(code, items, cipher.data())) return 0xFFFF;
    auto reply = c.Receive(10000, cipher.data());
    return reply ? reply->code : 0xFFFF;
  };
  auto login = [&](const std::string& user, const std::string& password) {
    const std::string blob = testing_support::LoginBlob(user, password);
    return request(REQUEST_LOGIN, {ItemInt32(int32_t(blob.size())), blob});
  };
  EXPECT_EQ(request(REQUEST_GETUSERNAMES, {}), KOLVEX_REMOTEINVREQUEST);  // not logged in
  // The refused logins are counted per connection: clerk is the first, the wrong password the
  // second and clerk again the third. The request sent before any login was refused as well but
  // does not count, or the connection would already be closed after the wrong password.
  EXPECT_EQ(login("clerk", "pw"), KOLVEX_REMOTENOTADMIN);
  EXPECT_EQ(login("Admin", "wrong"), KOLVEX_REMOTEINVLOGIN);
  // The wait is short because nothing is expected to happen; the default wait would just slow the
  // test down.
  EXPECT_FALSE(c.ClosedByPeer(200)) << "two refusals leave the connection open";
  EXPECT_EQ(login("clerk", "pw"), KOLVEX_REMOTENOTADMIN);
  EXPECT_TRUE(c.ClosedByPeer()) << "the third refusal closes it";
  EXPECT_TRUE(server.Logged("Invalid admin login"));

  // A client of 4.00 (before 4.09) sends no connection limit and reads none.
  RawFrameClient old(server.adminPort);
  ASSERT_TRUE(old.Send(REQUEST_CONNECTPARAMS, {ItemInt64(40000), ItemBool(true), "PC2", ItemInt32(1)}));
  ASSERT_TRUE(old.Receive());
  const std::string blob = testing_support::LoginBlob("Admin", "ZKHoney");
  ASSERT_TRUE(old.Send(REQUEST_LOGIN, {ItemInt32(int32_t(blob.size())), blob}, cipher.data()));
  auto in = old.Receive(10000, cipher.data());
  ASSERT_TRUE(in && in->code == 0);
  // Four items and no connection limit: this is the form of the request a 4.00 client sends. The
  // server must decide by the version given in the handshake not to look for a fifth item.
  ASSERT_TRUE(old.Send(REQUEST_ADDUSER, {"oldie", "pw", "", ItemBool(false)}, cipher.data()));
  auto added = old.Receive(10000, cipher.data());
  ASSERT_TRUE(added);
  EXPECT_EQ(added->code, 0);
  ASSERT_TRUE(old.Send(REQUEST_GETUSER, {"oldie"}, cipher.data()));
  auto got = old.Receive(10000, cipher.data());
  ASSERT_TRUE(got);
  // The reply to such a client holds password, description and administrator flag. A fourth item
  // would be the limit, which it does not expect.
  EXPECT_EQ(got->items.size(), 3u);
  TKOLVEXSessionManager* s = Open(server.adminPort);
  std::string password, description;
  bool administrator = true;
  uint16_t maxConnections = 0;
  // Read through a current session, since the old client cannot see the limit. A user added
  // without one gets 100, and the variable starts at 0 so that the value must come from the
  // server.
  s->GetRemoteUser("oldie", password, description, administrator, maxConnections);
  EXPECT_EQ(maxConnections, 100);
}

TEST_F(RemoteAdminTest, AChangeTheServerCannotSaveIsRefusedWith9218) {
  // Root writes anywhere: as root the server runs as somebody else.
  std::vector<std::string> prefix;
  // Permission bits do not stop root, so the write would succeed and the test would fail. The
  // server is started through setpriv under user 65534 instead; it can still write at first
  // because AdminServerChild opens its folder to everybody.
  if (::geteuid() == 0) prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  AdminServerChild server(prefix);
  ASSERT_NE(server.adminPort, 0);
  const fs::path folder = server.dir.path();
  TKOLVEXSessionManager* s = Open(server.adminPort);
  // This change succeeds and makes the server write its file, so there is content to compare with
  // after the failed one.
  s->AddRemoteUser("first", "pw", "", false, 1);
  const std::string file = (folder / "dbsrvr.scf").string();
  const auto before = ReadBytes(file);
  ASSERT_FALSE(before.empty());
  ::chmod(folder.c_str(), 0555);
  // The folder, not the file, has lost its write permission at this point. The refusal therefore
  // rests on the save having to create or replace an entry in the folder. Call catches the error,
  // so the permissions are given back on the next line before any check is made.
  const Raised r = Call([&] { s->AddRemoteUser("second", "pw", "", false, 1); });
  ::chmod(folder.c_str(), 0777);
  EXPECT_EQ(r.code, KOLVEX_WRITEERR);
  // A save that fails half way must not leave a shortened or mixed file, so the content is
  // compared byte for byte.
  EXPECT_EQ(ReadBytes(file), before) << "the failed write left the file as it was";
}

// --- through the engine manager ----------------------------------------------------------------

// Every log line the server hands over, answered back to the count and record queries.
struct AdminLogSink {
  // Guards records, since log lines can arrive from the server's threads while a test is searching
  // them.
  std::mutex mutex;
  std::vector<TKOLVEXLogRecord> records;
  // Static because the engine takes a plain function and a data pointer. The data must be the
  // address of an AdminLogSink, as it is cast back without a check.
  static void Event(void* data, const TKOLVEXLogRecord& r) {
    auto* sink = static_cast<AdminLogSink*>(data);
    std::lock_guard<std::mutex> lock(sink->mutex);
    sink->records.push_back(r);
  }
  // Looks for the complete text and not a part of it, so a changed number in the message counts as
  // not found.
  bool Has(const std::string& Text) {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& r : records)
      if (r.Text == Text) return true;
    return false;
  }
};

class EngineAdminTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallServerParts();
    // Set before the engine starts, so that lines logged during the start are recorded too.
    GetEngineManager()->SetServerLogEventCallback(&log, &AdminLogSink::Event);
    TestServerHost host;
    host.MainAddress = "127.0.0.1";
    // Port 0 has the system choose. The real number is known only once the main server listens, so
    // it is read after StartMainServer.
    host.MainPort = 0;
    host.AdminAddress = "127.0.0.1";
    host.AdminPort = 0;
    // The configuration lives in this test's own temporary folder, so each test begins with
    // default settings and changes made by one do not reach the next.
    host.ConfigFileName = dir.file("test.scf");
    StartTestServerEngine(host);
    GetEngineManager()->StartMainServer();
    port = uint16_t(GetEngineManager()->Server()->MainListenPort());
  }
  void TearDown() override {
    // The engine is stopped first, while the callback and the sink it points to are still in
    // place. Clearing the callback afterwards keeps the engine manager from holding a pointer to a
    // member of a destroyed fixture.
    StopTestServerEngine();
    GetEngineManager()->SetServerLogEventCallback(nullptr, nullptr);
  }

  testing_support::TempDir dir;
  AdminLogSink log;
  uint16_t port = 0;
};

TEST_F(EngineAdminTest, TheEngineManagerGivesTheSameResults) {
  EngineAdministration admin;
  RoundTrips(admin, dir.path(), port);
}

TEST_F(EngineAdminTest, TheEngineManagerRaisesTheSameRefusals) {
  EngineAdministration admin;
  // True selects the expectations of the engine manager, which accepts an empty database or
  // procedure user.
  Refusals(admin, dir.path(), true);
}

TEST_F(EngineAdminTest, TheDeadSessionSweepTakesTheNewIntervalAtOnce) {
  EngineAdministration admin;
  {
    // A logged-in client whose connection ends leaves a dead session behind.
    RawFrameClient client(port);
    ASSERT_TRUE(client.Send(REQUEST_CONNECTPARAMS,
                            {ItemInt64(44500), ItemBool(false), "PC9", ItemInt32(5)}));
    ASSERT_TRUE(client.Receive());
    const std::string blob = testing_support::LoginBlob("Admin", "ZKHoney");
    ASSERT_TRUE(client.Send(REQUEST_LOGIN, {ItemInt32(int32_t(blob.size())), blob}));
    auto in = client.Receive();
    ASSERT_TRUE(in && in->code == 0);
  }
  // The server notices the closed connection in its own time, so the count is polled and not read
  // once.
  ASSERT_TRUE(testing_sockets::Eventually([&] { return admin.GetServerConnectedSessionCount() == 0; }));
  // The session must still be there before the sweep is tested; otherwise the final count of 0
  // would prove nothing.
  ASSERT_EQ(admin.GetServerSessionCount(), 1);
  bool deny;
  uint16_t maxConnections, timeout, deadInterval, deadExpires, maxDead;
  std::string temp;
  Names authorized, blocked;
  admin.GetServerConfig(deny, maxConnections, timeout, deadInterval, deadExpires, maxDead, temp,
                        authorized, blocked);
  // Confirms the starting interval on which the time limit below is based. If the default were
  // already short, the test would pass without the new interval having any effect.
  ASSERT_EQ(deadInterval, 30);
  // Swept every second, expired after one: gone long before the old 30-second period.
  admin.ModifyServerConfig(deny, maxConnections, timeout, 1, 1, maxDead, temp, authorized, blocked);
  EXPECT_TRUE(testing_sockets::Eventually([&] { return admin.GetServerSessionCount() == 0; },
                                          std::chrono::seconds(20)));
}

// Through the administrator's request, settings that would lock everyone out or stop the
// sweep are kept within their bounds: with MaxConnections and the dead-session interval
// asked at 0 a user still logs in, and his dead session is still swept.
TEST_F(EngineAdminTest, NoSettingTheAdministratorGivesLocksUsersOutOrStopsTheSweep) {
  EngineAdministration admin;
  bool deny;
  uint16_t maxConnections, timeout, deadInterval, deadExpires, maxDead;
  std::string temp;
  Names authorized, blocked;
  admin.GetServerConfig(deny, maxConnections, timeout, deadInterval, deadExpires, maxDead, temp,
                        authorized, blocked);
  const struct {
    // The two rows are the smallest and the largest value a uint16_t can hold, so they pass both
    // the lower and the upper bound.
    uint16_t maxConnections, interval;
  } cases[] = {{0, 0}, {0xFFFF, 0xFFFF}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.maxConnections) + " connections, interval " + std::to_string(c.interval));
    // The time-out and the number of dead sessions are asked at 0 in both rows and must come back
    // at their minimum. Just the connection limit and the interval change from row to row.
    admin.ModifyServerConfig(deny, c.maxConnections, 0, c.interval, 1, 0, temp, authorized, blocked);
    uint16_t keptConnections, keptTimeout, keptInterval, keptExpires, keptDead;
    admin.GetServerConfig(deny, keptConnections, keptTimeout, keptInterval, keptExpires, keptDead, temp,
                          authorized, blocked);
    // A request for 0 is raised to the minimum and one for 65535 is lowered to the maximum. The
    // call raises no error in either case, so reading back is the way to see the value in use.
    EXPECT_EQ(keptConnections, c.maxConnections == 0 ? KOLVEXMinMaxConnections : KOLVEXMaxMaxConnections);
    EXPECT_EQ(keptTimeout, KOLVEXMinConnectTimeout);
    EXPECT_EQ(keptInterval, c.interval == 0 ? KOLVEXMinDeadSessionInterval : KOLVEXMaxDeadSessionInterval);
    EXPECT_EQ(keptDead, KOLVEXMinMaxDeadSessions);
  }
  // Asked at 0 again: the sweep runs every second.
  admin.ModifyServerConfig(deny, 0, 0, 0, 1, 0, temp, authorized, blocked);
  {
    RawFrameClient client(port);
    // The connection limit was asked at 0 just before. Had it been taken literally, no client
    // could get past the handshake or the login.
    ASSERT_TRUE(client.Send(REQUEST_CONNECTPARAMS,
                            {ItemInt64(44500), ItemBool(false), "PC9", ItemInt32(5)}));
    auto shaken = client.Receive();
    ASSERT_TRUE(shaken);
    EXPECT_EQ(shaken->code, 0);
    const std::string blob = testing_support::LoginBlob("Admin", "ZKHoney");
    ASSERT_TRUE(client.Send(REQUEST_LOGIN, {ItemInt32(int32_t(blob.size())), blob}));
    auto in = client.Receive();
    ASSERT_TRUE(in);
    EXPECT_EQ(in->code, 0);
  }
  // Leaving the block closed the client's connection, which turns its session into a dead one. The
  // next check waits for the sweep to remove it.
  ASSERT_TRUE(testing_sockets::Eventually([&] { return admin.GetServerConnectedSessionCount() == 0; }));
  EXPECT_TRUE(testing_sockets::Eventually([&] { return admin.GetServerSessionCount() == 0; },
                                          std::chrono::seconds(20)));
  // The adjustment is reported in the log, with the value asked for, the bounds and the value
  // used. The text must match completely, so a change of either bound has to be carried over here.
  EXPECT_TRUE(log.Has("Setting DeadSessionInterval 0 is outside 1 .. 3600, 1 used"));
}

TEST_F(EngineAdminTest, AChangeThatCannotBeSavedRaises9218) {
  EngineAdministration admin;
  // Makes the engine write its file once, so that there is content to compare with after the
  // failed change.
  admin.AddServerUser("first", "pw", "", false, 1);
  const std::string file = dir.file("test.scf");
  const auto before = ReadBytes(file);
  ASSERT_FALSE(before.empty());
  // Root writes anywhere: as root the change is made by a child that is somebody else.
  const bool root = ::geteuid() == 0;
  // As root the permissions are left alone, because they would not stop root anyway. In that case
  // the test counts on the folder being closed to the other user the child turns into.
  if (!root) ::chmod(dir.path().c_str(), 0555);
  // The change is made in a child process because giving up root cannot be undone: in this process
  // it would affect the tests that follow. The outcome comes back as the exit code, with 0 for the
  // expected error and 1 for anything else.
  const int result = testing_support::RunInChild(
      [&] {
        // Groups and group ID must be changed before the user ID, since the process loses the
        // right to change them once it is no longer root. The code 9 tells a failed change of user
        // from a wrong result of the call.
        if (root && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
          return 9;
        const Raised r = Call([&] { admin.AddServerUser("second", "pw", "", false, 1); });
        return r.code == KOLVEX_WRITEERR ? 0 : 1;
      },
      std::chrono::seconds(20));
  ::chmod(dir.path().c_str(), 0700);
  EXPECT_EQ(result, 0) << "the failed write is reported, not answered as success";
  EXPECT_EQ(ReadBytes(file), before) << "the failed write left the file as it was";
}

TEST_F(EngineAdminTest, WithoutLogHooksTheLogIsEmpty) {
  // Without a log-count or log-record hook the server answers 0 and an empty record.
  EXPECT_EQ(GetEngineManager()->GetServerLogCount(), 0);
  TKOLVEXLogRecord record;
  // Filled in beforehand so that the empty text checked below shows that the record was reset and
  // not merely left alone.
  record.Text = "stale";
  GetEngineManager()->GetServerLogRecord(1, record);
  EXPECT_EQ(record.Text, "");
  EXPECT_EQ(record.DateTime, 0);
}

TEST(ClientEngineAdmin, AClientEngineDoesNothingAndRaisesNothing) {
  TKOLVEXEngineManager& e = *GetEngineManager();
  InstallServerParts();
  // Resets the engine at the end only if this test initialized it, so an engine already running is
  // left as it was found.
  const bool started = !e.Initialized();
  if (started) e.Initialize("kolvex.lck");
  // The whole test is about an engine that is not a server, so it stops here if the process holds
  // a server engine, for which the calls below would raise errors.
  ASSERT_FALSE(e.IsServer());
  EngineAdministration admin;
  Names names{"left over"};
  // The one visible effect here is on the list: it is emptied, so the caller does not mistake old
  // entries for an answer.
  admin.GetServerUserNames(names);
  EXPECT_TRUE(names.empty());
  // On a server these arguments are refused with 11290 for the blank name. The code 0 shows that a
  // client engine does not even check them.
  EXPECT_EQ(Call([&] { admin.AddServerUser("", "", "", false, 0); }).code, 0);
  EXPECT_EQ(Call([&] { admin.DeleteServerEvent("gone"); }).code, 0);
  std::string description = "kept";
  EXPECT_EQ(Call([&] { admin.GetServerProcedure("none", description); }).code, 0);
  // Unlike the list of names, a single output keeps the value the caller gave it.
  EXPECT_EQ(description, "kept");
  EXPECT_EQ(admin.GetServerSessionCount(), 0);
  // The answer is 0 and not the -1 that a server with a stopped main listener gives.
  EXPECT_EQ(admin.GetServerUpTime(), 0);
  EXPECT_FALSE(admin.RemoveServerSession(1));
  bool completed = false;
  // The flag stays false, so whoever asked for the event is not told that it has run.
  e.ServerScheduledEvent("x", completed);
  EXPECT_FALSE(completed);
  if (started) e.Reset();
}

}  // namespace
}  // namespace kolvex
