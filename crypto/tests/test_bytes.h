#pragma once
// Small helpers shared by the crypto tests: hex, random bytes, vector files.
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace vtest {

using Bytes = std::vector<uint8_t>;

Bytes unhex(const std::string& s);
std::string hex(const uint8_t* p, size_t n);
inline std::string hex(const Bytes& b) { return hex(b.data(), b.size()); }

// Deterministic per test so a failure reproduces; the seed is printed by the
// callers on failure.
Bytes randomBytes(std::mt19937& rng, size_t n);

// One record of a vector file: key = value lines up to a blank line; the
// latest [section] names the algorithm.
struct Record {
  std::string section;
  std::string where;  // file:line, for failure messages
  std::map<std::string, std::string> fields;
  bool has(const std::string& k) const { return fields.count(k) != 0; }
  Bytes bytes(const std::string& k) const { return unhex(fields.at(k)); }
  int number(const std::string& k, int dflt) const { return has(k) ? std::stoi(fields.at(k)) : dflt; }
};

std::vector<Record> readRecords(const std::string& path);

// Every *.txt file of a folder below the source tree's crypto/tests/data.
std::vector<std::string> dataFiles(const std::string& folder);

}  // namespace vtest
