// What the voucher CSV fuzz targets share: a small fiscal year made once per process in
// folders of its own (the program folder with its work folder, the data folder) through
// the application's data module and schema form, with a chart, departments and a few
// stored vouchers; an import window run on it as the user runs it (under offscreen Qt,
// every modal step answered by the test driver); and the checks after each input: the
// journal holds its old lines plus exactly the lines the file gives, or its old lines
// alone; no stored line changed; every table of the folder verifies. A violation aborts.
//
// Include it first: Qt's keyword macros must not reach the engine's headers after them.
#pragma once

#include "platform/ui/application.h"
#include "platform/ui/form.h"
#include "platform/ui/test_driver.h"

#include <unistd.h>

#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/Mylib.h"
#include "app/core/U_DM.h"
#include "app/core/U_MakeTable.h"
#include "app/journal/VoucherImport.h"
#include "app/journal/VoucherRules.h"
#include "engine/components/engine_component.h"
#include "engine/components/session.h"
#include "engine/components/table.h"
#include "fuzz/fuzz_support.h"
#include "platform/dataset/field.h"
#include "platform/dataset/strings.h"
#include "platform/rtl/date_time.h"

namespace app::voucher_fuzz {

inline void Require(bool Ok, const char* What) {
  if (Ok) return;
  std::fprintf(stderr, "voucher import invariant broken: %s\n", What);
  std::abort();
}

// The key of a journal line.
using LineKey = std::pair<int, int>;

inline bool SameLine(const app::TJournalRow& A, const app::TJournalRow& B, bool WithNumber) {
  if (WithNumber && A.SNo != B.SNo) return false;
  return A.Sub_No == B.Sub_No && A.hizuke == B.hizuke && A.Lcode == B.Lcode && A.Rcode == B.Rcode &&
         A.LHcode == B.LHcode && A.RHcode == B.RHcode && A.Lkingaku == B.Lkingaku && A.Rkingaku == B.Rkingaku &&
         A.tekiyou1 == B.tekiyou1 && A.tekiyou2 == B.tekiyou2 && A.LflgS == B.LflgS && A.RflgS == B.RflgS &&
         A.FlgT == B.FlgT && A.FlgU == B.FlgU && A.FlgV == B.FlgV && A.FlgW == B.FlgW;
}

// The year: 2024-04-01 to 2025-03-31, one numbering sequence, 20 lines a voucher; input
// departments 1 本堂, 2 庫裏, 3 墓地 under the summary 0; the chart
//   10100 現金, 10200 普通預金 (sub-accounts 001, 002), 21000 未払金, 41000 寄付金収入,
//   41100 お布施収入, 52000 事業費 (a heading), 52100 消耗品費, 52200 通信費;
// stored vouchers 1 (department 1) and 2 (department 3, two lines, a sub-account).
class VoucherImportYear {
 public:
  VoucherImportYear() : callerDir_(std::filesystem::current_path()) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ui::TApplication::Instance();
    driver_ = std::make_unique<ui::TestDriver>();
    const std::string program = kolvex::fuzz::KeptFolder("program");
    data_ = kolvex::fuzz::KeptFolder("data");
    std::filesystem::create_directories(program + "WKData");
    std::filesystem::current_path(program);
    EditionCode = "Morvix1";
    app::DM = new app::TDM(nullptr);
    WorkDir = ProgramDir + "/WKData/";
    DataDir = data_;
    app::DM->DataPath();
    app::MakeTable = ui::TForm::Create<app::TMakeTable>(nullptr);
    app::MakeTable->MkheadM();
    app::MakeTable->MkTableA();
    app::MakeTable->MkTableW();
    MakeYear();
    app::DM->ConstInitil();
    app::DM->heigouShow = 1;
    app::DM->BumonTB->Open();
    Require(app::DM->BumonTB->FindKey({db::Variant(int32_t(3))}) && app::DM->BumonChk(false),
            "department 3 made current");
    app::DM->heigouShow = 0;
    // Every table is verified after each input, which needs it closed.
    app::DM->BumonTB->Close();
    app::VoucherEntryFlag = 1;
    old_ = Journal();
    for (const app::TJournalRow& r : old_) oldKeys_.insert({r.SNo, r.Sub_No});
    db::TStringList names;
    app::DM->KOLVEXSession1->GetTableNames("AAA", names);
    for (int i = 0; i < names.Count(); ++i) tables_.push_back(names[i]);
    Require(tables_.size() > 10, "the year's tables listed");
    VerifyChangedTables();  // every table, once: the year as made verifies
    std::filesystem::current_path(callerDir_);
  }

