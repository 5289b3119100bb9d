// The trace library stand-in through its exported entry points, as its
// clients and the trace controller call them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "plat/memory.h"
#include "plat/module.h"
#include "zantest/temp_dir.h"

namespace {

using zantest::TempDir;

// A null string insert, hidden from the compiler's format checks.
const char* volatile g_nullText = nullptr;

class ZanTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy_file(std::string(ZAN_INSTALL_DIR) + "/zantrace.so", dir_ / "zantrace.so");
    lib_ = plat::Module(dir_ / "zantrace.dll");
    ASSERT_TRUE(lib_) << plat::lastModuleError();
    // Entry points are looked up by their exported C names; SetUp stops the test if any of the
    // three is missing.
    trace_ = lib_.symbol<TraceFn>("trace");
    log_ = lib_.symbol<LogFn>("logerrormsg");
    format_ = lib_.symbol<FormatFn>("formatmsg");
    ASSERT_TRUE(trace_ && log_ && format_);
  }

  std::string log() const { return zantest::readFile(dir_ / "zantrace.log"); }
  bool logged(const std::string& s) const { return log().find(s) != std::string::npos; }
  template <class Fn>
  Fn fn(const char* name) const {
    // Looks up further entry points where a test uses them; a missing one is reported by name as a
    // failure, and the null pointer is still returned.
    auto f = lib_.symbol<Fn>(name);
    EXPECT_NE(f, nullptr) << name;
    return f;
  }

  // The format attribute lets the compiler check each test call against its arguments, as a
  // client's own variadic wrapper would; the va_list then goes to the library as it is.
  int traceLine(const char* location, const char* format, ...) __attribute__((format(printf, 3, 4))) {
    va_list args;
    va_start(args, format);
    int rc = trace_(location, format, args);
    va_end(args);
    return rc;
  }
  std::string message(std::uint32_t code, const char* format, ...) __attribute__((format(printf, 3, 4))) {
    va_list args;
    va_start(args, format);
    char* text = format_(code, format, args);
    va_end(args);
    std::string out = text ? text : "(null)";
    // formatmsg's text comes from malloc and is freed here after copying; a null result becomes
    // "(null)".
    plat::LocalFree(text);
    return out;
  }
  int event(std::uint32_t code, const char* location, const char* format, ...)
      __attribute__((format(printf, 4, 5))) {
    va_list args;
    va_start(args, format);
    int rc = log_(code, location, format, args);
    va_end(args);
    return rc;
  }

  using TraceFn = int (*)(const char*, const char*, va_list);
  using LogFn = int (*)(std::uint32_t, const char*, const char*, va_list);
  using FormatFn = char* (*)(std::uint32_t, const char*, va_list);
  TempDir dir_;
  plat::Module lib_;
  TraceFn trace_ = nullptr;
  LogFn log_ = nullptr;
  FormatFn format_ = nullptr;
};

TEST_F(ZanTrace, LinesGoToTheLogBesideTheLibrary) {
  // The trailing newline of this format is dropped in the log, and the inner one of the next call
  // is escaped, as the checks below show.
  EXPECT_EQ(traceLine("a.cpp,1:", "value %d and %s\n", 42, "text"), 1);
  EXPECT_EQ(traceLine("a.cpp,2:", "inner\nline"), 1);
  EXPECT_EQ(event(0xC0020005u, "a.cpp,3:", nullptr), 1);
  // 18 bytes make one full row of 16 and a second row of two, padded with three spaces per missing
  // byte so the character column lines up.
  fn<void (*)(const char*, const unsigned char*, int)>("traceHex")(
      "hex:", reinterpret_cast<const unsigned char*>("0123456789abcdefXY"), 18);
  EXPECT_TRUE(logged(" TRACE a.cpp,1: value 42 and text\n"));
  EXPECT_TRUE(logged(" TRACE a.cpp,2: inner\\nline\n"));
  EXPECT_TRUE(logged(" EVENT 0xC0020005 a.cpp,3: Assertion failed.\n"));
  EXPECT_TRUE(logged(" HEX hex: 0000: 30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66  0123456789abcdef\n"));
  EXPECT_TRUE(logged(" HEX hex: 0010: 58 59" + std::string(14 * 3, ' ') + "  XY\n"));
}

