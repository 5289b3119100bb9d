/*
 * Spawns the openssl command from an argument vector, with no shell involved. Its standard input
 * is read from a file, and its output and errors are captured in files, all inside a private
 * temporary directory that is removed afterwards. TempDir creates that directory with mkdtemp
 * under TMPDIR, or /tmp when TMPDIR is unset, and its read and write methods work on files named
 * inside it.
 */
#include "openssl_runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace vtest {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base != nullptr ? base : "/tmp") + "/vumo-test-XXXXXX";
  // mkdtemp replaces the trailing XXXXXX in the string in place, so tmpl becomes the path that was
  // created.
  if (mkdtemp(tmpl.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ec);
}

void TempDir::write(const std::string& name, const Bytes& data) const {
  std::ofstream f(file(name), std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

void TempDir::write(const std::string& name, const std::string& text) const {
  std::ofstream f(file(name), std::ios::binary);
  f << text;
}

Bytes TempDir::read(const std::string& name) const {
  std::ifstream f(file(name), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

ToolResult runOpenssl(const std::vector<std::string>& args, const Bytes& input) {
  TempDir dir;
  dir.write("in", input);
  std::vector<std::string> argv{"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) {
    cargv.push_back(a.data());
  }
  cargv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // These redirections take effect in the child before openssl starts: input comes from "in", and
  // output and errors go to fresh files only the owner can read.
  posix_spawn_file_actions_addopen(&fa, 0, dir.file("in").c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, dir.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ToolResult r;
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, "openssl", &fa, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    r.err = "cannot start openssl";
    return r;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal reports -1, the same value a failed spawn leaves in the default
  // status.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = dir.read("out");
  Bytes err = dir.read("err");
  r.err.assign(err.begin(), err.end());
  return r;
}

}  // namespace vtest
