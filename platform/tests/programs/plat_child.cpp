// A program the process tests start: it exits, sleeps, or reports how it was
// started (session, descriptors, arguments) into a file.
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace {

std::string linkOf(const std::string& path) {
  char buf[512];
  ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string("?");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "exit") == 0) return std::atoi(argv[2]);
  if (argc >= 3 && std::strcmp(argv[1], "sleep") == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
    return 0;
  }
  if (argc >= 3 && std::strcmp(argv[1], "report") == 0) {
    std::ofstream out(argv[2]);
    out << "pid=" << ::getpid() << "\n";
    out << "sid=" << ::getsid(0) << "\n";
    out << "stdin=" << linkOf("/proc/self/fd/0") << "\n";
    out << "stdout=" << linkOf("/proc/self/fd/1") << "\n";
    out << "stderr=" << linkOf("/proc/self/fd/2") << "\n";
    // Descriptors open at start: 0 to 2, the report file and the listing's
    // own are expected; anything else was inherited.
    std::string fds;
    if (DIR* d = ::opendir("/proc/self/fd")) {
      int own = ::dirfd(d);
      while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        int fd = std::atoi(e->d_name);
        if (fd == own || fd <= 2) continue;
        std::string target = linkOf(std::string("/proc/self/fd/") + e->d_name);
        if (target.find(argv[2]) != std::string::npos) continue;
        fds += std::to_string(fd) + ":" + target + " ";
      }
      ::closedir(d);
    }
    out << "inherited=" << fds << "\n";
    for (int i = 0; i < argc; ++i) out << "arg=" << argv[i] << "\n";
    return 0;
  }
  return 100;
}
