// The zansvc program: it opens the configured interface, prints what the
// driver reports, and closes when another zansvc asks it to.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include "coretest.h"
#include "plat/clock.h"
#include "zantest/eventually.h"
#include "zantest/small_disk.h"

using zantest::eventually;

namespace {

using coretest::CoreTest;
using coretest::ProgramTest;

TEST_F(ProgramTest, RunsTheInterfaceUntilExitIsRequested) {
  const std::string out = dir_ + "/run.out";
  const pid_t core = spawn({"/run", "ConnInt1"}, out);
  ASSERT_GT(core, 0);
  ASSERT_TRUE(waitForOutput(out, "opened ConnInt1: RDNInit returned 1")) << read(out);
  const pid_t exiter = spawn({"/exit"}, dir_ + "/exit.out");
  EXPECT_EQ(waitExit(exiter), 0);
  EXPECT_EQ(waitExit(core), 0);
  EXPECT_NE(read(out).find("event 264 eMsg_CloseInterface rc eOK text \"ConnInt1\""), std::string::npos) << read(out);
}

TEST_F(ProgramTest, AnInterruptClosesTheInterfaceInOrder) {
  const std::string out = dir_ + "/run.out";
  const pid_t core = spawn({"/run", "ConnInt1"}, out);
  ASSERT_GT(core, 0);
  ASSERT_TRUE(waitForOutput(out, "opened ConnInt1: RDNInit returned 1")) << read(out);
  ASSERT_EQ(kill(core, SIGINT), 0);
  EXPECT_EQ(waitExit(core), 0);
  EXPECT_NE(read(out).find("event 264 eMsg_CloseInterface rc eOK text \"ConnInt1\""), std::string::npos) << read(out);
}

// The driver never answers the close (its serializer is stopped): a second
// interrupt ends the program there, not after the close's own wait.
TEST_F(ProgramTest, ASecondInterruptEndsAProgramWhoseCloseHangs) {
  writeIni("[ConnInt1]\r\nSectionType=INTERFACE\r\nNetworkDLL=zansample.dll\r\nSampleScript=stop\r\n");
  const std::string out = dir_ + "/run.out";
  const pid_t core = spawn({"/run", "ConnInt1"}, out);
  ASSERT_GT(core, 0);
  ASSERT_TRUE(waitForOutput(out, "opened ConnInt1: RDNInit returned 1")) << read(out);
  ASSERT_EQ(kill(core, SIGTERM), 0);
  ASSERT_TRUE(waitForOutput(out, "interrupted (signal 15): closing")) << read(out);
  ASSERT_EQ(kill(core, SIGTERM), 0);
  EXPECT_EQ(waitExit(core), 128 + SIGTERM);
  EXPECT_EQ(read(out).find("closed without the driver's confirmation"), std::string::npos)
      << "ended before the close gave up on the driver";
}

// The core itself cannot go on: its output is a FIFO nobody reads, so it
// blocks writing what it sends. One interrupt still ends it, once the close
// it began has had its time.
TEST_F(ProgramTest, AnInterruptEndsAProgramThatCannotCloseWithinTheGrace) {
  // The sample driver reaches the network at once and echoes packets.
  writeIni("[ConnInt1]\r\nSectionType=INTERFACE\r\nNetworkDLL=zansample.dll\r\nSampleScript=316/313;318/309\r\n");
  const std::string hex = dir_ + "/packets.hex";
  {
    std::ofstream f(hex);
    for (int i = 0; i < 600; ++i) f << std::string(400, '4') << "\n";
  }
  const std::string out = dir_ + "/out.fifo";
  ASSERT_EQ(mkfifo(out.c_str(), 0600), 0);
  const int reader = ::open(out.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  // A grace shorter than the product's: this close never ends, so the test
  // would only wait it out.
  constexpr int kGraceMs = 2000;
  extraEnvironment_ = {"ZANSVC_INTERRUPT_GRACE_MS=" + std::to_string(kGraceMs)};
  const pid_t core = spawn({"/run", "ConnInt1", "@" + hex}, out, "/dev/null", dir_ + "/errors.txt");
  ASSERT_GT(core, 0);
  auto queued = [&] {
    int n = 0;
    return ::ioctl(reader, FIONREAD, &n) == 0 ? n : 0;
  };
  ASSERT_TRUE(eventually([&] { return queued() >= 60000; }, coretest::kWaitMs)) << "its output fills";
  const auto interrupted = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(core, SIGTERM), 0);
  // A program that never ends is killed after the longest wait.
  int status = 0;
  EXPECT_TRUE(eventually([&] { return waitpid(core, &status, WNOHANG) == core; }, coretest::kWaitMs));
  // Not before the close had its grace.
  EXPECT_GE(std::chrono::steady_clock::now() - interrupted, std::chrono::milliseconds(kGraceMs));
  if (waitpid(core, nullptr, WNOHANG) == 0) {
    kill(core, SIGKILL);
    waitpid(core, &status, 0);
  }
  ::close(reader);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
  EXPECT_NE(read(dir_ + "/errors.txt").find("the close did not end in time"), std::string::npos);
}

TEST_F(ProgramTest, StopReachesOnlyTheServiceConnection) {
  const std::string out = dir_ + "/start.out";
  const pid_t core = spawn({"/start", "ConnInt1"}, out);
  ASSERT_GT(core, 0);
  ASSERT_TRUE(waitForOutput(out, "opened ConnInt1")) << read(out);
  // A second service connection is refused while the first runs.
  EXPECT_EQ(waitExit(spawn({"/start"}, dir_ + "/second.out")), 2);
  EXPECT_EQ(waitExit(spawn({"/stop"}, dir_ + "/stop.out")), 0);
  EXPECT_EQ(waitExit(core), 0);
  // Nothing runs now to stop or exit.
  EXPECT_EQ(waitExit(spawn({"/stop"}, dir_ + "/stop2.out")), 1);
  EXPECT_EQ(waitExit(spawn({"/exit"}, dir_ + "/exit2.out")), 1);
}

TEST_F(ProgramTest, OfTwentySimultaneousStartsExactlyOneRunsAndExitReachesIt) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<pid_t> started;
    for (int i = 0; i < 20; ++i) {
      started.push_back(spawn({"/run", "ConnInt1"}, dir_ + "/run" + std::to_string(i) + ".out"));
      ASSERT_GT(started.back(), 0);
    }
    // Every one but one refuses to start; none of them takes the survivor's
    // window with it as it exits.
    std::vector<pid_t> running = started;
    int refused = 0;
    for (std::uint32_t i = 0; i < coretest::kWaitMs / 10 && running.size() > 1; ++i) {
      std::erase_if(running, [&](pid_t pid) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) != pid) return false;
        refused += WIFEXITED(status) && WEXITSTATUS(status) == 2;
        return true;
      });
      plat::sleep(10);
    }
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(refused, 19);
    const std::size_t winner = std::find(started.begin(), started.end(), running.front()) - started.begin();
    const std::string out = dir_ + "/run" + std::to_string(winner) + ".out";
    ASSERT_TRUE(waitForOutput(out, "opened ConnInt1: RDNInit returned 1")) << read(out);
    EXPECT_EQ(waitExit(spawn({"/exit"}, dir_ + "/exit.out")), 0);
    EXPECT_EQ(waitExit(running.front()), 0);
  }
}

