// The year the end-to-end test keeps: a seeded table of transfer vouchers and cash-book
// lines over the template chart of a temple, the figures the test expects worked out from
// that table alone, and the comparison of what was typed with what the journal holds.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "app/aggregate/hledger_testing.h"
#include "platform/rtl/currency.h"
#include "platform/rtl/date_time.h"

namespace app::testing {

// The accounts of the temple's template chart the year posts to.
inline constexpr const char* kCash = "11100";        // 現金
inline constexpr const char* kBank = "11200";        // 普通預金, kept by sub-accounts 001 / 002
inline constexpr const char* kPayable = "21100";     // 未払金
inline constexpr const char* kUtilities = "51350";   // 水道光熱費, apportioned between departments
inline const std::vector<std::string> kIncome = {"41110", "41210", "41300", "42200"};
inline const std::vector<std::string> kExpense = {"51320", "51330", "51510", kUtilities};

// One typed line: debit and credit with their sub-accounts, one amount on both sides, and
// a description that names the line alone in the year.
struct PlannedLine {
  std::string debit, debitSub, credit, creditSub;
  int64_t amount = 0;
  std::string text;
};

struct PlannedVoucher {
  int department = 1;
  int month = 4, day = 1;
  std::vector<PlannedLine> lines;
};

// A cash-book row of the cash account: a receipt (cash on the debit side) or a payment.
struct PlannedCash {
  int department = 1;
  int month = 4, day = 1;
  std::string other;
  bool receipt = true;
  int64_t amount = 0;
  std::string text;
};

// The year in calendar order: April 2024 to March 2025.
inline int YearOf(int Month) { return Month >= 4 ? 2024 : 2025; }

inline std::string Numbered(const char* Text, int N) { return std::string(Text) + " " + std::to_string(N); }

// Vouchers of one or two lines for departments 1 and 2, spread over the year in date order.
inline std::vector<PlannedVoucher> PlanVouchers(uint32_t Seed, int Count) {
  std::mt19937 rng(Seed);
  auto uniform = [&](int Low, int High) { return std::uniform_int_distribution<int>(Low, High)(rng); };
  const char* incomeTexts[] = {"護持会費", "お布施", "法要", "駐車場"};
  const char* expenseTexts[] = {"文具", "交通費", "給与", "電気代"};
  std::vector<PlannedVoucher> plan;
  int serial = 0;
  for (int k = 0; k < Count; ++k) {
    PlannedVoucher v;
    v.department = 1 + k % 2;
    // Spread evenly over the 365 days from 1 April 2024, in date order.
    int year = 0;
    rtl::DecodeDate(rtl::EncodeDate(2024, 4, 1) + k * 365 / Count, year, v.month, v.day);
    for (int n = 0, lines = uniform(1, 4) == 1 ? 2 : 1; n < lines; ++n) {
      PlannedLine l;
      const bool income = uniform(0, 2) == 0;
      const bool bank = uniform(0, 3) == 0;
      const std::string money = bank ? kBank : kCash;
      const std::string sub = bank ? (uniform(0, 1) == 0 ? "001" : "002") : "";
      l.amount = uniform(1, 300) * 100 + (uniform(0, 4) == 0 ? uniform(1, 99) : 0);
      if (income) {
        const size_t i = size_t(uniform(0, 3));
        l.debit = money, l.debitSub = sub, l.credit = kIncome[i];
        l.text = Numbered(incomeTexts[i], ++serial);
      } else {
        const size_t i = size_t(uniform(0, 3));
        l.debit = kExpense[i];
        if (uniform(0, 5) == 0) l.credit = kPayable;
        else l.credit = money, l.creditSub = sub;
        l.text = Numbered(expenseTexts[i], ++serial);
      }
      v.lines.push_back(l);
    }
    plan.push_back(v);
  }
  return plan;
}

// Cash-book rows for departments 1 and 2 in February and March 2025, the period the cash
// book opens on when today is 31 March 2025.
inline std::vector<PlannedCash> PlanCash(uint32_t Seed, int Count) {
  std::mt19937 rng(Seed);
  auto uniform = [&](int Low, int High) { return std::uniform_int_distribution<int>(Low, High)(rng); };
  std::vector<PlannedCash> plan;
  for (int k = 0; k < Count; ++k) {
    PlannedCash c;
    c.department = k < Count / 2 ? 1 : 2;
    const int i = k % (Count / 2);
    c.month = i < Count / 4 ? 2 : 3;
    c.day = 1 + (i % (Count / 4)) * 27 / (Count / 4);
    c.receipt = uniform(0, 2) == 0;
    c.other = c.receipt ? kIncome[size_t(uniform(0, 2))] : kExpense[size_t(uniform(0, 2))];
    c.amount = uniform(1, 200) * 50;
    c.text = Numbered(c.receipt ? "現金受入" : "現金支払", k + 1);
    plan.push_back(c);
  }
  return plan;
}

// ---- a journal line as the comparison sees it ------------------------------------------------

struct JournalEntry {
  int department = 0;
  std::string date;  // yyyy/mm/dd
  std::string debit, debitSub, credit, creditSub;
  int64_t debitAmount = 0, creditAmount = 0;  // whole yen
  std::string text;
};

inline std::string DateKey(int Year, int Month, int Day) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d/%02d/%02d", Year, Month, Day);
  return buffer;
}

