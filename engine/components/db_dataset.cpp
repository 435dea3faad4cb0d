// TKOLVEXDBDataSet: the database and session of an engine dataset.
#include "engine/components/db_dataset.h"

#include <algorithm>

#include "engine/components/database.h"
#include "engine/components/engine_component.h"
#include "engine/components/engine_instance.h"
#include "engine/components/session.h"
#include "platform/dataset/db_errors.h"

namespace kolvex::comp {

// Ties a dataset to a database that it opens on first need and gives back after the last use. Up
// to 16 purposes, such as the cursor or the provider, each hold one bit in FDBFlags, and
// UseDatabase sets and clears them. The first bit opens the database through the named session and
// registers the dataset as a client; clearing the last bit undoes both. FDatabase is therefore
// valid only while some purpose is held, and every hold must be released.
TKOLVEXDBDataSet::TKOLVEXDBDataSet(db::TComponent* AOwner) : TKOLVEXDataSet(AOwner) {}

TKOLVEXDBDataSet::~TKOLVEXDBDataSet() {
  Destroying();
  try {
    Close();
  } catch (...) {
  }
  // Remaining holds are released one by one, each in its own try, so that one failure neither
  // stops the others nor leaves the destructor.
  for (int purpose = 0; purpose < 16; ++purpose) {
    try {
      UseDatabase(purpose, false);
    } catch (...) {
    }
  }
}

void TKOLVEXDBDataSet::SetDatabaseName(const std::string& Value) {
  std::string name = Value;
  // Both slash styles name the same database: "data\books" and "data/books" compare equal, and
  // setting the same name again is allowed even while open.
  std::replace(name.begin(), name.end(), '\\', '/');
  if (name == FDatabaseName) return;
  CheckInactive();
  // A closed cursor is not enough, since another purpose, such as a provider transaction, can
  // still hold the database.
  if (FDatabase) db::DatabaseError("Cannot perform this operation on an open database", this);
  FDatabaseName = name;
  DataEvent(db::dePropertyChange, 0);
}

void TKOLVEXDBDataSet::SetSessionName(const std::string& Value) {
  if (Value == FSessionName) return;
  CheckInactive();
  FSessionName = Value;
  DataEvent(db::dePropertyChange, 0);
}

TKOLVEXDatabaseManager* TKOLVEXDBDataSet::DBHandle() const {
  return FDatabase ? FDatabase->GetHandle() : nullptr;
}

TKOLVEXSession* TKOLVEXDBDataSet::DBSession() const {
  // The session of the held database comes first, then the one found by name, then the default
  // session.
  if (FDatabase && FDatabase->GetSession()) return FDatabase->GetSession();
  if (TKOLVEXSession* session = GetEngineInstance()->FindSession(FSessionName)) return session;
  return DefaultSession();
}

TKOLVEXDatabase* TKOLVEXDBDataSet::OpenDatabase() {
  TKOLVEXSession* session = GetEngineInstance()->GetSession(FSessionName);
  return session->OpenDatabase(FDatabaseName);
}

void TKOLVEXDBDataSet::CloseDatabase(TKOLVEXDatabase* Database) {
  // Closing goes through the database's own session, not a lookup by the dataset's session name.
  if (Database && Database->GetSession()) Database->GetSession()->CloseDatabase(Database);
}

void TKOLVEXDBDataSet::RefreshDatabaseLink() {
  if (FDatabaseName.empty() || FSessionName.empty()) return;
  TKOLVEXSession* session = GetEngineInstance()->FindSession(FSessionName);
  if (!session || session->FindDatabase(FDatabaseName)) return;
  // A database made for this session before the session existed waits in the default
  // session; it belongs to its own session now.
  TKOLVEXDatabase* waiting = DefaultSession()->FindDatabase(FDatabaseName);
  if (waiting && db::SameText(waiting->GetSessionName(), FSessionName))
    waiting->ValidateSession(false);
}

bool TKOLVEXDBDataSet::HoldsDatabaseFor(int Purpose) const {
  // The range test comes before the shift, because FDBFlags has just 16 bits.
  return Purpose >= 0 && Purpose < 16 && (FDBFlags & (1u << Purpose)) != 0;
}

// Returns whether the purpose was held before the call. With purposes 0 and 3 held the flags are
// 9; releasing 0 leaves 8 and the database stays open, and releasing 3 closes it.
bool TKOLVEXDBDataSet::UseDatabase(int Purpose, bool InUse) {
  const bool held = HoldsDatabaseFor(Purpose);
  if (Purpose < 0 || Purpose >= 16) return false;
  if (InUse) {
    if (held) return true;
    if (FDBFlags == 0) {
      RefreshDatabaseLink();
      TKOLVEXDatabase* database = OpenDatabase();
      FDatabase = database;
      database->RegisterClient(this);
    }
    // The bit is set after opening, so a failed open leaves the purpose unheld.
    FDBFlags = uint16_t(FDBFlags | (1u << Purpose));
    return false;
  }
  if (!held) return false;
  FDBFlags = uint16_t(FDBFlags & ~(1u << Purpose));
  if (FDBFlags == 0 && FDatabase) {
    TKOLVEXDatabase* database = FDatabase;
    // The member is cleared before unregistering and closing, so calls back into this dataset no
    // longer see the database as held.
    FDatabase = nullptr;
    database->UnRegisterClient(this);
    CloseDatabase(database);
  }
  return true;
}

void TKOLVEXDBDataSet::OpenCursor(bool InfoQuery) {
  if (InfoQuery) {
    TKOLVEXDataSet::OpenCursor(true);
    return;
  }
  UseDatabase(dpCursor, true);
  try {
    TKOLVEXDataSet::OpenCursor(false);
  } catch (...) {
    // The framework closes the cursor after a failed open, which releases the database.
    throw;
  }
}

void TKOLVEXDBDataSet::CloseCursor() {
  try {
    TKOLVEXDataSet::CloseCursor();
  } catch (...) {
    // The hold ends even when closing the cursor fails. For a cursor opened only for information
    // no hold was taken, and the release does nothing.
    UseDatabase(dpCursor, false);
    throw;
  }
  UseDatabase(dpCursor, false);
}

}  // namespace kolvex::comp