  // The process's one year, made at the first call.
  static VoucherImportYear& Instance() {
    static VoucherImportYear year;
    return year;
  }

  // The engine is stopped before the process's own ends run: a table left open (the
  // windows' settings) would be closed after the engine's memos were gone.
  ~VoucherImportYear() {
    components_.clear();
    if (app::MakeTable != nullptr) app::MakeTable->Release();
    delete app::DM;
    app::DM = nullptr;
    kolvex::comp::GlobalEngine()->SetActive(false);
    std::error_code ignored;
    std::filesystem::current_path(callerDir_, ignored);
  }
  VoucherImportYear(const VoucherImportYear&) = delete;
  VoucherImportYear& operator=(const VoucherImportYear&) = delete;

  // The file the window reads, holding the input's bytes.
  std::string WriteInput(std::string_view Bytes) {
    const std::string file = data_ + "../input.CSV";
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
    return file;
  }

  // Runs Act with a fresh driver (so that the boxes of earlier inputs do not pile up);
  // every modal step Act leads to must be answered by it.
  ui::TestDriver& Driver() { return *driver_; }
  void FreshDriver() {
    driver_.reset();
    driver_ = std::make_unique<ui::TestDriver>();
  }

  // Opens a form of class T as the voucher tools do, runs Act while it is shown and
  // closes it.
  template <class T>
  void WithForm(const std::function<void(T&)>& Prepare, const std::function<void(T&)>& Act) {
    T* form = ui::TForm::Create<T>(nullptr);
    Prepare(*form);
    driver_->AnswerModal<T>([&](T& f) {
      Act(f);
      if (f.ModalResult() == ui::mrNone) f.SetModalResult(ui::mrCancel);
    });
    try {
      form->ShowModal();
    } catch (...) {
      form->Release();
      throw;
    }
    form->Release();
  }

