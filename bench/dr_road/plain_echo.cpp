#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "measure.h"
#include "peers.h"

namespace drroad {

using roadbench::readFull;
using roadbench::writeFull;

// Raw at the road's line speed; a read on the device side returns what has
// arrived, or nothing after ten seconds, so a lost answer fails the run
// instead of hanging it (and costs no extra call per read).
void setRaw(int fd) {
  termios t;
  if (fd < 0 || ::tcgetattr(fd, &t) != 0) return;
  ::cfmakeraw(&t);
  ::cfsetspeed(&t, B115200);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 100;
  ::tcsetattr(fd, TCSANOW, &t);
}

void BM_PlainEcho(benchmark::State& state) {
  // Raw at the road's line speed on both sides.
  roadbench::RawPty pair;
  if (!pair.ok() || !pair.openNear()) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  setRaw(pair.master);
  setRaw(pair.near);
  // The far side: every 512 bytes that arrive go back. It ends when the
  // near side closes (read fails).
  std::atomic<pid_t> echoTid{0};
  std::thread echo([&] {
    echoTid = ::gettid();
    char buf[kPayload];
    while (readFull(pair.master, buf, kPayload) && writeFull(pair.master, buf, kPayload)) {
    }
  });
  const std::string data = payload();
  char back[kPayload];
  bool intact = true;
  while (echoTid.load() == 0) std::this_thread::yield();
  const Start start(echoTid.load());
  for (auto _ : state) {
    if (!writeFull(pair.near, data.data(), kPayload) || !readFull(pair.near, back, kPayload) ||
        std::memcmp(back, data.data(), kPayload) != 0) {
      intact = false;
      break;
    }
  }
  if (intact) report(state, start);
  // Hanging up the near side ends the echo's read.
  pair.hangUp();
  echo.join();
  if (!intact) state.SkipWithError("the plain echo failed");
}

}  // namespace drroad
