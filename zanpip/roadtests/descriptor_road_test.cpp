// The built zanpip.so, opened by the core stand-in over the real links of
// the private-IP road, in a process that has no descriptor to spare: every
// number below its limit is in use. The driver must still see a pulled
// cable, tell the core, and bind again once the cable is back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "rdn.h"
#include "zansvc/core.h"
#include "zantest/pip_road.h"

namespace {

using zansvc::Interface;
using zansvc::Seen;
using zantest::countEvents;
using zantest::echoes;
using zantest::GatewayProgram;
using zantest::inNetns;
using zantest::kPipWaitMs;
using zantest::runIp;
using zantest::Topology;
using zantest::TraceOnFailure;

// A shell of the test's own, started while descriptors are plentiful: it
// runs the commands that change the links once this process has none left
// (starting a command from here would need a pipe).
class Shell {
 public:
  Shell() {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::execl("/bin/sh", "sh", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Shell() {
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Runs a command line; its exit status, -1 when the shell did not answer
  // within 10 s.
  int run(const std::string& line) {
    const std::string text = line + " >/dev/null 2>&1; echo \"=$?\"\n";
    if (::write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return -1;
    std::string answer;
    char c = 0;
    pollfd p{out_, POLLIN, 0};
    while (::poll(&p, 1, 10000) == 1 && ::read(out_, &c, 1) == 1 && c != '\n') answer += c;
    if (c != '\n' || answer.size() < 2 || answer[0] != '=') return -1;
    return std::atoi(answer.c_str() + 1);
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
};

// The undefined-behaviour check of a dynamic type opens a pipe whenever its
// cache misses, and takes a failed one for a wrong type: under the
// sanitizers a few descriptors are left to it. The plain build leaves none.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kSanitizerSpare = 8;
#else
constexpr int kSanitizerSpare = 0;
#endif

// While it lives, no descriptor can be made: the limit is set to the lowest
// free number, so every number below it is in use. Those the process closes
// meanwhile can be made again.
class NoDescriptorToSpare {
 public:
  NoDescriptorToSpare() {
    ::getrlimit(RLIMIT_NOFILE, &old_);
    int lowest = 0;
    while (::fcntl(lowest, F_GETFD) != -1 || errno != EBADF) ++lowest;
    rlimit tight = old_;
    tight.rlim_cur = static_cast<rlim_t>(lowest + kSanitizerSpare);
    ok_ = ::setrlimit(RLIMIT_NOFILE, &tight) == 0;
  }
  ~NoDescriptorToSpare() { ::setrlimit(RLIMIT_NOFILE, &old_); }
  NoDescriptorToSpare(const NoDescriptorToSpare&) = delete;
  NoDescriptorToSpare& operator=(const NoDescriptorToSpare&) = delete;
  bool ok() const { return ok_; }

 private:
  rlimit old_{};
  bool ok_ = false;
};

TEST(PipDescriptorRoad, APulledCableIsSeenAndTheDriverBindsAgainWithNoDescriptorToSpare) {
  const zantest::TempDir dir;
  inNetns([&] {
    Topology topo;
    // One adapter: the pulled cable leaves the driver none.
    runIp("addr flush dev pb");
    TraceOnFailure trace{dir.path() + "/install/zantrace.log"};
    GatewayProgram gw(topo.gateway, {"--quiet"});
    const std::string install = zantest::makePipInstall(dir.path());
    ASSERT_FALSE(install.empty());
    zantest::writeSection(install, "UseLan=1\n");
    ASSERT_TRUE(gw.ready());
    zansvc::Core core;
    std::string error;
    auto iface = Interface::open(u"PipInt", nullptr, {}, &error);
    ASSERT_TRUE(iface) << error;
    ASSERT_EQ(iface->waitUntilOpen(kPipWaitMs), Interface::OpenResult::Open);
    ASSERT_TRUE(echoes(*iface, 1, "before"));
    const std::string router = "nsenter --net=" + topo.router.netPath() + " ip ";
    Shell sh;
    {
      NoDescriptorToSpare starved;
      ASSERT_TRUE(starved.ok());
      if (kSanitizerSpare == 0) {
        ASSERT_EQ(::dup(0), -1) << "no descriptor is left";
      }
      ASSERT_EQ(sh.run(router + "link set ra down"), 0);
      ASSERT_TRUE(iface->waitForEvent(eMsg_NetworkOutOfRange, 5000)) << "the pulled cable is seen";
      ASSERT_EQ(sh.run(router + "link set ra up"), 0);
      ASSERT_TRUE(iface->waitForEvent(eMsg_NetworkInRange, kPipWaitMs));
      EXPECT_TRUE(echoes(*iface, 1, "after")) << "bound again";
      const auto seen = iface->seen();
      EXPECT_EQ(countEvents(seen, eMsg_NetworkOutOfRange), 1u);
      for (const Seen& s : seen) {
        EXPECT_FALSE(s.kind == Seen::Kind::Event && s.type == eMsg_HardwareEvent && s.rc != eOK)
            << "the adapters stayed readable";
      }
    }
    EXPECT_TRUE(iface->shutdown(kPipWaitMs));
  });
}

}  // namespace