// "<pid> <tid>" of the log line that ends in the text; empty when none does.
std::string idsOf(const std::string& log, const std::string& text) {
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() < text.size() || line.compare(line.size() - text.size(), text.size(), text) != 0) continue;
    std::istringstream fields(line);
    std::string date, time, pid, tid;
    // The first four fields of a line are date, time, pid and tid.
    fields >> date >> time >> pid >> tid;
    return pid + " " + tid;
  }
  return {};
}

std::string ids(long pid, long tid) { return std::to_string(pid) + " " + std::to_string(tid); }

// Exercises the log's per-thread id cache: a worker thread and a forked child must get ids of
// their own, and the main thread its own again after the fork.
TEST_F(ZanTrace, LinesCarryTheWritingProcessAndThread) {
  ASSERT_EQ(traceLine("a.cpp,1:", "main first"), 1);
  long workerTid = 0;
  std::thread worker([&] {
    workerTid = ::gettid();
    traceLine("a.cpp,2:", "worker");
  });
  worker.join();
  ASSERT_EQ(traceLine("a.cpp,3:", "main again"), 1);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // _exit skips atexit handlers and static destructors in the child, the log's among them.
    traceLine("a.cpp,4:", "child");
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(traceLine("a.cpp,5:", "main after the fork"), 1);
  const std::string text = log();
  const std::string own = ids(::getpid(), ::gettid());
  EXPECT_EQ(idsOf(text, "a.cpp,1: main first"), own);
  EXPECT_EQ(idsOf(text, "a.cpp,2: worker"), ids(::getpid(), workerTid));
  EXPECT_EQ(idsOf(text, "a.cpp,3: main again"), own);
  // The forked child has ids of its own (its only thread's id is its pid).
  EXPECT_EQ(idsOf(text, "a.cpp,4: child"), ids(child, child));
  EXPECT_EQ(idsOf(text, "a.cpp,5: main after the fork"), own);
}

TEST_F(ZanTrace, LongLinesAreTracedWhole) {
  // Around the size formatted in one pass, and well past it.
  for (std::size_t length : {1u, 510u, 511u, 512u, 513u, 5000u}) {
    const std::string insert(length, 'x');
    const std::string tag = "len" + std::to_string(length);
    // Each line must come back whole, with the insert and closing period, for lengths just below,
    // at and past 512.
    ASSERT_EQ(traceLine("a.cpp,9:", "%s %s.", tag.c_str(), insert.c_str()), 1);
    EXPECT_TRUE(logged(" TRACE a.cpp,9: " + tag + " " + insert + ".\n")) << length;
  }
}

