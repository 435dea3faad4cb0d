// The engine instance: starting and stopping the engine, and settings that hold still
// while it runs.
#include "engine/components/engine_instance.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/core/sessions/engine_manager.h"

namespace kolvex {
namespace {

// One engine is taken through stopped, running, stopped and running again. The reference m points
// at the manager the instance owns, so each setter can be checked on both sides: what the instance
// keeps and what the manager received.
TEST(EngineInstance, StartsRefusesChangesWhileActiveAndResets) {
  TKOLVEXEngineInstance engine;
  TKOLVEXEngineManager& m = *engine.FHandle;
  engine.SetLockFileName("books.lck");
  engine.SetTableDataExtension("dat2");
  // Checked before the start, because the setter itself copies the value to the manager. "dat2"
  // has no leading dot and is stored as ".dat2".
  EXPECT_EQ(m.Settings().DataExtension, ".dat2");

  engine.SetActive(true);
  EXPECT_TRUE(engine.GetActive());
  EXPECT_TRUE(m.Initialized());
  EXPECT_EQ(m.Settings().LockFileName, "books.lck");
  EXPECT_EQ(m.Settings().TransLockByte, INT64_C(9223372036854710272));

  using Setter = std::function<void()>;
  // Each value must differ from the current one and be one the setter would otherwise take. An
  // equal value is accepted without an exception, and a threshold above 100 or a read lock count
  // of 0 is ignored, so 50 and 7 are used here.
  const std::pair<const char*, Setter> setters[] = {
      {"LockFileName", [&] { engine.SetLockFileName("x.lck"); }},
      {"EngineType", [&] { engine.SetEngineType(etServer); }},
      {"EngineSignature", [&] { engine.SetEngineSignature("other"); }},
      {"MaxTableDataBufferSize", [&] { engine.SetMaxTableDataBufferSize(65536); }},
      {"MaxTableIndexBufferCount", [&] { engine.SetMaxTableIndexBufferCount(100); }},
      {"TableIndexExtension", [&] { engine.SetTableIndexExtension(".ix"); }},
      {"TableBlobTempExtension", [&] { engine.SetTableBlobTempExtension(".tmp"); }},
      {"CreateTempTablesInDatabase", [&] { engine.SetCreateTempTablesInDatabase(true); }},
      {"TableFilterIndexThreshhold", [&] { engine.SetTableFilterIndexThreshhold(50); }},
      {"TableReadLockTimeout", [&] { engine.SetTableReadLockTimeout(5); }},
      {"TableMaxReadLockCount", [&] { engine.SetTableMaxReadLockCount(7); }},
      {"ServerMainPort", [&] { engine.SetServerMainPort(1); }},
      {"ServerConfigPassword", [&] { engine.SetServerConfigPassword("secret"); }},
  };
  for (const auto& [name, set] : setters) {
    try {
      set();
      // Reached only if the setter returned normally. The failure is not fatal, so the loop still
      // tries the remaining setters.
      ADD_FAILURE() << name << " changed while the engine was active";
    } catch (const rtl::EDatabaseError& e) {
      EXPECT_STREQ(e.what(), "Cannot perform this operation when the engine is active") << name;
    }
  }
  // A refused call must leave no trace on either side: the instance keeps its lock file name, and
  // the manager keeps its index extension and client type.
  EXPECT_EQ(engine.GetLockFileName(), "books.lck");
  EXPECT_EQ(m.Settings().IndexExtension, ".idx");
  EXPECT_FALSE(m.IsServer());

  // The value it already has is no change, and is accepted.
  engine.SetLockFileName("books.lck");
  engine.SetTableDataExtension(".dat2");
  engine.SetFilterRecordCounts(false);  // read by datasets only, not an engine setting

  engine.SetActive(false);
  EXPECT_FALSE(engine.GetActive());
  EXPECT_FALSE(m.Initialized());
  // The same call was refused while the engine ran. It now passes and reaches the manager at once,
  // before the next start.
  engine.SetTableIndexExtension(".ix");
  EXPECT_EQ(m.Settings().IndexExtension, ".ix");
  engine.SetActive(true);
  EXPECT_TRUE(m.Initialized());
  engine.SetActive(false);
}

TEST(EngineInstance, SettingsReachTheEngineManager) {
  TKOLVEXEngineInstance engine;
  TKOLVEXEngineManager& m = *engine.FHandle;
  engine.SetMaxTableDataBufferSize(100);  // below the minimum
  EXPECT_EQ(m.Settings().MaxDataBufferSize, 8192);
  engine.SetMaxTableIndexBufferSize(1);
  EXPECT_EQ(m.Settings().MaxIndexBufferSize, 32768);
  engine.SetMaxTableBlobBufferCount(2);
  EXPECT_EQ(m.Settings().MaxBlobBufferCount, 32);
  // Unlike the buffer limits, which are raised to their minimum (100 becomes 8192), an excessive
  // threshold is dropped and the default of 1 stays. 100 is the highest value accepted.
  engine.SetTableFilterIndexThreshhold(101);  // above 100: ignored
  EXPECT_EQ(m.Settings().FilterIndexThreshhold, 1);
  engine.SetTableFilterIndexThreshhold(100);
  EXPECT_EQ(m.Settings().FilterIndexThreshhold, 100);
  engine.SetTableMaxReadLockCount(0);  // ignored
  EXPECT_EQ(m.Settings().MaxReadLockCount, 100);
  engine.SetEngineType(etServer);
  EXPECT_TRUE(m.IsServer());
  engine.SetEngineSignature("Morvix engine");
  // The manager holds a digest of the signature, so the comparison is with the MD5 of the same
  // text.
  EXPECT_TRUE(MD5DigestEqual(m.Settings().SignatureDigest, MD5String("Morvix engine")));
  EXPECT_EQ(engine.GetServerConfigFileName(), "dbsrvr.scf");
  EXPECT_EQ(engine.GetServerMainPort(), 12005);
}

TEST(EngineInstance, OneInstancePerProcess) {
  EXPECT_EQ(GetEngineInstance(), GetEngineInstance());
  EXPECT_EQ(GetEngineManager(), GetEngineInstance()->FHandle.get());
}

}  // namespace
}  // namespace kolvex

namespace kolvex {
namespace {

// The process's engine, once started, knows its locales: tables with a locale other
// than the engine's own byte order depend on it.
TEST(EngineInstanceParts, StartedEngineHasItsLocaleTable) {
  // This is the process-wide instance, not a local one, so the test has to stop it again or later
  // tests would find it active.
  TKOLVEXEngineInstance* instance = GetEngineInstance();
  instance->SetActive(true);
  EXPECT_FALSE(GetEngineManager()->Locales().Items.empty());
  instance->SetActive(false);
  // Stopping empties the locale table, so locales can be looked up only between start and stop.
  EXPECT_TRUE(GetEngineManager()->Locales().Items.empty());
}

}  // namespace
}  // namespace kolvex
