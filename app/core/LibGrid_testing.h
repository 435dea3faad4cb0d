// Shared set-up of the grid and button tests: a shown form over a table of the "Books"
// database in a temporary folder, a test driver whose failures fail the test, the
// sample table of items with its expected values, and a recording desktop opener.
#pragma once

// The engine's headers come before Qt's (whose keyword macros clash with them).
#include "engine/components/table_testing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "platform/dataset/data_source.h"
#include "platform/rtl/date_time.h"
#include "platform/ui/application.h"
#include "platform/ui/form.h"
#include "platform/ui/test_driver.h"
#include "testing/temp_dir.h"

namespace app::testing {

using kolvex::comp::TKOLVEXTable;

// Row i (from 1) of the items table: a code with leading zeros, a name with quotes,
// blanks, a comma or a full-width blank inside, a whole-yen amount (negative on even
// rows) and a day from 2024-04-01 on.
struct Item {
  std::string code, name;
  double amount;
  double day;
};
inline Item ItemRow(int i) {
  char code[16];
  std::snprintf(code, sizeof code, "%05d", i * 7);
  std::string name = i % 3 == 0   ? "5\"x \"a\" b" + std::to_string(i)
                     : i % 3 == 1 ? "会費 寄付," + std::to_string(i)
                                  : "名前　" + std::to_string(i);
  double amount = (i % 2 ? 1 : -1) * (i * 1000 + 7);
  return {code, name, amount, rtl::EncodeDate(2024, 4, 1) + (i - 1)};
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class GridFixture : public kolvex::comp::testing_tables::BooksFixture {
 protected:
  void SetUp() override {
    BooksFixture::SetUp();
    ui::TApplication::Instance();
    driver = std::make_unique<ui::TestDriver>();
    driver->OnFailure = [](const std::string& message) { ADD_FAILURE() << "test driver: " << message; };
    form = ui::TForm::Create<ui::TForm>(nullptr);
    form->SetBounds(0, 0, 640, 400);
  }
  void TearDown() override {
    EXPECT_EQ(driver->PendingAnswers(), 0) << "answers left unused";
    form->Release();
    driver.reset();
    BooksFixture::TearDown();
  }

  // The items table: ID (counter, the primary key), code, name, amount (money), day;
  // Rows rows of ItemRow, open.
  TKOLVEXTable& MakeItems(const std::string& Name, int Rows) {
    TKOLVEXTable& t = NewTable(Name);
    t.FieldDefs().Add("ID", db::ftAutoInc);
    t.FieldDefs().Add("code", db::ftString, 15);
    t.FieldDefs().Add("name", db::ftString, 90);
    t.FieldDefs().Add("amount", db::ftCurrency);
    t.FieldDefs().Add("day", db::ftDate);
    t.IndexDefs().Add("", "ID", {db::ixPrimary, db::ixUnique});
    t.CreateTable();
    t.Open();
    for (int i = 1; i <= Rows; ++i) {
      Item it = ItemRow(i);
      t.Append();
      t.FieldByName("code")->SetAsString(it.code);
      t.FieldByName("name")->SetAsString(it.name);
      t.FieldByName("amount")->SetAsFloat(it.amount);
      t.FieldByName("day")->SetAsFloat(it.day);
      t.Post();
    }
    t.First();
    return t;
  }

  std::unique_ptr<ui::TestDriver> driver;
  ui::TForm* form = nullptr;
  db::TDataSource source;
};

// Puts a folder with a recording "xdg-open" first on PATH: it writes its argument into
// a file and exits with the given code.
class RecordingOpener {
 public:
  explicit RecordingOpener(int exitCode) {
    std::string script = dir_.file("xdg-open");
    std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << record() << ".part'\nmv '"
                          << record() << ".part' '" << record() << "'\nexit " << exitCode << "\n";
    ::chmod(script.c_str(), 0755);
    const char* path = std::getenv("PATH");
    oldPath_ = path ? path : "";
    ::setenv("PATH", (dir_.path().string() + ":" + oldPath_).c_str(), 1);
  }
  ~RecordingOpener() { ::setenv("PATH", oldPath_.c_str(), 1); }
  std::string record() const { return dir_.file("record"); }
  // The target the opener was handed; empty when it was not started.
  std::string Target() const { return ReadFile(record()); }

 private:
  testing_support::TempDir dir_;
  std::string oldPath_;
};

}  // namespace app::testing