TEST_F(ProgramTest, BadCommandLinesAndSectionsFail) {
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {{"/bogus"}, 1},
      {{"/run", "ConnInt1", "-", "more"}, 1},
      {{"/stop", "ConnInt1"}, 1},
      {{"/run", "NoSuchSection"}, 2},
      {{"/run", "ConnInt1", "never sent"}, 2},  // the start fails in the driver
  };
  writeIni("[ConnInt1]\r\nSectionType=INTERFACE\r\nNetworkDLL=zansample.dll\r\nSampleScript=316/319/2\r\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    EXPECT_EQ(waitExit(spawn(c.args, dir_ + "/bad.out")), c.status);
  }
}

// Each cause of a failed start is named on standard error, not guessed at.
TEST_F(ProgramTest, ErrorsSayWhatIsWrong) {
  struct Case {
    const char* name;
    std::function<void()> setUp;
    std::string said;
    std::function<void()> tearDown;
  };
  const std::string run = dir_ + "/run";
  const std::string hive = dir_ + "/registry/HKLM.hive";
  const Case cases[] = {
      {"configuration too large",
       [&] { writeIni("[ConnInt1]\r\nNetworkDLL=zansample.dll\r\n;" + std::string(2u << 20, 'x') + "\r\n"); },
       "ZANDOR.INI\" is too large for the shared image", [] {}},
      {"runtime folder a link",
       [&] {
         std::filesystem::rename(run, run + "-real");
         ASSERT_EQ(symlink((run + "-real").c_str(), run.c_str()), 0);
       },
       "the runtime folder \"" + run + "\" is a symbolic link",
       [&] {
         std::filesystem::remove(run);
         std::filesystem::rename(run + "-real", run);
       }},
      {"registry hive open to others", [&] { ASSERT_EQ(chmod(hive.c_str(), 0666), 0); },
       "the registry hive \"" + hive + "\" is refused: other users may write it",
       [&] { ASSERT_EQ(chmod(hive.c_str(), 0600), 0); }},
  };
  std::filesystem::create_directories(run);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeIni("[ConnInt1]\r\nSectionType=INTERFACE\r\nNetworkDLL=zansample.dll\r\n");
    c.setUp();
    const std::string errors = dir_ + "/errors.txt";
    EXPECT_EQ(waitExit(spawn({"/run", "ConnInt1"}, dir_ + "/out.txt", "/dev/null", errors)), 2);
    const std::string said = read(errors);
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    EXPECT_EQ(said.find("names no driver"), std::string::npos) << said;
    EXPECT_EQ(said.find("already running"), std::string::npos) << said;
    c.tearDown();
  }
}

