/*
 * Provides header-only helpers for the crypto tests: hex text in both directions, a child-process
 * runner, a self-deleting temporary folder, data file paths and a build-speed flag. run forks and
 * execs the program with its standard input and output on pipes. It then pumps both pipes through
 * poll, so a child that writes while its input is still being fed cannot deadlock it.
 */
#pragma once
// Helpers shared by the crypto tests: hex text, running the outside tools
// (OpenSSL's command line, Python) from an argument vector, temporary files.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace cryptotest {

inline std::string toHex(const std::uint8_t* p, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  s.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}
inline std::string toHex(const std::vector<std::uint8_t>& v) { return toHex(v.data(), v.size()); }

inline std::vector<std::uint8_t> fromHex(const std::string& s) {
  std::vector<std::uint8_t> out;
  auto nib = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("not hex");
  };
  // Odd-length text gets a leading zero, and separators are not allowed: "abc" gives {0x0a, 0xbc}.
  std::string t = s.size() % 2 ? "0" + s : s;
  for (std::size_t i = 0; i < t.size(); i += 2) out.push_back(static_cast<std::uint8_t>(nib(t[i]) * 16 + nib(t[i + 1])));
  return out;
}

struct RunResult {
  int status = -1;
  std::string out;
};

// Runs argv[0] found on PATH with the given arguments, feeding `input` on its
// standard input and collecting its standard output.
inline RunResult run(const std::vector<std::string>& argv, const std::string& input = "") {
  int in[2], out[2];
  // Close-on-exec keeps stray pipe ends out of the launched program, and dup2 makes fresh
  // descriptors 0 and 1 without that flag. A failed pipe returns status -1.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only if execvp fails; _exit avoids running the parent's exit handlers in the child.
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  RunResult r;
  std::size_t written = 0;
  bool inOpen = true;
  // With no input, the write end closes at once so the child sees end of file.
  if (input.empty()) { close(in[1]); inOpen = false; }
  char buf[65536];
  for (;;) {
    pollfd fds[2] = {{out[0], POLLIN, 0}, {inOpen ? in[1] : -1, POLLOUT, 0}};
    // A two-minute timeout or a poll error ends collection.
    if (poll(fds, 2, 120000) <= 0) break;
    if (inOpen && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t w = write(in[1], input.data() + written, std::min<std::size_t>(input.size() - written, 65536));
      if (w > 0) written += static_cast<std::size_t>(w);
      // Closing after the last byte, or on a write error, signals end of input to the child.
      if (w <= 0 || written == input.size()) { close(in[1]); inOpen = false; }
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      r.out.append(buf, static_cast<std::size_t>(n));
    }
  }
  if (inOpen) close(in[1]);
  close(out[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  // A child ended by a signal reports -1.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// A temporary folder removed with its contents at the end of the scope.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vumo-test-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code form keeps the destructor from throwing.
    std::filesystem::remove_all(path, ec);
  }
};

inline std::string dataFile(const std::string& name) { return std::string(ZAN_SOURCE_DIR) + "/crypto/tests/data/" + name; }

// Sanitised or unoptimised builds run smaller differential tables.
constexpr bool kSlowBuild =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(__OPTIMIZE__)
    true;
#else
    false;
#endif

}  // namespace cryptotest
