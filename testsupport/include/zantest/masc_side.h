#pragma once
// The driver's end of the simulator's pseudo-terminal, played with the
// driver's own MASC writer and receiver: the test writes frames as the
// driver would and reads the modem's answers, every read bounded in time.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "masc_lwr.h"
#include "zantest/raw_side.h"

namespace zantest {

struct MascEvent {
  char kind = 0;  // 'L' long frame, 'A' ack, 'P' protocol, 'S' short, '^' repeat request
  char type = 0;
  std::string text;
  std::vector<unsigned char> data;
};

class MascSide : public RawSide, public masc::RxSink {
 public:
  MascSide(const std::string& path, int lineMode) : RawSide(path), rx_(*this) { setLineMode(lineMode); }
  void setLineMode(int mode) {
    lineMode_ = mode;
    rx_.lineMode = mode;
    rx_.restart(0);
  }

  bool writeLong(int format, const std::string& text, const std::vector<unsigned char>& data = {}) {
    unsigned char buf[masc::kFrameBuffer];
    const auto r = masc::encodeLong(format, lineMode_, '0', text.data(), text.size(), data.data(), data.size(), buf);
    return r.length != 0 && writeRaw(buf, r.onLine);
  }
  bool writeShort(const std::string& frame) {
    unsigned char buf[masc::kMaxShort];
    const std::size_t n =
        masc::encodeShort(lineMode_, reinterpret_cast<const unsigned char*>(frame.data()), frame.size(), buf);
    return n != 0 && writeRaw(buf, n);
  }
  // The driver's acknowledgement of a modem frame: '0' first, then turns.
  bool ackNext() {
    ack_ = ack_ == '0' ? '1' : '0';
    return writeShort(std::string("^*") + ack_ + "\r");
  }
  bool writeRaw(const unsigned char* p, std::size_t n) { return write(p, n); }

  // The next event, reading the line for at most timeoutMs.
  bool next(MascEvent& out, int timeoutMs = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (events_.empty()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd pf{fd_, POLLIN, 0};
      if (::poll(&pf, 1, static_cast<int>(left.count())) <= 0) continue;
      unsigned char buf[2048];
      const ssize_t r = ::read(fd_, buf, sizeof buf);
      if (r > 0) rx_.rxData(buf, static_cast<std::size_t>(r), 0);
    }
    out = events_.front();
    events_.erase(events_.begin());
    return true;
  }
  // Reads until an event matches; false on time-out.
  bool until(const std::function<bool(const MascEvent&)>& pred, MascEvent* found = nullptr, int timeoutMs = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      MascEvent e;
      if (left.count() <= 0 || !next(e, static_cast<int>(left.count()))) return false;
      if (pred(e)) {
        if (found) *found = e;
        return true;
      }
    }
  }
  bool untilText(const std::string& text, MascEvent* found = nullptr) {
    return until([&](const MascEvent& e) { return e.kind == 'L' && e.text == text; }, found);
  }

  // RxSink
  void longFrame(unsigned char type, const char* text, std::size_t, const unsigned char* data,
                 std::size_t dataLength) override {
    events_.push_back({'L', static_cast<char>(type), text, std::vector<unsigned char>(data, data + dataLength)});
  }
  void ackFrame(unsigned char ack) override { events_.push_back({'A', static_cast<char>(ack), {}, {}}); }
  void protocolFrame(const char* text) override { events_.push_back({'P', '~', text, {}}); }
  void shortFrame(unsigned char type) override { events_.push_back({'S', static_cast<char>(type), {}, {}}); }
  void repeatRequest(unsigned char type) override { events_.push_back({'^', static_cast<char>(type), {}, {}}); }
  void lineBreak() override {}
  void startWatchdog(std::uint32_t) override {}
  void stopWatchdog() override {}

 private:
  int lineMode_ = 0;
  char ack_ = '-';
  masc::Receiver rx_;
  std::vector<MascEvent> events_;
};

}  // namespace zantest
