/*
 * Tests the named objects built on a per-user runtime folder: how that folder is chosen, created
 * and checked, and how object names become file names. It covers shared memory blocks that later
 * openers join and that start fresh once no process holds them, and recursive named mutexes that
 * report abandonment when their owner ends. Case-insensitive file lookup, objects placed in a
 * chosen folder and shared with a group, and refusal of blocks on a full disk are tested too. The
 * fixture sets a fresh runtime folder before each test and clears the setting after, and Child
 * forks a process that keeps an object open until it is killed.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "plat/filename.h"
#include "plat/namedmutex.h"
#include "plat/runtimedir.h"
#include "plat/sharedmem.h"
#include "plat/winconst.h"
#include "zantest/small_disk.h"
#include "zantest/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Every test gets a runtime folder of its own inside a fresh temporary one.
class NamedObjects : public ::testing::Test {
 protected:
  void SetUp() override { plat::setRuntimeDir(dir_); }
  void TearDown() override { plat::setRuntimeDir(""); }
  // Declared before base_ and dir_ because members are built in declaration order and both read
  // its path; dir_ is only a name here, and nothing in the fixture creates it.
  zantest::TempDir temp_;
  std::string base_ = temp_.path();
  std::string dir_ = base_ + "/run";
};

// A forked child that runs `body`, reports one byte through a pipe when it
// is ready, then waits to be killed.
struct Child {
  pid_t pid = -1;
  template <typename F>
  explicit Child(F body) {
    int fds[2];
    // If pipe fails, pid stays -1 and ready stays false, so the test's assertion on ready stops it
    // and kill does nothing.
    if (pipe(fds) != 0) return;
    pid = fork();
    if (pid == 0) {
      close(fds[0]);
      // body runs only in the child, and its result decides the one byte sent.
      char ok = body() ? 'y' : 'n';
      if (write(fds[1], &ok, 1) != 1) _exit(2);
      // The child never returns into the test; it pauses forever so that whatever body opened
      // stays held until SIGKILL.
      for (;;) pause();
    }
    // The parent drops its write end so that a failed fork, or a child dying before it writes,
    // makes read see end of file instead of blocking.
    close(fds[1]);
    char c = 0;
    ready = read(fds[0], &c, 1) == 1 && c == 'y';
    close(fds[0]);
  }
  void kill() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      int st = 0;
      waitpid(pid, &st, 0);
      // Cleared so that a second kill, including the one in the destructor, does nothing.
      pid = -1;
    }
  }
  ~Child() { kill(); }
  bool ready = false;
};

TEST_F(NamedObjects, RuntimeFolderIsMadePrivate) {
  std::string dir;
  // ensureRuntimeDir reports dir_, which did not exist before, and leaves it with mode 0700, owned
  // by the effective user.
  ASSERT_EQ(plat::ensureRuntimeDir(dir), plat::ERROR_SUCCESS);
  EXPECT_EQ(dir, dir_);
  struct stat st {};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());
}

TEST_F(NamedObjects, RuntimeFolderFromEnvironmentWhenNotSet) {
  // An empty setting falls back to ZAN_RUNTIME_DIR; once that variable is unset, the folder chosen
  // differs from it.
  plat::setRuntimeDir("");
  setenv("ZAN_RUNTIME_DIR", (base_ + "/env").c_str(), 1);
  EXPECT_EQ(plat::runtimeDir(), base_ + "/env");
  unsetenv("ZAN_RUNTIME_DIR");
  EXPECT_NE(plat::runtimeDir(), base_ + "/env");
}

// A relative folder would differ with each process's working folder: it is
// refused and said, never swapped for another folder.
TEST_F(NamedObjects, ARelativeRuntimeFolderFromTheEnvironmentIsRefusedAndSaid) {
  plat::setRuntimeDir("");
  setenv("ZAN_RUNTIME_DIR", "relative/run", 1);
  const std::string chosen = plat::runtimeDir();
  std::string dir;
  // Every call that reads the variable runs before unsetenv. The chosen name is kept as given,
  // while making the folder and opening an object both fail with ERROR_PATH_NOT_FOUND.
  const plat::DWORD made = plat::ensureRuntimeDir(dir);
  const std::string said = plat::runtimeDirProblem();
  plat::DWORD err = 0;
  auto shm = plat::SharedMemory::open("relative", 64, &err);
  unsetenv("ZAN_RUNTIME_DIR");
  EXPECT_EQ(chosen, "relative/run");
  EXPECT_EQ(made, plat::ERROR_PATH_NOT_FOUND);
  EXPECT_NE(said.find("\"relative/run\" (from ZAN_RUNTIME_DIR) is not an absolute path"), std::string::npos) << said;
  EXPECT_EQ(shm, nullptr);
  EXPECT_EQ(err, plat::ERROR_PATH_NOT_FOUND);
}

TEST_F(NamedObjects, ForeignOrOpenObjectsAreRefused) {
  std::string dir;
  ASSERT_EQ(plat::ensureRuntimeDir(dir), plat::ERROR_SUCCESS);
  std::string file = plat::runtimeObjectFileName("shm", "open");
  std::ofstream(dir + "/" + file) << "x";
  // A file that other users can write is refused with ERROR_ACCESS_DENIED rather than opened.
  ASSERT_EQ(chmod((dir + "/" + file).c_str(), 0666), 0);
  plat::DWORD err = 0;
  EXPECT_EQ(plat::SharedMemory::open("open", 64, &err), nullptr);
  EXPECT_EQ(err, plat::ERROR_ACCESS_DENIED);

  // A link planted in place of an object is not followed.
  std::ofstream(base_ + "/target") << "x";
  ASSERT_EQ(symlink((base_ + "/target").c_str(), (dir + "/" + plat::runtimeObjectFileName("shm", "link")).c_str()), 0);
  EXPECT_EQ(plat::SharedMemory::open("link", 64, &err), nullptr);
  // Only failure is required here, not a particular error code.
  EXPECT_NE(err, plat::ERROR_SUCCESS);

  // Handing files to user 4321 needs root.
  if (geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
  std::string foreign = dir + "/" + plat::runtimeObjectFileName("shm", "foreign");
  std::ofstream(foreign) << "x";
  ASSERT_EQ(chmod(foreign.c_str(), 0600), 0);
  ASSERT_EQ(chown(foreign.c_str(), 4321, 4321), 0);
  EXPECT_EQ(plat::SharedMemory::open("foreign", 64, &err), nullptr);
  EXPECT_EQ(err, plat::ERROR_ACCESS_DENIED);
  // So is a folder that another user owns.
  ASSERT_EQ(chown(dir.c_str(), 4321, 4321), 0);
  EXPECT_EQ(plat::ensureRuntimeDir(dir), plat::ERROR_ACCESS_DENIED);
}

TEST_F(NamedObjects, ObjectNamesAreEscapedAndBounded) {
  // Letters, '.' and '_' stay as they are, while '/', ' ' and '%' become %2F, %20 and %25, so a
  // literal '%' cannot be mistaken for an escape.
  EXPECT_EQ(plat::runtimeObjectFileName("shm", "_tmp_x_ZANDOR.INI"), "shm._tmp_x_ZANDOR.INI");
  EXPECT_EQ(plat::runtimeObjectFileName("shm", "a/b c%"), "shm.a%2Fb%20c%25");
  std::string longName(400, 'n');
  std::string a = plat::runtimeObjectFileName("shm", longName + "a");
  std::string b = plat::runtimeObjectFileName("shm", longName + "b");
  EXPECT_LE(a.size(), 200u);
  // The two 401-character names differ only in their last character, yet their file names must
  // stay within 200 characters and still differ, so the bounding cannot simply cut the name short.
  EXPECT_NE(a, b);
}

TEST_F(NamedObjects, SharedMemoryIsSharedAndFirstOpenerIsTold) {
  auto first = plat::SharedMemory::open("block", 4096);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->created());
  std::memcpy(first->data(), "hello", 6);
  auto second = plat::SharedMemory::open("block", 4096);
  ASSERT_NE(second, nullptr);
  EXPECT_FALSE(second->created());
  EXPECT_STREQ(static_cast<const char*>(second->data()), "hello");
  EXPECT_EQ(first->data(), second->data());  // one mapping per process
}

TEST_F(NamedObjects, SharedMemoryStartsFreshWhenLastHolderIsGone) {
  auto first = plat::SharedMemory::open("block", 4096);
  ASSERT_NE(first, nullptr);
  std::memcpy(first->data(), "old", 4);
  auto second = plat::SharedMemory::open("block", 4096);
  // third opens while second still holds the block, so it joins the old contents. Only after every
  // holder is gone does the next open create a fresh, zeroed block.
  first.reset();
  auto third = plat::SharedMemory::open("block", 4096);
  EXPECT_FALSE(third->created());
  EXPECT_STREQ(static_cast<const char*>(third->data()), "old");
  second.reset();
  third.reset();
  auto fresh = plat::SharedMemory::open("block", 4096);
  ASSERT_NE(fresh, nullptr);
  EXPECT_TRUE(fresh->created());
  EXPECT_EQ(static_cast<const char*>(fresh->data())[0], '\0');
}

TEST_F(NamedObjects, SharedMemoryOfACrashedHolderStartsFresh) {
  Child child([] {
    auto shm = plat::SharedMemory::open("block", 4096).release();  // held until killed
    if (shm == nullptr) return false;
    std::memcpy(shm->data(), "crashed", 8);
    return true;
  });
  ASSERT_TRUE(child.ready);
  {
    // Scoped so that this handle is closed before the kill; if it were still held, it would keep
    // the block alive and fresh could not be created.
    auto seen = plat::SharedMemory::open("block", 4096);
    ASSERT_NE(seen, nullptr);
    EXPECT_FALSE(seen->created());
    EXPECT_STREQ(static_cast<const char*>(seen->data()), "crashed");
  }
  // SIGKILL ends the holder with no chance to close the block, yet the next open must still find
  // it gone and create it afresh.
  child.kill();
  auto fresh = plat::SharedMemory::open("block", 4096);
  ASSERT_NE(fresh, nullptr);
  EXPECT_TRUE(fresh->created());
  EXPECT_EQ(static_cast<const char*>(fresh->data())[0], '\0');
}

TEST_F(NamedObjects, FreshInitRunsOnlyForTheCreator) {
  int runs = 0;
  // b's open joins the block a made, so init is not run again, and b sees the 'i' that a's init
  // wrote.
  auto init = [&](void* p) { ++runs; static_cast<char*>(p)[0] = 'i'; };
  auto a = plat::SharedMemory::open("init", 64, nullptr, init);
  auto b = plat::SharedMemory::open("init", 64, nullptr, init);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(static_cast<char*>(b->data())[0], 'i');
}

TEST_F(NamedObjects, ConcurrentOpenersAgreeOnOneCreator) {
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> creators{0};
    // All eight handles are kept until the round ends. A thread that closed early could let a
    // later opener legitimately become a second creator, since a block with no holders starts
    // fresh.
    std::vector<std::unique_ptr<plat::SharedMemory>> held(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&, i] {
        held[i] = plat::SharedMemory::open("race", 64);
        if (held[i] && held[i]->created()) creators.fetch_add(1);
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(creators.load(), 1) << "round " << round;
  }
}

TEST_F(NamedObjects, MutexIsRecursiveAndExcludesOtherThreads) {
  auto m = plat::NamedMutex::open("M");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->wait(plat::INFINITE), plat::WAIT_OBJECT_0);
  EXPECT_EQ(m->wait(0), plat::WAIT_OBJECT_0);  // recursion
  auto other = plat::NamedMutex::open("M");
  ASSERT_NE(other, nullptr);
  EXPECT_FALSE(other->created());
  plat::DWORD seen = 0;
  bool releasedByStranger = true;
  std::thread([&] {
    // Within 50 ms the other handle cannot take the mutex this thread owns, and a release of m
    // from a thread that does not own it fails.
    seen = other->wait(50);
    releasedByStranger = m->release();
  }).join();
  EXPECT_EQ(seen, plat::WAIT_TIMEOUT);
  EXPECT_FALSE(releasedByStranger);
  // Two waits need two releases; a third finds the mutex unowned and returns false.
  EXPECT_TRUE(m->release());
  EXPECT_TRUE(m->release());
  EXPECT_FALSE(m->release());
  std::thread([&] {
    seen = other->wait(plat::INFINITE);
    other->release();
  }).join();
  EXPECT_EQ(seen, plat::WAIT_OBJECT_0);
}

TEST_F(NamedObjects, MutexKeepsDataConsistentAcrossThreads) {
  auto shm = plat::SharedMemory::open("counter", sizeof(int));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread opens its own mutex and view. Four threads times 500 guarded increments must
    // leave exactly 2000, and any lost update would fall short of that.
    threads.emplace_back([&] {
      auto m = plat::NamedMutex::open("C");
      auto view = plat::SharedMemory::open("counter", sizeof(int));
      for (int i = 0; i < 500; ++i) {
        ASSERT_EQ(m->wait(plat::INFINITE), plat::WAIT_OBJECT_0);
        ++*static_cast<int*>(view->data());
        m->release();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(*static_cast<int*>(shm->data()), 2000);
}

TEST_F(NamedObjects, MutexOfADeadOwnerIsAbandoned) {
  auto m = plat::NamedMutex::open("M");
  ASSERT_NE(m, nullptr);
  Child child([] {
    auto own = plat::NamedMutex::open("M").release();  // held until killed
    return own != nullptr && own->wait(plat::INFINITE) == plat::WAIT_OBJECT_0;
  });
  ASSERT_TRUE(child.ready);
  EXPECT_EQ(m->wait(20), plat::WAIT_TIMEOUT);
  child.kill();
  // With the owner killed, the wait succeeds but reports WAIT_ABANDONED_0; the caller now owns the
  // mutex, as the successful release shows.
  EXPECT_EQ(m->wait(5000), plat::WAIT_ABANDONED_0);
  EXPECT_TRUE(m->release());
  EXPECT_EQ(m->wait(0), plat::WAIT_OBJECT_0);  // usable again, no longer abandoned
  EXPECT_TRUE(m->release());
}

TEST_F(NamedObjects, MutexOfAnEndedThreadIsAbandoned) {
  auto m = plat::NamedMutex::open("T");
  auto forThread = plat::NamedMutex::open("T");
  // The thread ends while still owning the mutex and never releases it, which abandons it just as
  // a dead process does.
  std::thread([&] { EXPECT_EQ(forThread->wait(plat::INFINITE), plat::WAIT_OBJECT_0); }).join();
  EXPECT_EQ(m->wait(1000), plat::WAIT_ABANDONED_0);
  EXPECT_TRUE(m->release());
}

TEST_F(NamedObjects, FileNamesResolveWithoutCase) {
  std::ofstream(base_ + "/ZANdor.ini") << "x";
  const std::string spellings[] = {"ZANDOR.INI", "ZANdor.ini", "zandor.ini"};
  for (const auto& s : spellings) EXPECT_EQ(plat::resolveFileNoCase(base_ + "/" + s), base_ + "/ZANdor.ini") << s;
  // A name that matches nothing comes back as given, also when its folder is missing.
  EXPECT_EQ(plat::resolveFileNoCase(base_ + "/other.ini"), base_ + "/other.ini");
  EXPECT_EQ(plat::resolveFileNoCase(base_ + "/missing/zandor.ini"), base_ + "/missing/zandor.ini");
  // Two spellings on disk: every caller reaches the same one.
  std::ofstream(base_ + "/ZANDOR.INI") << "y";
  // With ZANdor.ini and ZANDOR.INI both present, an exact match wins, and any other spelling
  // resolves to ZANDOR.INI.
  EXPECT_EQ(plat::resolveFileNoCase(base_ + "/zandor.ini"), base_ + "/ZANDOR.INI");
  EXPECT_EQ(plat::resolveFileNoCase(base_ + "/ZANdor.ini"), base_ + "/ZANdor.ini");
}

TEST_F(NamedObjects, EachRuntimeFolderProblemIsNamed) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* said;
  };
  const Case cases[] = {
      {"fine", [](const std::string& d) { mkdir(d.c_str(), 0700); }, ""},
      {"a link", [&](const std::string& d) { mkdir((d + "-real").c_str(), 0700); symlink((d + "-real").c_str(), d.c_str()); },
       "is a symbolic link"},
      {"a file", [](const std::string& d) { std::ofstream(d) << "x"; }, "is not a folder"},
      {"another user's", [](const std::string& d) { mkdir(d.c_str(), 0700); chown(d.c_str(), 4321, 4321); },
       "belongs to user 4321"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // chown to user 4321 needs root, so that case is skipped otherwise.
    if (std::string(c.name) == "another user's" && geteuid() != 0) continue;
    // A fresh folder name for each case keeps one case's leftovers from affecting the next.
    const std::string d = base_ + "/case" + std::to_string(n++);
    c.make(d);
    plat::setRuntimeDir(d);
    const std::string said = plat::runtimeDirProblem();
    if (*c.said == '\0') {
      EXPECT_EQ(said, "") << c.name;
    } else {
      // The message must quote the folder and then give the reason, for example "<d>" is not a
      // folder.
      EXPECT_NE(said.find("\"" + d + "\" " + c.said), std::string::npos) << c.name << ": " << said;
    }
  }
}

// Objects placed beside what they guard: shared by every user of the place,
// given its group, and refused when anyone else could reach them.
TEST_F(NamedObjects, PlacedObjectsAreSharedWithThePlacesGroupOnly) {
  // The object's file is the folder, then the prefix, then the runtime file name, so this block
  // lives at beside/.thing.shm.block. shareWithGroup and group give it mode 0660 and that group.
  plat::ObjectPlace place;
  place.folder = base_ + "/beside";
  ASSERT_EQ(mkdir(place.folder.c_str(), 0700), 0);
  place.prefix = ".thing.";
  place.shareWithGroup = true;
  place.group = getegid();
  place.owner = geteuid();
  auto placed = plat::SharedMemory::open(place, "block", 64);
  ASSERT_NE(placed, nullptr);
  EXPECT_TRUE(placed->created());
  auto inRuntime = plat::SharedMemory::open("block", 64);
  ASSERT_NE(inRuntime, nullptr);
  EXPECT_TRUE(inRuntime->created());  // another object: another place
  const std::string file = place.folder + "/.thing." + plat::runtimeObjectFileName("shm", "block");
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  EXPECT_EQ(st.st_gid, getegid());
  auto mutex = plat::NamedMutex::open(place, "M");
  auto same = plat::NamedMutex::open(place, "M");
  ASSERT_NE(same, nullptr);
  EXPECT_FALSE(same->created());
  EXPECT_EQ(mutex->wait(0), plat::WAIT_OBJECT_0);
  EXPECT_EQ(plat::NamedMutex::open("M")->wait(0), plat::WAIT_OBJECT_0);  // the runtime folder's is another
  EXPECT_TRUE(mutex->release());
  placed.reset();
  EXPECT_FALSE(fs::exists(file));  // the last holder takes its file away

  // A file open to others is never adopted.
  std::ofstream(file) << "x";
  ASSERT_EQ(chmod(file.c_str(), 0666), 0);
  plat::DWORD err = 0;
  EXPECT_EQ(plat::SharedMemory::open(place, "block", 64, &err), nullptr);
  EXPECT_EQ(err, plat::ERROR_ACCESS_DENIED);
  // Owner changes need root.
  if (geteuid() != 0) return;
  // One of a stranger outside the group neither; one of a member is.
  ASSERT_EQ(chmod(file.c_str(), 0660), 0);
  ASSERT_EQ(chown(file.c_str(), 4321, 4321), 0);
  EXPECT_EQ(plat::SharedMemory::open(place, "block", 64, &err), nullptr);
  ASSERT_EQ(chown(file.c_str(), 4321, getegid()), 0);
  EXPECT_NE(plat::SharedMemory::open(place, "block", 64, &err), nullptr);
}

// Many openers and closers of one placed block in other processes: no one
// ever sees a block that a closer was taking away.
TEST_F(NamedObjects, PlacedBlocksSurviveOpenersRacingTheLastClose) {
  plat::ObjectPlace place;
  place.folder = base_;
  place.prefix = ".race.";
  place.owner = geteuid();
  std::vector<pid_t> kids;
  for (int k = 0; k < 4; ++k) {
    pid_t pid = fork();
    if (pid == 0) {
      int bad = 0;
      // Four processes each open and close the block 200 times, so a last close often races
      // another open. The size check catches an opener handed a block that was being taken away.
      for (int i = 0; i < 200; ++i) {
        // Each open finds a block of its full size, made or joined.
        auto shm = plat::SharedMemory::open(place, "raced", 64);
        if (!shm || shm->size() < 64) {
          bad = 1;
          break;
        }
        static_cast<char*>(shm->data())[63] = 'x';
      }
      // Exit status 1 reports a bad open; the parent requires status 0 from each child.
      _exit(bad);
    }
    kids.push_back(pid);
  }
  for (pid_t pid : kids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

// On a file system without room, a block is refused with ERROR_DISK_FULL
// rather than handed out with pages that kill whoever writes them, and no
// file of it is left behind; a block that fits is backed whole, and a
// reservation beyond the room left is refused the same way.
TEST_F(NamedObjects, AFullDiskRefusesABlockInsteadOfKillingItsWriter) {
  const std::string disk = base_ + "/disk";
  ASSERT_EQ(mkdir(disk.c_str(), 0700), 0);
  // onSmallDisk gives the folder a 256 KiB file system. kept, at 64 KiB, is made before fillDisk
  // uses up the room, so it already has its backing.
  zantest::onSmallDisk(disk, 256 * 1024, [&] {
    const std::string run = disk + "/run";
    ASSERT_EQ(mkdir(run.c_str(), 0700), 0);
    plat::setRuntimeDir(run);
    auto kept = plat::SharedMemory::open("kept", 64 * 1024);
    ASSERT_NE(kept, nullptr);
    ASSERT_TRUE(zantest::fillDisk(disk, 0));
    std::memset(kept->data(), 1, kept->size());  // backed when it was made
    EXPECT_EQ(kept->reserve(0, kept->size()), plat::ERROR_SUCCESS);
    plat::ObjectPlace beside;
    beside.folder = disk;
    beside.prefix = ".file.";
    beside.owner = geteuid();
    struct Case {
      const char* what;
      std::function<bool(plat::DWORD&)> open;
    };
    // Each kind of object must be refused with ERROR_DISK_FULL while no room is left, whether in
    // the runtime folder or placed beside. The memsets would write any returned block in full.
    const Case cases[] = {
        {"a block", [](plat::DWORD& e) {
           auto shm = plat::SharedMemory::open("big", 64 * 1024, &e);
           if (shm) std::memset(shm->data(), 1, shm->size());
           return shm != nullptr;
         }},
        {"a block of a place", [&](plat::DWORD& e) {
           auto shm = plat::SharedMemory::open(beside, "big", 64 * 1024, &e);
           if (shm) std::memset(shm->data(), 1, shm->size());
           return shm != nullptr;
         }},
        {"a mutex", [&](plat::DWORD& e) {
           auto m = plat::NamedMutex::open(beside, "M", &e);
           if (m && m->wait(0) == plat::WAIT_OBJECT_0) m->release();
           return m != nullptr;
         }},
        {"an event's block", [](plat::DWORD& e) {
           auto shm = plat::SharedMemory::open("event", 64, &e, [](void* p) { std::memset(p, 0, 64); });
           return shm != nullptr;
         }},
    };
    for (const auto& c : cases) {
      plat::DWORD err = 0;
      EXPECT_FALSE(c.open(err)) << c.what;
      EXPECT_EQ(err, plat::ERROR_DISK_FULL) << c.what;
    }
    // Nothing of the refused blocks stays; the kept one does.
    std::vector<std::string> left;
    for (const std::string& folder : {disk, run}) {
      for (const auto& e : fs::directory_iterator(folder)) {
        if (e.is_regular_file() && e.path().filename() != ".filler") left.push_back(e.path().filename());
      }
    }
    // Only kept's file may remain; .filler, the file that takes up the room, is left out of the
    // count.
    EXPECT_EQ(left, std::vector<std::string>{plat::runtimeObjectFileName("shm", "kept")});
    // A larger block reserves only its head; the rest is refused when asked for.
    ASSERT_EQ(truncate((disk + "/.filler").c_str(), 0), 0);
    plat::DWORD err = 0;
    auto sparse = plat::SharedMemory::open(beside, "sparse", 1024 * 1024, &err, {}, 4096);
    ASSERT_NE(sparse, nullptr) << err;
    // With a 4096-byte head reserved up front, reserving 64 KiB fits in the freed room, while all
    // 1 MiB cannot fit on a 256 KiB disk. A range starting at the block's end is an invalid
    // parameter.
    EXPECT_EQ(sparse->reserve(0, 64 * 1024), plat::ERROR_SUCCESS);
    std::memset(sparse->data(), 1, 64 * 1024);
    EXPECT_EQ(sparse->reserve(0, 1024 * 1024), plat::ERROR_DISK_FULL);
    EXPECT_EQ(sparse->reserve(1024 * 1024, 1), plat::ERROR_INVALID_PARAMETER);
    plat::setRuntimeDir("");
  });
}

}  // namespace
