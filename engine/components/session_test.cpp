// The unit globals, the engine's session list and the session component: start and stop
// order, names (automatic ones too), settings and passwords.
#include "engine/components/session.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/component_types.h"
#include "engine/components/engine_component.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/session_manager.h"
#include "platform/dataset/strings.h"
#include "engine/components/table_testing.h"

namespace kolvex::comp {
namespace {

using testing_tables::ErrorOf;

// Every test leaves the engine stopped, so that the next starts from the unit's state.
class SessionTest : public ::testing::Test {
 protected:
  // Stopping does not reset what a test changed on the shared objects. Handlers, the dialog hook
  // and the engine type are put back by the tests that set them.
  void TearDown() override { GlobalEngine()->SetActive(false); }
};

TEST_F(SessionTest, ActivatingStartsTheEngineAndTheDefaultSessionFirst) {
  TKOLVEXSession* def = DefaultSession();
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->GetSessionName(), "Default");
  EXPECT_FALSE(def->GetActive());
  EXPECT_FALSE(GlobalEngine()->GetActive());
  // An empty name stands for the default session, and names are compared without regard to case.
  EXPECT_EQ(GlobalEngine()->FindSession(""), def);
  EXPECT_EQ(GlobalEngine()->FindSession("default"), def);

  std::vector<std::string> order;
  TKOLVEXSession bbb;
  bbb.SetSessionName("BBB");
  // The two handlers write into one list. It shows that BBB's own handler runs with the engine
  // already active, and that the default session's handler follows it.
  bbb.OnStartup = [&](TKOLVEXSession&) {
    order.push_back(GlobalEngine()->GetActive() ? "startup, engine on" : "startup");
  };
  def->OnStartup = [&](TKOLVEXSession&) { order.push_back("default startup"); };
  bbb.SetActive(true);
  // The default session outlives this test, while the handler refers to the local order, so it has
  // to be removed.
  def->OnStartup = nullptr;
  EXPECT_EQ(order, (std::vector<std::string>{"startup, engine on", "default startup"}));
  EXPECT_TRUE(def->GetActive());
  // The engine's name is the component's name, an underscore and the session number, which is -1
  // for a session without an automatic name.
  EXPECT_EQ(bbb.GetHandle()->Name(), "BBB_-1");
  EXPECT_EQ(def->GetHandle()->Name(), "Default_-1");
  EXPECT_EQ(GlobalEngine()->GetSession("bbb"), &bbb);

  TKOLVEXSession second;
  EXPECT_EQ(ErrorOf([&] { second.SetSessionName("bbb"); }), "Session name 'bbb' already exists");
  EXPECT_EQ(ErrorOf([&] { GlobalEngine()->GetSession("CCC"); }), "Session name 'CCC' is not valid");
  // The refused name was not taken over, so this session still has none and cannot start.
  EXPECT_EQ(ErrorOf([&] { second.SetActive(true); }), "Session name is missing");
  EXPECT_FALSE(second.GetActive());
  bbb.SetSessionName("BBB");  // its own name again: no change

  db::TStringList names;
  GlobalEngine()->GetSessionNames(names);
  EXPECT_EQ(names.IndexOf("Default"), 0);
  EXPECT_GE(names.IndexOf("BBB"), 1);

