#include "plat/sharedwindow.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core.h"
#include "plat/clock.h"
#include "plat/entropy.h"
#include "plat/runtimedir.h"
#include "plat/winconst.h"
#include "remote_windows.h"

namespace plat {

namespace {

// ---- The wire: one frame per datagram of a SOCK_SEQPACKET connection. ----

constexpr std::uint32_t kMagic = 0x5A574D31;  // "ZWM1"
// A notification is served like a send but never answered: its sender
// does not wait.
enum FrameKind : std::uint32_t { kPost = 1, kSend = 2, kReply = 3, kNotify = 4 };

struct Frame {
  std::uint32_t magic = kMagic;
  std::uint32_t kind = 0;
  std::uint32_t seq = 0;
  std::uint32_t hwnd = 0;
  std::uint32_t msg = 0;
  std::uint32_t dataLen = 0;  // bytes that follow (WM_COPYDATA's block)
  std::uint64_t wParam = 0;   // a reply: 1 when the procedure ran
  std::int64_t lParam = 0;    // WM_COPYDATA: dwData; a reply: the result
};
static_assert(sizeof(Frame) == 40);

constexpr std::size_t kMaxFrame = sizeof(Frame) + kMaxCopyDataBytes;
// Poll slices: every wait here re-checks its end at least this often.
constexpr int kSliceMs = 50;
// A post or request that the receiver's socket does not take in this long
// is given up.
constexpr int kSendBufferWaitMs = 1000;
// Connections one listener holds at most; more wait in the backlog until
// one closes.
constexpr std::size_t kMaxConnections = 256;
// How long a listener leaves new connections waiting after accept failed
// for want of descriptors or memory: they stay in the backlog, and the
// listening socket stays readable, so trying again at once would spin.
constexpr int kAcceptBackoffMs = 100;
// A sender writes its first frame as soon as it is connected: a connection
// that has said nothing this long after it was accepted only holds a place
// that others wait for, and is closed.
constexpr std::uint64_t kSilentLimitMs = 3000;
// Refusals are reported on standard error at most once in this time; the
// ones in between are counted into the next report, so a peer that is
// refused over and over cannot make the process write without bound.
constexpr std::uint64_t kRefusalReportMs = 1000;

// Both limits above guard against real peers, so they run on real time,
// not on the process clock that tests may hold still or move by hours.
std::uint64_t realMs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

// ---- The registration file of one window. ----

constexpr std::uint32_t kRecordMagic = 0x5A575231;  // "ZWR1"
constexpr std::size_t kMaxName = 255;
constexpr std::size_t kSocketNameSize = 64;

struct RecordHead {
  std::uint32_t magic = 0;
  std::uint32_t pid = 0;
  std::uint32_t classLen = 0;
  std::uint32_t titleLen = 0;
  char socket[kSocketNameSize] = {};
};

struct Record {
  std::uint32_t pid = 0;
  std::string socket;
  std::string className;
  std::string title;
};

std::string recordName(HWND hwnd) {
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08" PRIx32, hwnd);
  return runtimeObjectFileName("wnd", hex);
}

bool recordHandle(const char* fileName, HWND& hwnd) {
  // "wnd." and eight hex digits, as recordName makes them.
  if (std::strncmp(fileName, "wnd.", 4) != 0 || std::strlen(fileName) != 12) return false;
  char* end = nullptr;
  const unsigned long v = std::strtoul(fileName + 4, &end, 16);
  if (end == nullptr || *end != '\0') return false;
  hwnd = static_cast<HWND>(v);
  return isSharedWindowHandle(hwnd);
}

std::optional<Record> parseRecord(int fd) {
  RecordHead head;
  if (::pread(fd, &head, sizeof head, 0) != static_cast<ssize_t>(sizeof head) || head.magic != kRecordMagic ||
      head.classLen > kMaxName || head.titleLen > kMaxName || head.socket[kSocketNameSize - 1] != '\0') {
    return std::nullopt;
  }
  std::string text(head.classLen + head.titleLen, '\0');
  if (!text.empty() && ::pread(fd, text.data(), text.size(), sizeof head) != static_cast<ssize_t>(text.size()))
    return std::nullopt;
  Record r;
  r.pid = head.pid;
  r.socket = head.socket;
  r.className = text.substr(0, head.classLen);
  r.title = text.substr(head.classLen);
  return r;
}

// Opens a registration file for reading; -1 unless it is a regular file of
// ours that no one else may write.
int openRecord(const std::string& dir, const std::string& name) {
  const int fd = ::open((name.empty() ? dir : dir + "/" + name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The owner holds a shared lock on its registration for as long as the
// window lives; the kernel drops it when the process dies.
bool ownerAlive(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    ::flock(fd, LOCK_UN);
    return false;
  }
  return errno == EWOULDBLOCK;
}

std::optional<Record> readRecordFile(const std::string& path) {
  const int fd = openRecord(path, "");
  if (fd < 0) return std::nullopt;
  auto r = parseRecord(fd);
  ::close(fd);
  return r;
}

// Records this thread has read, by handle and file. A handle is never given
// out again, so what a record says stays true while its file is there (the
// window lives); the file is looked at on every use.
struct KnownRecord {
  std::string path;
  Record record;
};
thread_local std::map<HWND, KnownRecord> t_records;

std::optional<Record> readRecord(HWND hwnd) {
  std::string dir;
  if (ensureRuntimeDir(dir) != ERROR_SUCCESS) return std::nullopt;
  const std::string path = dir + "/" + recordName(hwnd);
  if (auto it = t_records.find(hwnd); it != t_records.end()) {
    struct stat st {};
    if (it->second.path == path && ::lstat(path.c_str(), &st) == 0) return it->second.record;
    t_records.erase(it);
  }
  auto r = readRecordFile(path);
  if (r) {
    if (t_records.size() >= 64) t_records.clear();
    t_records[hwnd] = KnownRecord{path, *r};
  }
  return r;
}

// The next never-used shared handle: a counter in the runtime folder, taken
// under an exclusive lock. Odd, so that it never meets a local handle.
HWND nextSharedHandle() {
  DWORD error = 0;
  const int fd = openRuntimeFile(runtimeObjectFileName("wndseq", "next"), error);
  if (fd < 0) return 0;
  HWND h = 0;
  if (::flock(fd, LOCK_EX) == 0) {
    std::uint32_t n = 0;
    if (::pread(fd, &n, sizeof n, 0) != static_cast<ssize_t>(sizeof n)) n = 0;
    if (n < 0x8000) n = 0x8000;
    if (n < 0x7FFFFFFFu) {
      const std::uint32_t next = n + 1;
      if (::pwrite(fd, &next, sizeof next, 0) == static_cast<ssize_t>(sizeof next)) h = (n << 1) | 1u;
    }
    ::flock(fd, LOCK_UN);
  }
  ::close(fd);
  return h;
}

sockaddr_un abstractAddress(const std::string& name, socklen_t& len) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The abstract namespace: nothing in the file system to leave behind when
  // a process dies; who may talk is settled by the credential checks.
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return addr;
}

bool peerIs(int fd, std::uint32_t pid, ucred* out = nullptr) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  if (out) *out = cred;
  return cred.uid == ::geteuid() && (pid == 0 || static_cast<std::uint32_t>(cred.pid) == pid);
}

std::atomic<std::uint64_t> g_refused{0};

// The refusals not yet reported, and when the last report was made.
struct RefusalReports {
  std::mutex mu;
  std::uint64_t unreported = 0;
  std::string last;  // the latest refusal not yet reported
  std::uint64_t reportedAt = 0;
  bool reportedOnce = false;
};
RefusalReports& refusalReports() {
  static RefusalReports* r = new RefusalReports;  // used by threads that may outlive static destruction
  return *r;
}

// Writes what was refused since the last report, when there is something
// and the report is due (or `now` is the first refusal's time).
void reportRefusalsLocked(RefusalReports& r, std::uint64_t now) {
  if (r.unreported == 0 || (r.reportedOnce && now - r.reportedAt < kRefusalReportMs)) return;
  if (r.unreported == 1) {
    std::fprintf(stderr, "zanplat: shared window: refused %s\n", r.last.c_str());
  } else {
    std::fprintf(stderr, "zanplat: shared window: refused %" PRIu64 " connections or frames, the latest %s\n",
                 r.unreported, r.last.c_str());
  }
  r.unreported = 0;
  r.reportedAt = now;
  r.reportedOnce = true;
}

void refuse(const char* why, const ucred& cred) {
  g_refused.fetch_add(1);
  char text[256];
  std::snprintf(text, sizeof text, "%s (uid %u, pid %d)", why, static_cast<unsigned>(cred.uid),
                static_cast<int>(cred.pid));
  auto& r = refusalReports();
  std::lock_guard<std::mutex> g(r.mu);
  ++r.unreported;
  r.last = text;
  reportRefusalsLocked(r, realMs());
}

// Reports refusals held back, once their time has come.
void reportHeldRefusals() {
  auto& r = refusalReports();
  std::lock_guard<std::mutex> g(r.mu);
  reportRefusalsLocked(r, realMs());
}

// ---- The receiving side: one listener per thread that owns shared windows. ----

// An accepted connection. Replies are written by the thread that served the
// message (under the core lock), so the descriptor stays open while any
// reply may still be due.
struct Connection {
  explicit Connection(int f, std::uint64_t acceptedAt = 0) : fd(f), silentUntil(acceptedAt + kSilentLimitMs) {}
  ~Connection() { ::close(fd); }
  void reply(std::uint32_t seq, bool served, LRESULT result) {
    Frame f;
    f.kind = kReply;
    f.seq = seq;
    f.wParam = served ? 1 : 0;
    f.lParam = result;
    std::lock_guard<std::mutex> g(mu);
    // Never blocks: a sender that stopped reading gets no reply.
    [[maybe_unused]] auto n = ::send(fd, &f, sizeof f, MSG_DONTWAIT | MSG_NOSIGNAL);
  }
  const int fd;
  std::mutex mu;
  // The I/O thread's own: the end of the time to say something in, and
  // whether something was said.
  const std::uint64_t silentUntil;
  bool spoke = false;
};

class Listener {
 public:
  explicit Listener(std::uint32_t threadId) : threadId_(threadId) {}
  ~Listener() { stop(); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  bool start() {
    std::uint64_t nonce = 0;
    if (!osRandom(&nonce, sizeof nonce)) nonce = static_cast<std::uint64_t>(tickCount64()) ^ threadId_;
    char name[kSocketNameSize];
    std::snprintf(name, sizeof name, "zanwnd-%u-%u-%u-%016" PRIx64, static_cast<unsigned>(::geteuid()),
                  static_cast<unsigned>(::getpid()), threadId_, nonce);
    name_ = name;
    socklen_t len = 0;
    const sockaddr_un addr = abstractAddress(name_, len);
    listenFd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (listenFd_ < 0 || wakeFd_ < 0 || ::bind(listenFd_, reinterpret_cast<const sockaddr*>(&addr), len) != 0 ||
        ::listen(listenFd_, 64) != 0) {
      return false;
    }
    io_ = std::thread([this] { run(); });
    return true;
  }

  const std::string& name() const { return name_; }

  void accept(HWND hwnd, std::span<const std::uint32_t> msgs, std::span<const std::uint32_t> onArrival,
              std::shared_ptr<WndProc> proc) {
    std::lock_guard<std::mutex> g(acceptedLock_);
    Accepted& a = accepted_[hwnd];
    a.msgs.assign(msgs.begin(), msgs.end());
    a.onArrival.assign(onArrival.begin(), onArrival.end());
    if (!a.onArrival.empty()) a.proc = std::move(proc);
  }
  // Once this returns, no procedure of the window runs on the I/O thread.
  void forget(HWND hwnd) {
    std::lock_guard<std::mutex> serving(servingLock_);
    std::lock_guard<std::mutex> g(acceptedLock_);
    accepted_.erase(hwnd);
  }

 private:
  void stop() {
    if (io_.joinable()) {
      stopping_.store(true);
      const std::uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
      io_.join();
    }
    if (listenFd_ >= 0) ::close(listenFd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
  }

  void run() {
    std::vector<std::shared_ptr<Connection>> conns;
    std::vector<char> buffer(kMaxFrame + 1);
    std::vector<pollfd> fds;
    while (!stopping_.load()) {
      reportHeldRefusals();
      fds.clear();
      fds.push_back({wakeFd_, POLLIN, 0});
      const std::uint64_t now = tickCount64();
      const bool accepting = conns.size() < kMaxConnections && now >= acceptAfter_;
      // Not accepting: the listening socket is left out of the poll (-1).
      fds.push_back({accepting ? listenFd_ : -1, POLLIN, 0});
      std::uint64_t wait = now < acceptAfter_ ? acceptAfter_ - now : 1000;
      const std::uint64_t real = realMs();
      for (auto& c : conns) {
        fds.push_back({c->fd, POLLIN, 0});
        if (!c->spoke) wait = std::min(wait, c->silentUntil > real ? c->silentUntil - real : 0);
      }
      const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(wait));
      if (ready < 0) continue;
      // Connections accepted now were not polled: they are read next time.
      const std::size_t polled = conns.size();
      if (ready > 0 && (fds[1].revents & POLLIN)) accept(conns);
      const std::uint64_t after = realMs();
      std::vector<std::shared_ptr<Connection>> keep;
      keep.reserve(conns.size());
      for (std::size_t i = 0; i < conns.size(); ++i) {
        const short ev = ready > 0 && i < polled ? fds[i + 2].revents : 0;
        bool open = true;
        if (ev & POLLIN) {
          const ssize_t n = ::recv(conns[i]->fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
          if (n > 0) {
            conns[i]->spoke = true;
            open = handle(conns[i], buffer.data(), static_cast<std::size_t>(n));
          } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            open = false;
          }
        } else if (ev & (POLLHUP | POLLERR | POLLNVAL)) {
          open = false;
        } else if (i < polled && !conns[i]->spoke && after >= conns[i]->silentUntil) {
          // Polled just now with nothing to read, and silent for its whole time.
          open = false;
        }
        if (open) keep.push_back(conns[i]);
      }
      conns.swap(keep);
    }
  }

  void accept(std::vector<std::shared_ptr<Connection>>& conns) {
    while (conns.size() < kMaxConnections) {
      const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
          acceptAfter_ = tickCount64() + kAcceptBackoffMs;
        return;
      }
      ucred cred{};
      if (!peerIs(fd, 0, &cred)) {
        refuse("a connection from another user", cred);
        ::close(fd);
        continue;
      }
      conns.push_back(std::make_shared<Connection>(fd, realMs()));
    }
  }

