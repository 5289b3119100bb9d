/*
 * Turns SDUs into stuffed, summed NCL frames and turns serial chunks back into SDUs. EncodeFrame
 * either writes one whole frame into a Packet or refuses it, and NextTag hands out the tags that
 * outgoing SDUs carry. The Receiver keeps its partial frame, running sum, pending escape and skip
 * flag between push calls, so a frame may span any number of chunks. EOT hands the frame to
 * finish, which checks the sum and the length field before the SDU reaches the Sink; each
 * rejection reaches the Sink through onDrop with its reason.
 */
#include "dtncl.h"

#include <atomic>

#include "zan/packet.h"
#include "zan/trace.h"

namespace ncl {

namespace {

constexpr const char* kDtnclLocation = "DTNCLState";

// Starts at zero, so the first NextTag returns 1; every thread shares it through NextTag and
// SetTagCounter.
std::atomic<std::uint16_t> g_tag{0};

int room(const Packet& p) { return Packet::BufferSize - p.offset() - p.length(); }

}  // namespace

// The cast wraps the sum at 16 bits: bytes 0xFF, 0x02 give 0x0101, and an empty SDU gives 0.
std::uint16_t Checksum(const std::uint8_t* sdu, std::size_t n) {
  std::uint16_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum = static_cast<std::uint16_t>(sum + sdu[i]);
  return sum;
}

bool EncodeFrame(const std::uint8_t* sdu, std::size_t n, std::uint16_t nulls, Packet& out) {
  out.length(0);
  // Worst case: every byte escaped, two sum bytes escaped, SOH and EOT.
  std::size_t worst = static_cast<std::size_t>(nulls) + 2 + 2 * (n + 2);
  // Example: 10 SDU bytes and no nulls give a worst case of 2 + 24 = 26 bytes; only when that
  // exceeds the free room is the exact size counted.
  if (worst > static_cast<std::size_t>(room(out))) {
    // Count exactly before refusing: most SDUs escape few bytes.
    std::size_t exact = static_cast<std::size_t>(nulls) + 2;
    for (std::size_t i = 0; i < n; ++i) exact += mustEscape(sdu[i]) ? 2 : 1;
    const std::uint16_t s = Checksum(sdu, n);
    exact += mustEscape(static_cast<std::uint8_t>(s >> 8)) ? 2 : 1;
    exact += mustEscape(static_cast<std::uint8_t>(s & 0xFF)) ? 2 : 1;
    if (exact > static_cast<std::size_t>(room(out))) return false;
  }
  // The leading nulls sit outside the frame: an idle receiver skips them while it looks for SOH.
  for (std::uint16_t i = 0; i < nulls; ++i) out.append(0x00);
  out.append(NCL_SOH);
  std::uint16_t sum = 0;
  // Escaping is DLE followed by the byte XOR 0x20, so 0x01 goes out as 0x10 0x21; the receiver
  // undoes it with the same XOR.
  auto put = [&](std::uint8_t b) {
    if (mustEscape(b)) {
      out.append(NCL_DLE);
      out.append(static_cast<std::uint8_t>(b ^ 0x20));
    } else {
      out.append(b);
    }
  };
  for (std::size_t i = 0; i < n; ++i) {
    sum = static_cast<std::uint16_t>(sum + sdu[i]);
    put(sdu[i]);
  }
  put(static_cast<std::uint8_t>(sum >> 8));
  put(static_cast<std::uint8_t>(sum & 0xFF));
  out.append(NCL_EOT);
  return true;
}

// A compare-and-swap loop; on failure cur holds the other thread's value and is incremented again.
// 0 and 0xFFFF are never returned: after 0xFFFE comes 0x0100, so tags 2 to 0xFF appear only before
// the first wrap.
std::uint16_t NextTag() {
  std::uint16_t cur = g_tag.load();
  std::uint16_t next = 0;
  do {
    next = static_cast<std::uint16_t>(cur + 1);
    if (next == 0xFFFF || next == 0) next = 0x0100;
  } while (!g_tag.compare_exchange_weak(cur, next));
  return next;
}

void SetTagCounter(std::uint16_t value) { g_tag.store(value); }

const char* DropName(Drop d) {
  switch (d) {
    case Drop::NoSoh: return "no SOH";
    case Drop::Stray: return "stray byte";
    case Drop::DoubleSoh: return "second SOH";
    case Drop::Empty: return "empty";
    case Drop::Short: return "short";
    case Drop::BadFcs: return "bad FCS";
    case Drop::LengthMismatch: return "length mismatch";
    case Drop::Overlong: return "over-long";
  }
  return "?";
}

Receiver::~Receiver() = default;

void Receiver::reset() {
  frame_.reset();
  sum_ = 0;
  escape_ = false;
  skipping_ = false;
}

// Traces the partial frame when there is one, then discards it; skipping_ is left to the caller,
// and sum_ is reset by the next SOH.
void Receiver::drop(Drop why, Sink& sink) {
  if (trace_ != nullptr && frame_) {
    trace_->TraceDetail(kDtnclLocation, "DTNCLState:HandleINcomingData - bad packet");
    trace_->TraceHex(kDtnclLocation, frame_->data(), frame_->length());
  }
  frame_.reset();
  escape_ = false;
  sink.onDrop(why);
}

void Receiver::push(const std::uint8_t* bytes, std::size_t n, Sink& sink) {
  std::size_t i = 0;
  // While idle, bytes before the first SOH are skipped silently; a chunk with no SOH at all is
  // reported once as NoSoh, not byte by byte.
  if (!frame_ && !skipping_) {
    while (i < n && bytes[i] != NCL_SOH) ++i;
    if (i == n) {
      if (trace_ != nullptr) {
        trace_->TraceDetail(kDtnclLocation, "HandleIncomingData: Rcvd data with no SOH byte.  Discarding");
        trace_->TraceHex(kDtnclLocation, bytes, static_cast<int>(n));
      }
      sink.onDrop(Drop::NoSoh);
      return;
    }
  }
  for (; i < n; ++i) {
    const std::uint8_t b = bytes[i];
    // SOH always opens a new frame, even after a DLE or inside a skipped over-long frame, which is
    // why data 0x01 must travel escaped.
    if (b == NCL_SOH) {
      if (frame_) drop(Drop::DoubleSoh, sink);
      skipping_ = false;
      frame_ = std::make_unique<Packet>();
      sum_ = 0;
      escape_ = false;
      continue;
    }
    if (skipping_) continue;
    // Reached only for bytes that follow a frame ended within this chunk and come before the next
    // SOH; each such byte is its own Stray drop.
    if (!frame_) {
      if (trace_ != nullptr) trace_->TraceDebug(kDtnclLocation, "HandleIncomingData: Rcvd byte %x before receiving NCL_SOH. Ignoring", b);
      sink.onDrop(Drop::Stray);
      continue;
    }
    if (b == NCL_EOT) {
      finish(sink);
      continue;
    }
    if (b == NCL_DLE) {
      escape_ = true;
      continue;
    }
    const std::uint8_t v = escape_ ? static_cast<std::uint8_t>(b ^ 0x20) : b;
    escape_ = false;
    if (room(*frame_) < 1) {
      // Bounded by its Packet: the rest of this frame is skipped.
      drop(Drop::Overlong, sink);
      skipping_ = true;
      continue;
    }
    frame_->append(v);
    sum_ = static_cast<std::uint16_t>(sum_ + v);
  }
}

void Receiver::finish(Sink& sink) {
  // Moving the frame out leaves the receiver idle whatever the outcome; Short and BadFcs put it
  // back only so that drop can trace it before it is freed.
  std::unique_ptr<Packet> p = std::move(frame_);
  escape_ = false;
  const int len = p->length();
  if (len == 0) {
    if (trace_ != nullptr) trace_->TraceDetail(kDtnclLocation, "DTNCLState:HandleINcomingData - empty packet");
    sink.onDrop(Drop::Empty);
    return;
  }
  if (len < 2) {
    frame_ = std::move(p);
    drop(Drop::Short, sink);
    return;
  }
  const std::uint8_t lo = p->data()[len - 1];
  const std::uint8_t hi = p->data()[len - 2];
  // Example: SDU 41 00 00 00 01 sums to 0x0042 and its frame ends 00 42, so sum_ is 0x84; 0x84 -
  // 0x42 - 0x00 gives 0x42, equal to the received 0x0042.
  const std::uint16_t sum = static_cast<std::uint16_t>(sum_ - lo - hi);
  const std::uint16_t fcs = static_cast<std::uint16_t>(hi << 8 | lo);
  p->length(len - 2);
  if (fcs != sum) {
    if (trace_ != nullptr) {
      trace_->TraceDetail(kDtnclLocation, "ValidNCLCheckSum: packet fcs %d doesn't match calculated fcs %d (after 0xFFFF = %d)",
                          fcs, sum, sum);
    }
    frame_ = std::move(p);
    drop(Drop::BadFcs, sink);
    return;
  }
  if (trace_ != nullptr) trace_->TraceHex(kDtnclLocation, p->data(), p->length());
  const std::size_t total = static_cast<std::size_t>(p->length());
  const std::uint8_t* d = p->data();
  const std::size_t declared = total >= kSduHeader ? (static_cast<std::size_t>(d[1]) << 8 | d[2]) : 0;
  if (total < kSduHeader || declared != total - kSduHeader) {
    if (trace_ != nullptr) {
      trace_->TraceDetail(kDtnclLocation, "HandleIncomingData: SDU length specified in packet (%d) doesn't match actual length (%ld)",
                          static_cast<int>(declared), static_cast<long>(total >= kSduHeader ? total - kSduHeader : 0));
    }
    sink.onDrop(Drop::LengthMismatch);
    return;
  }
  Sdu sdu;
  sdu.sduClass = d[0];
  sdu.tag = static_cast<std::uint16_t>(d[3] << 8 | d[4]);
  sdu.body = d + kSduHeader;
  sdu.length = declared;
  sink.onSdu(sdu, p);
}

}  // namespace ncl
