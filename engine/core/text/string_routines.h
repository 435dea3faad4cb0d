// Small string routines: flag bits, character sets, splitting and cutting texts, and
// integer texts and checks. Strings are UTF-8; where a routine counts characters it
// counts whole UTF-8 sequences, so no result ever ends inside one.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/text/char_set.h"
#include "platform/rtl/exceptions.h"

namespace kolvex {

// Raises rtl::EConvertError with Format, each "%s" replaced by the next argument.
[[noreturn]] void RaiseConvertError(std::string_view Format,
                                    std::initializer_list<std::string_view> Args = {});

bool TestFlagBit(uint32_t Flags, uint32_t Bit);
void SetFlagBit(uint32_t& Flags, uint32_t Bit, bool Value);
// The members 1..255, in code order (character 0 never appears).
std::string CharSetToStr(const TKOLVEXCharSet& CharSet);
TKOLVEXCharSet StrToCharSet(std::string_view Text);

// No Separator in Text: First = Text, Text = empty; else First = the text before the
// first Separator and Text = the text after it.
void SplitFirst(std::string& Text, std::string_view Separator, std::string& First);
// Two separators in a row give an empty item; a trailing separator adds none.
void SplitStrings(std::string_view Text, std::string_view Separator, std::vector<std::string>& List);
std::string PadLeft(std::string_view Text, int Len, char Ch);
std::string PadRight(std::string_view Text, int Len, char Ch);
std::string RepeatStr(std::string_view Text, int Count);
std::string LeftStr(std::string_view Text, int Count);
std::string RightStr(std::string_view Text, int Count);
std::string SubStr(std::string_view Text, int From, int Count);  // From is 1-based
int PosStr(std::string_view Sub, std::string_view Text);         // 1-based, 0 when absent
int LastPos(std::string_view Sub, std::string_view Text);
// Number of characters of a UTF-8 text.
int CharCount(std::string_view Text);

// --- integer texts and checks ------------------------------------------------------------

std::string IntToAnsiStr(int32_t Value);
std::string LargeIntToAnsiStr(int64_t Value);
// Raises EConvertError "'%s' is not a valid integer value".
int32_t AnsiStrToInt(std::string_view Text);
bool IsWordStr(std::string_view Text);      // 0 .. 65,535
bool IsIntegerStr(std::string_view Text);   // 32 bits
bool IsSmallIntStr(std::string_view Text);  // -32,768 .. 32,767
bool IsLargeIntStr(std::string_view Text);  // 64 bits

}  // namespace kolvex