// A core that cannot make its objects in the runtime folder because its disk
// is full says so, not that another core may be running; one that finds
// another core of its kind running says that.
TEST_F(ProgramTest, AStartThatFailsSaysWhy) {
  const std::string run = dir_ + "/run";
  std::filesystem::create_directories(run);
  zantest::onSmallDisk(run, 64 * 1024, [&] {
    ASSERT_TRUE(zantest::fillDisk(run, 0));
    const std::string errors = dir_ + "/full.txt";
    EXPECT_EQ(waitExit(spawn({"/run"}, dir_ + "/full.out", "/dev/null", errors)), 2);
    const std::string said = read(errors);
    EXPECT_NE(said.find("the disk of the runtime folder \"" + run + "\" is full"), std::string::npos) << said;
    EXPECT_EQ(said.find("running already"), std::string::npos) << said;
  });

  const pid_t first = spawn({"/run"}, dir_ + "/first.out");
  ASSERT_GT(first, 0);
  ASSERT_TRUE(eventually([] { return plat::findWindow(zansvc::kWindowClass, zansvc::kInteractiveTitle) != 0; },
                         static_cast<int>(coretest::kWaitMs)));
  const std::string errors = dir_ + "/second.txt";
  EXPECT_EQ(waitExit(spawn({"/run"}, dir_ + "/second.out", "/dev/null", errors)), 2);
  EXPECT_NE(read(errors).find("a core of this kind (\"" + std::string(zansvc::kInteractiveTitle) + "\") runs already"),
            std::string::npos)
      << read(errors);
  ASSERT_TRUE(zansvc::Core::requestCloseOf(zansvc::Core::Mode::Interactive));
  EXPECT_EQ(waitExit(first), 0);
}

