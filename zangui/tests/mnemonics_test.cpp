// Each item of each menu, in every language's resource script, has a
// mnemonic of its own: a letter two items share opens neither.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One menu level: its items' texts, as the script writes them.
struct Level {
  std::string where;
  std::vector<std::string> texts;
};

std::string quoted(const std::string& line) {
  const std::size_t a = line.find('"');
  if (a == std::string::npos) return {};
  std::string out;
  for (std::size_t i = a + 1; i < line.size(); ++i) {
    if (line[i] == '"') {
      if (i + 1 < line.size() && line[i + 1] == '"') {
        out += '"';
        ++i;
        continue;
      }
      break;
    }
    out += line[i];
  }
  return out;
}

std::string trim(const std::string& s) {
  const std::size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

// Every level of every MENU resource of the script: the bar or pop-up's
// own items, its pop-ups' titles among them.
std::vector<Level> menuLevels(const std::string& script, const std::string& file) {
  std::vector<Level> done;
  std::vector<Level> open;
  bool inMenu = false;
  std::string pendingName;
  std::istringstream in(script);
  int lineNo = 0;
  for (std::string raw; std::getline(in, raw);) {
    ++lineNo;
    const std::string line = trim(raw);
    if (line.empty() || line.rfind("//", 0) == 0) continue;
    if (!inMenu) {
      const std::size_t sp = line.find(' ');
      if (sp != std::string::npos && trim(line.substr(sp)) == "MENU") {
        inMenu = true;
        pendingName = file + " " + line.substr(0, sp);
      }
      continue;
    }
    if (line == "BEGIN") {
      open.push_back({pendingName, {}});
      continue;
    }
    if (line == "END") {
      done.push_back(open.back());
      open.pop_back();
      if (open.empty()) inMenu = false;
      continue;
    }
    if (line.rfind("POPUP", 0) == 0) {
      const std::string t = quoted(line);
      if (!open.empty()) open.back().texts.push_back(t);
      pendingName = file + ":" + std::to_string(lineNo) + " \"" + t + "\"";
      continue;
    }
    if (line.rfind("MENUITEM", 0) == 0 && line.find("SEPARATOR") == std::string::npos && !open.empty())
      open.back().texts.push_back(quoted(line));
  }
  return done;
}

// The character after the item's '&' ("&&" is an ampersand), folded to
// lower case; empty when the item has none.
std::string mnemonic(const std::string& text) {
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '&') continue;
    if (text[i + 1] == '&') {
      ++i;
      continue;
    }
    const auto c = static_cast<unsigned char>(text[i + 1]);
    if (c < 0x80) return std::string(1, static_cast<char>(std::tolower(c)));
    std::size_t n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
    return text.substr(i + 1, n);
  }
  return {};
}

TEST(Mnemonics, NoTwoItemsOfAMenuShareALetterInAnyLanguage) {
  int levels = 0;
  for (const char* name : {"zanmsg.rc", "zanmsg_fr.rc", "zanmsg_de.rc"}) {
    const std::string path = std::string(ZAN_SOURCE_DIR) + "/outside/libs/zanmsg/" + name;
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    const std::string script((std::istreambuf_iterator<char>(in)), {});
    const auto found = menuLevels(script, name);
    // The main frame's bar with its three pop-ups, and the context menu with
    // its one.
    EXPECT_EQ(found.size(), 6u) << name;
    for (const Level& level : found) {
      ++levels;
      std::map<std::string, std::string> seen;
      for (const std::string& text : level.texts) {
        const std::string m = mnemonic(text);
        if (m.empty()) continue;
        const auto [at, fresh] = seen.emplace(m, text);
        EXPECT_TRUE(fresh) << level.where << ": \"" << text << "\" and \"" << at->second << "\" share '" << m << "'";
      }
    }
  }
  EXPECT_EQ(levels, 18);
}

}  // namespace
