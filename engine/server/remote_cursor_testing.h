// A database server program (dbsrvr as a child process) over a folder of tables made
// locally, and a remote session logged in to it, for tests of remote cursors end to end.
// The server's configuration is written before it starts: users "writer" (every right)
// and "reader" (read only) with password "pw" on database "Books", and the server's
// time-out and dead-session settings as the test asks.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/core/sessions/database_manager.h"
#include "engine/core/sessions/database_testing.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/session_manager.h"
#include "engine/cursor/cursor.h"
#include "engine/server/remote_client.h"
#include "engine/server/server_config.h"
#include "engine/sql/statement_manager.h"
#include "testing/program_process.h"
#include "testing/temp_dir.h"
#include "testing/engine_code.h"

namespace kolvex::remote_testing {

using kolvex::EngineCode;

struct ServerSettings {
  uint16_t Timeout = 300;           // seconds without a request before a client is dropped
  uint16_t DeadSessionInterval = 30;
  uint16_t DeadSessionExpires = 43200;
  // Beside "books": database "Secret" (folder "secret", table "hidden") on which neither
  // user has any right, and folder "outside" (table "hidden") that is no database.
  bool OtherFolders = false;
  // Further users (password "pw") with their rights on "Books", as bits by TDatabaseRight.
  std::vector<std::pair<std::string, uint32_t>> BooksUsers = {};
  // When given, database "Ledger" (folder "ledger", table "names") with these users (made
  // above) and their rights.
  std::vector<std::pair<std::string, uint32_t>> LedgerUsers = {};
  uint16_t MaxConnections = 5;  // of the server, at once
  uint16_t UserMaxConnections = 10;  // of each user made here, at once
  std::vector<std::string> Arguments = {};  // further command-line arguments of the server
};

// The folder: "books" with the table "names" (ID, Name, Notes memo; index ByName), the
// configuration file, and the server started on it.
class ServerWithBooks {
 public:
  explicit ServerWithBooks(const ServerSettings& Settings = {}) {
    books_ = (dir_.path() / "books").string();
    std::filesystem::create_directory(books_);
    MakeTables(books_, "names");
    if (!Settings.LedgerUsers.empty()) {
      std::filesystem::create_directory(dir_.file("ledger"));
      MakeTables(dir_.file("ledger"), "names");
    }
    if (Settings.OtherFolders)
      for (const char* folder : {"secret", "outside"}) {
        std::filesystem::create_directory(dir_.file(folder));
        MakeTables(dir_.file(folder), "hidden");
      }
    WriteConfiguration(Settings);
    std::vector<std::string> arguments{"--main-port", "0", "--admin-port", "0", "--config",
                                       dir_.file("test.scf")};
    arguments.insert(arguments.end(), Settings.Arguments.begin(), Settings.Arguments.end());
    process_ = std::make_unique<testing_support::ProgramProcess>(DBSRVR_PATH, arguments,
                                                                 dir_.path().string());
    const std::string line = process_->WaitForLine(
        [](const std::string& l) { return l.rfind("listening on ", 0) == 0; });
    // "listening on 127.0.0.1:PORT, admin on 127.0.0.1:PORT"
    const size_t colon = line.find(':');
    const size_t adminColon = line.rfind(':');
    if (colon != std::string::npos) port_ = uint16_t(std::stoi(line.substr(colon + 1)));
    if (adminColon != colon) adminPort_ = uint16_t(std::stoi(line.substr(adminColon + 1)));
  }

  // The server stops; the engine stops again when this started it (other tests of the
  // program start it as a server).
  ~ServerWithBooks() {
    process_.reset();
    if (startedEngine_) GetEngineManager()->Reset();
  }

  uint16_t Port() const { return port_; }
  uint16_t AdminPort() const { return adminPort_; }
  const std::string& Books() const { return books_; }
  testing_support::TempDir& Dir() { return dir_; }
  testing_support::ProgramProcess& Process() { return *process_; }
  // A line ending in Text was logged (waiting for it a bounded time).
  bool Logged(const std::string& Text) {
    return !process_
                ->WaitForLine([&](const std::string& l) {
                  return l.size() >= Text.size() &&
                         l.compare(l.size() - Text.size(), Text.size(), Text) == 0;
                })
                .empty();
  }