  // False drops the connection: it spoke something that is not a message.
  bool handle(const std::shared_ptr<Connection>& conn, const char* data, std::size_t n) {
    Frame f;
    if (n < sizeof f) return protocolError(conn);
    std::memcpy(&f, data, sizeof f);
    if (f.magic != kMagic || f.dataLen != n - sizeof f || (f.kind != kPost && f.kind != kSend && f.kind != kNotify) ||
        (f.dataLen != 0 && (f.msg != WM_COPYDATA || f.kind == kPost))) {
      return protocolError(conn);
    }
    const bool crosses = crossesProcesses(f.msg) && !(f.kind == kPost && f.msg == WM_COPYDATA) && accepts(f.hwnd, f.msg);
    if (crosses && serveOnArrival(*conn, f, data)) return true;
    const std::uint32_t now = tickCount();
    auto& c = detail::core();
    std::unique_lock<std::mutex> lk(c.mu);
    detail::WindowRecord* w = crosses ? detail::findWindowLocked(f.hwnd) : nullptr;
    auto it = c.threads.find(threadId_);
    if (!w || w->threadId != threadId_ || it == c.threads.end()) {
      lk.unlock();
      if (f.kind == kSend) conn->reply(f.seq, false, 0);
      return true;
    }
    detail::ThreadState& ts = *it->second;
    if (f.kind == kPost) {
      ts.posted.push_back(Msg{f.hwnd, f.msg, static_cast<WPARAM>(f.wParam), static_cast<LPARAM>(f.lParam), now});
      detail::wakeQueueLocked(ts);
      return true;
    }
    auto sm = std::make_shared<detail::SentMessage>();
    sm->hwnd = f.hwnd;
    sm->msg = f.msg;
    sm->wParam = static_cast<WPARAM>(f.wParam);
    sm->lParam = static_cast<LPARAM>(f.lParam);
    std::shared_ptr<CopyBlock> block;
    if (f.msg == WM_COPYDATA) {
      // The receiver's own copy, alive until the message is answered.
      block = std::make_shared<CopyBlock>();
      block->bytes.assign(data + sizeof f, data + n);
      block->cds.dwData = static_cast<std::uintptr_t>(f.lParam);
      block->cds.cbData = f.dataLen;
      block->cds.lpData = block->bytes.empty() ? nullptr : block->bytes.data();
      sm->lParam = reinterpret_cast<LPARAM>(&block->cds);
    }
    const std::uint32_t seq = f.seq;
    if (f.kind == kNotify) {
      sm->onDone = [block](const detail::SentMessage&) {};  // keeps the block until it was served
    } else {
      sm->onDone = [conn, seq, block](const detail::SentMessage& done) { conn->reply(seq, done.served, done.result); };
    }
    detail::queueSentLocked(ts, std::move(sm));
    return true;
  }

