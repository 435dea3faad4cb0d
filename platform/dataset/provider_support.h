// The provider interface: what a data-transfer component (one that hands a dataset's
// rows to a client and resolves the client's changes back into it) asks of the dataset it
// serves. Each operation has the framework's default here; a dataset that knows better
// (a storage engine's) answers for itself. A provider finds the interface on a dataset
// with dynamic_cast.
#pragma once

#include <exception>
#include <memory>
#include <string>

#include "platform/dataset/types.h"
#include "platform/rtl/exceptions.h"

namespace db {

class TDataSet;
class TIndexDef;
class TIndexDefs;
class TParams;

// A change the provider could not apply: the message of its cause, the cause's error
// code (0 when it has none) and the code of the update error reported before it.
class EUpdateError : public rtl::EDatabaseError {
 public:
  EUpdateError(const std::string& Message, int ErrorCode, int PreviousError)
      : rtl::EDatabaseError(Message), FErrorCode(ErrorCode), FPreviousError(PreviousError) {}
  int ErrorCode() const { return FErrorCode; }
  int PreviousError() const { return FPreviousError; }

 private:
  int FErrorCode;
  int FPreviousError;
};

class IProviderSupport {
 public:
  virtual ~IProviderSupport() = default;

  // The update error that failure E of an update is reported as; Prior is the update
  // error reported before it, if any.
  virtual EUpdateError PSGetUpdateException(const std::exception& E, const EUpdateError* Prior);
  // Whether the dataset runs SQL statements, and whether it is itself built on one.
  virtual bool PSIsSQLSupported() { return false; }
  virtual bool PSIsSQLBased() { return false; }
  // The character that quotes names in its statements.
  virtual std::string PSGetQuoteChar() { return ""; }
  // Back to its first rows before the provider reads them again.
  virtual void PSReset() {}
  // Applies one change of the provider's Delta (a dataset in edit state whose fields hold
  // the old and the new values of one record): true when applied here, false to let the
  // provider apply it itself.
  virtual bool PSUpdateRecord(TUpdateKind UpdateKind, TDataSet& Delta);
  // The transaction around a provider's applying of several changes.
  virtual bool PSInTransaction() { return false; }
  virtual void PSStartTransaction() {}
  virtual void PSEndTransaction(bool Commit);
  // Runs a statement with Params (may be null); when ResultSet is given, a statement that
  // gives rows hands them back there as an open dataset. Answers the rows affected.
  virtual int PSExecuteStatement(const std::string& SQL, TParams* Params,
                                 std::unique_ptr<TDataSet>* ResultSet);
  // Runs the dataset's own command.
  virtual void PSExecute();
  // The order the rows come in (null when none is known), and the dataset's indexes of
  // the kinds asked for (null when it has none).
  virtual std::unique_ptr<TIndexDef> PSGetDefaultOrder() { return nullptr; }
  virtual std::unique_ptr<TIndexDefs> PSGetIndexDefs(TIndexOptions IndexTypes);
  // The table the rows are read from, and the command that names it.
  virtual std::string PSGetTableName() { return ""; }
  virtual void PSSetCommandText(const std::string& CommandText);
  // The parameters of the dataset's command (null without any), and new values for them.
  virtual TParams* PSGetParams() { return nullptr; }
  virtual void PSSetParams(TParams* Params);
  // The ";"-separated fields that identify a record.
  virtual std::string PSGetKeyFields() { return ""; }
};

}  // namespace db
