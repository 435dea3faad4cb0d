// The hidden form that creates and upgrades every table of the application: the scripts
// of the program folder, the fiscal-year data folder and the work folder, the upgrades
// of tables older versions left behind (rebuilt under a backup, or altered), the default
// tax classes and the one-time shift of the journal's tax classes.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/form.h"

namespace kolvex::comp {
class TKOLVEXQuery;
}
namespace ui {
class TMemo;
}

namespace app {

using kolvex::comp::TKOLVEXQuery;

// The bytes a text column of the design's width n gets here: three per column of
// display width, at most the engine's limit.
int WidenedTextSize(int DesignWidth);

class TMakeTable : public ui::TForm {
 public:
  explicit TMakeTable(db::TComponent* Owner);
  ~TMakeTable() override;

  // The scripts, as the SQL text of their queries.
  TKOLVEXQuery* MakeHeadM;          // "HM": headM, PathRec, Regist
  TKOLVEXQuery* MakeTableA;         // "AAA": the year tables
  TKOLVEXQuery* MakeTableW;         // "WWW": the work tables
  TKOLVEXQuery* CBumonbetuTBQryW;   // "WWW": the breakdown tables of edition Lunetv2
  // The default rows of syohizei, one comma-separated line per row.
  ui::TMemo* Memo3;

  // Program folder (before the login); errors reach the caller.
  void MkheadM();
  // Data folder.
  void MkTableA();
  // Work folder; errors reach the caller.
  void MkTableW();
  // Moves the tax classes above 5 of the journal lines dated from the rate change on up
  // by one; ConstInitil runs it once.
  void conv_kanizei();
  // Appends every row of Source to Target, both tables of DatabaseName, setting each
  // field of Target that Source has by name. A value that cannot be set shows the field's
  // name and the copy goes on. Returns the rows appended.
  int CopyRowsByName(const std::string& Source, const std::string& Target,
                     const std::string& DatabaseName = "AAA");

  // What a rebuild of table T keeps: the old table under BackupName(T) until T's next
  // good rebuild, and while a rebuild runs under PendingName(T).
  static std::string BackupName(const std::string& T) { return "XXXX_" + T; }
  static std::string PendingName(const std::string& T) { return "XXXX_" + T + "_new"; }

  std::string ClassName() const override { return "TMakeTable"; }

 private:
  // Re-creates T with the current layout of Script and copies the rows back; on any
  // failure the old table returns under its name and the user is told. True on success.
  bool Rebuild(TKOLVEXQuery& Script, const std::string& DatabaseName, const std::string& T);
  // A rebuild a crash cut short: the new T is dropped and the old one takes its name.
  void RecoverRebuilds(const std::string& DatabaseName, const std::vector<std::string>& Tables);
  // Runs SQL through Query; a failure shows Message and the opening goes on.
  void RunOrTell(TKOLVEXQuery& Query, const std::string& SQL, const std::string& Message);
  void Run(TKOLVEXQuery& Query, const std::string& SQL);
  void WriteDefaultTaxClasses();
  void CorrectRentNames(const std::string& Table);
};

// The form, created at program start.
extern TMakeTable* MakeTable;

// The statements of the data-folder script that create Table and its indexes (for a
// copy of a year table elsewhere, such as a template chart folder); empty when the
// script has no such table.
std::string YearTableScript(const std::string& Table);
// The same of the work-folder script (for a form that makes sure of its own work tables).
std::string WorkTableScript(const std::string& Table);

// Whether a table of the database exists, has a field, and the field's size (-1 when
// the table or the field is missing). Names compare without regard to case.
bool TableExists(const std::string& DatabaseName, const std::string& Table);
bool TableHasField(const std::string& DatabaseName, const std::string& Table,
                   const std::string& Field);
int TableFieldSize(const std::string& DatabaseName, const std::string& Table,
                   const std::string& Field);

}  // namespace app