  // A session opened by name is made once, kept by the engine and started.
  TKOLVEXSession* reports = GlobalEngine()->OpenSession("Reports");
  EXPECT_TRUE(reports->GetActive());
  EXPECT_EQ(GlobalEngine()->OpenSession("reports"), reports);
}

// The handlers of both sessions and of the engine instance share one list, which makes the order
// of stopping visible: B, opened last, then A, then the instance. The plain "shutdown" means that
// the manager was no longer initialized when the instance's handler ran.
TEST_F(SessionTest, StoppingTheEngineStopsComponentSessionsLastFirstThenShutsDown) {
  std::vector<std::string> order;
  TKOLVEXSession a, b;
  a.SetSessionName("A");
  b.SetSessionName("B");
  a.OnShutdown = [&](TKOLVEXSession&) { order.push_back("A"); };
  b.OnShutdown = [&](TKOLVEXSession&) { order.push_back("B"); };
  TKOLVEXEngineInstance& engine = GlobalEngine()->Instance();
  int startups = 0;
  engine.OnStartup = [&](TKOLVEXEngineInstance&) { ++startups; };
  engine.OnShutdown = [&](TKOLVEXEngineInstance&) {
    order.push_back(GetEngineManager()->Initialized() ? "shutdown, engine on" : "shutdown");
  };
  a.Open();
  b.Open();
  GlobalEngine()->SetActive(true);  // already running: not started twice
  EXPECT_EQ(startups, 1);
  GlobalEngine()->SetActive(false);
  // The instance is shared by the tests, so handlers that refer to locals of this one must not
  // stay on it.
  engine.OnStartup = nullptr;
  engine.OnShutdown = nullptr;
  EXPECT_EQ(order, (std::vector<std::string>{"B", "A", "shutdown"}));
  EXPECT_FALSE(a.GetActive());
  EXPECT_FALSE(DefaultSession()->GetActive());
}

TEST_F(SessionTest, AFailedStartClosesTheEngineSessionAgain) {
  TKOLVEXSession remote;
  remote.SetSessionName("Remote");
  remote.SetSessionType(stRemote);
  remote.SetRemotePort(1);  // nothing listens: the connection fails
  GlobalEngine()->SetActive(true);
  // Opened before the count is taken: opening another session would start the default session too,
  // and the count would then differ for a reason other than the failed start.
  DefaultSession()->Open();
  const size_t before = GetEngineManager()->SessionCount();
  EXPECT_THROW(remote.Open(), EKOLVEXEngineError);
  EXPECT_FALSE(remote.GetActive());
  EXPECT_EQ(GetEngineManager()->SessionCount(), before);
}

// Numbers count from 0, the suffix in the name from 1: number 0 gives "Session1_1". The forms
// matter because an automatic session tolerates no other session beside it on the same form, which
// is why s1 and s2 have one each.
TEST_F(SessionTest, AutomaticNamesTakeTheLowestFreeNumber) {
  db::TComponent form1, form2, form3;
  auto* s1 = new TKOLVEXSession(&form1);
  s1->SetName("Session1");
  s1->SetAutoSessionName(true);
  EXPECT_EQ(s1->GetSessionNumber(), 0);
  EXPECT_EQ(s1->GetSessionName(), "Session1_1");
  auto* s2 = new TKOLVEXSession(&form2);
  s2->SetName("Session2");
  s2->SetAutoSessionName(true);
  EXPECT_EQ(s2->GetSessionNumber(), 1);
  s2->SetName("Renamed");  // renaming follows
  EXPECT_EQ(s2->GetSessionName(), "Renamed_2");

  EXPECT_EQ(ErrorOf([&] { s1->SetSessionName("x"); }),
            "Cannot perform this operation on the active auto-session");
  EXPECT_EQ(ErrorOf([&] { new TKOLVEXSession(&form1); }), "This auto-session already exists");
  // The constructor threw, and the form still counts just s1: the refused session did not stay
  // registered.
  EXPECT_EQ(form1.ComponentCount(), 1);

  new TKOLVEXSession(&form3);
  auto* s3 = new TKOLVEXSession(&form3);
  EXPECT_EQ(ErrorOf([&] { s3->SetAutoSessionName(true); }),
            "The active auto-session can be the only active session");

  // With s1 no longer automatic a second session may be created on form1, but it cannot become
  // automatic while s1 is still there. Once s1 is deleted, s4 gets 0, the lowest free number, as
  // s2 still holds 1.
  s1->SetAutoSessionName(false);  // gives its number back
  auto* s4 = new TKOLVEXSession(&form1);
  EXPECT_EQ(ErrorOf([&] { s4->SetAutoSessionName(true); }),
            "The active auto-session can be the only active session");
  delete s1;
  s4->SetName("Session4");
  s4->SetAutoSessionName(true);
  EXPECT_EQ(s4->GetSessionNumber(), 0);
  EXPECT_EQ(s4->GetSessionName(), "Session4_1");
  s4->Open();  // the engine session of an auto-named session carries its number
  EXPECT_EQ(s4->GetHandle()->Name(), "Session4_1_0");
}

TEST_F(SessionTest, SettingsClampGoLiveOrWaitForAnInactiveSession) {
  TKOLVEXSession s;
  s.SetSessionName("Settings");
  // A value above the range is not cut to the nearest limit: 150 reads back as 20, while 50 is
  // accepted further down. The two remote times are raised to their minimum, 10 to 60 and 5 to 30.
  s.SetProgressSteps(150);
  EXPECT_EQ(s.GetProgressSteps(), 20);
  s.SetRemoteTimeout(10);
  EXPECT_EQ(s.GetRemoteTimeout(), 60);
  s.SetRemotePingInterval(5);
  EXPECT_EQ(s.GetRemotePingInterval(), 30);
  // Set before the engine session exists and handed over when it is opened. The directory gets its
  // closing slash on the way.
  s.SetLockRetryCount(3);
  s.SetPrivateDir("/tmp/private");
  s.Open();
  TKOLVEXSessionManager* m = s.GetHandle();
  EXPECT_EQ(m->LockRetries(), 3);
  EXPECT_EQ(m->GetPrivateDirectory(), "/tmp/private/");
  EXPECT_TRUE(m->GetInsideEngine());

  // On an open session these setters reach the engine session at once, which is why m is read
  // without reopening.
  s.SetLockWaitTime(7);
  s.SetLockProtocol(lpOptimistic);
  s.SetProgressSteps(50);
  s.SetStrictChangeDetection(true);
  s.SetForceBufferFlush(true);
  EXPECT_EQ(m->LockWait(), 7);
  EXPECT_EQ(m->LockProtocol(), 1);
  EXPECT_EQ(m->Progress(), 50);
  EXPECT_TRUE(m->StrictChangeDetection());
  EXPECT_TRUE(m->ForceBufferFlush());

  // Settings that an open session refuses to change. The name checked at the end shows that a
  // refused call leaves the old value in place.
  const std::function<void()> inactiveOnly[] = {
      [&] { s.SetSessionName("Other"); },     [&] { s.SetSessionType(stRemote); },
      [&] { s.SetRemoteHost("server"); },     [&] { s.SetRemotePort(1); },
      [&] { s.SetRemoteUser("admin"); },      [&] { s.SetRemoteEncryption(true); },
      [&] { s.SetAutoSessionName(true); },
  };
  for (const auto& set : inactiveOnly)
    EXPECT_EQ(ErrorOf(set), "Cannot perform this operation on an active session");
  s.SetRemotePort(12005);  // the current value: no change
  EXPECT_EQ(s.GetSessionName(), "Settings");
}

TEST_F(SessionTest, PasswordsNeedAnActiveSessionAndAnAnswer) {
  TKOLVEXSession s;
  s.SetSessionName("Passwords");
  EXPECT_EQ(ErrorOf([&] { s.AddPassword("secret"); }),
            "Cannot perform this operation on an inactive session");
  EXPECT_FALSE(s.GetPassword());  // no handler, no dialog

  int asked = 0;
  // The hook is global and refers to the local asked, so the test removes it before it ends.
  SetPasswordDialogHook([&](TKOLVEXSession& session) {
    ++asked;
    session.AddPassword("from dialog");
    return true;
  });
  s.Open();
  // The whole path: the engine session asks the component, which has no handler and calls the
  // dialog hook; the hook adds the password, and the engine session then finds it.
  EXPECT_TRUE(s.GetHandle()->AskForPassword());  // the engine's question reaches the dialog
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(s.GetHandle()->CheckForPassword("from dialog"));

  // Continue arrives as false and is left so. That refusal is final: the dialog is not called, and
  // asked stays at 1.
  s.OnPassword = [](TKOLVEXSession&, bool& Continue) { EXPECT_FALSE(Continue); };
  EXPECT_FALSE(s.GetPassword());  // the handler's answer wins over the dialog
  EXPECT_EQ(asked, 1);
  s.OnPassword = nullptr;
  s.RemoveAllPasswords();
  EXPECT_FALSE(s.GetHandle()->CheckForPassword("from dialog"));

  s.Close();
  GlobalEngine()->SetActive(false);
  // The hook is still installed here, so the false result comes from the engine type and not from
  // a missing dialog. The type is switched with the engine stopped and set back to client for the
  // tests that follow.
  GlobalEngine()->SetEngineType(etServer);  // a server asks nobody
  EXPECT_FALSE(s.GetPassword());
  GlobalEngine()->SetEngineType(etClient);
  SetPasswordDialogHook(nullptr);
  EXPECT_EQ(asked, 1);
}

TEST_F(SessionTest, EngineServicesRefusedWhileInactiveAndTextsInNeutralForm) {
  db::TStringList locales;
  EXPECT_EQ(ErrorOf([&] { GlobalEngine()->GetLocaleNames(locales); }),
            "Cannot perform this operation when the engine is not active");
  GlobalEngine()->SetActive(true);
  GlobalEngine()->GetLocaleNames(locales);
  EXPECT_EQ(locales.Get(0), "ANSI Standard");
  EXPECT_TRUE(GlobalEngine()->IsValidLocale(0));

  EXPECT_EQ(GlobalEngine()->GetEngineVersion(), "4.45 Build 4");
  // The whole part counts days and the fraction is the time: 13:05:07.25 is 47107.25 seconds of
  // 86400, about 0.545.
  const double noonAndABit = 45658.0 + (13 * 3600 + 5 * 60 + 7.25) / 86400.0;  // 2025-01-01
  EXPECT_EQ(TKOLVEXEngine::DateTimeToAnsiStr(noonAndABit, true), "2025-01-01 13:05:07.250");
  EXPECT_EQ(TKOLVEXEngine::TimeToAnsiStr(noonAndABit, false), "01:05:07.250 PM");
  // At midnight the hour is written as 12, and seconds of zero are left out.
  EXPECT_EQ(TKOLVEXEngine::TimeToAnsiStr(45658.0, false), "12:00 AM");
  EXPECT_EQ(TKOLVEXEngine::QuotedSQLStr("O'Neil"), "'O''Neil'");
  EXPECT_TRUE(TKOLVEXEngine::AnsiStrToBoolean("tRuE"));
  EXPECT_THROW(TKOLVEXEngine::AnsiStrToDate("2025-13-01"), rtl::EConvertError);

  db::TStringList stopWords;
  std::string space, include;
  GlobalEngine()->GetDefaultTextIndexParams(stopWords, space, include);
  EXPECT_EQ(stopWords.Get(0), "A");
  // The blank is in the set of separators and not among the characters that make up words; 'Z' is
  // the counterpart.
  EXPECT_NE(space.find(' '), std::string::npos);
  EXPECT_EQ(include.find(' '), std::string::npos);
  EXPECT_NE(include.find('Z'), std::string::npos);

  // The texts of the default sets cut words as the engine's own sets do.
  TKOLVEXStringList words;
  // Three words go in and two entries come out. Both spellings of "ledger" fall together under the
  // upper-case form, whose number 2 tells how often it occurred; the comma, the blank and the
  // semicolon separate.
  GlobalEngine()->BuildWordList("books", "memo", "Ledger, ledger;accounts", words, space, include,
                                true, false);
  ASSERT_EQ(words.Count(), 2);
  const int ledger = words.IndexOf("LEDGER");
  ASSERT_GE(ledger, 0);
  EXPECT_EQ(words.Objects(ledger), 2);
}

TEST(EngineExtensions, AnEmptyExtensionIsRefusedAndTheOldOneKept) {
  // An instance of its own, so the changed extension does not reach the global engine.
  TKOLVEXEngineInstance engine;
  // A lone dot leaves nothing for the extension and is refused like the empty string. A name
  // without a dot is accepted, and the dot is put in front: "ix2" becomes ".ix2".
  for (const char* empty : {"", "."}) {
    EXPECT_THROW(engine.SetTableIndexExtension(empty), rtl::EDatabaseError);
    EXPECT_EQ(engine.GetTableIndexExtension(), ".idx");
  }
  engine.SetTableIndexExtension("ix2");
  EXPECT_EQ(engine.GetTableIndexExtension(), ".ix2");
}

}  // namespace
}  // namespace kolvex::comp