// Why the interface did not open is said on standard error, each cause in
// words of its own; what is not UTF-8 is shown escaped.
TEST_F(ProgramTest, WhyTheInterfaceDidNotOpenIsSaid) {
  const std::string ini = install_ + "/ZANDOR.INI";
  struct Case {
    const char* name;
    std::string config;
    std::string section;
    std::vector<std::string> said;
    std::vector<std::string> notSaid;
  };
  const Case cases[] = {
      {"no such section",
       "[ConnInt1]\r\nSectionType=INTERFACE\r\nNetworkDLL=zansample.dll\r\n",
       "Other",
       {"there is no section \"Other\""},
       {"names no driver"}},
      {"no driver named",
       "[ConnInt1]\r\nSectionType=INTERFACE\r\n",
       "ConnInt1",
       {"section \"ConnInt1\" names no driver"},
       {"there is no section"}},
      {"driver name too long",
       "[ConnInt1]\r\nNetworkDLL=" + std::string(300, 'd') + ".dll\r\n",
       "ConnInt1",
       {"the NetworkDLL value is too long"},
       {"cannot load", "names no driver"}},
      {"one separator in paths",
       "[ConnInt1]\r\nNetworkDLL=missing.dll\r\n",
       "ConnInt1",
       {"cannot load " + install_ + "/missing.dll"},
       {"\\missing.dll", "//missing.dll", "\\x5Cmissing.dll"}},
      {"the driver's reason",
       "[ConnInt1]\r\nNetworkDLL=zansample.dll\r\nSampleScript=316/319/2\r\n",
       "ConnInt1",
       {"the interface did not open: the driver "},
       {}},
      {"text that is not UTF-8",
       "[ConnInt1]\r\nNetworkDLL=zansample.dll\r\n",
       "bad\xFF\x01name",
       {"\"bad\\xFF\\x01name\""},
       {"\xFF", "\xEF\xBF\xBD"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeIni(c.config);
    const std::string errors = dir_ + "/errors.txt";
    EXPECT_EQ(waitExit(spawn({"/run", c.section}, dir_ + "/out.txt", "/dev/null", errors)), 2);
    const std::string said = read(errors);
    for (const auto& text : c.said) EXPECT_NE(said.find(text), std::string::npos) << text << "\n" << said;
    for (const auto& text : c.notSaid) EXPECT_EQ(said.find(text), std::string::npos) << text << "\n" << said;
  }
  // A file that cannot be read (a folder in its place) is named as such.
  std::filesystem::remove(ini);
  std::filesystem::create_directory(ini);
  const std::string errors = dir_ + "/errors.txt";
  EXPECT_EQ(waitExit(spawn({"/run", "ConnInt1"}, dir_ + "/out.txt", "/dev/null", errors)), 2);
  const std::string said = read(errors);
  EXPECT_NE(said.find("ZANDOR.INI"), std::string::npos) << said;
  EXPECT_EQ(said.find("there is no section"), std::string::npos) << said;
  EXPECT_EQ(said.find("names no driver"), std::string::npos) << said;
  std::filesystem::remove(ini);
}

// A driver that refuses to start for want of its modem line: the core says
// which line the section names and why it is not there. The core runs from
// the install folder, where the telephony settings are read beside its
// platform library.
TEST_F(ProgramTest, ADriverWithoutItsModemLineIsToldWhichLine) {
  for (const char* f : {"zansvc", "libzanplat.so", "libzanutils.so", "zanmobdr.so"})
    std::filesystem::copy_file(std::string(ZAN_INSTALL_DIR) + "/" + f, install_ + "/" + f);
  writeIni(
      "[ConnInt1]\r\nSectionType=INTERFACE\r\nNetworkDLL=zanmobdr.dll\r\nSerialPort=Radio Modem 7\r\n"
      "BaudRate=19200\r\nModemConnectTimeout=30000\r\nModemResponseTimeout=5000\r\nModemCapabilities=324\r\n"
      "ModemBufferSize=1024\r\nInitStates=1 2 3 4\r\nModemQueryTimeout=5000\r\nModemCharacterTimeout=1000\r\n"
      "ModemSendRetries=3\r\nLastBDLCAddress=AB\r\n");
  const std::string settings = install_ + "/telephony.ini";
  const std::string line = "its modem line \"Radio Modem 7\" (SerialPort of section \"ConnInt1\")";
  struct Case {
    const char* name;
    const char* telephony;  // null: no settings file
    std::string said;
  };
  const Case cases[] = {
      // Only the machine's own serial devices, or none at all.
      {"no telephony settings", nullptr, "refused to start: eErrFailed (" + line + " "},
      {"another line only", "Radio Modem 8 = /dev/null\n", "refused to start: eErrFailed (" + line + " is not one of the "},
      {"its device missing", "Radio Modem 7 = /dev/zan-no-such-tty\n",
       "reported eMsg_OpenInterface with eErrModemInitFailed (" + line +
           " is the device \"/dev/zan-no-such-tty\", which is not there)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(settings);
    if (c.telephony != nullptr) std::ofstream(settings) << c.telephony;
    const std::string errors = dir_ + "/errors.txt";
    EXPECT_EQ(waitExit(spawnProgram(install_ + "/zansvc", {"/run", "ConnInt1"}, dir_ + "/out.txt", "/dev/null", errors)),
              2);
    const std::string said = read(errors);
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
  }
}

}  // namespace

namespace {

class PacketProgramTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    // The sample driver reaches the network at once and echoes packets.
    writeIni("[ConnInt1]\r\nSectionType=INTERFACE\r\nNetworkDLL=zansample.dll\r\nSampleScript=316/313;318/309\r\n");
  }

  // The lines of the output that tell what came back or was sent.
  static std::string exchanged(const std::string& output) {
    std::string lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("packet ") || line.starts_with("sent ") || line.starts_with("event 264")) {
        lines += line + "\n";
      }
    }
    return lines;
  }

  // The run's standard input: a fifo the test holds open read-write, so
  // that neither end waits for the other to open. Its path is input().
  int openInput() {
    std::filesystem::remove(input());
    if (mkfifo(input().c_str(), 0600) != 0) return -1;
    return ::open(input().c_str(), O_RDWR | O_CLOEXEC);
  }
  std::string input() const { return dir_ + "/input"; }
};