TEST_F(ZanTrace, InsertsTakeTheirTypesFromTheFormat) {
  // The table text uses the inserts in its own order: for 0x80020003 the second insert (open)
  // fills %2 ahead of %1 (-5).
  EXPECT_EQ(message(0x80020003u, "%d%s", -5, "open"), "System call open failed with error -5.");
  EXPECT_EQ(message(0x800200CFu, "%s", "ComPort"), "Required configuration key ComPort is missing.");
  EXPECT_EQ(message(0x800200C9u, "%s%d", "Init", 3), "Start-up step Init failed with result 3.");
  EXPECT_EQ(message(0xC0020002u, nullptr), "Out of memory.");
  // The inserts the table's text names but the caller did not give stay visible.
  EXPECT_EQ(message(0x80020003u, "%d", 5), "System call %2 failed with error 5.");
  struct Case {
    std::string got;
    const char* expected;
  };
  // Unknown codes list every insert after the header; the cases cover length modifiers, a * width,
  // flags, %%, a null string and precision.
  const Case cases[] = {
      {message(0x80021111u, nullptr), "Event 0x80021111"},
      {message(0x80021111u, "%lld%llu", -1LL, 18446744073709551615ULL), "Event 0x80021111: -1, 18446744073709551615"},
      {message(0x80021111u, "%*d%-4s|", 5, 42, "ab"), "Event 0x80021111:    42, ab  |"},
      {message(0x80021111u, "%08X%#x%o", 0xBEEFu, 255u, 8u), "Event 0x80021111: 0000BEEF, 0xff, 10"},
      {message(0x80021111u, "%.2f%c%%", 1.5, 'z'), "Event 0x80021111: 1.50, z%"},
      {message(0x80021111u, "%s", g_nullText), "Event 0x80021111: (null)"},
      {message(0x80021111u, "pre %zu post", std::size_t{7}), "Event 0x80021111: pre 7 post"},
      {message(0x80021111u, "%.3s", "abcdef"), "Event 0x80021111: abc"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
  std::string longText(2000, 'L');
  // Goes through the measured %s path, well past formatOne's 512-byte scratch.
  EXPECT_EQ(message(0x800200CFu, "%s", longText.c_str()), "Required configuration key " + longText + " is missing.");
}

TEST_F(ZanTrace, BufferingHoldsLinesUntilFlush) {
  auto on = fn<void (*)()>("setBufferingOn");
  auto off = fn<void (*)()>("setBufferingOff");
  auto isOn = fn<int (*)()>("isBufferingOn");
  auto flush = fn<void (*)()>("flush");
  EXPECT_EQ(isOn(), 0);
  on();
  EXPECT_EQ(isOn(), 1);
  traceLine("b:", "held");
  // Without a flush the held line is only in memory, so the file has none of it.
  EXPECT_FALSE(logged("held"));
  flush();
  EXPECT_TRUE(logged("TRACE b: held"));
  traceLine("b:", "second");
  off();  // switching off writes what was held
  EXPECT_EQ(isOn(), 0);
  EXPECT_TRUE(logged("TRACE b: second"));
}

TEST_F(ZanTrace, StopDropsOutputUntilStart) {
  auto start = fn<int (*)()>("start");
  auto stop = fn<int (*)()>("stop");
  // stop returns 1; traces and events while stopped return 0 and leave nothing in the file.
  EXPECT_EQ(stop(), 1);
  EXPECT_EQ(traceLine("s:", "dropped"), 0);
  EXPECT_EQ(event(0x80020001u, "s:", nullptr), 0);
  EXPECT_EQ(start(), 1);
  EXPECT_EQ(traceLine("s:", "kept"), 1);
  EXPECT_FALSE(logged("dropped"));
  EXPECT_TRUE(logged("TRACE s: kept"));
}

TEST_F(ZanTrace, FileSizeLimitMovesTheOldLogAside) {
  auto setSize = fn<void (*)(std::uint32_t)>("setfilesize");
  auto getSize = fn<std::uint32_t (*)()>("getfilesize");
  EXPECT_GT(getSize(), 0u);
  setSize(300);
  EXPECT_EQ(getSize(), 300u);
  for (int i = 0; i < 10; ++i) traceLine("f:", "line %02d of the file size test", i);
  std::string current = log();
  std::string old = zantest::readFile(dir_ / "zantrace.log.old");
  EXPECT_LE(current.size(), 300u);
  EXPECT_NE(current.find("line 09"), std::string::npos);
  EXPECT_FALSE(old.empty());
  EXPECT_EQ(current.find("line 00"), std::string::npos);
}

TEST_F(ZanTrace, LevelIsAnExportedSettableInt) {
  // tracelevel is an exported variable, so the symbol's address is the int itself, and a store
  // through it is seen by the next lookup.
  int* level = lib_.symbol<int*>("tracelevel");
  ASSERT_NE(level, nullptr);
  EXPECT_GE(*level, 0);
  EXPECT_LE(*level, 3);
  *level = 3;
  EXPECT_EQ(*lib_.symbol<int*>("tracelevel"), 3);
}

}  // namespace
