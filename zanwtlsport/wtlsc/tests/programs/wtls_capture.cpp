// Runs inside a network namespace of its own (started under `unshare -n`):
// brings its loopback up, captures it with dumpcap while a client with a
// certificate runs a handshake, echoes data, renegotiates and echoes again
// against the gateway simulator, then stops the capture.
//   wtls_capture <folder>    writes <folder>/capture.pcapng and <folder>/port
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../harness.h"

// Passed to posix_spawnp, so each child inherits this process's environment.
extern char** environ;

namespace {

pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // The pointers refer to args' strings, which stay alive until posix_spawnp returns. posix_spawnp
  // looks the program up on PATH.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

int waitFor(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  // Only a normal exit gives its code. A failed wait or death by a signal gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int fail(const char* what) {
  std::fprintf(stderr, "wtls_capture: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return fail("usage: wtls_capture <folder>");
  const std::string dir = argv[1];
  const std::string capture = dir + "/capture.pcapng";
  // A fresh network namespace starts with its loopback down, so it is brought up before anything
  // is captured or connected.
  if (waitFor(spawn({"ip", "link", "set", "lo", "up"})) != 0) return fail("loopback not up");
  const pid_t dumpcap = spawn({"dumpcap", "-q", "-i", "lo", "-f", "udp", "-w", capture});
  if (dumpcap < 0) return fail("dumpcap did not start");
  // dumpcap writes the file's header once it captures.
  struct stat st{};
  // Waits up to 200 × 50 ms, about 10 s, for a non-empty capture file, then another 300 ms before
  // traffic starts.
  for (int i = 0; i < 200 && (stat(capture.c_str(), &st) != 0 || st.st_size == 0); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  int rc = 0;
  {
    wtlsgw::Pki pki(1024);
    pki.make("root", "", true);
    pki.make("ca", "root", true);
    pki.make("gateway", "ca", false);
    pki.make("client", "ca", false);
    wtlsgw::Options o;
    o.chain = {pki.get("gateway").der, pki.get("ca").der};
    o.keyPem = pki.get("gateway").keyPem;
    o.requireClientCertificate = true;
    std::string error;
    auto gw = wtlsgw::Gateway::open(o, &error);
    if (!gw) return fail(error.c_str());
    // The capture test reads this port to tell tshark which UDP port to decode as WTLS.
    std::ofstream(dir + "/port") << gw->port();
    wtlsc::testing::Client c;
    c.trust(pki.get("root").der, wtlsc::WTLS_USAGE_ROOT);
    c.trust(pki.get("client").der, wtlsc::WTLS_USAGE_OWN);
    c.trust(pki.get("ca").der, wtlsc::WTLS_USAGE_CA);
    c.ownKey(pki.get("client").keyPem);
    c.connectTo(gw->port());
    std::string back;
    // Each later step runs only while rc is still 0, so the first failure names the step and skips
    // the rest.
    if (c.handshake() != 1) rc = fail("handshake");
    if (!rc && (c.write("first echo") <= 0 || c.read(back, 3) <= 0 || back != "first echo")) rc = fail("echo 1");
    gw->sendHelloRequest();
    // The HelloRequest must show up as a failed read whose reason is renegotiate, before the
    // client runs the handshake again.
    if (!rc && (c.read(back) >= 0 || wtlsc::WTLS_get_error_reason(c.session) != wtlsc::WTLS_R_RENEGOTIATE))
      rc = fail("hello request");
    if (!rc && c.handshake() != 1) rc = fail("renegotiation");
    if (!rc && (c.write("second echo") <= 0 || c.read(back, 3) <= 0 || back != "second echo")) rc = fail("echo 2");
  }
  // The gateway and client are already destroyed here. The pause lets the last datagrams reach the
  // capture, and SIGINT makes dumpcap finish the file before it is reaped.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(dumpcap, SIGINT);
  waitFor(dumpcap);
  return rc;
}
