// The framework's defaults of the provider interface (see provider_support.h).
#include "platform/dataset/provider_support.h"

#include "platform/dataset/db_errors.h"
#include "platform/dataset/field_defs.h"

namespace db {

namespace {

// Supplies the answers of a dataset that overrides none of these provider operations: changes are
// declined, running a statement or command raises a database error, and the remaining hooks do
// nothing or return null.
constexpr const char* SProviderSQLNotSupported = "SQL not supported";
constexpr const char* SProviderExecuteNotSupported = "Execute not supported";

}  // namespace

EUpdateError IProviderSupport::PSGetUpdateException(const std::exception& E, const EUpdateError* Prior) {
  // The cause's own code is kept, and Prior gives only the previous code: cause 9 after prior 5
  // yields 9 and 5. Other exceptions get code 0.
  if (const auto* update = dynamic_cast<const EUpdateError*>(&E))
    return EUpdateError(update->Message(), update->ErrorCode(), Prior != nullptr ? Prior->ErrorCode() : 0);
  return EUpdateError(E.what(), 0, Prior != nullptr ? Prior->ErrorCode() : 0);
}

bool IProviderSupport::PSUpdateRecord(TUpdateKind, TDataSet&) { return false; }

void IProviderSupport::PSEndTransaction(bool) {}

int IProviderSupport::PSExecuteStatement(const std::string&, TParams*, std::unique_ptr<TDataSet>*) {
  // DatabaseError does not return, so no row count follows.
  DatabaseError(SProviderSQLNotSupported);
}

void IProviderSupport::PSExecute() { DatabaseError(SProviderExecuteNotSupported); }

std::unique_ptr<TIndexDefs> IProviderSupport::PSGetIndexDefs(TIndexOptions) { return nullptr; }

void IProviderSupport::PSSetCommandText(const std::string&) {}

void IProviderSupport::PSSetParams(TParams*) {}

}  // namespace db
