// The maker's web site: one base address from which every address of the application
// (help documents, the update check, downloads, the home page) is derived, so that a test
// can point the whole program at a server of its own.
#pragma once

#include <string>
#include <string_view>

namespace app {

// The base address as shipped, ending in "/".
inline constexpr std::string_view kDefaultSiteBase = "https://www.morvix.example/";

// The base address in use, ending in "/".
const std::string& SiteBase();
// Points every derived address at another site ("http://127.0.0.1:8080" and
// "http://127.0.0.1:8080/" are the same); an empty value restores the shipped one.
void SetSiteBase(const std::string& Base);
// The base joined with a path below it ("manual/backup.pdf"; a leading "/" is allowed).
std::string SiteAddress(std::string_view Path);

}  // namespace app