 private:
  void MakeTables(const std::string& Folder, const std::string& Table) {
    TKOLVEXEngineManager& e = *GetEngineManager();
    if (!e.Initialized()) {
      e.Initialize("kolvex.lck");
      startedEngine_ = true;
    }
    TKOLVEXSessionManager* session = nullptr;
    e.StartSession(session);
    TKOLVEXDatabaseManager* db = session->OpenDatabase("Local", Folder, false, false, false);
    db->CreateTable(Table, false, testing_database::NamesTable(true));
    e.CloseSession(session);
  }
  void WriteConfiguration(const ServerSettings& Settings) {
    TKOLVEXServerConfiguration config;
    config.SetConfigFileName(dir_.file("test.scf"));
    config.SetDefault();
    bool deny;
    uint16_t maxConnect, timeout, deadInterval, deadExpires, maxDead;
    std::string temp;
    std::vector<std::string> auth, block;
    config.GetServer(deny, maxConnect, timeout, deadInterval, deadExpires, maxDead, temp, auth,
                     block);
    config.ModifyServer(deny, Settings.MaxConnections, Settings.Timeout, Settings.DeadSessionInterval,
                        Settings.DeadSessionExpires, maxDead, dir_.file("temp"), auth, block);
    bool directoryError = false;
    config.AddUser("writer", "pw", "", false, Settings.UserMaxConnections);
    config.AddUser("reader", "pw", "", false, Settings.UserMaxConnections);
    config.AddDatabase("Books", "", books_, directoryError);
    config.AddDatabaseUser("Books", "writer", KOLVEXAllDatabaseRights);
    config.AddDatabaseUser("Books", "reader", 1u << drRead);
    for (const auto& [user, rights] : Settings.BooksUsers) {
      config.AddUser(user, "pw", "", false, Settings.UserMaxConnections);
      config.AddDatabaseUser("Books", user, rights);
    }
    if (Settings.OtherFolders) config.AddDatabase("Secret", "", dir_.file("secret"), directoryError);
    if (!Settings.LedgerUsers.empty()) {
      config.AddDatabase("Ledger", "", dir_.file("ledger"), directoryError);
      for (const auto& [user, rights] : Settings.LedgerUsers) config.AddDatabaseUser("Ledger", user, rights);
    }
    config.WriteToFile();
  }

  testing_support::TempDir dir_;
  std::string books_;
  std::unique_ptr<testing_support::ProgramProcess> process_;
  uint16_t port_ = 0, adminPort_ = 0;
  bool startedEngine_ = false;
};

// A remote session of this process's engine, connected to Port and logged in as User;
// Requests counts the requests it sent by code.
class RemoteSession {
 public:
  RemoteSession(uint16_t Port, const std::string& User) : user_(User) {
    TKOLVEXEngineManager& e = *GetEngineManager();
    InstallRemoteClientParts();
    if (!e.Initialized()) {
      e.Initialize("kolvex.lck");
      startedEngine_ = true;
    }
    e.StartSession(session_);
    session_->SetIsRemote(true);
    session_->SetPort(Port);
    session_->SetTimeOut(20);
    session_->SetLoginCallback(this, [](void* c, std::string& U, std::string& P) {
      U = static_cast<RemoteSession*>(c)->user_;
      P = "pw";
      return true;
    });
    session_->SetReconnectCallback(this, [](void* c, bool&, bool&) {
      ++static_cast<RemoteSession*>(c)->reconnects_;
    });
    session_->SetTraceCallback(this, [](void* c, const TKOLVEXTraceRecord& r) {
      auto* self = static_cast<RemoteSession*>(c);
      // The session's ping thread traces its pings while the test reads the list.
      std::lock_guard<std::mutex> lock(self->requestsMutex_);
      if (r.EventType == teRequest) self->requests_.push_back(r.RemoteRequestID);
    });
    session_->SetTracing(true);
    session_->Connect();
    session_->Login();
  }
  ~RemoteSession() {
    if (session_ != nullptr) GetEngineManager()->CloseSession(session_);
    if (startedEngine_) GetEngineManager()->Reset();
  }
  TKOLVEXSessionManager& Session() { return *session_; }
  TKOLVEXDatabaseManager* OpenBooks() {
    return session_->OpenDatabase("Books", "", false, false, false);
  }
  int Sent(uint16_t Code) const {
    std::lock_guard<std::mutex> lock(requestsMutex_);
    int n = 0;
    for (uint16_t c : requests_) n += c == Code ? 1 : 0;
    return n;
  }
  int Reconnects() const { return reconnects_; }

 private:
  std::string user_;
  TKOLVEXSessionManager* session_ = nullptr;
  mutable std::mutex requestsMutex_;
  std::vector<uint16_t> requests_;
  int reconnects_ = 0;
  bool startedEngine_ = false;
};

// Runs one SQL statement on the database and answers how many rows its result has.
inline int32_t RunSQL(TKOLVEXDatabaseManager* Database, const std::string& SQL) {
  TKOLVEXStatementManager statement(Database);
  statement.SetWantLiveResult(false);
  statement.PrepareStatement(SQL, 1, 1);
  TKOLVEXCursor* result = nullptr;
  std::string plan;
  statement.ExecuteStatement(result, 0, nullptr, 0, nullptr, 0, false, plan);
  return result != nullptr ? result->RecordCount() : 0;
}

// A cursor of Database open on Table.
inline std::unique_ptr<TKOLVEXCursor> OpenCursor(TKOLVEXDatabaseManager* Database,
                                                 const std::string& Table) {
  auto cursor = std::make_unique<TKOLVEXCursor>(Database, false);
  cursor->SetTableName(Table);
  cursor->OpenCursor();
  return cursor;
}

}  // namespace kolvex::remote_testing
