// zanrcc [-I folder]... -o output [-d depfile] script
//
// Writes the script with the ids it names from its headers replaced by
// their numbers. A header is looked for beside the script, then in each -I
// folder in turn. The depfile lists the script and the headers read, so the
// build writes the script out again when one of them changes.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "rcc.h"

namespace fs = std::filesystem;

namespace {

std::optional<std::string> readText(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

// Written beside the target and renamed over it, so that a failed write
// leaves no half file for the next step to take.
bool writeText(const fs::path& path, const std::string& text) {
  const fs::path temp = path.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) return false;
  }
  std::error_code ec;
  fs::rename(temp, path, ec);
  return !ec;
}

std::string depfileEscaped(const std::string& path) {
  std::string out;
  for (const char c : path) {
    if (c == ' ' || c == '#') out += '\\';
    if (c == '$') out += '$';
    out += c;
  }
  return out;
}

int usage() {
  std::cerr << "usage: zanrcc [-I folder]... -o output [-d depfile] script\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<fs::path> folders;
  std::string output, depfile, script;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string& into) {
      if (arg.size() > 2) {
        into = arg.substr(2);
        return true;
      }
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    std::string v;
    if (arg.starts_with("-I")) {
      if (!value(v)) return usage();
      folders.emplace_back(v);
    } else if (arg.starts_with("-o")) {
      if (!value(output)) return usage();
    } else if (arg.starts_with("-d")) {
      if (!value(depfile)) return usage();
    } else if (arg.starts_with("-") || !script.empty()) {
      return usage();
    } else {
      script = arg;
    }
  }
  if (script.empty() || output.empty()) return usage();

  const auto text = readText(script);
  if (!text) {
    std::cerr << "zanrcc: cannot read " << script << "\n";
    return 1;
  }
  folders.insert(folders.begin(), fs::path(script).parent_path());
  const rcc::HeaderReader read = [&](const std::string& name) -> std::optional<rcc::Header> {
    for (const fs::path& folder : folders) {
      const fs::path path = (folder / name).lexically_normal();
      if (auto header = readText(path)) return rcc::Header{path.string(), std::move(*header)};
    }
    return std::nullopt;
  };
  const rcc::Expansion done = rcc::expandScript(*text, script, read);
  if (!done.error.empty()) {
    std::cerr << done.error << "\n";
    std::error_code ec;
    fs::remove(output, ec);  // no stale script for the next step
    return 1;
  }
  if (!writeText(output, done.text)) {
    std::cerr << "zanrcc: cannot write " << output << "\n";
    return 1;
  }
  if (!depfile.empty()) {
    std::string deps = depfileEscaped(output) + ": " + depfileEscaped(script);
    for (const std::string& path : done.headers) deps += " \\\n  " + depfileEscaped(path);
    deps += "\n";
    if (!writeText(depfile, deps)) {
      std::cerr << "zanrcc: cannot write " << depfile << "\n";
      return 1;
    }
  }
  return 0;
}
