/*
 * Scans the file line by line and keeps key=value pairs only while the last group header seen was
 * exactly "[Desktop Entry]"; a repeated key keeps its last value.
 */
#include "tests/support/desktop_entry.h"

#include <fstream>

namespace vantrel::testing {

std::map<std::string, std::string> read_desktop_entry(const std::filesystem::path& path) {
  std::map<std::string, std::string> keys;
  std::ifstream in(path);
  std::string line;
  bool main_group = false;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      main_group = line == "[Desktop Entry]";
      continue;
    }
    // Only the first "=" splits the line: "Exec=a --b=c" gives "Exec" and "a --b=c".
    auto eq = line.find('=');
    if (!main_group || eq == std::string::npos) continue;
    auto trim = [](std::string s) {
      while (!s.empty() && s.back() == ' ') s.pop_back();
      while (!s.empty() && s.front() == ' ') s.erase(s.begin());
      return s;
    };
    keys[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
  }
  return keys;
}

}  // namespace vantrel::testing
