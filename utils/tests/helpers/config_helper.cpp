// A separate process for the configuration tests. Commands:
//   write <file> <section> <prefix> <count>  one object per key: <prefix>_<i>=<i>
//   hold <file>                              owns ZANCFG_MUTEX, says "held", waits
//   set-and-wait <file> <section> <key> <value>   sets, says "set", waits (object open)
//   set-and-write-back <file> <section> <key> <value>
//                                            says "writing" half-way through the
//                                            write-back and waits there
//   set-and-die-in-write <file> <section> <key> <value>
//                                            says "writing" half-way through
//                                            whichever write of the file comes
//                                            first (at the change, where changes
//                                            go to the file at once, else at the
//                                            close) and waits there
//   set-and-die-in-change <file> <section> <key> <value>
//                                            says "changing" when the new text is in
//                                            the image's spare half but not yet
//                                            current, and waits there
//   read <file> <section> <key>             prints the key's value, exits 0 when found
//   count-to <file> <section> <key> <last>   one object per change: sets key to
//                                            each number from one past its present
//                                            value (or 0) up to last, saying
//                                            "at <n> <began> <ended>" after each, the
//                                            times in monotonic nanoseconds
// "--as <uid> <gid>" before the command runs it as that user and group.
// The runtime folder comes from ZAN_RUNTIME_DIR or XDG_RUNTIME_DIR as the
// caller set them. Waiting means until killed.
#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "plat/namedmutex.h"
#include "plat/types.h"
#include "plat/winconst.h"
#include "zan/zanconfig.h"
#include "../../src/config/profile.h"

extern void (*g_profileWriteBackHook)();
extern void (*g_profileRegenerateHook)();

namespace {

void say(const char* word) {
  std::printf("%s\n", word);
  std::fflush(stdout);
}

[[noreturn]] void waitToBeKilled() {
  for (;;) pause();
}

std::u16string wide(const char* s) { return plat::utf8ToUtf16(s); }

}  // namespace

int main(int argc, char** argv) {
  if (argc > 3 && std::strcmp(argv[1], "--as") == 0) {
    gid_t gid = static_cast<gid_t>(std::atoi(argv[3]));
    if (setgroups(1, &gid) != 0 || setgid(gid) != 0 || setuid(static_cast<uid_t>(std::atoi(argv[2]))) != 0) return 3;
    argc -= 3;
    argv += 3;
  }
  if (argc < 3) return 2;
  std::string cmd = argv[1];
  std::u16string file = wide(argv[2]);
  if (cmd == "write" && argc == 6) {
    int count = std::atoi(argv[5]);
    for (int i = 0; i < count; ++i) {
      ZANConfig c(file.c_str());
      c.SetSection(argv[3]);
      std::string key = std::string(argv[4]) + "_" + std::to_string(i);
      if (c.SetValue(wide(key.c_str()).c_str(), std::int32_t{i}) != ZANCFG_OK) {
        std::fprintf(stderr, "config_helper: %s\n", ZANConfigProblem().c_str());
        return 1;
      }
    }
    return 0;
  }
  if (cmd == "read" && argc == 5) {
    ZANConfig c(file.c_str());
    c.SetSection(argv[3]);
    char value[1024];
    std::uint32_t size = sizeof value;
    if (c.GetString(wide(argv[4]).c_str(), value, size) != ZANCFG_OK) {
      std::fprintf(stderr, "config_helper: %s\n", ZANConfigProblem().c_str());
      return 1;
    }
    say(value);
    return 0;
  }
  if (cmd == "count-to" && argc == 6) {
    const std::u16string key = wide(argv[4]);
    const int last = std::atoi(argv[5]);
    int next = 0;
    {
      ZANConfig c(file.c_str());
      c.SetSection(argv[3]);
      std::int32_t now = 0;
      if (c.GetValue(key.c_str(), now) == ZANCFG_OK) next = now + 1;
    }
    auto ns = [](std::chrono::steady_clock::time_point t) {
      return static_cast<long long>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
    };
    for (int i = next; i <= last; ++i) {
      auto start = std::chrono::steady_clock::now();
      {
        ZANConfig c(file.c_str());
        c.SetSection(argv[3]);
        if (c.SetValue(key.c_str(), std::int32_t{i}) != ZANCFG_OK) {
          std::fprintf(stderr, "config_helper: %s\n", ZANConfigProblem().c_str());
          return 1;
        }
      }
      std::printf("at %d %lld %lld\n", i, ns(start), ns(std::chrono::steady_clock::now()));
      std::fflush(stdout);
    }
    return 0;
  }
  if (cmd == "set-and-die-in-change" && argc == 6) {
    ZANConfig c(file.c_str());
    c.SetSection(argv[3]);
    g_profileRegenerateHook = [] {
      say("changing");
      waitToBeKilled();
    };
    c.SetString(wide(argv[4]).c_str(), wide(argv[5]).c_str());
    return 1;  // the hook never returns
  }
  if (cmd == "set-and-die-in-write" && argc == 6) {
    g_profileWriteBackHook = [] {
      say("writing");
      waitToBeKilled();
    };
    auto* c = new ZANConfig(file.c_str());
    c->SetSection(argv[3]);
    if (c->SetString(wide(argv[4]).c_str(), wide(argv[5]).c_str()) != ZANCFG_OK) return 1;
    delete c;
    return 1;  // the hook never returns
  }
  if (cmd == "hold") {
    auto m = plat::NamedMutex::open(profileHome(argv[2]).place, "ZANCFG_MUTEX");
    if (!m || m->wait(plat::INFINITE) != plat::WAIT_OBJECT_0) return 1;
    say("held");
    waitToBeKilled();
  }
  if ((cmd == "set-and-wait" || cmd == "set-and-write-back") && argc == 6) {
    auto* c = new ZANConfig(file.c_str());  // never closed: the process is killed
    c->SetSection(argv[3]);
    if (c->SetString(wide(argv[4]).c_str(), wide(argv[5]).c_str()) != ZANCFG_OK) return 1;
    if (cmd == "set-and-wait") {
      say("set");
      waitToBeKilled();
    }
    g_profileWriteBackHook = [] {
      say("writing");
      waitToBeKilled();
    };
    delete c;
    return 1;  // the hook never returns
  }
  return 2;
}
