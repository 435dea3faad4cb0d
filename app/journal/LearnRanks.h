// The rank numbering of the learning tables (WKTBL0, WKTBL1, tekiyou): within a key group
// the rank runs 1 .. n without gaps, rank 1 the most recently used entry. The rank is part
// of each table's primary key, so a renumbering must never give a row a rank that a row
// not yet renumbered still holds; both routines walk the rows in an order that keeps this.
#pragma once

#include <string>
#include <vector>

namespace kolvex::comp {
class TKOLVEXTable;
}

namespace app {

// Renumbers the rows Table shows (its range; its filter should be off) 1 .. n in their
// present order, from the first row: after a delete. KeyFields are the fields of the
// table's index, RankField the last of them. Leaves the cursor on the first row.
void RenumberRanksFromFirst(kolvex::comp::TKOLVEXTable& Table, const std::vector<std::string>& KeyFields,
                            const std::string& RankField);
// The same after an entry was moved to rank 0: the rows are first closed up to 0 .. n-1
// from the first row, then numbered n .. 1 from the last, so the entry at rank 0 becomes
// rank 1 and the others keep their order.
void RenumberRanksFromLast(kolvex::comp::TKOLVEXTable& Table, const std::vector<std::string>& KeyFields,
                           const std::string& RankField);

}  // namespace app
