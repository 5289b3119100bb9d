#pragma once
// Shared fixture of the configuration tests: a temporary install folder and
// a runtime folder of its own, so no test meets another's named objects.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "plat/runtimedir.h"
#include "zantest/temp_dir.h"

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { plat::setRuntimeDir(dir_ + "/run"); }
  void TearDown() override { plat::setRuntimeDir(""); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(path(name), std::ios::binary) << text;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static std::string readFile(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  zantest::TempDir temp_;
  std::string dir_ = temp_.path();
};
