// Table components that show only some columns of their table, in an order of their own:
// the columns become persistent fields before the component first opens, so that the
// grids, the CSV exchange (fields by position) and the copies see exactly those.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kolvex::comp {
class TKOLVEXTable;
}

namespace app {

// Makes a field for each column of Names, in this order, unless Table has fields already;
// then runs More (which may add calculated or lookup fields). Table must be closed and
// its table must exist.
void ExposeFields(kolvex::comp::TKOLVEXTable& Table, const std::vector<std::string>& Names,
                  const std::function<void()>& More = {});
// The same each time Table opens without fields (its BeforeOpen, which it takes over).
void ExposeFieldsOnOpen(kolvex::comp::TKOLVEXTable& Table, std::vector<std::string> Names,
                        std::function<void()> More = {});

}  // namespace app
