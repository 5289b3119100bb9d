#pragma once
// A private install folder for one private-IP test: the trace library, a
// ZANDOR.INI with the interface section "PipInt", and helpers to read the
// file back.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "zantest/trace_env.h"

namespace piptest {

using Keys = std::map<std::string, std::string>;

inline std::string sectionText(const Keys& keys) {
  std::string text = "[ZANDOR]\nCurrentConnection=PipConn\n[PipConn]\nPreferredInterface=PipInt\n[PipInt]\nSectionType=INTERFACE\n";
  for (const auto& [k, v] : keys) text += k + "=" + v + "\n";
  return text;
}

inline void writeIni(const zantest::TraceEnv& env, const Keys& keys) {
  std::ofstream(env.install() + "/ZANDOR.INI", std::ios::binary) << sectionText(keys);
}

inline std::string readIni(const zantest::TraceEnv& env) {
  std::ifstream in(env.install() + "/ZANDOR.INI", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace piptest