inline std::string Yen(int64_t V) {
  std::string digits = std::to_string(V < 0 ? -V : V), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return V < 0 ? "-" + out : out;
}

inline JournalEntry EntryOf(const PlannedVoucher& V, const PlannedLine& L) {
  return {V.department, DateKey(YearOf(V.month), V.month, V.day), L.debit, L.debitSub, L.credit, L.creditSub,
          L.amount, L.amount, L.text};
}

inline JournalEntry EntryOf(const PlannedCash& C) {
  JournalEntry e{C.department, DateKey(YearOf(C.month), C.month, C.day), "", "", "", "", C.amount, C.amount, C.text};
  if (C.receipt) e.debit = kCash, e.credit = C.other;
  else e.debit = C.other, e.credit = kCash;
  return e;
}

// Every difference between the lines typed and the lines stored, a line found by its
// description and date. A differing amount names the line's account and both figures.
inline std::vector<std::string> CompareJournal(const std::vector<JournalEntry>& Typed,
                                               const std::vector<JournalEntry>& Stored) {
  std::map<std::string, const JournalEntry*> stored;
  std::vector<std::string> problems;
  for (const JournalEntry& s : Stored) {
    const std::string key = s.text + "@" + s.date;
    if (!stored.emplace(key, &s).second) problems.push_back("stored twice: 「" + s.text + "」 " + s.date);
  }
  for (const JournalEntry& t : Typed) {
    const std::string key = t.text + "@" + t.date;
    auto found = stored.find(key);
    if (found == stored.end()) {
      problems.push_back("not stored: 「" + t.text + "」 " + t.date);
      continue;
    }
    const JournalEntry& s = *found->second;
    stored.erase(found);
    const std::string line = "「" + t.text + "」 " + t.date + ", ";
    auto differs = [&](const char* What, const std::string& A, const std::string& B) {
      if (A != B) problems.push_back(line + What + ": typed " + A + ", stored " + B);
    };
    differs("department", std::to_string(t.department), std::to_string(s.department));
    differs("debit account", t.debit + "-" + t.debitSub, s.debit + "-" + s.debitSub);
    differs("credit account", t.credit + "-" + t.creditSub, s.credit + "-" + s.creditSub);
    if (t.debitAmount != s.debitAmount)
      problems.push_back(line + "account " + t.debit + " (debit): typed " + Yen(t.debitAmount) + ", stored " +
                         Yen(s.debitAmount));
    if (t.creditAmount != s.creditAmount)
      problems.push_back(line + "account " + t.credit + " (credit): typed " + Yen(t.creditAmount) + ", stored " +
                         Yen(s.creditAmount));
  }
  for (const auto& [key, s] : stored) problems.push_back("stored but never typed: 「" + s->text + "」 " + s->date);
  return problems;
}

}  // namespace app::testing
