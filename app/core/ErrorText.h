// Failures raised by the engine or the platform told to a bookkeeper: the cause in
// Japanese (a full disk, a read-only file or folder, a duplicate key, an impossible date,
// a table another user holds), and the engine's code and text kept below it as a detail
// line for whoever looks into it later.
#pragma once

#include <exception>
#include <string>

namespace app {

// The message for E. Where, when given, names what was being written (a file's line and
// value, a voucher) and stands before the cause. A message the application itself wrote
// in Japanese (an rtl::Exception that is no engine error and not one of the platform's
// English texts) is kept as it is.
std::string ErrorText(const std::exception& E, const std::string& Where = "");

// When E is the engine's refusal of a table another program has open (the table's files
// and folder may all be written): the file File of that table, which the refused change
// would have gone into, named in its folder, with that another program has it open.
// Empty for any other failure.
std::string HeldFileText(const std::exception& E, const std::string& File);

}  // namespace app