  // Serves a message the window takes on arrival here, on the I/O thread:
  // no hand-over to the window's thread. False when it is not one of those.
  bool serveOnArrival(Connection& conn, const Frame& f, const char* data) {
    std::lock_guard<std::mutex> serving(servingLock_);
    std::shared_ptr<WndProc> proc;
    {
      std::lock_guard<std::mutex> g(acceptedLock_);
      auto it = accepted_.find(f.hwnd);
      if (it == accepted_.end() || !it->second.proc ||
          std::find(it->second.onArrival.begin(), it->second.onArrival.end(), f.msg) == it->second.onArrival.end()) {
        return false;
      }
      proc = it->second.proc;
    }
    LPARAM lParam = static_cast<LPARAM>(f.lParam);
    COPYDATASTRUCT cds;
    if (f.msg == WM_COPYDATA) {
      // The block lives in the I/O thread's buffer while the procedure runs.
      cds.dwData = static_cast<std::uintptr_t>(f.lParam);
      cds.cbData = f.dataLen;
      cds.lpData = f.dataLen != 0 ? data + sizeof f : nullptr;
      lParam = reinterpret_cast<LPARAM>(&cds);
    }
    const LRESULT result = (*proc)(f.hwnd, f.msg, static_cast<WPARAM>(f.wParam), lParam);
    if (f.kind == kSend) conn.reply(f.seq, true, result);
    return true;
  }

