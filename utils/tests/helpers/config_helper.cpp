// A separate process for the configuration tests. Commands:
//   write <file> <section> <prefix> <count>  one object per key: <prefix>_<i>=<i>
//   hold <file>                              owns ZANCFG_MUTEX, says "held", waits
//   set-and-wait <file> <section> <key> <value>   sets, says "set", waits (object open)
//   set-and-write-back <file> <section> <key> <value>
//                                            says "writing" half-way through the
//                                            write-back and waits there
// The runtime folder comes from ZAN_RUNTIME_DIR. Waiting means until killed.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "plat/namedmutex.h"
#include "plat/types.h"
#include "plat/winconst.h"
#include "zan/zanconfig.h"
#include "../../src/config/profile.h"

extern void (*g_profileWriteBackHook)();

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
  if (argc < 3) return 2;
  std::string cmd = argv[1];
  std::u16string file = wide(argv[2]);
  if (cmd == "write" && argc == 6) {
    int count = std::atoi(argv[5]);
    for (int i = 0; i < count; ++i) {
      ZANConfig c(file.c_str());
      c.SetSection(argv[3]);
      std::string key = std::string(argv[4]) + "_" + std::to_string(i);
      if (c.SetValue(wide(key.c_str()).c_str(), std::int32_t{i}) != ZANCFG_OK) return 1;
    }
    return 0;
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
