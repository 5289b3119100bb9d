#pragma once
// Runs the OpenSSL command line as a peer: arguments as a vector (no shell),
// standard input from bytes, standard output captured.
#include <string>
#include <vector>

#include "test_bytes.h"

namespace vtest {

struct ToolResult {
  int status = -1;  // exit status, -1 when it could not run
  Bytes out;
  std::string err;
};

ToolResult runOpenssl(const std::vector<std::string>& args, const Bytes& input = {});

// A temporary folder removed with everything in it at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const Bytes& data) const;
  void write(const std::string& name, const std::string& text) const;
  Bytes read(const std::string& name) const;

 private:
  std::string path_;
};

}  // namespace vtest