  bool protocolError(const std::shared_ptr<Connection>& conn) {
    ucred cred{};
    peerIs(conn->fd, 0, &cred);
    refuse("a frame that is not a message", cred);
    return false;
  }

  bool accepts(HWND hwnd, std::uint32_t msg) {
    std::lock_guard<std::mutex> g(acceptedLock_);
    auto it = accepted_.find(hwnd);
    return it != accepted_.end() &&
           std::find(it->second.msgs.begin(), it->second.msgs.end(), msg) != it->second.msgs.end();
  }

  struct Accepted {
    std::vector<std::uint32_t> msgs;
    std::vector<std::uint32_t> onArrival;  // served here as they arrive
    std::shared_ptr<WndProc> proc;         // the window's own, for those
  };

  struct CopyBlock {
    COPYDATASTRUCT cds;
    std::vector<char> bytes;
  };

  const std::uint32_t threadId_;
  std::string name_;
  int listenFd_ = -1;
  int wakeFd_ = -1;
  std::atomic<bool> stopping_{false};
  std::uint64_t acceptAfter_ = 0;  // the I/O thread's own
  std::thread io_;
  std::mutex servingLock_;   // held while a procedure runs here; before acceptedLock_
  std::mutex acceptedLock_;  // before the core lock
  std::map<HWND, Accepted> accepted_;
};

std::mutex g_listenersLock;
std::map<std::uint32_t, std::weak_ptr<Listener>> g_listeners;

std::shared_ptr<Listener> listenerFor(std::uint32_t threadId) {
  std::lock_guard<std::mutex> g(g_listenersLock);
  if (auto l = g_listeners[threadId].lock()) return l;
  auto l = std::make_shared<Listener>(threadId);
  if (!l->start()) return nullptr;
  g_listeners[threadId] = l;
  return l;
}

// Ties a window's registration to the life of its procedure: the core
// drops the procedure (outside its lock) when the window is destroyed or its
// thread ends, and with it the registration file and, after the thread's
// last shared window, the listener.
class Registration {
 public:
  Registration(HWND hwnd, std::string path, int fd, std::shared_ptr<Listener> listener)
      : hwnd_(hwnd), path_(std::move(path)), fd_(fd), listener_(std::move(listener)) {}
  ~Registration() {
    ::unlink(path_.c_str());  // before the lock goes, so no one finds it dead
    ::close(fd_);
    listener_->forget(hwnd_);
    std::lock_guard<std::mutex> g(g_listenersLock);
    listener_.reset();
    std::erase_if(g_listeners, [](const auto& kv) { return kv.second.expired(); });
  }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

