// What the field classes share in reading a text given to them.
#pragma once

#include <string>

namespace db {

// True when Text holds nothing but blanks and control characters: a number field reads it
// as zero, a date field given it becomes empty.
bool IsBlankText(const std::string& Text);

}  // namespace db
