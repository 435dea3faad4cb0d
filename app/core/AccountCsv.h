// The account files that update columns of the chart by account code (the display
// flags "科目選択設定.CSV" of both the display-flag and the ratio windows): the checks
// made before such a file is taken. The file carries each account's name beside its
// code, so that a person can tell the rows apart in a spreadsheet, and its import writes
// the names back: a blank name is refused, a changed one is shown and asked first.
#pragma once

#include <string>

namespace app {

// The value rule for the name column (a TCsvValueCheck part): the reason a blank name
// is refused, or empty.
std::string AccountNameRefusal(const std::string& FieldName, const std::string& Text);

// Lines "code 旧名 → 新名" for the accounts of the chart (database "AAA") whose name the
// file FileName (read as CsvToTable reads it: code in the first value, name in the
// second) would change; at most ten, then the count of the others. Empty when none.
std::string RenamedAccounts(const std::string& FileName);

// When the file would rename accounts: shows them and asks; true when the import may
// go on (no rename, or answered Yes).
bool ConfirmRenamedAccounts(const std::string& FileName);

}  // namespace app
