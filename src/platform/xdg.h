#pragma once
#include <filesystem>
#include <string>

namespace nalvor::platform {

// The program's folders by the XDG base directory rules, each with the program's identifier as its
// last element. They stay the same from run to run and version to version.
struct AppDirs {
  std::filesystem::path config;  // settings
  std::filesystem::path data;    // web view profile, cookie jar, journal
  std::filesystem::path cache;
  std::filesystem::path state;      // logs
  std::filesystem::path documents;  // exports for the user
};

AppDirs appDirs(const std::string& identifier);

}  // namespace nalvor::platform
