/*
 * Opens terminal devices (real serial ports and pseudo-terminal slaves) and runs the
 * communications-port calls on them through termios, ioctl, eventfd and epoll. open checks the
 * device's identity, locks it, makes it raw and builds one epoll set per kind of blocking call
 * (event wait, read, write), each paired with its own eventfd that other threads signal to wake
 * it. The mutex m_ guards the shared state: the settings shadow, time-outs, the event mask,
 * pending events and errors, the tap and the generation counters. Each blocking call saves its
 * generation when it starts and gives up once cancelIo, purge or stopIo has moved it. A real tty's
 * modem lines and error counters are polled; a pseudo-terminal's simulated line pushes its changes
 * in through lineEvent.
 */
#include "plat/serial.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "plat/clock.h"
#include "plat/errors.h"
#include "plat/simline.h"
#include "serial_termios.h"

namespace plat {
namespace {

// Timed waits poll the device in slices so that a manual clock that a test
// moves is noticed; with the real clock a slice only costs a wake-up while
// an I/O call is blocked.
constexpr int kDeadlineSliceMs = 50;
// Real ttys report modem-line changes and error counts only when asked.
constexpr std::uint64_t kModemPollMs = 100;

// Deadlines run on the process clock, so a test's manual clock moves them.
std::uint64_t nowMs() { return tickCount64(); }

// Adds 1 to the eventfd's counter, which makes it readable and so wakes an epoll_wait on a set
// that holds it; a full counter or other failure is ignored.
void signalFd(int efd) {
  std::uint64_t one = 1;
  ssize_t r = ::write(efd, &one, sizeof one);
  (void)r;
}

// One read of an eventfd returns the whole counter and resets it to 0, so any number of signals
// since the last drain are cleared at once; on an empty counter the non-blocking read just fails.
void drainFd(int efd) {
  std::uint64_t v;
  ssize_t r = ::read(efd, &v, sizeof v);
  (void)r;
}

// What a device's errors mean to a port's user; the rest as everywhere.
DWORD win32FromErrno(int e) {
  // ENOTTY means the device does not support the ioctl; every other errno goes to the general
  // mapping.
  switch (e) {
    case ENODEV:
    case ENXIO: return ERROR_FILE_NOT_FOUND;  // no such device, or its far side is gone
    case EBUSY:
    case EWOULDBLOCK: return ERROR_ACCESS_DENIED;  // in use (exclusive open, lock)
    case EIO: return ERROR_INVALID_HANDLE;  // hung up or unplugged
    case ENOTTY: return ERROR_INVALID_PARAMETER;  // the device cannot do that
    default: return win32ErrorFromErrno(e);
  }
}

// Only the four input lines are turned into MS_* bits; DTR and RTS, which this side drives, are
// left out.
DWORD modemFromTiocm(int st) {
  DWORD s = 0;
  if (st & TIOCM_CTS) s |= MS_CTS_ON;
  if (st & TIOCM_DSR) s |= MS_DSR_ON;
  if (st & TIOCM_RNG) s |= MS_RING_ON;
  if (st & TIOCM_CD) s |= MS_RLSD_ON;
  return s;
}

std::uint64_t addMs(std::uint64_t base, std::uint64_t ms) { return base + ms; }

// An epoll set of the device (with the events asked for) and a wake event.
int makeEpoll(int fd, std::uint32_t fdEvents, int wakeFd) {
  // Closed on exec like the device and the eventfds, so a child process inherits none of them.
  int ep = ::epoll_create1(EPOLL_CLOEXEC);
  if (ep < 0) return -1;
  epoll_event e{};
  e.events = fdEvents;
  e.data.fd = fd;
  epoll_event w{};
  w.events = EPOLLIN;
  w.data.fd = wakeFd;
  // If either descriptor cannot be added, the half-built set is closed, and the caller treats -1
  // as out of memory.
  if (::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &e) != 0 || ::epoll_ctl(ep, EPOLL_CTL_ADD, wakeFd, &w) != 0) {
    ::close(ep);
    return -1;
  }
  return ep;
}

}  // namespace

