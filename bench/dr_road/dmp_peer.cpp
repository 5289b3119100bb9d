// What the protocol and the simulator cost by themselves, written apart
// from the driver: one thread, a simulator of its own, the simulator's own
// frame codec.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <string>

#include "drsim/simulator.h"
#include "measure.h"
#include "peers.h"

namespace drroad {
namespace {

using roadbench::writeFull;

// What the protocol and the simulator cost by themselves: one thread speaks
// DMP to a simulator of its own over a raw pseudo-terminal, as directly as
// it can (data frame out; its ACK and the network acknowledgement in; ACK
// out; the echo in; ACK out). Four line crossings per round trip, against
// the plain echo's two: the floor for any driver against this simulator.
class DmpClient {
 public:
  explicit DmpClient(int fd) : fd_(fd) {}
  // Reads until a control byte or a frame arrives.
  std::optional<drsim::Decoded> next() {
    for (;;) {
      while (at_ < got_) {
        if (auto d = decoder_.push(buf_[at_++])) return d;
      }
      const ssize_t r = ::read(fd_, buf_, sizeof buf_);
      if (r <= 0) return std::nullopt;
      got_ = static_cast<std::size_t>(r);
      at_ = 0;
    }
  }
  bool send(const drsim::Bytes& b) { return writeFull(fd_, reinterpret_cast<const char*>(b.data()), b.size()); }

 private:
  int fd_;
  drsim::Decoder decoder_;
  std::uint8_t buf_[4096];
  std::size_t got_ = 0;
  std::size_t at_ = 0;
};

bool isControl(const std::optional<drsim::Decoded>& d, std::uint8_t b) {
  return d && d->kind == drsim::Decoded::Kind::Control && d->byte == b;
}
bool isFrame(const std::optional<drsim::Decoded>& d, char letter) {
  return d && d->kind == drsim::Decoded::Kind::Frame && d->frame.letter == letter;
}

}  // namespace

void BM_DmpPlainEcho(benchmark::State& state) {
  drsim::Options options;
  options.keepLog = false;
  options.greeting = false;
  std::string error;
  auto sim = drsim::Simulator::open(options, &error);
  if (!sim) {
    state.SkipWithError(error.c_str());
    return;
  }
  // An observer as on the road, which also tells the simulator's thread.
  std::atomic<pid_t> simTid{0};
  sim->setObserver([&](const drsim::LogEntry&) {
    if (simTid.load() == 0) simTid = ::gettid();
  });
  const int fd = ::open(sim->slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  setRaw(fd);
  const std::string text = payload();
  const drsim::Bytes data(text.begin(), text.end());
  const auto frame = drsim::encode(drsim::Frame{"AB", 'q', data});
  const drsim::Bytes ack{drsim::kAck};
  DmpClient client(fd);
  bool intact = fd >= 0 && frame.has_value();
  std::optional<Start> start;
  for (auto _ : state) {
    if (!intact) break;
    intact = client.send(*frame) && isControl(client.next(), drsim::kAck) && isFrame(client.next(), 'a') &&
             client.send(ack);
    if (!intact) break;
    auto echo = client.next();
    intact = isFrame(echo, 's') && echo->frame.data == data && client.send(ack);
    // The simulator's thread is known after its first answer; the first
    // round trip is left out of the CPU figures.
    if (!start && intact && simTid.load() != 0) start.emplace(simTid.load());
  }
  if (intact && start) report(state, *start);
  sim.reset();
  if (fd >= 0) ::close(fd);
  if (!intact) state.SkipWithError("the DMP exchange failed");
}

}  // namespace drroad
