// The mail component against a recording desktop opener first on PATH, and the site
// address every web address derives from.
#include "app/core/LibMail.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "app/core/SiteAddress.h"
#include "testing/temp_dir.h"

namespace app {
namespace {

// A folder with an "xdg-open" first on PATH for one test: it writes its arguments, one
// per line, into a record file and exits with the given code.
class MailRecordingOpener {
 public:
  explicit MailRecordingOpener(int exitCode) {
    const std::string script = dir_.file("xdg-open");
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << Record() << "'\nexit "
                          << exitCode << "\n";
    ::chmod(script.c_str(), 0755);
    const char* path = std::getenv("PATH");
    oldPath_ = path ? path : "";
    ::setenv("PATH", (dir_.path().string() + ":" + oldPath_).c_str(), 1);
  }
  ~MailRecordingOpener() { ::setenv("PATH", oldPath_.c_str(), 1); }
  std::string Record() const { return dir_.file("record"); }
  std::string Recorded() const {
    std::ifstream in(Record(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  testing_support::TempDir dir_;
  std::string oldPath_;
};

TEST(LibMail, StartsEmptyWithTheBareScheme) {
  TLibMail mail;
  EXPECT_EQ(mail.MailAddress(), "");
  EXPECT_EQ(mail.HomePageAddress(), "http://");
  EXPECT_FALSE(mail.Result());
}

TEST(LibMail, SendMailHandsTheMailtoAddressToTheOpener) {
  MailRecordingOpener opener(0);
  TLibMail mail;
  mail.SetMailAddress("info@morvix.example");
  mail.SendMail();
  EXPECT_TRUE(mail.Result());
  EXPECT_EQ(opener.Recorded(), "mailto:info@morvix.example\n");
}

TEST(LibMail, GoHomePageResultFollowsTheOpener) {
  SetSiteBase("http://127.0.0.1:8080");
  TLibMail mail;
  mail.SetHomePageAddress(SiteAddress("/support/index.html"));
  {
    MailRecordingOpener opener(0);
    mail.GoHomePage();
    EXPECT_TRUE(mail.Result());
    EXPECT_EQ(opener.Recorded(), "http://127.0.0.1:8080/support/index.html\n");
  }
  {
    MailRecordingOpener opener(4);  // nothing opens it
    mail.GoHomePage();
    EXPECT_FALSE(mail.Result());
    EXPECT_EQ(opener.Recorded(), "http://127.0.0.1:8080/support/index.html\n");
  }
  SetSiteBase("");
}

TEST(SiteAddress, EveryAddressDerivesFromTheOneBase) {
  EXPECT_EQ(SiteBase(), kDefaultSiteBase);
  EXPECT_EQ(SiteAddress("manual/backup.pdf"), std::string(kDefaultSiteBase) + "manual/backup.pdf");
  SetSiteBase("http://127.0.0.1:4711/morvix/");
  EXPECT_EQ(SiteAddress("/manual/backup.pdf"), "http://127.0.0.1:4711/morvix/manual/backup.pdf");
  EXPECT_EQ(SiteAddress(""), "http://127.0.0.1:4711/morvix/");
  SetSiteBase("");
  EXPECT_EQ(SiteBase(), kDefaultSiteBase);
}

}  // namespace
}  // namespace app