 private:
  HWND hwnd_;
  std::string path_;
  int fd_;
  std::shared_ptr<Listener> listener_;
};

// ---- The sending side: per thread, one connection per receiving socket. ----

struct Reply {
  bool served = false;
  LRESULT result = 0;
};

struct OutConnection {
  explicit OutConnection(int f) : fd(f) {}
  ~OutConnection() { ::close(fd); }
  const int fd;
  bool broken = false;
  // Replies read by a waiter they were not for (a send nested in the serving
  // of another): kept for theirs.
  std::map<std::uint32_t, Reply> stash;
};

struct SenderState {
  std::map<std::string, std::shared_ptr<OutConnection>> conns;
  int wakeFd = -1;
  std::uint32_t seq = 0;
  ~SenderState() {
    if (wakeFd >= 0) ::close(wakeFd);
  }
};
thread_local SenderState t_sender;

// Closes the cached connections whose receiver went away (its thread or
// process ended): each holds a descriptor, and a thread that talks to many
// short-lived windows would otherwise keep one per window it ever reached.
void pruneConnections() {
  auto& conns = t_sender.conns;
  for (auto it = conns.begin(); it != conns.end();) {
    pollfd p{it->second->fd, POLLRDHUP, 0};
    const bool gone =
        it->second->broken || (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0);
    it = gone ? conns.erase(it) : std::next(it);
  }
}

// A connection made for a sender that must not wait is connected without
// waiting as well: a receiver whose backlog is full refuses it at once.
std::shared_ptr<OutConnection> connectionTo(const Record& r, bool mayWait = true) {
  auto& conns = t_sender.conns;
  if (auto it = conns.find(r.socket); it != conns.end()) {
    if (!it->second->broken) return it->second;
    conns.erase(it);
  }
  pruneConnections();
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | (mayWait ? 0 : SOCK_NONBLOCK), 0);
  if (fd < 0) return nullptr;
  auto conn = std::make_shared<OutConnection>(fd);
  socklen_t len = 0;
  const sockaddr_un addr = abstractAddress(r.socket, len);
  const timeval tv{kSendBufferWaitMs / 1000, (kSendBufferWaitMs % 1000) * 1000};
  ucred cred{};
  // The send time-out is set first: it also bounds the wait of a connect
  // whose receiver's backlog is full, which would otherwise have no end.
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0 ||
      ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0 ||
      (!mayWait && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)) {
    return nullptr;
  }
  // Only the process that registered the window, running as us, may get
  // what we send.
  if (!peerIs(fd, r.pid, &cred)) {
    refuse("to speak to a socket held by another process or user", cred);
    return nullptr;
  }
  conns[r.socket] = conn;
  return conn;
}