TEST_F(PacketProgramTest, SendsPacketsFromTheCommandLineAndPrintsThemComingBack) {
  const std::string out = dir_ + "/run.out";
  const std::string tooLong(5000, 'x');
  EXPECT_EQ(waitExit(spawn({"/run", "ConnInt1", "hello", tooLong, "two words"}, out)), 0) << read(out);
  const std::string output = read(out);
  // Each sent packet comes back once; the one too long for a packet is
  // refused and not waited for; the close is confirmed by the driver.
  EXPECT_NE(output.find("opened ConnInt1: RDNInit returned 1"), std::string::npos) << output;
  const std::string got = exchanged(output);
  EXPECT_NE(got.find("sent 5 bytes: hello\n"), std::string::npos) << got;
  EXPECT_NE(got.find("sent 9 bytes: two words\n"), std::string::npos) << got;
  EXPECT_NE(got.find("packet 5 bytes: hello\n"), std::string::npos) << got;
  EXPECT_NE(got.find("packet 9 bytes: two words\n"), std::string::npos) << got;
  EXPECT_EQ(got.find("sent 5000"), std::string::npos) << got;
  EXPECT_TRUE(got.ends_with("event 264 eMsg_CloseInterface rc eOK text \"ConnInt1\"\n")) << got;
}

TEST_F(PacketProgramTest, SendsEachLineOfStandardInputAsAPacket) {
  const std::string in = dir_ + "/packets.txt";
  std::ofstream(in, std::ios::binary) << "first\r\n\nsecond line\nlast without newline";
  const std::string out = dir_ + "/run.out";
  EXPECT_EQ(waitExit(spawn({"/run", "ConnInt1", "-"}, out, in)), 0) << read(out);
  const std::string got = exchanged(read(out));
  EXPECT_NE(got.find("packet 5 bytes: first\n"), std::string::npos) << got;
  EXPECT_NE(got.find("packet 11 bytes: second line\n"), std::string::npos) << got;
  EXPECT_NE(got.find("packet 20 bytes: last without newline\n"), std::string::npos) << got;
  // The empty line is no packet.
  std::size_t sent = 0;
  for (auto at = got.find("sent "); at != std::string::npos; at = got.find("sent ", at + 1)) ++sent;
  EXPECT_EQ(sent, 3u) << got;
}

// A line too long for any packet is skipped to its end, not gathered: the
// lines around it still go out.
TEST_F(PacketProgramTest, StandardInputLinesAreBounded) {
  const std::string in = dir_ + "/packets.txt";
  std::ofstream(in, std::ios::binary) << "before\n"
                                      << std::string(100000, 'L') << "\nafter\n"
                                      << std::string(9000, 'T');
  const std::string out = dir_ + "/run.out";
  const std::string errors = dir_ + "/errors.txt";
  EXPECT_EQ(waitExit(spawn({"/run", "ConnInt1", "-"}, out, in, errors)), 0) << read(out);
  const std::string got = exchanged(read(out));
  EXPECT_NE(got.find("packet 6 bytes: before\n"), std::string::npos) << got;
  EXPECT_NE(got.find("packet 5 bytes: after\n"), std::string::npos) << got;
  std::size_t sent = 0;
  for (auto at = got.find("sent "); at != std::string::npos; at = got.find("sent ", at + 1)) ++sent;
  EXPECT_EQ(sent, 2u) << got;
  const std::string said = read(errors);
  EXPECT_NE(said.find("a line of more than 4225 bytes skipped"), std::string::npos) << said;
}

