// The WTLS record layer beside libcrypto's 3DES-CBC and HMAC-SHA-1 on the
// same 1,000-byte records, round trips through the WTLS port beside a plain
// UDP port, and a 2048-bit handshake. Ratios: libcrypto's time over ours.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "plat/registry.h"
#include "plat/runtimedir.h"
#include "wtlsc/record.h"
#include "wtlsgw/gateway.h"
#include "wtlsgw/pki.h"
#include "zan/packet.h"
#include "zantest/road_install.h"
#include "zanwtlsport/wtlsport.h"

namespace {

// The key material is fixed, so two ciphers built from it agree and one can open what the other
// sealed.
const wtlsc::Bytes kMaster(20, 0x42), kClientRandom(16, 1), kServerRandom(16, 2);
const wtlsc::Bytes kPayload(1000, 0xA5);

void BM_WtlsProtect1000(benchmark::State& state) {
  wtlsc::DirectionCipher c(kMaster, true, kClientRandom, kServerRandom, 15);
  std::uint16_t seq = 1;
  // Masking keeps the sequence number within 15 bits, so it wraps to 0 after 32767.
  for (auto _ : state) benchmark::DoNotOptimize(c.protect(0xE4, seq++ & 0x7FFF, kPayload));
  // Only the 1,000 payload bytes are counted, not the record's header, MAC or padding.
  state.SetBytesProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_WtlsProtect1000);

void BM_WtlsUnprotect1000(benchmark::State& state) {
  wtlsc::DirectionCipher tx(kMaster, true, kClientRandom, kServerRandom, 15);
  wtlsc::DirectionCipher rx(kMaster, true, kClientRandom, kServerRandom, 15);
  // The record is sealed once, outside the loop, and every iteration opens the same record with
  // the same sequence number 7.
  const wtlsc::Bytes sealed = tx.protect(0xE4, 7, kPayload);
  for (auto _ : state) benchmark::DoNotOptimize(rx.unprotect(0xE4, 7, sealed));
  state.SetBytesProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_WtlsUnprotect1000);

// libcrypto doing the same work: HMAC-SHA-1 over header and content, then
// 3DES-CBC over content, MAC and padding (and the reverse).
struct Libcrypto {
  unsigned char key[24] = {1}, iv[8] = {2}, macKey[20] = {3};
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  ~Libcrypto() { EVP_CIPHER_CTX_free(c); }
  int crypt(bool enc, const unsigned char* in, int n, unsigned char* out) {
    // The key and IV are set again on every call, so each record starts a new CBC chain. Padding
    // is off, so n must be a multiple of the 8-byte block.
    EVP_CipherInit_ex(c, EVP_des_ede3_cbc(), nullptr, key, iv, enc ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(c, 0);
    int a = 0, b = 0;
    EVP_CipherUpdate(c, out, &a, in, n);
    EVP_CipherFinal_ex(c, out + a, &b);
    return a + b;
  }
  void mac(const unsigned char* in, int n, unsigned char* out) {
    unsigned len = 20;
    HMAC(EVP_sha1(), macKey, 20, in, std::size_t(n), out, &len);
  }
};

void BM_LibcryptoProtect1000(benchmark::State& state) {
  Libcrypto l;
  // The buffer is a 5-byte header, the 1,000-byte content, a 20-byte MAC and room for up to 8
  // bytes of padding: 1,033 bytes.
  std::vector<unsigned char> buf(1000 + 5 + 20 + 8), out(buf.size());
  for (auto _ : state) {
    std::memcpy(buf.data() + 5, kPayload.data(), 1000);
    // The MAC covers the header and content (bytes 0 to 1004) and is written right after them, at
    // bytes 1005 to 1024.
    l.mac(buf.data(), 1005, buf.data() + 1005);
    std::memset(buf.data() + 1025, 2, 3);
    // 1,000 content bytes plus a 20-byte MAC is 1,020; padded to 1,024, that is a whole number of
    // 3DES blocks.
    benchmark::DoNotOptimize(l.crypt(true, buf.data() + 5, 1024, out.data()));
  }
  state.SetBytesProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_LibcryptoProtect1000);

void BM_LibcryptoUnprotect1000(benchmark::State& state) {
  Libcrypto l;
  // The plaintext is decrypted at offset 5, leaving room for the 5-byte header, so header and
  // content sit together for the MAC (5 + 1,024 = 1,029).
  std::vector<unsigned char> sealed(1024), plain(1029), mac(20);
  // The content's value does not matter here, only that the decryption handles 1,024 bytes, the
  // same size as the protect side.
  l.crypt(true, std::vector<unsigned char>(1024, 7).data(), 1024, sealed.data());
  for (auto _ : state) {
    l.crypt(false, sealed.data(), 1024, plain.data() + 5);
    l.mac(plain.data(), 1005, mac.data());
    benchmark::DoNotOptimize(mac.data());
  }
  state.SetBytesProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_LibcryptoUnprotect1000);

// Ports in a private install folder, verification off.
struct Road {
  // Members start in the order they are declared: dir must exist before install is built from its
  // path, and pki before the constructor body uses it.
  vtest::TempDir dir;
  std::string install = zantest::makeInstall(dir.path(), "zanwtlsport.so");
  wtlsgw::Pki pki;
  std::unique_ptr<wtlsgw::Gateway> gw;
  explicit Road(int bits) : pki(bits) {
    std::ofstream(install + "/ZANDOR.INI", std::ios::binary)
        << "[ZANDOR]\r\nCurrentConnection=C\r\n[C]\r\nPreferredInterface=I\r\n[I]\r\nEnableWTLSVerify=0\r\n";
    pki.make("gw", "", false);
    wtlsgw::Options o;
    o.chain = {pki.get("gw").der};
    o.keyPem = pki.get("gw").keyPem;
    std::string error;
    gw = wtlsgw::Gateway::open(o, &error);
  }
};

// Each iteration is one 1,000-byte write and one read of the reply. A negative write or a read of
// zero or less fails the run.
void roundTrips(benchmark::State& state, CPort& port) {
  Packet out(kPayload.data(), 1000);
  Packet in;
  for (auto _ : state) {
    if (port.write(&out) < 0 || port.read(&in) <= 0) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
}

void BM_WtlsPortRoundTrip1000(benchmark::State& state) {
  Road road(1024);
  CWtlsPort port(road.gw->port(), htonl(INADDR_LOOPBACK), 0, htonl(INADDR_LOOPBACK));
  if (port.open() != 0 || port.connect(nullptr) != 0) {
    state.SkipWithError("no session");
    return;
  }
  roundTrips(state, port);
}
// CPU time is taken for the whole process, so the gateway's and the port's threads are counted
// too.
BENCHMARK(BM_WtlsPortRoundTrip1000)->MeasureProcessCPUTime()->UseRealTime();

void BM_UdpPortRoundTrip1000(benchmark::State& state) {
  // A plain echo on loopback.
  int echo = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(echo, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(echo, reinterpret_cast<sockaddr*>(&a), &len);
  std::atomic<bool> stop{false};
  std::thread t([&] {
    std::vector<unsigned char> b(65536);
    while (!stop) {
      pollfd p{echo, POLLIN, 0};
      // The 50 ms poll lets the echo thread see stop within about 50 ms, even when no datagram
      // arrives.
      if (::poll(&p, 1, 50) <= 0) continue;
      sockaddr_in from{};
      socklen_t fl = sizeof from;
      const ssize_t n = ::recvfrom(echo, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&from), &fl);
      if (n > 0) ::sendto(echo, b.data(), std::size_t(n), 0, reinterpret_cast<sockaddr*>(&from), fl);
    }
  });
  CUdpPort port(ntohs(a.sin_port), htonl(INADDR_LOOPBACK), 0, htonl(INADDR_LOOPBACK));
  if (port.open() == 0 && port.connect(nullptr) == 0) roundTrips(state, port);
  stop = true;
  t.join();
  ::close(echo);
}
BENCHMARK(BM_UdpPortRoundTrip1000)->MeasureProcessCPUTime()->UseRealTime();

void BM_WtlsHandshake2048(benchmark::State& state) {
  // The gateway's key is 2048 bits here, against 1024 for the round-trip benchmark, so the
  // handshake pays for the larger key.
  Road road(2048);
  for (auto _ : state) {
    // A new port is made each iteration and dropped at the end of it, so every iteration performs
    // a full handshake.
    CWtlsPort port(road.gw->port(), htonl(INADDR_LOOPBACK), 0, htonl(INADDR_LOOPBACK));
    if (port.open() != 0 || port.connect(nullptr) != 0) {
      state.SkipWithError("handshake failed");
      break;
    }
  }
}
BENCHMARK(BM_WtlsHandshake2048)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
