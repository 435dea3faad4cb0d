// The detail query of the application's voucher lists against SQLite, shared by the
// benchmark programs that report it: a master table of 1,000 vouchers, each with 10 lines
// in the detail table; the detail query
// " Select * from WTBL8  Where WTBL8.SNo = :SNo Order By Sub_No " follows the master
// through a data source while the master moves over all 1,000 vouchers, and every field
// of every detail row is read. SQLite prepares, binds and steps the same SELECT for each
// voucher. Both sides in one process, on files in one temporary folder.
#pragma once

#include <benchmark/benchmark.h>

struct sqlite3;

namespace bench {

// Runs Sql on Db; a failure throws with SQLite's message.
void ExecSQLite(sqlite3* Db, const char* Sql);

// Makes the tables of both sides, so that no benchmark run pays for them.
void PrepareDetailReopen();
void BM_Query_DetailReopen(benchmark::State& State);
void BM_SQLite_DetailReopen(benchmark::State& State);

}  // namespace bench
