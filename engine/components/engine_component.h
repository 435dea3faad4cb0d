// The engine component, the published face of the process's one engine instance, and
// the unit globals every component reaches it through: GlobalEngine() and the default
// session "Default". Both are made on first use and taken down at the end of the
// process, the default session with the instance's other sessions.
#pragma once

#include <cstdint>
#include <string>

#include "engine/components/engine_instance.h"
#include "engine/components/functions.h"
#include "platform/dataset/component.h"
#include "platform/rtl/currency.h"

namespace kolvex::comp {

class TKOLVEXSession;
class TKOLVEXStringList;

// The version every component reports.
inline constexpr const char* KOLVEX_ENGINE_VERSION = "4.45 Build 4";

// Every property and method forwards to the single engine instance; the component holds
// nothing but StoreActive. Any number may exist; they all show the same engine.
class TKOLVEXEngine : public db::TComponent {
 public:
  explicit TKOLVEXEngine(db::TComponent* AOwner = nullptr);
  ~TKOLVEXEngine() override;

  TKOLVEXEngineInstance& Instance() const { return *GetEngineInstance(); }

  std::string GetEngineVersion() const { return KOLVEX_ENGINE_VERSION; }
  bool GetActive() const { return Instance().GetActive(); }
  void SetActive(bool Value) { Instance().SetActive(Value); }
  // Declarations of the application's own functions and the event their calls raise.
  TKOLVEXFunctions& Functions() const { return Instance().Functions(); }
  void SetFunctions(const TKOLVEXFunctions& Value) const { Instance().SetFunctions(Value); }
  void SetOnCustomFunction(TKOLVEXEngineInstance::TCustomFunctionEvent Value) const {
    Instance().SetOnCustomFunction(std::move(Value));
  }
  bool GetStoreActive() const { return FStoreActive; }
  void SetStoreActive(bool Value) { FStoreActive = Value; }
  int SessionCount() const { return Instance().SessionCount(); }

#define KOLVEX_ENGINE_PROPERTY(Type, Name)                              \
  Type Get##Name() const { return Instance().Get##Name(); }             \
  void Set##Name(Type Value) { Instance().Set##Name(Value); }
  KOLVEX_ENGINE_PROPERTY(TEngineType, EngineType)
  KOLVEX_ENGINE_PROPERTY(std::string, EngineSignature)
  KOLVEX_ENGINE_PROPERTY(bool, FilterRecordCounts)
  KOLVEX_ENGINE_PROPERTY(std::string, LockFileName)
  KOLVEX_ENGINE_PROPERTY(int32_t, MaxTableDataBufferSize)
  KOLVEX_ENGINE_PROPERTY(int32_t, MaxTableDataBufferCount)
  KOLVEX_ENGINE_PROPERTY(int32_t, MaxTableIndexBufferSize)
  KOLVEX_ENGINE_PROPERTY(int32_t, MaxTableIndexBufferCount)
  KOLVEX_ENGINE_PROPERTY(int32_t, MaxTableBlobBufferSize)
  KOLVEX_ENGINE_PROPERTY(int32_t, MaxTableBlobBufferCount)
  KOLVEX_ENGINE_PROPERTY(std::string, TableDataExtension)
  KOLVEX_ENGINE_PROPERTY(std::string, TableIndexExtension)
  KOLVEX_ENGINE_PROPERTY(std::string, TableBlobExtension)
  KOLVEX_ENGINE_PROPERTY(std::string, TableDataBackupExtension)
  KOLVEX_ENGINE_PROPERTY(std::string, TableIndexBackupExtension)
  KOLVEX_ENGINE_PROPERTY(std::string, TableBlobBackupExtension)
  KOLVEX_ENGINE_PROPERTY(std::string, TableDataUpgradeExtension)
  KOLVEX_ENGINE_PROPERTY(std::string, TableIndexUpgradeExtension)
  KOLVEX_ENGINE_PROPERTY(std::string, TableBlobUpgradeExtension)
  KOLVEX_ENGINE_PROPERTY(std::string, TableDataTempExtension)
  KOLVEX_ENGINE_PROPERTY(std::string, TableIndexTempExtension)
  KOLVEX_ENGINE_PROPERTY(std::string, TableBlobTempExtension)
  KOLVEX_ENGINE_PROPERTY(bool, CreateTempTablesInDatabase)
  KOLVEX_ENGINE_PROPERTY(uint8_t, TableFilterIndexThreshhold)
  KOLVEX_ENGINE_PROPERTY(uint16_t, TableReadLockTimeout)
  KOLVEX_ENGINE_PROPERTY(uint16_t, TableWriteLockTimeout)
  KOLVEX_ENGINE_PROPERTY(uint16_t, TableTransLockTimeout)
  KOLVEX_ENGINE_PROPERTY(uint16_t, TableMaxReadLockCount)
  KOLVEX_ENGINE_PROPERTY(std::string, ServerName)
  KOLVEX_ENGINE_PROPERTY(std::string, ServerDescription)
  KOLVEX_ENGINE_PROPERTY(std::string, ServerMainAddress)
  KOLVEX_ENGINE_PROPERTY(int32_t, ServerMainPort)
  KOLVEX_ENGINE_PROPERTY(int32_t, ServerMainThreadCacheSize)
  KOLVEX_ENGINE_PROPERTY(std::string, ServerAdminAddress)
  KOLVEX_ENGINE_PROPERTY(int32_t, ServerAdminPort)
  KOLVEX_ENGINE_PROPERTY(int32_t, ServerAdminThreadCacheSize)
  KOLVEX_ENGINE_PROPERTY(bool, ServerEncryptedOnly)
  KOLVEX_ENGINE_PROPERTY(std::string, ServerEncryptionPassword)
  KOLVEX_ENGINE_PROPERTY(std::string, ServerConfigFileName)
  KOLVEX_ENGINE_PROPERTY(std::string, ServerConfigPassword)
#undef KOLVEX_ENGINE_PROPERTY

