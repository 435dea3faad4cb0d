// A table opened while its files could not be written stays open read-only in the engine
// for as long as any dataset of the program holds it: rights given back afterwards do not
// reach it, and every save would be refused until the program starts again. Every write
// of a table dataset (edit, insert, append, delete, a user typing into a data-aware
// control) first asks db::TDataSet::WritableAgain, which the data module points at
// DataSetWritableAgain; every SQL statement that changes the year's tables first calls
// ReopenWritableAll. When the table's files may be written now, the datasets holding it
// read-only are opened again, each on the record it stood on; when they may not, nothing
// changes and the write is refused, naming the file and the cause, as before.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace db {
class TDataSet;
}
namespace kolvex::comp {
class TKOLVEXQuery;
}

namespace app {

// Table of the data module's database Database ("AAA", "WWW", "HM"). Every table dataset
// open on it that may not be written is closed; when the table's files and folder may be
// written now, they are opened again (for writing, unless one asked to read only) and
// each goes back to the record it stood on. A table still read-only is left as it is, its
// refusal told as before. True when datasets were opened again.
bool ReopenWritable(const std::string& Database, const std::string& Table);

// The same for every table of Database held read-only: what an SQL statement about to
// change tables of that database calls first, since the statement's tables are not known
// by name.
void ReopenWritableAll(const std::string& Database);

// Runs Query's statements, which change tables of its database, after ReopenWritableAll
// of that database: the way every such statement of the program is run.
void ExecChangingSQL(kolvex::comp::TKOLVEXQuery& Query);

// The answer to db::TDataSet::WritableAgain: a table dataset of the data module's
// databases that may not be modified is opened again for writing, with every other
// dataset holding its table, when its files may be written now. It stands on the very
// record it stood on (a record gone meanwhile is refused rather than another one
// written). True when it may be modified now; while its files may still not be written,
// the write is refused ("Cannot modify a read-only dataset", told with the file and the
// cause). False for any other dataset.
bool DataSetWritableAgain(db::TDataSet& DataSet);

// The datasets DataSetWritableAgain answers for, asking nothing of their files: an open
// table dataset of the data module's databases, not asked to read only, that may not be
// modified. What a control offering a write shows as possible (the answer to
// db::TDataSet::MayBeWritableAgain); the write itself then asks DataSetWritableAgain.
bool DataSetMayBeWritableAgain(const db::TDataSet& DataSet);

// A table a save writes: the data module's database ("AAA", "WWW", "HM") and its name.
using TSavedTable = std::pair<std::string, std::string>;

// Why a save that writes every table of Tables could not write them all now: the first
// table whose file or folder refuses this user, with its folder and the cause; empty when
// each may be written. The files are looked at, not the datasets: a dataset opened before
// the rights were taken away goes on writing through its open file, so that the step
// after it, which opens its table anew, would be the one refused.
std::string SaveRefusal(const std::vector<TSavedTable>& Tables);

// A window whose save writes in several steps asks this before the first one: when a
// table of Tables may not be written, the user is told which file refuses him, that
// nothing was saved and that what he typed stays in the window to be saved again, and the
// answer is true (the window stays open); else false, saying nothing.
bool ToldSaveRefused(const std::vector<TSavedTable>& Tables);

}  // namespace app
