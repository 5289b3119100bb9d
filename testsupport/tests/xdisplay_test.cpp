// The real-display harness against a real X server: input typed and
// clicked through it reaches a program's window, and the screenshot shows
// the screen.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "zantest/temp_dir.h"
#include "zantest/xdisplay.h"

namespace {

// Reads the whole file as bytes; a file that cannot be opened gives an empty string, so a missing
// output fails the comparison instead of throwing.
std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Width and height from a PNG's header chunk.
std::pair<int, int> pngSize(const std::string& bytes) {
  // A PNG opens with an 8-byte signature whose bytes 1 to 3 spell "PNG", then the header chunk's
  // length and type, so width sits big-endian at byte 16 and height at byte 20; shorter or
  // unsigned data gives {0, 0}.
  if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {0, 0};
  auto be32 = [&](std::size_t at) {
    // Each byte is made unsigned first so that a byte of 0x80 or more is not sign-extended into
    // the higher bits.
    return (static_cast<unsigned char>(bytes[at]) << 24) | (static_cast<unsigned char>(bytes[at + 1]) << 16) |
           (static_cast<unsigned char>(bytes[at + 2]) << 8) | static_cast<unsigned char>(bytes[at + 3]);
  };
  return {be32(16), be32(20)};
}

TEST(XDisplayTest, RealInputReachesTheWindowAndTheScreenIsShot) {
  std::string why;
  // An 800 by 600 screen, which the screenshot size check below expects.
  auto display = zantest::XDisplay::start(&why, 800, 600);
  if (!display) GTEST_SKIP() << "no X display for this test: " << why;
  zantest::TempDir dir;
  const std::string out = dir.path() + "/typed.txt";
  plat::Process* probe = display->run({std::string(ZAN_TEST_BIN_DIR) + "/zan_xprobe", out});
  ASSERT_NE(probe, nullptr);
  const unsigned long window = display->waitForWindow("Display probe");
  ASSERT_NE(window, 0u) << "the probe's window never showed";
  const auto g = display->geometry(window);
  ASSERT_TRUE(g.has_value());
  ASSERT_GT(g->width, 0);

  // The edit fills the top of the window, the button the bottom.
  ASSERT_TRUE(display->click(g->x + g->width / 2, g->y + g->height / 4));
  // The click above, at the middle of the top quarter, focused the edit: for a window at x 100 and
  // 300 wide it lands at x 250.
  ASSERT_TRUE(display->type("hello X"));
  const std::string shot = dir.path() + "/screen.png";
  ASSERT_TRUE(display->screenshot(shot));
  EXPECT_EQ(pngSize(fileText(shot)), std::make_pair(800, 600));
  // The middle of the bottom quarter hits OK, which makes the probe write the text and exit with
  // 0.
  ASSERT_TRUE(display->click(g->x + g->width / 2, g->y + g->height * 3 / 4));

  const auto code = zantest::XDisplay::waitExit(*probe, 15000);
  ASSERT_TRUE(code.has_value()) << "the probe did not end after its button was clicked";
  EXPECT_EQ(*code, 0u);
  EXPECT_EQ(fileText(out), "hello X");
}

TEST(XDisplayTest, ProgramsStillRunningAreStoppedWithTheDisplay) {
  std::string why;
  auto display = zantest::XDisplay::start(&why);
  if (!display) GTEST_SKIP() << "no X display for this test: " << why;
  zantest::TempDir dir;
  plat::Process* probe = display->run({std::string(ZAN_TEST_BIN_DIR) + "/zan_xprobe", dir.path() + "/x"});
  ASSERT_NE(probe, nullptr);
  ASSERT_NE(display->waitForWindow("Display probe"), 0u);
  const int pid = probe->pid();
  // Dropping the display must end its programs; kill with signal 0 sends nothing and fails only
  // when no such process exists.
  display.reset();
  EXPECT_NE(::kill(pid, 0), 0) << "the probe outlived its display";
}

}  // namespace