void dropConnection(const Record& r, const std::shared_ptr<OutConnection>& conn) {
  conn->broken = true;
  auto it = t_sender.conns.find(r.socket);
  if (it != t_sender.conns.end() && it->second == conn) t_sender.conns.erase(it);
}

bool sendFrame(OutConnection& conn, const Frame& f, const void* data, int flags = 0) {
  iovec iov[2] = {{const_cast<Frame*>(&f), sizeof f}, {const_cast<void*>(data), f.dataLen}};
  msghdr mh{};
  mh.msg_iov = iov;
  mh.msg_iovlen = f.dataLen != 0 ? 2 : 1;
  return ::sendmsg(conn.fd, &mh, MSG_NOSIGNAL | flags) == static_cast<ssize_t>(sizeof f + f.dataLen);
}

// Waits for the reply to seq, serving messages sent to this thread while it
// waits. nullopt on time-out, or when the receiver went away.
std::optional<Reply> awaitReply(OutConnection& conn, std::uint32_t seq, std::uint32_t timeoutMs) {
  if (t_sender.wakeFd < 0) t_sender.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  const auto me = detail::selfShared();
  auto& c = detail::core();
  const int previousWake = [&] {
    std::lock_guard<std::mutex> g(c.mu);
    const int prev = me->sendWakeFd;
    me->sendWakeFd = t_sender.wakeFd;
    return prev;
  }();
  const std::uint64_t start = tickCount64();
  std::optional<Reply> out;
  for (;;) {
    {
      std::unique_lock<std::mutex> lk(c.mu);
      while (!me->sent.empty()) detail::serveOneSentLocked(lk, *me);
    }
    if (auto it = conn.stash.find(seq); it != conn.stash.end()) {
      out = it->second;
      conn.stash.erase(it);
      break;
    }
    if (conn.broken) break;
    int slice = kSliceMs;
    if (timeoutMs != INFINITE) {
      const std::uint64_t waited = tickCount64() - start;
      if (waited >= timeoutMs) break;
      slice = static_cast<int>(std::min<std::uint64_t>(kSliceMs, timeoutMs - waited));
    }
    pollfd fds[2] = {{conn.fd, POLLIN, 0}, {t_sender.wakeFd, POLLIN, 0}};
    if (::poll(fds, 2, slice) <= 0) continue;
    if (fds[1].revents & POLLIN) {
      std::uint64_t n = 0;
      [[maybe_unused]] auto r = ::read(t_sender.wakeFd, &n, sizeof n);
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      Frame f;
      const ssize_t n = ::recv(conn.fd, &f, sizeof f, MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n != static_cast<ssize_t>(sizeof f) || f.magic != kMagic || f.kind != kReply) {
        conn.broken = true;
        break;
      }
      conn.stash[f.seq] = Reply{f.wParam != 0, static_cast<LRESULT>(f.lParam)};
    }
  }
  std::lock_guard<std::mutex> g(c.mu);
  me->sendWakeFd = previousWake;
  return out;
}

}  // namespace