namespace {

// The majors of the slave sides of pseudo-terminals.
constexpr unsigned kPtySlaveMajorFirst = 136;
constexpr unsigned kPtySlaveMajorLast = 143;

// Anything other than a character device stays unknown, so it can never match an expected
// identity.
DeviceIdentity identityOf(const struct stat& st) {
  DeviceIdentity id;
  if (!S_ISCHR(st.st_mode)) return id;
  id.known = true;
  id.rdev = st.st_rdev;
  id.ino = st.st_ino;
  const unsigned maj = major(st.st_rdev);
  // Any major from 136 to 143 counts as a pseudo-terminal slave, which switches sameDevice to the
  // stricter comparison.
  id.pty = maj >= kPtySlaveMajorFirst && maj <= kPtySlaveMajorLast;
  // st_ctim is the time the node's status last changed; a freshly made pty node gets a new one,
  // which tells a reused number apart.
  id.createdSec = st.st_ctim.tv_sec;
  id.createdNsec = st.st_ctim.tv_nsec;
  return id;
}

}  // namespace

// Example: pty 136:4 closed and a new terminal given 136:4 have the same rdev but a different
// inode or ctim, so they differ; a real port plugged in again keeps its rdev and matches on that
// alone.
bool DeviceIdentity::sameDevice(const DeviceIdentity& other) const {
  if (!known || !other.known || pty != other.pty || rdev != other.rdev) return false;
  if (!pty) return true;
  return ino == other.ino && createdSec == other.createdSec && createdNsec == other.createdNsec;
}

// stat follows symbolic links, so a by-id or alias path yields the device it points to now; a stat
// failure gives the default, unknown identity.
DeviceIdentity DeviceIdentity::of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return identityOf(st);
}

std::unique_ptr<SerialDevice> SerialDevice::open(const std::string& path, DWORD* error) {
  // A default identity is unknown, so both identity checks in the full overload are skipped.
  return open(path, error, DeviceIdentity());
}