  // Sessions, full text and locales: see the engine instance.
  TKOLVEXSession* FindSession(const std::string& SessionName) const {
    return Instance().FindSession(SessionName);
  }
  TKOLVEXSession* GetSession(const std::string& SessionName) const {
    return Instance().GetSession(SessionName);
  }
  TKOLVEXSession* OpenSession(const std::string& SessionName) const {
    return Instance().OpenSession(SessionName);
  }
  void GetSessionNames(db::TStrings& List) const { Instance().GetSessionNames(List); }
  int AllocSessionNumber() const { return Instance().AllocSessionNumber(); }
  void FreeSessionNumber(int Number) const { Instance().FreeSessionNumber(Number); }
  void BuildWordList(const std::string& TableName, const std::string& FieldName,
                     const std::string& WordBuffer, TKOLVEXStringList& WordList,
                     const std::string& SpaceChars, const std::string& IncludeChars,
                     bool Occurrences, bool PartialWords) const {
    Instance().BuildWordList(TableName, FieldName, WordBuffer, WordList, SpaceChars,
                             IncludeChars, Occurrences, PartialWords);
  }
  void GetDefaultTextIndexParams(db::TStrings& StopWordsList, std::string& TextSpaceChars,
                                 std::string& TextIncludeChars) const {
    Instance().GetDefaultTextIndexParams(StopWordsList, TextSpaceChars, TextIncludeChars);
  }
  bool IsValidLocale(int32_t LocaleID) const { return Instance().IsValidLocale(LocaleID); }
  bool IsValidLocaleConstant(const std::string& C) const { return Instance().IsValidLocaleConstant(C); }
  int32_t ConvertLocaleConstantToID(const std::string& C) const {
    return Instance().ConvertLocaleConstantToID(C);
  }
  std::string ConvertIDToLocaleConstant(int32_t LocaleID) const {
    return Instance().ConvertIDToLocaleConstant(LocaleID);
  }
  void GetLocaleNames(db::TStrings& List) const { Instance().GetLocaleNames(List); }

  // Texts for SQL and filters in the engine's neutral forms, whatever the user's
  // settings are. The readers raise rtl::EConvertError on text they cannot read.
  static std::string QuotedSQLStr(const std::string& Value);
  static std::string DateToAnsiStr(double Value);
  // hh:mm, then :ss when the seconds are not 0, then .z.. when the milliseconds are not;
  // without MilitaryTime on a 12-hour clock followed by " AM" or " PM".
  static std::string TimeToAnsiStr(double Value, bool MilitaryTime);
  static std::string DateTimeToAnsiStr(double Value, bool MilitaryTime);
  static double AnsiStrToDate(const std::string& Value);
  static double AnsiStrToTime(const std::string& Value);
  static double AnsiStrToDateTime(const std::string& Value);
  static std::string BooleanToAnsiStr(bool Value);
  static bool AnsiStrToBoolean(const std::string& Value);
  static std::string FloatToAnsiStr(double Value);
  static double AnsiStrToFloat(const std::string& Value);
  static std::string CurrToAnsiStr(rtl::Currency Value);
  static rtl::Currency AnsiStrToCurr(const std::string& Value);

  std::string ClassName() const override { return "TKOLVEXEngine"; }

 private:
  bool FStoreActive = true;
};

// The process's engine component and default session, made together on first use.
TKOLVEXEngine* GlobalEngine();
TKOLVEXSession* DefaultSession();

}  // namespace kolvex::comp