bool crossesProcesses(std::uint32_t msg) {
  if (msg > 0xFFFF) return false;
  if (msg >= WM_USER) return true;
  return msg == WM_NULL || msg == WM_CLOSE || msg == WM_QUIT || msg == WM_COMMAND || msg == WM_COPYDATA;
}

std::uint64_t refusedPeerCount() { return g_refused.load(); }

HWND createSharedWindow(WndProc proc, std::string_view className, std::string_view title,
                        std::span<const std::uint32_t> accepted) {
  return createSharedWindow(std::move(proc), className, title, accepted, {});
}

HWND createSharedWindow(WndProc proc, std::string_view className, std::string_view title,
                        std::span<const std::uint32_t> accepted, std::span<const std::uint32_t> onArrival) {
  if (!proc || className.size() > kMaxName || title.size() > kMaxName) return 0;
  const std::uint32_t threadId = detail::self().id;
  auto listener = listenerFor(threadId);
  if (!listener) return 0;
  const HWND hwnd = nextSharedHandle();
  if (hwnd == 0) return 0;
  std::string dir;
  if (ensureRuntimeDir(dir) != ERROR_SUCCESS) return 0;
  const std::string name = recordName(hwnd);
  DWORD error = 0;
  const int fd = openRuntimeFile(name, error);
  if (fd < 0) return 0;
  // Locked before it is written: a reader that finds the record complete
  // and unlocked knows its owner is gone.
  RecordHead head;
  head.magic = kRecordMagic;
  head.pid = static_cast<std::uint32_t>(::getpid());
  head.classLen = static_cast<std::uint32_t>(className.size());
  head.titleLen = static_cast<std::uint32_t>(title.size());
  std::memcpy(head.socket, listener->name().c_str(), listener->name().size() + 1);
  std::string text(reinterpret_cast<const char*>(&head), sizeof head);
  text.append(className);
  text.append(title);
  if (::flock(fd, LOCK_SH) != 0) {
    ::unlink((dir + "/" + name).c_str());
    ::close(fd);
    return 0;
  }
  // Only what the window accepts can be served on arrival.
  std::vector<std::uint32_t> early;
  for (std::uint32_t m : onArrival)
    if (std::find(accepted.begin(), accepted.end(), m) != accepted.end()) early.push_back(m);
  listener->accept(hwnd, accepted, early, std::make_shared<WndProc>(proc));
  auto reg = std::make_shared<Registration>(hwnd, dir + "/" + name, fd, std::move(listener));
  WndProc wrapped = [reg, inner = std::move(proc)](HWND h, std::uint32_t m, WPARAM w, LPARAM l) {
    return inner(h, m, w, l);
  };
  bool inserted = false;
  {
    std::lock_guard<std::mutex> g(detail::core().mu);
    inserted = detail::insertWindowLocked(hwnd, threadId, std::move(wrapped), className, title);
  }
  if (!inserted) return 0;
  // Written last: a window that others can find can also be reached.
  if (::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
    destroyWindow(hwnd);
    return 0;
  }
  return hwnd;
}

