// Stands in for a program the uninstall sequence starts (the helper program,
// or a core whose exit command never ends). Each start appends one line to
// "<own path>.log": its pid and its arguments, each after a '|'. While
// "<own path>.hang" exists it does not end (until it is killed).
#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 2;
  const std::string path(self, static_cast<std::size_t>(n));
  std::string line = std::to_string(::getpid());
  for (int i = 1; i < argc; ++i) line += std::string("|") + argv[i];
  if (std::FILE* log = std::fopen((path + ".log").c_str(), "a")) {
    std::fprintf(log, "%s\n", line.c_str());
    std::fclose(log);
  }
  while (::access((path + ".hang").c_str(), F_OK) == 0) ::pause();
  return 0;
}
