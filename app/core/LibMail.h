// TLibMail: a non-visual component that opens a mail address in the desktop's mail
// program or a web address in its browser, and remembers whether that worked.
#pragma once

#include <string>

#include "platform/dataset/component.h"

namespace app {

class TLibMail : public db::TComponent {
 public:
  explicit TLibMail(db::TComponent* AOwner = nullptr);

  const std::string& MailAddress() const { return FMailAddress; }
  void SetMailAddress(const std::string& Value) { FMailAddress = Value; }
  const std::string& HomePageAddress() const { return FHomePageAddress; }
  void SetHomePageAddress(const std::string& Value) { FHomePageAddress = Value; }
  // Whether the last SendMail or GoHomePage was handed to a program that took it.
  bool Result() const { return FResult; }

  // Opens "mailto:" + MailAddress.
  void SendMail();
  // Opens HomePageAddress.
  void GoHomePage();

  std::string ClassName() const override { return "TLibMail"; }

 private:
  bool FResult = false;
  std::string FMailAddress;
  std::string FHomePageAddress = "http://";
};

}  // namespace app
