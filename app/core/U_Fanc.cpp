// The level names of an account: two walks up the chart in code order. The first walk
// leaves the posting account (or, from a small account, the aggregate it belongs to);
// the second climbs to the level 2 and level 3 headings above it.
#include "app/core/U_Fanc.h"

#include "app/core/Mylib.h"
#include "engine/components/table.h"

namespace app {

TFanc* Fanc = nullptr;

namespace {

// The names the walks found, as the unit keeps them between calls.
std::string Level3Name, Level2Name, Level1Name, SmallName;

// A name as it stands in a heading: no blanks, nothing up to the first "／".
std::string HeadingName(const std::string& Name) {
  std::string s = StripSpaces(Name);
  const size_t slash = s.find("／");
  return slash == std::string::npos ? s : s.substr(slash + std::string("／").size());
}

std::string Part(const std::string& Name) { return Name.empty() ? std::string() : Name + "/"; }

}  // namespace

TFanc::TFanc(db::TComponent* Owner) : db::TComponent(Owner) {
  SetName("Fanc");
  auto table = [this](const char* Name, const char* TableName) {
    auto* t = new TKOLVEXTable(this);
    t->SetName(Name);
    t->SetSessionName("BBB");
    t->SetDatabaseName("AAA");
    t->SetTableName(TableName);
    return t;
  };
  kamokuTB = table("kamokuTB", "kamoku");
  kamoku2TB = table("kamoku2TB", "kamoku2");
}

TFanc::~TFanc() = default;

std::string TFanc::kamokumeiB(const std::string& Key) {
  Level3Name.clear(), Level2Name.clear(), Level1Name.clear(), SmallName.clear();
  TKOLVEXTable& t = *kamokuTB;
  t.Close();
  t.SetIndexFieldNames("code");
  t.Open();
  struct Closer {
    TKOLVEXTable& T;
    ~Closer() { T.Close(); }
  } closer{t};
  if (!t.FindKey({db::Variant(Key)})) return {};
  auto flag = [&t](const char* Name) { return t.FieldByName(Name)->AsInteger(); };
  auto name = [&t] { return t.FieldByName("科目名")->AsString(); };

  // Up from the account to the row that carries its level 1 name.
  int flgB = 0;
  for (;;) {
    flgB = flag("FlgB");
    const int a = flag("FlgA"), e = flag("FlgE");
    if (e == 1 && SmallName.empty()) SmallName = name();
    if ((a == 0 && e != 1) || a == 1) {
      Level1Name = name();
      break;
    }
    if (t.MoveBy(-1) == 0) break;
  }
  // On up to the major heading; a total or heading of a higher level ends the group.
  for (;;) {
    const int a = flag("FlgA");
    if (a == 2 && Level2Name.empty()) Level2Name = name();
    if (a == 3) {
      Level3Name = name();
      break;
    }
    if (a > 3 || t.MoveBy(-1) == 0) break;
  }

  const std::string below =
      Part(HeadingName(Level2Name)) + Part(HeadingName(Level1Name)) + Part(HeadingName(SmallName));
  if (flgB == 1) return below;
  if (flgB > 1) return Part(HeadingName(Level3Name)) + below;
  return {};
}

}  // namespace app
