// A handshake with a client certificate, a renegotiation and echoed data,
// captured on the loopback of a network namespace of its own and decoded
// by tshark's WTLS dissector, which was written by others from the
// protocol's text: the messages must be where they belong, the suite the one
// offered, and no field may be malformed or raise an expert error.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "openssl_runner.h"

namespace {

std::string run(const std::vector<std::string>& args, int* status) {
  std::string cmd;
  for (const std::string& a : args) cmd += "'" + a + "' ";
  cmd += "2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  if (!p) {
    *status = -1;
    return out;
  }
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  *status = ::pclose(p);
  return out;
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(WtlsCapture, TsharkDecodesTheHandshakeRenegotiationAndData) {
  vtest::TempDir dir;
  int status = 0;
  const std::string ran = run({"unshare", "-n", std::string(ZAN_TEST_BIN_DIR) + "/wtls_capture", dir.path()}, &status);
  ASSERT_EQ(status, 0) << ran;
  std::ifstream portFile(dir.file("port"));
  int port = 0;
  portFile >> port;
  ASSERT_GT(port, 0);
  const std::string decoded =
      run({"tshark", "-r", dir.file("capture.pcapng"), "-d", "udp.port==" + std::to_string(port) + ",wtls", "-V"},
          &status);
  ASSERT_EQ(status, 0) << decoded;
  // The clear handshake messages in order.
  const char* sequence[] = {"Client Hello", "Server Hello", "Certificate", "Certificate Request", "Server Hello Done",
                            "Certificate", "Client Key Exchange", "Certificate Verify"};
  std::size_t at = 0;
  for (const char* m : sequence) {
    const std::size_t found = decoded.find(std::string("Handshake: ") + m + " (", at);
    ASSERT_NE(found, std::string::npos) << m << "\n" << decoded.substr(0, 20000);
    at = found + 1;
  }
  // The one suite, offered and chosen (the dissector labels bulk cipher 6
  // "3DES CBC cwEDE40").
  EXPECT_EQ(count(decoded, "Cipher: 3DES CBC cwEDE40, SHA"), 1);
  EXPECT_EQ(count(decoded, "Cipher Bulk: 3DES CBC cwEDE40 (6)"), 1);
  EXPECT_EQ(count(decoded, "Cipher MAC: SHA (3)"), 1);
  EXPECT_EQ(decoded.find("Malformed Packet"), std::string::npos) << decoded.substr(0, 20000);
  EXPECT_EQ(decoded.find("Expert Info (Error"), std::string::npos);
  // Two handshakes with a ChangeCipherSpec from each side, and two echoes
  // there and back.
  EXPECT_EQ(count(decoded, "Record Type: change_cipher_data (1)"), 4);
  EXPECT_EQ(count(decoded, "Record Type: application_data (4)"), 4);
}

}  // namespace
