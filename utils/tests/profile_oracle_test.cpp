// An independent reader checks what the engine writes: Python's configparser,
// set up as the file format is (no interpolation, "=" the only delimiter,
// keys kept as written, repeated names tolerated).
#include <cstdio>
#include <map>
#include <random>

#include "../src/config/profile.h"
#include "configtestutil.h"

namespace {

using ProfileOracle = ConfigTest;
using Model = std::map<std::string, std::map<std::string, std::string>>;

// Prints each section as an S record and each key as a K record, with byte 0x1f between fields and
// 0x1e between records. Names and values holding spaces, colons or equals signs therefore come
// back intact, and raw=True returns values uninterpreted.
const char* kReader = R"PY(
import configparser, sys
cp = configparser.ConfigParser(strict=False, delimiters=('=',), interpolation=None)
cp.optionxform = str
with open(sys.argv[1], encoding='utf-8', newline='') as f:
    cp.read_file(f)
out = []
for s in cp.sections():
    out.append('S\x1f' + s)
    for k, v in cp.items(s, raw=True):
        out.append('K\x1f' + k + '\x1f' + v)
sys.stdout.buffer.write('\x1e'.join(out).encode('utf-8'))
)PY";

// Runs the script under python3 through popen and rebuilds the nested map from its records. A
// failed popen or a nonzero exit status fails the test through the EXPECT.
Model readWithPython(const std::string& script, const std::string& file) {
  std::string cmd = "python3 '" + script + "' '" + file + "'";
  FILE* p = popen(cmd.c_str(), "r");
  std::string text;
  char buf[4096];
  while (p != nullptr) {
    std::size_t n = fread(buf, 1, sizeof buf, p);
    if (n == 0) break;
    text.append(buf, n);
  }
  EXPECT_EQ(p == nullptr ? -1 : pclose(p), 0);
  Model m;
  std::string current;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\x1e', pos);
    if (end == std::string::npos) end = text.size();
    std::string rec = text.substr(pos, end - pos);
    pos = end + 1;
    std::size_t a = rec.find('\x1f');
    // A K record is filed under the most recent S record. a and b are the positions of the field
    // separators within the record.
    if (rec[0] == 'S') {
      current = rec.substr(a + 1);
      // Indexing creates the entry, so a section with no keys still appears in the model.
      m[current];
    } else {
      std::size_t b = rec.find('\x1f', a + 1);
      m[current][rec.substr(a + 1, b - a - 1)] = rec.substr(b + 1);
    }
  }
  return m;
}

// Thirty sections of eight keys each are written, with names and values built from awkward pieces.
// Python then reads the file back, and its view must equal the model, including the hand-written
// section under its new name.
TEST_F(ProfileOracle, PythonReadsWhatWeWrite) {
  write("reader.py", kReader);
  write("z.ini", "; made by hand\n[Existing]\nKeep = me\n");
  Model expected{{"Existing", {{"Keep", "me"}}}};
  const char* const pieces[] = {"plain", "with space", "ünïcödé", "€uro", "a:b", "x=y", "100%", "#not comment",
                                "tab\there", "", "[bracket", "semi;colon", "COM10"};
  // The fixed seed keeps the picks, and so the file, the same on every run.
  std::mt19937 rng(7);
  auto pick = [&] { return std::string(pieces[rng() % std::size(pieces)]); };
  {
    Profile p(path("z.ini").c_str(), true);
    ASSERT_TRUE(p.IsOpen());
    for (int s = 0; s < 30; ++s) {
      std::string section = "Conn " + std::to_string(s) + " " + pick();
      if (section.back() == ' ') section.pop_back();
      for (int k = 0; k < 8; ++k) {
        std::string key = "Key" + std::to_string(k) + (k % 2 ? " " + pick() : "");
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
        // configparser splits a line at its first '=' and strips blanks around keys and values, so
        // such keys and blanks are kept out of the model.
        if (key.find('=') != std::string::npos) key = "Key" + std::to_string(k);
        std::string value = pick() + " " + pick();
        while (!value.empty() && (value.back() == ' ' || value.front() == ' ')) {
          if (value.back() == ' ') value.pop_back();
          else value.erase(0, 1);
        }
        ASSERT_TRUE(p.SetString(plat::utf8ToUtf16(section).c_str(), plat::utf8ToUtf16(key).c_str(),
                                plat::utf8ToUtf16(value).c_str()))
            << section << "/" << key;
        expected[section][key] = value;
      }
    }
    ASSERT_TRUE(p.RenameSection(u"Existing", u"Renamed"));
    // The renamed section keeps its keys, so the model moves them under the new name.
    expected["Renamed"] = expected["Existing"];
    expected.erase("Existing");
  }
  EXPECT_EQ(readWithPython(path("reader.py"), path("z.ini")), expected);
}

}  // namespace
