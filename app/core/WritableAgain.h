// A table opened while its files could not be written stays open read-only in the engine
// for as long as any dataset of the program holds it: rights given back afterwards do not
// reach it, and every save is refused until the program starts again. Before a form
// writes such a table it calls ReopenWritable: when the table's files may be written now,
// the datasets holding it read-only are opened again, each on the record it stood on.
#pragma once

#include <string>

namespace app {

// Table of the data module's database Database ("AAA", "WWW", "HM"). Every table dataset
// open on it that may not be written is closed; when the table's files and folder may be
// written now, they are opened again (for writing, unless one asked to read only) and
// each goes back to the key or record it stood on. A table still read-only is left as it
// is, its refusal told as before. True when datasets were opened again.
bool ReopenWritable(const std::string& Database, const std::string& Table);

}  // namespace app
