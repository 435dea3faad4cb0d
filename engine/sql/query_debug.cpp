// The compact printed form of a parsed statement.
#include "engine/sql/query_debug.h"

#include "engine/core/data_types.h"
#include "engine/core/sessions/database_manager.h"
#include "engine/expr/expr_debug.h"

namespace kolvex {

namespace {

// Returns a fixed label for a statement kind. The kind itself is the index, so the entries must
// stay in the numeric order of the qt constants, with COMMIT last. A value above qtCommit gives
// "?" instead of reading past the table, and so does kind 0 through its own entry. A new kind
// needs both a new entry and a new upper bound here.
const char* KindName(uint8_t Kind) {
  static const char* const kNames[] = {
      "?",           "SELECT",      "INSERT",         "UPDATE",        "DELETE",
      "CREATE TABLE", "ALTER TABLE", "EMPTY TABLE",   "OPTIMIZE TABLE", "EXPORT TABLE",
      "IMPORT TABLE", "VERIFY TABLE", "REPAIR TABLE", "UPGRADE TABLE", "DROP TABLE",
      "RENAME TABLE", "CREATE INDEX", "DROP INDEX",   "START TRANSACTION", "ROLLBACK",
      "COMMIT"};
  return Kind <= qtCommit ? kNames[Kind] : "?";
}

const char* CalculationName(TKOLVEXResultCalculation Calculation) {
  // Indexed directly by the enum value, so the order here must follow the enum. Entry 0 is blank
  // because ResultFieldText tests for rcNone before it asks for a name.
  static const char* const kNames[] = {"",    "SUM", "RUNSUM", "MIN",   "MAX",
                                       "AVG", "STDDEV", "STDDEVSUM", "COUNT", "LIST"};
  return kNames[Calculation];
}

const char* MergeName(TKOLVEXMergeType Type) {
  // Entry 0 stands for a statement without a merge type. The text is printed in front of the
  // merged statement's braces, so the order must match the enum.
  static const char* const kNames[] = {"",          "UNION",         "UNION ALL", "INTERSECT",
                                       "INTERSECT ALL", "EXCEPT", "EXCEPT ALL"};
  return kNames[Type];
}

const char* JoinName(TKOLVEXJoinType Type) {
  // Unlike the two tables above, this one has no blank first entry: value 0 is already a real
  // join, CROSS.
  static const char* const kNames[] = {"CROSS", "INNER", "LEFT", "RIGHT", "FULL"};
  return kNames[Type];
}

std::string TypeName(uint8_t Type, uint8_t SubType) {
  std::string name;
  switch (Type) {
    case dtString: name = "STR"; break;
    case dtDate: name = "DATE"; break;
    case dtBlob: name = "BLOB"; break;
    case dtBoolean: name = "BOOL"; break;
    case dtSmallInt: name = "SMALLINT"; break;
    case dtInteger: name = "INT"; break;
    case dtFloat: name = "FLOAT"; break;
    case dtBCD: name = "BCD"; break;
    case dtBytes: name = "BYTES"; break;
    case dtTime: name = "TIME"; break;
    case dtTimeStamp: name = "TIMESTAMP"; break;
    case dtWord: name = "WORD"; break;
    case dtVarBytes: name = "VARBYTES"; break;
    case dtLargeInt: name = "LARGEINT"; break;
    // An unlisted code still shows up as TYPE followed by its number. std::to_string takes the
    // uint8_t as an integer, so it prints digits and not a character.
    default: name = "TYPE" + std::to_string(Type); break;
  }
  // A subtype of 0 is left out; a blob with subtype 1 prints as "BLOB/1".
  if (SubType != 0) name += "/" + std::to_string(SubType);
  return name;
}

std::string Qualified(const std::string& Alias, const std::string& Name) {
  return Alias.empty() ? Name : Alias + "." + Name;
}

// Works on lists whose elements are pointers or smart pointers: each is dereferenced before
// printing, so none may be null. PrintItem can be a plain function or a lambda that takes the item
// by reference.
template <typename List, typename Print>
std::string Joined(const List& Items, Print PrintItem) {
  std::string text;
  for (const auto& item : Items) {
    // The separator depends on the text built so far, not on a position, so an empty list gives an
    // empty string and there is never a leading comma.
    if (!text.empty()) text += ", ";
    text += PrintItem(*item);
  }
  return text;
}

std::string ResultFieldText(const TKOLVEXResultField& f) {
  std::string text;
  // The order of these tests matters. A column with its own calculation prints as name, colon and
  // argument, such as "SUM:o.total"; only without one do the aggregate expression, the plain
  // expression and finally the plain column get their turn.
  if (f.FCalculationType != rcNone) {
    text = CalculationName(f.FCalculationType);
    text += ":";
    if (f.FIsExpression)
      text += ExpressionDebugString(f.FExpressionTokens != nullptr
                                        ? f.FExpressionTokens->GetArgumentExpToken(0)
                                        : nullptr);
    else
      text += Qualified(f.FAliasName, f.FFieldName);
    if (f.FCalculationType == rcList) text += " sep='" + f.FListSeparator + "'";
  } else if (f.FIsAggregateExpression) {
    text = "AGG:" + ExpressionDebugString(f.FExpressionTokens.get());
  } else if (f.FIsExpression) {
    text = ExpressionDebugString(f.FExpressionTokens.get());
  } else {
    text = Qualified(f.FAliasName, f.FFieldName);
  }
  // Only a result name that was not generated automatically is shown.
  if (!f.FAutoResultName) text += " AS " + f.FResultName;
  return text;
}

std::string SourceTableText(const TKOLVEXSourceTable& t) {
  std::string text = t.FTableName;
  // A table of another database shows where it is.
  const TKOLVEXDatabaseManager* db =
      t.FQueryManager != nullptr ? t.FQueryManager->DatabaseManager() : nullptr;
  // The comparison is an exact string match against the manager's current directory. Without a
  // query manager or database manager there is nothing to compare with, and the prefix is omitted.
  if (db != nullptr && t.FDatabaseName != db->GetDirectory()) text = t.FDatabaseName + ":" + text;
  if (t.FAliasName != t.FTableName) text += " " + t.FAliasName;
  // The output order is always printed. Table orders with alias o, order 1 and the exclusive flag
  // gives "orders o#1 excl".
  text += "#" + std::to_string(t.FOutputOrder);
  if (t.FExclusive) text += " excl";
  return text;
}

template <typename Item>
std::string OrderedItemText(const Item& i) {
  // An item without a field name was given by number, so field number 3 prints as "#3". GROUP BY
  // and ORDER BY items share this template because both have the same three members.
  if (i.FFieldName.empty()) return "#" + std::to_string(i.FFieldNum);
  return Qualified(i.FAliasName, i.FFieldName);
}

std::string CreateFieldText(const TKOLVEXCreateField& f) {
  std::string text;
  if (f.FAddField) text += "ADD ";
  if (f.FRedefineField) text += "REDEFINE ";
  if (f.FDropField) text += "DROP ";
  if (f.FOnlyIfExists) text += "ifexists ";
  if (f.FOnlyIfNotExists) text += "ifnotexists ";
  text += f.FFieldName;
  if (!f.FNewFieldName.empty()) text += "->" + f.FNewFieldName;
  // A dropped column has no use for a type, and data type 0 means none was given; both print the
  // name alone.
  if (f.FDataType != 0 && !f.FDropField) {
    text += " " + TypeName(f.FDataType, f.FSubType);
    if (f.FDataType == dtString || f.FDataType == dtBytes || f.FDataType == dtVarBytes)
      text += "(" + std::to_string(f.FLength) + ")";
    // Only the decimals are printed, after a comma that leaves the first place empty: two decimals
    // give "BCD(,2)".
    if (f.FDataType == dtBCD) text += "(," + std::to_string(f.FDecimals) + ")";
  }
  if (f.FAtPos != 0) text += " at=" + std::to_string(f.FAtPos);
  // From here on the Set flags decide, not the values, so a clause given with an empty or zero
  // value still differs from one that was absent. For the same reason FRequired false prints
  // "nullable" only when it was stated.
  if (f.FDescriptionSet) text += " desc=" + f.FDescription;
  if (f.FRequiredSet) text += f.FRequired ? " notnull" : " nullable";
  if (f.FDefaultValueSet) text += " default=" + f.FDefaultValue;
  if (f.FMinimumValueSet) text += " min=" + f.FMinimumValue;
  if (f.FMaximumValueSet) text += " max=" + f.FMaximumValue;
  if (f.FCharCaseSet) text += " charcase=" + std::to_string(f.FCharCase);
  if (f.FCompressionSet) text += " compress=" + std::to_string(f.FCompression);
  return text;
}

std::string CreateIndexText(const TKOLVEXCreateIndex& i) {
  std::string text;
  if (i.FAddIndex) text += "ADD ";
  if (i.FRedefineIndex) text += "REDEFINE ";
  if (i.FDropIndex) text += "DROP ";
  if (i.FUnique) text += "unique ";
  if (i.FCaseInsensitive) text += "nocase ";
  // Dropping through this structure prints as "DROP PRIMARY", without the index name or a column
  // list.
  text += i.FDropIndex ? "PRIMARY" : i.FIndexName;
  if (!i.FDropIndex) {
    text += "(" + Joined(i.FFieldsList, [](const TKOLVEXCreateIndexField& c) {
              return c.FFieldName + (c.FDescending ? " DESC" : "");
            }) + ")";
  }
  if (i.FCompressionLevel != 0) text += " compress=" + std::to_string(i.FCompressionLevel);
  if (i.FNoKeyStats) text += " nokeystats";
  return text;
}

void AddWhere(std::string& Text, const char* Name, const TKOLVEXExprToken* Tree) {
  // A missing tree adds nothing, so an absent clause leaves no trace. The std::string wrapper is
  // needed because two character pointers cannot be added.
  if (Tree != nullptr) Text += std::string(" ") + Name + "=" + ExpressionDebugString(Tree);
}

}  // namespace

// Builds the text in a fixed order, starting with the kind and adding only parts that are present
// or differ from their default. Each part brings its own leading space. Nested statements go
// through this same function, so the depth of recursion follows the nesting of the query.
std::string QueryDebugString(const TKOLVEXQueryManager& Q) {
  std::string text = KindName(Q.FQueryType);
  auto flag = [&text](bool On, const char* Name) {
    if (On) text += std::string(" ") + Name;
  };
  flag(Q.FUniqueIndex, "unique");
  flag(Q.FNoCaseIndex, "nocase");
  flag(Q.FUsingParentheses, "paren");
  flag(Q.FIdentityOnly, "@@IDENTITY");
  flag(Q.FDistinctResult, "DISTINCT");
  flag(Q.FOnlyIfExists, "ifexists");
  flag(Q.FOnlyIfNotExists, "ifnotexists");
  if (!Q.FResultTableName.empty()) text += " " + Q.FResultTableName;
  if (!Q.FResultIndexName.empty()) text += " index=" + Q.FResultIndexName;
  if (!Q.FNewResultTableName.empty()) text += " to=" + Q.FNewResultTableName;
  if (!Q.FResultFields.empty())
    text += " cols=[" + Joined(Q.FResultFields, ResultFieldText) + "]";
  flag(Q.FSelectAllColumns, "all");
  if (!Q.FHiddenResultFields.empty())
    text += " hidden=[" + Joined(Q.FHiddenResultFields, ResultFieldText) + "]";
  if (!Q.FSourceTables.empty())
    text += " from=[" + Joined(Q.FSourceTables, SourceTableText) + "]";
  if (!Q.FJoinExpressions.empty()) {
    text += " joins=[" + Joined(Q.FJoinExpressions, [](const TKOLVEXJoinExpression& j) {
              // The joined table is shown by alias only and must be set. The same alias can be
              // looked up in the from list, where SourceTableText prints the full table name.
              return std::string(JoinName(j.FJoinType)) + " " + j.FTargetTable->FAliasName + " " +
                     ExpressionDebugString(j.FJoinTokens.get());
            }) + "]";
  }
  if (!Q.FUpdateFields.empty()) {
    text += " set=[" + Joined(Q.FUpdateFields, [](const TKOLVEXUpdateField& f) {
              return Qualified(f.FAliasName, f.FFieldName);
            }) + "]";
  }
  if (!Q.FUpdateValues.empty()) {
    text += " values=[" + Joined(Q.FUpdateValues, [](const TKOLVEXUpdateValue& v) {
              return ExpressionDebugString(v.FExpressionTokens.get());
            }) + "]";
  }
  AddWhere(text, "where", Q.FWhereExpressionTokens.get());
  if (!Q.FGroupByFields.empty())
    text += " group=[" + Joined(Q.FGroupByFields, OrderedItemText<TKOLVEXGroupByField>) + "]";
  AddWhere(text, "having", Q.FHavingExpressionTokens.get());
  if (!Q.FOrderByFields.empty()) {
    // The label tells an ordering flagged as automatic from any other; the items print the same
    // way in both cases.
    text += Q.FAutoOrderedResult ? " autoorder=[" : " order=[";
    text += Joined(Q.FOrderByFields, [](const TKOLVEXOrderByField& o) {
      return OrderedItemText(o) + (o.FDescending ? " DESC" : "");
    }) + "]";
  }
  // The same word is used for a case-insensitive index near the start of the text. Here it follows
  // the order list, so position tells them apart.
  flag(Q.FOrderByCaseInsensitive, "nocase");
  if (!Q.FCreateFields.empty())
    text += " cols=[" + Joined(Q.FCreateFields, CreateFieldText) + "]";
  if (!Q.FCreateIndexes.empty())
    text += " keys=[" + Joined(Q.FCreateIndexes, CreateIndexText) + "]";
  // A text index is held apart from the other indexes but printed by the same helper.
  if (Q.FCreateTextIndex != nullptr) text += " textindex=" + CreateIndexText(*Q.FCreateTextIndex);
  if (Q.FStopWordsSet) {
    text += " stopwords=[";
    for (size_t i = 0; i < Q.FStopWords.size(); ++i) text += (i ? " " : "") + Q.FStopWords[i];
    text += "]";
  }
  flag(Q.FSpaceCharsSet, "spacechars");
  flag(Q.FIncludeCharsSet, "includechars");
  if (Q.FDescriptionSet) text += " desc=" + Q.FDescription;
  if (Q.FIndexPageSizeSet) text += " pagesize=" + std::to_string(Q.FIndexPageSize);
  if (Q.FBlobBlockSizeSet) text += " blocksize=" + std::to_string(Q.FBlobBlockSize);
  if (Q.FUserMajorVersionSet) text += " major=" + std::to_string(Q.FUserMajorVersion);
  if (Q.FUserMinorVersionSet) text += " minor=" + std::to_string(Q.FUserMinorVersion);
  if (Q.FLastAutoInc != -1) text += " lastautoinc=" + std::to_string(Q.FLastAutoInc);
  flag(Q.FNoBackups, "nobackup");
  // The unset value is -1, so a limit of 0 still prints as "top=0".
  if (Q.FTopRows != -1) text += " top=" + std::to_string(Q.FTopRows);
  if (Q.FLocaleIDSet) text += " locale=" + std::to_string(Q.FLocaleID);
  if (Q.FEncryptedSet) text += " encrypted='" + Q.FEncryptionPassword + "'";
  flag(Q.FNoJoinOptimizations, "nojoinoptimize");
  flag(Q.FJoinOptimizeCosts, "joinoptimizecosts");
  flag(Q.FNoWhereJoins, "nowherejoins");
  if (Q.FCommitIntervalSet) text += " interval=" + std::to_string(Q.FCommitInterval);
  flag(Q.FCommitFlush, "flush");
  flag(Q.FResultExclusive, "exclusive");
  if (!Q.FResultFile.empty()) text += " file=" + Q.FResultFile;
  // Only a delimiter other than the comma is shown. The std::string comes first because adding a
  // char to a literal would move the pointer instead of appending.
  if (Q.FDelimiter != ',') text += std::string(" delimiter=") + Q.FDelimiter;
  flag(Q.FHeaders, "headers");
  // Null means no column list at all, while a list that exists but is empty prints as
  // "columns=[]". The transaction table list below works the same way.
  if (Q.FFields != nullptr) {
    text += " columns=[";
    for (size_t i = 0; i < Q.FFields->size(); ++i) text += (i ? ", " : "") + (*Q.FFields)[i];
    text += "]";
  }
  if (Q.FDateFormat != "yyyy-mm-dd") text += " date=" + Q.FDateFormat;
  if (Q.FTimeFormat != "hh:mm:ss.zzz ampm") text += " time=" + Q.FTimeFormat;
  if (Q.FDecSeparator != '.') text += std::string(" decimal=") + Q.FDecSeparator;
  flag(Q.FForceIndexRebuild, "forceindexrebuild");
  if (Q.FTransactionTables != nullptr) {
    text += " with=[";
    for (size_t i = 0; i < Q.FTransactionTables->size(); ++i)
      text += (i ? ", " : "") + (*Q.FTransactionTables)[i];
    text += "]";
  }
  // Subqueries and merged statements come last, each complete within its own braces, so their
  // clauses cannot be mistaken for those of the outer statement. The merge name is read from the
  // merged statement, not from the outer one, giving for instance "SELECT ... UNION ALL {SELECT
  // ...}".
  for (const auto& sub : Q.FSubQueries) text += " sub={" + QueryDebugString(*sub) + "}";
  for (const auto& merge : Q.FMergeQueries)
    text += std::string(" ") + MergeName(merge->FMergeType) + " {" + QueryDebugString(*merge) + "}";
  return text;
}

}  // namespace kolvex
