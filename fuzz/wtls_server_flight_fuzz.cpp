// What a gateway sends during a handshake: the message decoders, and a
// client session fed the input as a sequence of datagrams (two length bytes
// before each), which must fail or go on without reading or writing outside
// its buffers and without ever claiming a finished handshake.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "wtlsc/messages.h"
#include "wtlsc/wtls.h"

namespace {

using namespace wtlsc;

struct Feed {
  const std::uint8_t* p;
  std::size_t n;
};
Feed g_feed;

int feedRead(BIO* b, char* out, int length) {
  BIO_clear_retry_flags(b);
  if (g_feed.n < 2) {
    BIO_set_retry_read(b);
    return -1;
  }
  std::size_t len = (std::size_t(g_feed.p[0]) << 8) | g_feed.p[1];
  g_feed.p += 2;
  g_feed.n -= 2;
  if (len > g_feed.n) len = g_feed.n;
  if (len > std::size_t(length)) len = std::size_t(length);
  std::memcpy(out, g_feed.p, len);
  g_feed.p += len;
  g_feed.n -= len;
  return int(len);
}
int feedWrite(BIO*, const char*, int n) { return n; }
long feedCtrl(BIO*, int, long, void*) { return 0; }
const BIO_METHOD kFeed = {0x4FF, "feed", feedWrite, feedRead, nullptr, nullptr, feedCtrl, nullptr, nullptr};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const View v(data, size);
  if (auto msgs = splitMessages(v)) {
    for (const Message& m : *msgs) {
      decodeServerHello(m.body);
      decodeCertificates(m.body);
      decodeCertificateRequest(m.body);
    }
  }
  static R_LIB_CTX* lib = nullptr;
  static WTLS_CTX* ctx = nullptr;
  if (!ctx) {
    R_LIB_CTX_new(WTLSC_client_resource_list(), 0, &lib);
    WTLS_CTX_new(lib, 0, &ctx);
    WTLS_CTX_set_verify_mode(ctx, WTLS_VERIFY_NONE);
  }
  WTLS* s = nullptr;
  WTLS_new(ctx, &s);
  WTLS_set_connect_state(s);
  BIO* b = BIO_new(&kFeed);
  WTLS_set_bio(s, b, b);
  g_feed = {data, size};
  for (int step = 0; step < 16; ++step) {
    // A random server can never finish: it cannot know the master secret.
    if (WTLS_do_handshake(s) >= 0) std::abort();
    if (WTLS_get_error_reason(s) != WTLS_R_WANT_READ || g_feed.n < 2) break;
  }
  WTLS_free(s);
  return 0;
}