// Standard input that stays open does not keep the run going once the link
// is gone, as the run without input ends then too; input the link's end cut
// short is a lost run, whether or not a line had been read by then.
TEST_F(PacketProgramTest, StandardInputThatStaysOpenEndsWithTheLinkAsALostRun) {
  writeIni(
      "[ConnInt1]\r\nSectionType=INTERFACE\r\nNetworkDLL=zansample.dll\r\n"
      "SampleScript=318/309;drop;316/319\r\n");
  for (const std::string line : {"lost\n", ""}) {
    SCOPED_TRACE(line.empty() ? "nothing written" : "a line written");
    const std::string fifo = input();
    const int writer = openInput();
    ASSERT_GE(writer, 0);
    const std::string out = dir_ + "/run.out";
    const std::string errors = dir_ + "/errors.txt";
    const pid_t run = spawn({"/run", "ConnInt1", "-"}, out, fifo, errors);
    ASSERT_EQ(::write(writer, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    EXPECT_EQ(waitExit(run), 3) << read(out);
    EXPECT_NE(read(out).find("event 265"), std::string::npos) << read(out);
    EXPECT_NE(read(errors).find("the link ended before the end of standard input"), std::string::npos) << read(errors);
    ::close(writer);
  }
}

// An interrupt ends the run as one, whatever state it finds: before the
// interface opened, and while standard input is read with the interface
// open, each signal that interrupts (a terminal's hang-up among them) closes
// the interface in order and ends the program with 0.
TEST_F(PacketProgramTest, AnInterruptIsAnInterruptInEveryState) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    for (const bool open : {false, true}) {
      SCOPED_TRACE(std::string(strsignal(sig)) + (open ? ", interface open" : ", interface not open yet"));
      // Not yet open: without a script the driver never reports the open.
      writeIni(std::string("[ConnInt1]\r\nSectionType=INTERFACE\r\nNetworkDLL=zansample.dll\r\n") +
               (open ? "SampleScript=316/313;318/309\r\n" : ""));
      const std::string fifo = input();
      const int writer = openInput();
      ASSERT_GE(writer, 0);
      const std::string out = dir_ + "/run.out";
      const std::string errors = dir_ + "/errors.txt";
      const pid_t run = spawn({"/run", "ConnInt1", "-"}, out, fifo, errors);
      ASSERT_GT(run, 0);
      if (open) {
        ASSERT_EQ(::write(writer, "first\n", 6), 6);
        ASSERT_TRUE(waitForOutput(out, "packet 5 bytes: first")) << read(out);
      } else {
        ASSERT_TRUE(waitForOutput(out, "opened ConnInt1: RDNInit returned 1")) << read(out);
      }
      ASSERT_EQ(kill(run, sig), 0);
      EXPECT_EQ(waitExit(run), 0) << read(out) << read(errors);
      EXPECT_NE(read(out).find("interrupted (signal " + std::to_string(sig) + "): closing"), std::string::npos)
          << read(out);
      EXPECT_NE(read(out).find("event 264 eMsg_CloseInterface"), std::string::npos) << read(out);
      EXPECT_EQ(read(errors).find("the link ended"), std::string::npos) << read(errors);
      EXPECT_EQ(read(errors).find("packets came back"), std::string::npos) << read(errors);
      ::close(writer);
    }
  }
}

TEST_F(PacketProgramTest, PacketsThatDoNotComeBackEndTheRunWhenTheDriverAsksToClose) {
  // The driver loses the link after the network was reached and sends no
  // packet back: the run ends at the driver's close request, not after a
  // reply time-out.
  writeIni(
      "[ConnInt1]\r\nSectionType=INTERFACE\r\nNetworkDLL=zansample.dll\r\n"
      "SampleScript=318/309;drop;316/319\r\n");
  const std::string out = dir_ + "/run.out";
  EXPECT_EQ(waitExit(spawn({"/run", "ConnInt1", "lost"}, out)), 3) << read(out);
  EXPECT_NE(read(out).find("event 265"), std::string::npos) << read(out);
}

}  // namespace
