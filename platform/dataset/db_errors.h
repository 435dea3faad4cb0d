// The framework's error texts, in one place, and the routines that raise them; plus
// the few text helpers (name comparison, UTF-8 safe cuts) the framework shares.
#pragma once

#include <exception>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/rtl/exceptions.h"

namespace db {

class TComponent;

// Error texts. "%s" and "%d" are filled in order by FormatMessage. Some are raised only
// by datasets built on the framework (unsupported type, invalid size).
inline constexpr const char* SAssignError = "Cannot assign a %s to a %s";
inline constexpr const char* SDuplicateName = "Duplicate name '%s' in %s";
inline constexpr const char* SFieldNameMissing = "項目名がありません";
inline constexpr const char* SFieldNotFound = "項目 '%s' が見つかりません";
inline constexpr const char* SUnknownFieldType = "項目 '%s' の型がわかりません";
inline constexpr const char* SUnsupportedFieldType = "項目 '%s' はサポートされていない種類です。";
inline constexpr const char* SDuplicateIndexName = "インデックス名 '%s' が重複しています";
inline constexpr const char* SIndexNotFound = "インデックス '%s' が見つかりません";
inline constexpr const char* SNoIndexForFields = "項目 '%s' のインデックスを持っていません";
inline constexpr const char* SParameterNotFound = "パラメータ '%s' が見つかりません";
inline constexpr const char* SInvalidFieldSize = "項目の大きさが不正です";
inline constexpr const char* SDataSetOpen = "Cannot perform this operation on an open dataset";
inline constexpr const char* SDataSetClosed = "Cannot perform this operation on a closed dataset";
inline constexpr const char* SDataSetEmpty = "Cannot perform this operation on an empty dataset";
inline constexpr const char* SDataSetReadOnly = "Cannot modify a read-only dataset";
inline constexpr const char* SNotEditing = "Dataset is not in edit or insert mode";
inline constexpr const char* SFieldReadOnly = "Field '%s' cannot be modified";
inline constexpr const char* SFieldRequired = "Field '%s' must have a value";
inline constexpr const char* SFieldAccessError = "Cannot access field '%s' as type %s";
inline constexpr const char* SFieldRangeError =
    "%s is not a valid value for field '%s'. The allowed range is %s to %s";
inline constexpr const char* SNotAnInteger = "'%s' is not a valid integer value";
inline constexpr const char* SNotADateText = "'%s' は正しい%sではありません。";
inline constexpr const char* SNotABoolean = "'%s' is not a valid boolean value for field '%s'";
inline constexpr const char* SDataSetMissing = "Field '%s' has no dataset";
inline constexpr const char* SFieldIndexError = "Field index out of range";
inline constexpr const char* SCircularDataLink = "Circular data links are not allowed";
inline constexpr const char* SRecordNotFound = "Record not found";
inline constexpr const char* SNoFieldsForLocate = "No fields specified for locate";
inline constexpr const char* SLookupInfoError = "Lookup information for field '%s' is incomplete";
inline constexpr const char* SFieldDefSameDataSet =
    "Field '%s' cannot be used in its own lookup";
inline constexpr const char* SVariantConvert = "Could not convert variant of type (%s) into type (%s)";
inline constexpr const char* SListIndexError = "List index out of bounds (%d)";
inline constexpr const char* SDuplicateString = "String list does not allow duplicates";
inline constexpr const char* SSortedListError = "Operation not allowed on sorted list";
inline constexpr const char* SStreamReadError = "Stream read error";
inline constexpr const char* SStreamWriteError = "Stream write error";
inline constexpr const char* SFileOpenError = "Cannot open file \"%s\". %s";
inline constexpr const char* SFileSeekError = "Cannot seek in file \"%s\"";
inline constexpr const char* SFileCreateError = "Cannot create file \"%s\". %s";
inline constexpr const char* SBlobStreamMissing = "Field '%s' gives no BLOB stream";

// Fills "%s" and "%d" in order with the given texts; "%%" is a percent sign.
std::string FormatMessage(std::string_view pattern, std::initializer_list<std::string> args);

// Raises rtl::EDatabaseError with Message; with a named component the message is
// prefixed by "Name: ".
[[noreturn]] void DatabaseError(const std::string& message, const TComponent* component = nullptr);
[[noreturn]] void DatabaseErrorFmt(std::string_view pattern, std::initializer_list<std::string> args,
                                   const TComponent* component = nullptr);

// Exceptions that the framework catches inside its own callbacks (a filter handler, a
// BLOB stream's change event) go here. The user-interface layer installs the handler
// that shows them; without one they are dropped after a line on standard error.
using TExceptionHandler = std::function<void(std::exception_ptr)>;
void SetApplicationExceptionHandler(TExceptionHandler handler);
void ApplicationHandleException(std::exception_ptr e);

// Names compare without regard to case (full Unicode case folding).
int CompareText(std::string_view a, std::string_view b);
inline bool SameText(std::string_view a, std::string_view b) { return CompareText(a, b) == 0; }
// The text with its case folded, for case-insensitive comparisons of values.
std::string FoldCase(std::string_view s);

// The longest prefix of S of at most MaxBytes bytes that ends on a UTF-8 character
// boundary.
std::string_view Utf8Prefix(std::string_view s, size_t maxBytes);

}  // namespace db