  // A left click in the middle of a control, as the user makes it.
  static void Click(ui::TControl* Control) {
    QTest::mouseClick(Control->Widget(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(Control->Width() / 2, Control->Height() / 2));
  }

  // The journal in key order.
  std::vector<app::TJournalRow> Journal() {
    kolvex::comp::TKOLVEXTable& t = JournalTable();
    std::vector<app::TJournalRow> rows;
    t.Open();
    for (t.First(); !t.Eof(); t.Next()) rows.push_back(app::ReadJournalRow(t));
    t.Close();
    return rows;
  }

  // The checks after an input: Given are the lines the file gives (SNo left to the
  // numbering), or nullopt when the reader refused it. Puts the journal back to its old
  // lines for the next input.
  void CheckAndRestore(const std::optional<std::vector<app::TJournalRow>>& Given) {
    const std::vector<app::TJournalRow> after = Journal();
    std::vector<app::TJournalRow> added;
    size_t oldSeen = 0;
    for (const app::TJournalRow& r : after) {
      if (oldKeys_.contains({r.SNo, r.Sub_No})) {
        ++oldSeen;
        bool same = false;
        for (const app::TJournalRow& o : old_)
          if (o.SNo == r.SNo && o.Sub_No == r.Sub_No) same = SameLine(o, r, true);
        Require(same, "a stored line changed");
      } else {
        added.push_back(r);
      }
    }
    Require(oldSeen == old_.size(), "a stored line is gone");
    if (!added.empty()) {
      Require(Given.has_value(), "lines were added from a file the reader refuses");
      Require(added.size() == Given->size(), "the lines added are not the file's lines");
      // New vouchers take numbers after the stored ones, in the file's order.
      for (size_t k = 0; k < added.size(); ++k)
        Require(SameLine(added[k], (*Given)[k], false), "a line added is not the file's line");
    }
    VerifyChangedTables();
    // The program moves into its own folder; the fuzzer's paths are the caller's.
    std::filesystem::current_path(callerDir_);
    if (!added.empty()) {
      kolvex::comp::TKOLVEXTable& t = JournalTable();
      t.Open();
      for (t.First(); !t.Eof();) {
        if (oldKeys_.contains({t.FieldByName("SNo")->AsInteger(), t.FieldByName("Sub_No")->AsInteger()})) t.Next();
        else t.Delete();
      }
      t.Close();
      VerifyChangedTables();
    }
  }

  // Verifies every table of the year whose files changed since it last verified clean
  // (all of them the first time): a table whose files are as they were verifies as it
  // did, and opening every table for each input would leave the fuzzer little time.
  void VerifyChangedTables() {
    for (const std::string& name : tables_) {
      std::string signature;
      for (const char* ext : {".dat", ".idx", ".blb"}) {
        std::error_code ec;
        const std::filesystem::path file = data_ + name + ext;
        const auto size = std::filesystem::file_size(file, ec);
        if (ec) continue;
        const auto stamp = std::filesystem::last_write_time(file, ec).time_since_epoch().count();
        signature += std::string(ext) + std::to_string(size) + "@" + std::to_string(stamp);
      }
      auto [at, added] = verified_.try_emplace(name, "");
      if (!added && at->second == signature) continue;
      Require(Table(name).VerifyTable(), "a table does not verify");
      at->second = signature;
    }
  }

  // The lines Vouchers give once checked as the windows check them: nullopt when one is
  // refused; lines without amount or text are not stored.
  static std::optional<std::vector<app::TJournalRow>> Expected(std::vector<app::TImportVoucher> Vouchers) {
    std::vector<app::TJournalRow> rows;
    const app::TVoucherFacts facts;
    for (app::TImportVoucher& v : Vouchers) {
      if (!app::CheckImportRows(v.Rows, v.FirstLine, facts, FiscalStart, v.FileLines).empty()) return std::nullopt;
      for (const app::TJournalRow& r : v.Rows)
        if (!r.IsEmpty()) rows.push_back(r);
    }
    return rows;
  }

 private:
  kolvex::comp::TKOLVEXTable& Table(const std::string& Name) {
    auto& slot = components_[Name];
    if (!slot) {
      slot = std::make_unique<kolvex::comp::TKOLVEXTable>();
      slot->SetSessionName("BBB");
      slot->SetDatabaseName("AAA");
      slot->SetTableName(Name);
    }
    return *slot;
  }
  kolvex::comp::TKOLVEXTable& JournalTable() { return Table("denpyou1"); }

  void AddRow(const std::string& Database, const std::string& TableName,
              const std::vector<std::pair<std::string, db::Variant>>& Values) {
    kolvex::comp::TKOLVEXTable t;
    t.SetSessionName("BBB");
    t.SetDatabaseName(Database);
    t.SetTableName(TableName);
    t.Open();
    t.Append();
    for (const auto& [name, value] : Values) t.FieldByName(name)->SetAsVariant(value);
    t.Post();
    t.Close();
  }

  void MakeYear() {
    using V = std::vector<std::pair<std::string, db::Variant>>;
    AddRow("AAA", "Head",
           {{"法人名", std::string("テスト寺")},
            {"会計期首", db::Variant::Date(rtl::EncodeDate(2024, 4, 1))},
            {"自期日", db::Variant::Date(rtl::EncodeDate(2024, 4, 1))},
            {"至期日", db::Variant::Date(rtl::EncodeDate(2025, 3, 31))},
            {"PM1", int32_t(0)},
            {"PM2", int32_t(1)},
            {"PM3", int32_t(0)},
            {"PM4", int32_t(0)},
            {"PM5", int32_t(0)}});
    struct Department {
      int code;
      const char* name;
      bool input;
    };
    for (const Department& d : {Department{0, "合　計", false}, Department{1, "本堂", true},
                                Department{2, "庫裏", true}, Department{3, "墓地", true}}) {
      V v = {{"code", int32_t(d.code)}, {"Bumonmei", std::string(d.name)}};
      if (d.input) v.push_back({"F1", int32_t(1)});
      AddRow("AAA", "BUMON", v);
      AddRow("WWW", "BUMON", v);
    }
    struct Account {
      const char* code;
      const char* name;
      V flags;
    };
    const Account accounts[] = {
        {"10100", "現金", {{"FlgB", int16_t(1)}, {"FlgC", int16_t(0)}, {"FlgG", int16_t(1)}}},
        {"10200", "普通預金", {{"FlgB", int16_t(1)}, {"FlgC", int16_t(0)}, {"FlgG", int16_t(1)}, {"FlgD", int16_t(1)}}},
        {"21000", "未払金", {{"FlgB", int16_t(1)}, {"FlgC", int16_t(1)}}},
        {"41000", "寄付金収入", {{"FlgB", int16_t(2)}, {"FlgC", int16_t(1)}}},
        {"41100", "お布施収入", {{"FlgB", int16_t(2)}, {"FlgC", int16_t(1)}}},
        {"52000", "事業費", {{"FlgA", int16_t(1)}, {"FlgB", int16_t(2)}, {"FlgC", int16_t(0)}}},
        {"52100", "消耗品費", {{"FlgB", int16_t(2)}, {"FlgC", int16_t(0)}, {"FlgF", int16_t(1)}}},
        {"52200", "通信費", {{"FlgB", int16_t(2)}, {"FlgC", int16_t(0)}, {"FlgF", int16_t(1)}}},
    };
    for (const Account& a : accounts) {
      V v = {{"code", std::string(a.code)}, {"科目名", std::string(a.name)}, {"FlgJ", int16_t(1)}};
      bool heading = false;
      for (const auto& f : a.flags) heading |= f.first == "FlgA";
      if (!heading) v.push_back({"FlgA", int16_t(0)});
      v.insert(v.end(), a.flags.begin(), a.flags.end());
      AddRow("AAA", "kamoku", v);
      for (int b = 0; b <= 3; ++b) {
        V m = v;
        m.push_back({"B_ID", int32_t(b)});
        AddRow("AAA", "Mkamoku", m);
      }
    }
    for (const char* sub : {"001", "002"}) {
      const V h = {{"kamoku_CD", std::string("10200")}, {"hojo_CD", std::string(sub)},
                   {"補助科目名", std::string("本店")}};
      AddRow("AAA", "hojokamoku", h);
      for (int b = 0; b <= 3; ++b) {
        V m = h;
        m.push_back({"B_ID", int32_t(b)});
        AddRow("AAA", "Mhojokamoku", m);
      }
    }
    auto line = [&](int SNo, int Sub, int Bumon, const char* Debit, const char* DebitSub, const char* Credit,
                    double Amount, const char* Text) {
      V v = {{"SNo", int32_t(SNo)},
             {"Sub_No", int32_t(Sub)},
             {"hizuke", db::Variant::Date(rtl::EncodeDate(2024, 5, 1))},
             {"FlgT", int16_t(Bumon)},
             {"FlgW", int16_t(0)},
             {"tekiyou1", std::string(Text)}};
      const db::Variant amount(db::DoubleToCurrency(Amount));
      if (*Debit) v.push_back({"Lcode", std::string(Debit)}), v.push_back({"Lkingaku", amount});
      if (*DebitSub) v.push_back({"LHcode", std::string(DebitSub)});
      if (*Credit) v.push_back({"Rcode", std::string(Credit)}), v.push_back({"Rkingaku", amount});
      AddRow("AAA", "denpyou1", v);
    };
    line(1, 1, 1, "52100", "", "10100", 3300, "文具");
    line(2, 1, 3, "10200", "001", "", 10000, "預入");
    line(2, 2, 3, "", "", "10100", 10000, "");
  }

  std::filesystem::path callerDir_;
  std::unique_ptr<ui::TestDriver> driver_;
  std::string data_;
  std::vector<app::TJournalRow> old_;
  std::set<LineKey> oldKeys_;
  std::vector<std::string> tables_;
  std::map<std::string, std::string> verified_;  // the files' sizes and times when verified
  std::map<std::string, std::unique_ptr<kolvex::comp::TKOLVEXTable>> components_;
};

}  // namespace app::voucher_fuzz
