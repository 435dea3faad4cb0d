// TKOLVEXDBDataSet: an engine dataset bound to a database and a session by name. It
// opens the database on the first purpose it needs it for (the open cursor, reading
// definitions, a table operation ...) and releases it when the last purpose ends.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "engine/components/dataset.h"

namespace kolvex::comp {

class TKOLVEXDatabase;
class TKOLVEXParams;
class TKOLVEXSession;

// What a dataset holds its database for.
enum TKOLVEXDatabasePurpose : int {
  dpCursor = 0, dpStatement = 1, dpTableFiles = 3, dpFieldDefs = 4, dpIndexDefs = 5,
  dpProvider = 6
};

class TKOLVEXDBDataSet : public TKOLVEXDataSet {
 public:
  explicit TKOLVEXDBDataSet(db::TComponent* AOwner = nullptr);
  ~TKOLVEXDBDataSet() override;

  const std::string& GetDatabaseName() const { return FDatabaseName; }
  // Only while closed; "\" is taken as "/". "Cannot perform this operation on an open
  // database" while a purpose still holds the database.
  void SetDatabaseName(const std::string& Value);
  const std::string& GetSessionName() const { return FSessionName; }
  void SetSessionName(const std::string& Value);

  TKOLVEXDatabase* Database() const { return FDatabase; }
  TKOLVEXDatabaseManager* DBHandle() const;
  // The held database's session, else the session named SessionName, else the default.
  TKOLVEXSession* DBSession() const;

  // The named session's database, connected and counted ("Session name '%s' is not
  // valid" for an unknown session).
  TKOLVEXDatabase* OpenDatabase();
  void CloseDatabase(TKOLVEXDatabase* Database);
  virtual void CloseDataSet() { Close(); }
  // Holds (InUse) or releases the database for Purpose 0..15; returns whether the purpose
  // was held before. Larger purposes are never held.
  virtual bool UseDatabase(int Purpose, bool InUse);
  bool HoldsDatabaseFor(int Purpose) const;

  std::string ClassName() const override { return "TKOLVEXDBDataSet"; }

  // ---- provider support (dataset_provider.cpp)
  // Not applied by OnUpdateRecord: the update object's statement for the kind, when it
  // has one, runs with its parameters taken from Delta; a statement that changes no row
  // fails with "レコードが見つからないか、または他のユーザーによって変更されました。".
  bool PSUpdateRecord(db::TUpdateKind UpdateKind, db::TDataSet& Delta) override;
  bool PSIsSQLBased() override { return false; }
  std::string PSGetQuoteChar() override { return "\""; }
  // The transaction of the named session's database of DatabaseName.
  bool PSInTransaction() override;
  void PSStartTransaction() override;
  void PSEndTransaction(bool Commit) override;
  int PSExecuteStatement(const std::string& SQL, db::TParams* Params,
                         std::unique_ptr<db::TDataSet>* ResultSet) override;

 protected:
  // Runs SQL on the database with Params (may be null), handing a query with its rows
  // back in ResultSet when asked; answers the rows affected.
  int ExecuteProviderStatement(const std::string& SQL, TKOLVEXParams* Params,
                               std::unique_ptr<db::TDataSet>* ResultSet);

  void OpenCursor(bool InfoQuery) override;
  void CloseCursor() override;
  // Runs Body with the database held for Purpose, releasing it afterwards unless it was
  // held before, also when Body fails.
  template <typename F>
  auto WithDatabase(int Purpose, F&& Body) -> decltype(Body()) {
    const bool held = UseDatabase(Purpose, true);
    try {
      if constexpr (std::is_void_v<decltype(Body())>) {
        Body();
        if (!held) UseDatabase(Purpose, false);
      } else {
        auto result = Body();
        if (!held) UseDatabase(Purpose, false);
        return result;
      }
    } catch (...) {
      if (!held) UseDatabase(Purpose, false);
      throw;
    }
  }

  // Moves a database of this dataset's session that still waits in the default session
  // into its own session.
  void RefreshDatabaseLink();

  uint16_t FDBFlags = 0;
  TKOLVEXDatabase* FDatabase = nullptr;
  std::string FDatabaseName;
  std::string FSessionName;
};

}  // namespace kolvex::comp