std::unique_ptr<SerialDevice> SerialDevice::open(const std::string& path, DWORD* error,
                                                 const DeviceIdentity& expected) {
  DWORD dummy;
  // Lets a caller pass a null error pointer; the code below always writes through err.
  DWORD& err = error ? *error : dummy;
  // Another device at the path is not even opened: opening a terminal can
  // be noticed by its owner.
  if (expected.known && !expected.sameDevice(DeviceIdentity::of(path))) {
    err = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  // O_NOCTTY keeps the terminal from becoming the process's controlling terminal; O_NONBLOCK makes
  // every read and write return at once, so all waiting goes through epoll and can be cancelled.
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    err = win32FromErrno(errno);
    return nullptr;
  }
  if (!::isatty(fd)) {
    ::close(fd);
    err = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  // What was opened, looked at before it is locked: the path may have been
  // given to another device since it was checked.
  struct stat node {};
  // fstat on the open descriptor sees the device actually opened, even if the path was pointed at
  // another device after the stat check above.
  const DeviceIdentity opened = ::fstat(fd, &node) == 0 ? identityOf(node) : DeviceIdentity();
  if (expected.known && !expected.sameDevice(opened)) {
    ::close(fd);
    err = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  // flock excludes every other opener, root included; TIOCEXCL keeps out
  // programs that do not take the lock.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    err = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  ::ioctl(fd, TIOCEXCL);
  if (int e = detail::termiosMakeRaw(fd)) {
    ::close(fd);
    err = win32FromErrno(e);
    return nullptr;
  }
  // From here the unique_ptr owns fd, so an early return below closes it through the destructor.
  std::unique_ptr<SerialDevice> dev(new SerialDevice(path, fd));
  dev->identity_ = opened;
  dev->waitWake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  dev->readWake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  dev->writeWake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (dev->waitWake_ < 0 || dev->readWake_ < 0 || dev->writeWake_ < 0) {
    err = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  dev->waitEpoll_ = makeEpoll(fd, EPOLLIN, dev->waitWake_);
  dev->readEpoll_ = makeEpoll(fd, EPOLLIN, dev->readWake_);
  dev->writeEpoll_ = makeEpoll(fd, EPOLLOUT, dev->writeWake_);
  if (dev->waitEpoll_ < 0 || dev->readEpoll_ < 0 || dev->writeEpoll_ < 0) {
    err = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  detail::LineSettings ls;
  if (int e = detail::termiosGet(fd, ls)) {
    err = win32FromErrno(e);
    return nullptr;
  }
  int st = 0;
  // TIOCMGET succeeds only on a device with real modem lines; pseudo-terminals fail it, which
  // selects the simulated-line branch below.
  if (::ioctl(fd, TIOCMGET, &st) == 0) {
    dev->realModemLines_ = true;
    dev->lastModem_ = modemFromTiocm(st);
    int bits = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(fd, TIOCMBIS, &bits);
    serial_icounter_struct ic{};
    // The counters at open are the baseline, so pollModemChanges reports only breaks and errors
    // that come later.
    if (::ioctl(fd, TIOCGICOUNT, &ic) == 0) {
      dev->realCounters_ = true;
      dev->lastCounts_[0] = static_cast<std::uint32_t>(ic.brk);
      dev->lastCounts_[1] = static_cast<std::uint32_t>(ic.frame);
      dev->lastCounts_[2] = static_cast<std::uint32_t>(ic.overrun);
      dev->lastCounts_[3] = static_cast<std::uint32_t>(ic.parity);
      dev->lastCounts_[4] = static_cast<std::uint32_t>(ic.buf_overrun);
    }
    dev->shadow_ = detail::lineToDcb(ls, DCB(), false);
  } else {
    // forPath hands back the line a test may already have prepared, so its DSR, CTS, ring and
    // carrier hold from the first call on.
    dev->line_ = SimulatedLine::forPath(path);
    DCB base;
    // The byte size and parity last set on this path are carried over, because the pseudo-terminal
    // itself does not keep them.
    base.ByteSize = dev->line_->byteSize();
    base.Parity = dev->line_->parity();
    dev->shadow_ = detail::lineToDcb(ls, base, true);
    // After attach the line's changes reach this device through lineEvent; then DTR and RTS go
    // high as they do on a real port.
    dev->line_->attach(dev.get());
    dev->line_->setOutput(SETDTR);
    dev->line_->setOutput(SETRTS);
  }
  err = ERROR_SUCCESS;
  return dev;
}

SerialDevice::SerialDevice(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}

SerialDevice::~SerialDevice() {
  // Detached first, so the line cannot call lineEvent on this object while its descriptors are
  // being closed.
  if (line_) line_->detach(this);
  for (int f : {waitEpoll_, readEpoll_, writeEpoll_, waitWake_, readWake_, writeWake_}) {
    if (f >= 0) ::close(f);
  }
  if (fd_ >= 0) {
    // The terminal keeps its exclusive mark while anyone else holds it
    // open (the far side of a pseudo-terminal may hold its slave): cleared,
    // or the device's next opener is refused as though it were in use.
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
  }
}

DWORD SerialDevice::getState(DCB& dcb) {
  detail::LineSettings ls;
  // termios is read without m_; only the merge with the shadow, which supplies fields termios
  // lacks, takes the lock.
  if (int e = detail::termiosGet(fd_, ls)) return win32FromErrno(e);
  std::lock_guard<std::mutex> g(m_);
  dcb = detail::lineToDcb(ls, shadow_, line_ != nullptr);
  return ERROR_SUCCESS;
}

DWORD SerialDevice::setState(const DCB& dcb) {
  // The order keeps a rejected record from changing anything: validation, then the kernel, and
  // only after the kernel accepted it the shadow, the simulated framing and the lines.
  if (DWORD e = detail::validateDcb(dcb)) return e;
  if (int e = detail::termiosSet(fd_, detail::dcbToLine(dcb))) return win32FromErrno(e);
  {
    std::lock_guard<std::mutex> g(m_);
    shadow_ = dcb;
    // Whatever length the caller passed, the stored record reports 28.
    shadow_.DCBlength = sizeof(DCB);
  }
  if (line_) line_->setFraming(dcb.ByteSize, dcb.Parity);
  // Only DISABLE drops a line; ENABLE and the handshake modes all leave it high. RTS is left as it
  // was if setting DTR failed.
  DWORD e = applyModemLine(dcb.fDtrControl == DTR_CONTROL_DISABLE ? CLRDTR : SETDTR);
  if (e == 0) e = applyModemLine(dcb.fRtsControl == RTS_CONTROL_DISABLE ? CLRRTS : SETRTS);
  return e;
}

DWORD SerialDevice::getTimeouts(COMMTIMEOUTS& t) {
  std::lock_guard<std::mutex> g(m_);
  t = timeouts_;
  return ERROR_SUCCESS;
}

DWORD SerialDevice::setTimeouts(const COMMTIMEOUTS& t) {
  std::lock_guard<std::mutex> g(m_);
  timeouts_ = t;
  return ERROR_SUCCESS;
}

DWORD SerialDevice::setMask(DWORD mask) {
  {
    std::lock_guard<std::mutex> g(m_);
    mask_ = mask;
    // A waitEvent in progress notices the new generation and returns 0 with no events; the wake
    // below gets it out of epoll_wait.
    ++maskGen_;
    // Pending events that the new mask leaves out are thrown away.
    pendingEvents_ &= mask;
  }
  signalFd(waitWake_);
  return ERROR_SUCCESS;
}

DWORD SerialDevice::getMask(DWORD& mask) {
  std::lock_guard<std::mutex> g(m_);
  mask = mask_;
  return ERROR_SUCCESS;
}

// Errors are always stored for clearError; events are kept and wake the waiter only when the mask
// selects them.
void SerialDevice::lineEvent(DWORD events, DWORD errors) {
  bool wake;
  {
    std::lock_guard<std::mutex> g(m_);
    errors_ |= errors;
    pendingEvents_ |= events & mask_;
    wake = (events & mask_) != 0;
  }
  if (wake) signalFd(waitWake_);
}

DWORD SerialDevice::pollModemChanges() {
  DWORD events = 0;
  DWORD errors = 0;
  if (realModemLines_) {
    int st = 0;
    if (::ioctl(fd_, TIOCMGET, &st) != 0) return ERROR_INVALID_HANDLE;
    DWORD now = modemFromTiocm(st);
    DWORD changed;
    {
      std::lock_guard<std::mutex> g(m_);
      // The XOR gives the lines that changed since the last poll, whichever way they moved.
      changed = now ^ lastModem_;
      lastModem_ = now;
    }
    if (changed & MS_CTS_ON) events |= EV_CTS;
    if (changed & MS_DSR_ON) events |= EV_DSR;
    if (changed & MS_RLSD_ON) events |= EV_RLSD;
    if (changed & MS_RING_ON) events |= EV_RING;
  }
  if (realCounters_) {
    serial_icounter_struct ic{};
    if (::ioctl(fd_, TIOCGICOUNT, &ic) == 0) {
      std::uint32_t now[5] = {static_cast<std::uint32_t>(ic.brk), static_cast<std::uint32_t>(ic.frame),
                              static_cast<std::uint32_t>(ic.overrun), static_cast<std::uint32_t>(ic.parity),
                              static_cast<std::uint32_t>(ic.buf_overrun)};
      std::lock_guard<std::mutex> g(m_);
      // Counters are compared for inequality only, so a counter that wrapped still counts as a
      // change.
      if (now[0] != lastCounts_[0]) { events |= EV_BREAK; errors |= CE_BREAK; }
      if (now[1] != lastCounts_[1]) errors |= CE_FRAME;
      if (now[2] != lastCounts_[2]) errors |= CE_OVERRUN;
      if (now[3] != lastCounts_[3]) errors |= CE_RXPARITY;
      if (now[4] != lastCounts_[4]) errors |= CE_RXOVER;
      // Every error but a break also raises EV_ERR; a break alone raises EV_BREAK.
      if (errors & ~CE_BREAK) events |= EV_ERR;
      std::copy(now, now + 5, lastCounts_);
    }
  }
  // lineEvent takes m_ itself, so it is called only after the lock above has been released.
  if (events || errors) lineEvent(events, errors);
  return ERROR_SUCCESS;
}

DWORD SerialDevice::waitReady(int epoll, int wakeFd, std::uint64_t deadline, bool* fdReady) {
  if (fdReady) *fdReady = false;
  int timeout = -1;
  if (deadline != 0) {
    std::uint64_t now = nowMs();
    // A deadline already past returns success with nothing ready; callers then find their time-out
    // expired.
    if (now >= deadline) return ERROR_SUCCESS;
    // Example: a deadline 130 ms away gives a 50 ms wait, after which the caller loops, checks its
    // cancel state and the clock, and waits again.
    timeout = static_cast<int>(std::min<std::uint64_t>(deadline - now, kDeadlineSliceMs));
  }
  epoll_event events[2];
  int n = ::epoll_wait(epoll, events, 2, timeout);
  // An interrupted wait counts as a wait with nothing ready, which the caller's loop simply
  // retries.
  if (n < 0) return errno == EINTR ? ERROR_SUCCESS : win32FromErrno(errno);
  for (int i = 0; i < n; ++i) {
    // A hang-up on the device (far side closed, device unplugged) beats any input reported in the
    // same call.
    if (events[i].data.fd == fd_ && (events[i].events & (EPOLLHUP | EPOLLERR))) return ERROR_INVALID_HANDLE;
    if (events[i].data.fd == fd_ && fdReady) *fdReady = true;
    // The eventfd is drained so the next epoll_wait blocks again instead of returning at once.
    if (events[i].data.fd == wakeFd) drainFd(wakeFd);
  }
  return ERROR_SUCCESS;
}

DWORD SerialDevice::waitEvent(DWORD& events) {
  events = 0;
  std::uint64_t gen;
  std::uint64_t maskGen;
  {
    std::lock_guard<std::mutex> g(m_);
    if (stopped_) return ERROR_OPERATION_ABORTED;
    // An empty mask and a second waiter are both refused; waiting_ is what lets waitWantsInput_
    // and the wait epoll set go without a lock.
    if (mask_ == 0 || waiting_) return ERROR_INVALID_PARAMETER;
    waiting_ = true;
    gen = waitGen_;
    maskGen = maskGen_;
  }
  DWORD result = ERROR_SUCCESS;
  for (;;) {
    DWORD mask;
    {
      std::lock_guard<std::mutex> g(m_);
      // Cancellation is checked before anything else, so a cancelled wait never returns events.
      if (stopped_ || waitGen_ != gen) { result = ERROR_OPERATION_ABORTED; break; }
      if (maskGen_ != maskGen) break;
      mask = mask_;
    }
    DWORD ev = 0;
    {
      std::lock_guard<std::mutex> g(m_);
      ev = pendingEvents_ & mask;
      pendingEvents_ &= ~ev;
    }
    if (ev) {
      // A line event reports the input queued with it, as one wake.
      int queued = 0;
      // Example: a CTS change arrives with 3 bytes queued and EV_RXCHAR in the mask, so the call
      // returns EV_CTS | EV_RXCHAR rather than two results one after the other.
      if ((mask & EV_RXCHAR) && ::ioctl(fd_, FIONREAD, &queued) == 0 && queued > 0) ev |= EV_RXCHAR;
      events = ev;
      break;
    }
    bool modemPoll = (realModemLines_ && (mask & (EV_CTS | EV_DSR | EV_RLSD | EV_RING))) ||
                     (realCounters_ && (mask & (EV_BREAK | EV_ERR)));
    const bool wantInput = (mask & EV_RXCHAR) != 0;
    // The set is level-triggered: while EV_RXCHAR is not wanted, queued input would keep waking
    // the wait, so the device's read interest is switched off.
    if (wantInput != waitWantsInput_) {
      epoll_event e{};
      e.events = wantInput ? static_cast<std::uint32_t>(EPOLLIN) : 0u;
      e.data.fd = fd_;
      ::epoll_ctl(waitEpoll_, EPOLL_CTL_MOD, fd_, &e);
      waitWantsInput_ = wantInput;
    }
    // Level-triggered: input already queued is reported at once.
    bool input = false;
    // Real lines are polled at least every 100 ms; with nothing to poll the wait blocks until
    // input or a wake.
    if (DWORD e = waitReady(waitEpoll_, waitWake_, modemPoll ? nowMs() + kModemPollMs : 0, &input)) {
      result = e;
      break;
    }
    if (input && wantInput) {
      std::lock_guard<std::mutex> g(m_);
      // The mask and cancel state are read again after sleeping, since they may have changed while
      // the thread waited.
      if (stopped_ || waitGen_ != gen) { result = ERROR_OPERATION_ABORTED; break; }
      if (maskGen_ != maskGen) break;
      events = EV_RXCHAR | (pendingEvents_ & mask_);
      pendingEvents_ &= ~events;
      break;
    }
    if (modemPoll) {
      if (DWORD e = pollModemChanges()) { result = e; break; }
    }
  }
  std::lock_guard<std::mutex> g(m_);
  // Cleared on every exit from the loop, so the next waitEvent is accepted.
  waiting_ = false;
  return result;
}

DWORD SerialDevice::read(BYTE* data, DWORD n, DWORD& got) {
  got = 0;
  // readOp_ lets only one read or readQueued use the read epoll set at a time.
  std::lock_guard<std::mutex> op(readOp_);
  std::uint64_t gen;
  COMMTIMEOUTS t;
  std::shared_ptr<const InputTap> tap;
  {
    std::lock_guard<std::mutex> g(m_);
    if (stopped_) return ERROR_OPERATION_ABORTED;
    gen = readGen_;
    t = timeouts_;
    tap = tap_;
  }
  // A zero-length read succeeds at once, before any waiting or tapping.
  if (n == 0) return ERROR_SUCCESS;
  struct Tapped {
    const std::shared_ptr<const InputTap>& tap;
    const BYTE* data;
    const DWORD& got;
    // Runs on every return below, after m_ has been released, and sees the final count through the
    // reference, so bytes taken before a cancel or time-out still reach the tap.
    ~Tapped() {
      if (tap && got > 0) (*tap)(data, got);
    }
  } tapped{tap, data, got};
  const bool immediate = t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 &&
                         t.ReadTotalTimeoutConstant == 0;
  // MAXDWORD for the interval and the multiplier plus a constant between them returns as soon as
  // any byte comes, or empty after the constant.
  const bool firstByte = t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == MAXDWORD &&
                         t.ReadTotalTimeoutConstant > 0 && t.ReadTotalTimeoutConstant < MAXDWORD;
  const std::uint64_t start = nowMs();
  std::uint64_t total = 0;
  if (firstByte) {
    total = addMs(start, t.ReadTotalTimeoutConstant);
  } else if (!immediate && (t.ReadTotalTimeoutMultiplier || t.ReadTotalTimeoutConstant)) {
    // Example: multiplier 10, constant 100, n 5 gives a deadline 150 ms after the start; both 0
    // leaves total 0, no total limit.
    total = addMs(start, std::uint64_t(t.ReadTotalTimeoutMultiplier) * n + t.ReadTotalTimeoutConstant);
  }
  // The interval starts only after a byte has arrived; before the first byte only the total limit
  // applies, or none.
  const std::uint32_t interval =
      (!firstByte && !immediate && t.ReadIntervalTimeout != MAXDWORD) ? t.ReadIntervalTimeout : 0;
  std::uint64_t intervalDeadline = 0;
  for (;;) {
    ssize_t r = ::read(fd_, data + got, n - got);
    if (r > 0) {
      got += static_cast<DWORD>(r);
      if (got == n || immediate || firstByte) return ERROR_SUCCESS;
      if (interval) intervalDeadline = addMs(nowMs(), interval);
      continue;
    }
    // End of file means the far side is gone; bytes already read are still returned with success.
    if (r == 0) return got > 0 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return got > 0 ? ERROR_SUCCESS : win32FromErrno(errno);
    if (immediate) return ERROR_SUCCESS;
    std::uint64_t deadline = total;
    // The earlier of the total and interval deadlines applies; with both 0 the wait blocks until
    // input or a wake.
    if (intervalDeadline && (deadline == 0 || intervalDeadline < deadline)) deadline = intervalDeadline;
    if (deadline && nowMs() >= deadline) return ERROR_SUCCESS;
    DWORD e = waitReady(readEpoll_, readWake_, deadline, nullptr);
    {
      std::lock_guard<std::mutex> g(m_);
      // Checked after every wait, so a cancel returns ERROR_OPERATION_ABORTED even if bytes had
      // come in by then.
      if (stopped_ || readGen_ != gen) return ERROR_OPERATION_ABORTED;
    }
    if (e) return got > 0 ? ERROR_SUCCESS : e;
  }
}

DWORD SerialDevice::write(const BYTE* data, DWORD n, DWORD& written) {
  written = 0;
  std::lock_guard<std::mutex> op(writeOp_);
  std::uint64_t gen;
  COMMTIMEOUTS t;
  {
    std::lock_guard<std::mutex> g(m_);
    if (stopped_) return ERROR_OPERATION_ABORTED;
    gen = writeGen_;
    t = timeouts_;
  }
  if (n == 0) return ERROR_SUCCESS;
  std::uint64_t deadline = 0;
  if (t.WriteTotalTimeoutMultiplier || t.WriteTotalTimeoutConstant) {
    // Example: multiplier 2, constant 50, n 100 allows 250 ms; then the call returns success with
    // what was written so far.
    deadline = addMs(nowMs(), std::uint64_t(t.WriteTotalTimeoutMultiplier) * n + t.WriteTotalTimeoutConstant);
  }
  for (;;) {
    ssize_t r = ::write(fd_, data + written, n - written);
    if (r > 0) {
      written += static_cast<DWORD>(r);
      if (written == n) return ERROR_SUCCESS;
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    // A zero return is treated like EAGAIN and waits for the device to become writable.
    if (r < 0 && errno != EAGAIN) return win32FromErrno(errno);
    if (deadline && nowMs() >= deadline) return ERROR_SUCCESS;
    DWORD e = waitReady(writeEpoll_, writeWake_, deadline, nullptr);
    {
      std::lock_guard<std::mutex> g(m_);
      if (stopped_ || writeGen_ != gen) return ERROR_OPERATION_ABORTED;
    }
    if (e) return e;
  }
}

DWORD SerialDevice::clearError(DWORD& errors, COMSTAT* stat) {
  // Polls the counters first, so errors not yet picked up by a waiter are included.
  if (realCounters_) pollModemChanges();
  {
    std::lock_guard<std::mutex> g(m_);
    errors = errors_;
    errors_ = 0;
  }
  if (stat) {
    int in = 0;
    int out = 0;
    if (::ioctl(fd_, FIONREAD, &in) != 0) return win32FromErrno(errno);
    // An output queue that cannot be read counts as empty; a failing input-queue count fails the
    // call.
    if (::ioctl(fd_, TIOCOUTQ, &out) != 0) out = 0;
    stat->cbInQue = static_cast<DWORD>(std::max(in, 0));
    stat->cbOutQue = static_cast<DWORD>(std::max(out, 0));
  }
  return ERROR_SUCCESS;
}

DWORD SerialDevice::readQueued(BYTE* data, DWORD n, DWORD& got) {
  got = 0;
  std::lock_guard<std::mutex> op(readOp_);
  std::shared_ptr<const InputTap> tap;
  {
    std::lock_guard<std::mutex> g(m_);
    if (stopped_) return ERROR_OPERATION_ABORTED;
    tap = tap_;
  }
  for (;;) {
    // A single non-blocking read: EAGAIN gives success with got 0; no time-outs or cancel checks
    // apply.
    ssize_t r = ::read(fd_, data, n);
    if (r > 0) {
      got = static_cast<DWORD>(r);
      if (tap) (*tap)(data, got);
      return ERROR_SUCCESS;
    }
    if (r == 0) return ERROR_INVALID_HANDLE;
    if (errno == EINTR) continue;
    return errno == EAGAIN ? ERROR_SUCCESS : win32FromErrno(errno);
  }
}

DWORD SerialDevice::applyModemLine(DWORD function) {
  if (line_) {
    line_->setOutput(function);
    return ERROR_SUCCESS;
  }
  // Only the four line functions reach here; anything that is not a DTR function sets the RTS bit.
  int bits = (function == SETDTR || function == CLRDTR) ? TIOCM_DTR : TIOCM_RTS;
  bool on = function == SETDTR || function == SETRTS;
  if (::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bits) != 0) return win32FromErrno(errno);
  return ERROR_SUCCESS;
}

DWORD SerialDevice::escape(DWORD function) {
  switch (function) {
    case SETDTR:
    case CLRDTR:
    case SETRTS:
    case CLRRTS:
      return applyModemLine(function);
    case SETBREAK:
    case CLRBREAK:
      // On a pseudo-terminal a failed break ioctl is not an error; the simulated line still
      // records the break state for the far side.
      if (::ioctl(fd_, function == SETBREAK ? TIOCSBRK : TIOCCBRK) != 0 && !line_) {
        return win32FromErrno(errno);
      }
      if (line_) line_->setOutput(function);
      return ERROR_SUCCESS;
    case SETXON:
    case SETXOFF:
      return win32FromErrno(detail::termiosFlow(fd_, function == SETXON));
    default:
      return ERROR_INVALID_PARAMETER;
  }
}

DWORD SerialDevice::getModemStatus(DWORD& status) {
  if (line_) {
    status = line_->modemStatus();
    return ERROR_SUCCESS;
  }
  int st = 0;
  if (::ioctl(fd_, TIOCMGET, &st) != 0) return win32FromErrno(errno);
  status = modemFromTiocm(st);
  return ERROR_SUCCESS;
}

void SerialDevice::setInputTap(InputTap tap) {
  // Wrapped in a shared_ptr so a read holding the old tap can still call it after it has been
  // replaced.
  auto shared = tap ? std::make_shared<const InputTap>(std::move(tap)) : nullptr;
  std::lock_guard<std::mutex> g(m_);
  tap_ = std::move(shared);
}

DWORD SerialDevice::purge(DWORD flags) {
  std::shared_ptr<const InputTap> tap;
  {
    std::lock_guard<std::mutex> g(m_);
    // Moving a generation makes a pending read or write return ERROR_OPERATION_ABORTED once it
    // wakes.
    if (flags & PURGE_TXABORT) ++writeGen_;
    if (flags & PURGE_RXABORT) ++readGen_;
    tap = tap_;
  }
  if ((flags & PURGE_RXCLEAR) && tap) {
    // What is dropped is still shown to the tap: taken out, not flushed.
    BYTE buf[512];
    // At most 64 reads of 512 bytes, 32768 bytes, go through the tap; termiosFlush then drops
    // whatever is left.
    for (int rounds = 0; rounds < 64; ++rounds) {
      const ssize_t r = ::read(fd_, buf, sizeof buf);
      if (r <= 0) break;
      (*tap)(buf, static_cast<DWORD>(r));
    }
  }
  if (flags & PURGE_TXABORT) signalFd(writeWake_);
  if (flags & PURGE_RXABORT) signalFd(readWake_);
  return win32FromErrno(
      detail::termiosFlush(fd_, (flags & PURGE_RXCLEAR) != 0, (flags & PURGE_TXCLEAR) != 0));
}

void SerialDevice::cancelIo() {
  {
    std::lock_guard<std::mutex> g(m_);
    // All three generations move under one lock, then every wake is signalled, so each pending
    // call wakes and sees its change.
    ++waitGen_;
    ++readGen_;
    ++writeGen_;
  }
  signalFd(waitWake_);
  signalFd(readWake_);
  signalFd(writeWake_);
}

void SerialDevice::stopIo() {
  {
    std::lock_guard<std::mutex> g(m_);
    // stopped_ is set before the generations move, so a call starting after this sees it at its
    // first check and never blocks.
    stopped_ = true;
  }
  cancelIo();
}

}  // namespace plat