namespace {

HWND findRemoteWindow(std::string_view className, std::string_view title) {
  std::string dir;
  if (ensureRuntimeDir(dir) != ERROR_SUCCESS) return 0;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return 0;
  HWND best = 0;
  while (const dirent* e = ::readdir(d)) {
    HWND hwnd = 0;
    if (!recordHandle(e->d_name, hwnd)) continue;
    const int fd = openRecord(dir, e->d_name);
    if (fd < 0) continue;
    // Every record is looked at, not only the ones asked for: the records
    // of processes that died would otherwise pile up in the folder.
    const auto r = parseRecord(fd);
    if (r && !ownerAlive(fd)) {
      ::unlink((dir + "/" + e->d_name).c_str());  // complete, unlocked: its process died
    } else if (r && (best == 0 || hwnd < best) && (className.empty() || r->className == className) &&
               (title.empty() || r->title == title)) {
      best = hwnd;
    }
    ::close(fd);
  }
  ::closedir(d);
  return best;
}

bool remoteWindowAlive(HWND hwnd) {
  if (!isSharedWindowHandle(hwnd)) return false;
  std::string dir;
  if (ensureRuntimeDir(dir) != ERROR_SUCCESS) return false;
  const int fd = openRecord(dir, recordName(hwnd));
  if (fd < 0) return false;
  const bool alive = parseRecord(fd).has_value() && ownerAlive(fd);
  ::close(fd);
  return alive;
}

bool remotePost(HWND hwnd, std::uint32_t msg, WPARAM wParam, LPARAM lParam) {
  if (!isSharedWindowHandle(hwnd) || !crossesProcesses(msg) || msg == WM_COPYDATA) return false;
  const auto r = readRecord(hwnd);
  if (!r) return false;
  const auto conn = connectionTo(*r);
  if (!conn) return false;
  Frame f;
  f.kind = kPost;
  f.seq = ++t_sender.seq;
  f.hwnd = hwnd;
  f.msg = msg;
  f.wParam = wParam;
  f.lParam = lParam;
  if (sendFrame(*conn, f, nullptr)) return true;
  dropConnection(*r, conn);
  return false;
}

std::optional<LRESULT> remoteSend(HWND hwnd, std::uint32_t msg, WPARAM wParam, LPARAM lParam,
                                  std::uint32_t timeoutMs) {
  if (!isSharedWindowHandle(hwnd) || !crossesProcesses(msg)) return std::nullopt;
  Frame f;
  f.kind = kSend;
  f.hwnd = hwnd;
  f.msg = msg;
  f.wParam = wParam;
  f.lParam = lParam;
  const void* data = nullptr;
  if (msg == WM_COPYDATA) {
    const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (cds == nullptr || cds->cbData > kMaxCopyDataBytes || (cds->cbData != 0 && cds->lpData == nullptr))
      return std::nullopt;
    f.lParam = static_cast<std::int64_t>(cds->dwData);
    f.dataLen = cds->cbData;
    data = cds->lpData;
  }
  const auto r = readRecord(hwnd);
  if (!r) return std::nullopt;
  const auto conn = connectionTo(*r);
  if (!conn) return std::nullopt;
  f.seq = ++t_sender.seq;
  if (!sendFrame(*conn, f, data)) {
    dropConnection(*r, conn);
    return std::nullopt;
  }
  const auto reply = awaitReply(*conn, f.seq, timeoutMs);
  if (!reply) {
    // A late reply must not meet the next request on this connection.
    dropConnection(*r, conn);
    return std::nullopt;
  }
  if (!reply->served) return std::nullopt;
  return reply->result;
}

}  // namespace

bool sendNotifyMessage(HWND hwnd, std::uint32_t msg, WPARAM wParam, LPARAM lParam) {
  if (!isSharedWindowHandle(hwnd) || !crossesProcesses(msg)) return false;
  {
    std::lock_guard<std::mutex> g(detail::core().mu);
    if (detail::findWindowLocked(hwnd) != nullptr) return false;  // ours: not a window of another process
  }
  Frame f;
  f.kind = kNotify;
  f.hwnd = hwnd;
  f.msg = msg;
  f.wParam = wParam;
  f.lParam = lParam;
  const void* data = nullptr;
  if (msg == WM_COPYDATA) {
    const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (cds == nullptr || cds->cbData > kMaxCopyDataBytes || (cds->cbData != 0 && cds->lpData == nullptr)) return false;
    f.lParam = static_cast<std::int64_t>(cds->dwData);
    f.dataLen = cds->cbData;
    data = cds->lpData;
  }
  const auto r = readRecord(hwnd);
  if (!r) return false;
  const auto conn = connectionTo(*r, false);
  if (!conn) return false;
  f.seq = ++t_sender.seq;
  if (sendFrame(*conn, f, data, MSG_DONTWAIT)) return true;
  // A full socket is a receiver that does not keep up: the connection stays
  // good for sends that can wait.
  if (errno != EAGAIN && errno != EWOULDBLOCK) dropConnection(*r, conn);
  return false;
}

int watchWindowProcess(HWND hwnd) {
  if (!isSharedWindowHandle(hwnd)) {
    errno = EINVAL;
    return -1;
  }
  {
    std::lock_guard<std::mutex> g(detail::core().mu);
    if (detail::findWindowLocked(hwnd) != nullptr) {
      errno = EINVAL;  // ours: its process is this one
      return -1;
    }
  }
  const auto r = readRecord(hwnd);
  if (!r) {
    if (errno != EMFILE && errno != ENFILE) errno = ESRCH;
    return -1;
  }
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(r->pid), 0));
  if (fd < 0) return -1;  // ESRCH: gone already
  // The pid may have been given to another process after the window's
  // ended; the registration is locked only while its own process lives.
  if (!remoteWindowAlive(hwnd)) {
    const int error = errno == EMFILE || errno == ENFILE ? errno : ESRCH;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

namespace {

const detail::RemoteWindowOps kRemoteOps{findRemoteWindow, remoteWindowAlive, remotePost, remoteSend};

// The window and message calls reach other processes through these once
// the library is loaded.
const bool g_remoteOpsRegistered = (detail::setRemoteWindowOps(&kRemoteOps), true);

}  // namespace

}  // namespace plat
