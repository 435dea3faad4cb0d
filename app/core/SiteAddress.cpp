// The one setting behind every address of the maker's site.
#include "app/core/SiteAddress.h"

namespace app {
namespace {

std::string& Base() {
  static std::string base(kDefaultSiteBase);
  return base;
}

}  // namespace

const std::string& SiteBase() { return Base(); }

void SetSiteBase(const std::string& Value) {
  std::string base = Value.empty() ? std::string(kDefaultSiteBase) : Value;
  if (base.back() != '/') base.push_back('/');
  Base() = std::move(base);
}

std::string SiteAddress(std::string_view Path) {
  while (!Path.empty() && Path.front() == '/') Path.remove_prefix(1);
  return Base() + std::string(Path);
}

}  // namespace app
