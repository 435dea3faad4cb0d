// Tshisanhyou3: the totals of one posting account by description. Opening it sums the
// work journal's lines of the account by their description (up to the first "／") into
// Wktbl4 (brought forward, debits, credits, balance, count) and lists each side of those
// lines in WTBL; it prints the totals and, per description, its journal lines.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/form.h"

namespace db {
class TDataSource;
}
namespace kolvex::comp {
class TKOLVEXQuery;
class TKOLVEXTable;
}  // namespace kolvex::comp
namespace report {
class TReport;
class TReportDataSet;
}  // namespace report
namespace ui {
class TButton;
class TLabel;
}  // namespace ui

namespace app {

class TLibEdit;
class TLibXGrid;

class Tshisanhyou3 : public ui::TForm {
 public:
  explicit Tshisanhyou3(db::TComponent* Owner);
  ~Tshisanhyou3() override;

  // The account's name.
  ui::TLabel* Label1;
  // Print, journal lines print, export, close.
  ui::TButton* Button2;
  ui::TButton* Button1;
  ui::TButton* Button3;
  ui::TButton* Button4;
  // The descriptions and their totals.
  TLibXGrid* DBGrid1;
  ui::TLabel* Label2;
  TLibEdit* LibEdit1;  // kurikoshi
  TLibEdit* LibEdit2;  // Lkin
  TLibEdit* LibEdit3;  // Rkin
  TLibEdit* LibEdit4;  // zandaka

  kolvex::comp::TKOLVEXTable* Table1;  // the work journal
  kolvex::comp::TKOLVEXTable* Table2;  // the work kamoku
  kolvex::comp::TKOLVEXTable* Table3;  // Wktbl4
  kolvex::comp::TKOLVEXTable* Table4;  // WTBL
  kolvex::comp::TKOLVEXQuery* Query1;  // the grid
  db::TDataSource* DataSource1;
  kolvex::comp::TKOLVEXQuery* Query2;  // the totals
  std::unique_ptr<report::TReport> frxReport1;  // the description totals
  std::unique_ptr<report::TReport> frxReport2;  // the journal lines of one description

  void FormShow();
  void Button2Click();
  void Button1Click();
  void Button3Click();
  void FormClose();

  // The account the window sums, and its name for the label.
  void SetAccount(const std::string& Code, const std::string& Name);

  std::string ClassName() const override { return "Tshisanhyou3"; }

 private:
  void CreateWorkTables();
  void Build();
  // Adds one side of the current journal line of the account: Debit for its debit side.
  void AddSide(bool Debit, int& N, double YearStart, double From, double To);

  std::string FCode;
  std::unique_ptr<report::TReportDataSet> FTotalsData, FLinesData;
};

// The description a journal line is grouped under: its first description up to the
// first "／", cut to the width of the table's column on a character boundary.
std::string DescriptionGroup(const std::string& Tekiyou1);
// A filter text's quoted literal: the text between single quotes, a quote doubled.
std::string QuotedFilterText(const std::string& Text);

}  // namespace app
