/*
 * Implements the shared test helpers: hex text in both directions, bytes from a seeded generator,
 * a reader that splits key = value vector files into records, and a sorted list of the .txt files
 * in a data folder.
 */
#include "test_bytes.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace vtest {

// Skips spaces and colons between digits, so "0a:ff" and "0a ff" both give {0x0a, 0xff}. nibble is
// -1 while no high digit is pending, and any other character or an odd digit count throws.
Bytes unhex(const std::string& s) {
  Bytes out;
  int nibble = -1;
  for (char c : s) {
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else if (c == ' ' || c == ':') {
      continue;
    } else {
      throw std::invalid_argument("bad hex: " + s);
    }
    if (nibble < 0) {
      nibble = v;
    } else {
      out.push_back(static_cast<uint8_t>(nibble << 4 | v));
      nibble = -1;
    }
  }
  if (nibble >= 0) {
    throw std::invalid_argument("odd hex: " + s);
  }
  return out;
}

std::string hex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

Bytes randomBytes(std::mt19937& rng, size_t n) {
  Bytes b(n);
  for (auto& x : b) {
    // One generator draw per byte, keeping its low eight bits.
    x = static_cast<uint8_t>(rng());
  }
  return b;
}

std::vector<Record> readRecords(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    throw std::runtime_error("cannot read " + path);
  }
  std::vector<Record> out;
  std::string section;
  Record cur;
  std::string line;
  int lineNo = 0;
  auto flush = [&] {
    if (!cur.fields.empty()) {
      out.push_back(cur);
    }
    cur = Record{};
  };
  while (std::getline(in, line)) {
    ++lineNo;
    auto trimmed = line.substr(0, line.find('#'));
    trimmed.erase(0, trimmed.find_first_not_of(" \t\r"));
    // When nothing but blanks remain, find_last_not_of gives npos, and npos + 1 wraps to 0,
    // clearing the string.
    trimmed.erase(trimmed.find_last_not_of(" \t\r") + 1);
    // Blankness is judged on the untrimmed line, so a comment-only line is skipped without ending
    // the record. Only truly blank lines and section headers flush it.
    if (line.find_first_not_of(" \t\r") == std::string::npos) {
      flush();
      continue;
    }
    if (trimmed.empty()) {
      continue;
    }
    if (trimmed.front() == '[') {
      flush();
      section = trimmed.substr(1, trimmed.find(']') - 1);
      continue;
    }
    auto eq = trimmed.find('=');
    if (eq == std::string::npos) {
      throw std::runtime_error(path + ":" + std::to_string(lineNo) + ": no '='");
    }
    auto key = trimmed.substr(0, eq);
    key.erase(key.find_last_not_of(" \t") + 1);
    auto value = trimmed.substr(eq + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    if (cur.fields.empty()) {
      cur.section = section;
      // A record's location is the file and line of its first field; a repeated key overwrites the
      // earlier value.
      cur.where = std::filesystem::path(path).filename().string() + ":" + std::to_string(lineNo);
    }
    cur.fields[key] = value;
  }
  flush();
  return out;
}

std::vector<std::string> dataFiles(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(std::string(ZAN_SOURCE_DIR) + "/crypto/tests/data/" + folder)) {
    if (e.path().extension() == ".txt") {
      files.push_back(e.path().string());
    }
  }
  // directory_iterator order is unspecified, so sorting keeps the test order stable.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace vtest
