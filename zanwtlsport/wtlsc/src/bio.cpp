#include "wtlsc/bio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace wtlsc {

BIO* BIO_new(const BIO_METHOD* method) {
  if (!method) return nullptr;
  auto* b = static_cast<BIO*>(std::calloc(1, sizeof(BIO)));
  if (!b) return nullptr;
  b->method = method;
  b->references = 1;
  if (method->create && !method->create(b)) {
    std::free(b);
    return nullptr;
  }
  return b;
}

int BIO_free(BIO* bio) {
  if (!bio) return 0;
  if (bio->method && bio->method->destroy) bio->method->destroy(bio);
  std::free(bio);
  return 1;
}

int BIO_read(BIO* bio, void* data, int length) {
  if (!bio || !bio->method || !bio->method->bread) return -2;
  const int n = bio->method->bread(bio, static_cast<char*>(data), length);
  if (bio->callback) bio->callback(bio, BIO_CB_READ | BIO_CB_RETURN, static_cast<const char*>(data), length, 0, n);
  return n;
}

int BIO_write(BIO* bio, const void* data, int length) {
  if (!bio || !bio->method || !bio->method->bwrite) return -2;
  const int n = bio->method->bwrite(bio, static_cast<const char*>(data), length);
  if (bio->callback)
    bio->callback(bio, BIO_CB_WRITE | BIO_CB_RETURN, static_cast<const char*>(data), length, 0, n);
  return n;
}

long BIO_ctrl(BIO* bio, int command, long larg, void* parg) {
  if (!bio || !bio->method || !bio->method->ctrl) return -2;
  return bio->method->ctrl(bio, command, larg, parg);
}

void BIO_set_callback(BIO* bio, BIO_callback callback) {
  if (bio) bio->callback = callback;
}
void BIO_set_callback_arg(BIO* bio, char* arg) {
  if (bio) bio->cb_arg = arg;
}

namespace {

using MemBuffer = std::vector<char>;

int memWrite(BIO* b, const char* data, int n) {
  if (!data || n < 0) return -1;
  auto* m = static_cast<MemBuffer*>(b->ptr);
  m->insert(m->end(), data, data + n);
  return n;
}
int memRead(BIO* b, char* data, int n) {
  auto* m = static_cast<MemBuffer*>(b->ptr);
  if (!data || n < 0) return -1;
  const int take = std::min<int>(n, static_cast<int>(m->size()));
  std::memcpy(data, m->data(), std::size_t(take));
  m->erase(m->begin(), m->begin() + take);
  return take;
}
long memCtrl(BIO* b, int command, long, void* parg) {
  auto* m = static_cast<MemBuffer*>(b->ptr);
  if (command == 3 /* pending */) return static_cast<long>(m->size());
  if (command == 115 /* get data */ && parg) {
    *static_cast<char**>(parg) = m->data();
    return static_cast<long>(m->size());
  }
  return 0;
}
int memCreate(BIO* b) {
  b->ptr = new (std::nothrow) MemBuffer();
  b->init = 1;
  return b->ptr != nullptr;
}
int memDestroy(BIO* b) {
  auto* m = static_cast<MemBuffer*>(b->ptr);
  if (m) {
    // Memory objects carry certificates and keys: wipe before freeing.
    if (!m->empty()) std::memset(m->data(), 0, m->size());
    delete m;
  }
  b->ptr = nullptr;
  return 1;
}
const BIO_METHOD kMemMethod = {BIO_TYPE_MEM, "memory", memWrite, memRead, nullptr, nullptr, memCtrl, memCreate,
                               memDestroy};

int fdWrite(BIO* b, const char* data, int n) {
  if (!data || n < 0 || b->num < 0) return -1;
  int done = 0;
  while (done < n) {
    const ssize_t w = ::write(b->num, data + done, std::size_t(n - done));
    if (w < 0) return done > 0 ? done : -1;
    done += static_cast<int>(w);
  }
  return done;
}
long fdCtrl(BIO*, int, long, void*) { return 0; }
int fdCreate(BIO* b) {
  b->num = -1;
  b->init = 1;
  return 1;
}
int fdDestroy(BIO* b) {
  if (b->num >= 0) ::close(b->num);
  b->num = -1;
  return 1;
}
const BIO_METHOD kFdMethod = {BIO_TYPE_FILE, "file", fdWrite, nullptr, nullptr, nullptr, fdCtrl, fdCreate,
                              fdDestroy};

}  // namespace

BIO* BIO_new_mem() { return BIO_new(&kMemMethod); }

BIO* BIO_new_fd(int fd) {
  if (fd < 0) return nullptr;
  BIO* b = BIO_new(&kFdMethod);
  if (!b) {
    ::close(fd);
    return nullptr;
  }
  b->num = fd;
  return b;
}

BIO* BIO_new_file(const char* path, const char* mode) {
  if (!path || !mode || std::strcmp(mode, "w") != 0) return nullptr;
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return nullptr;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0 || ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, 0);
  return BIO_new_fd(fd);
}

long BIO_trace_cb(BIO* bio, int operation, const char*, int, long, long result) {
  auto* out = reinterpret_cast<BIO*>(bio ? bio->cb_arg : nullptr);
  if (!out || !(operation & BIO_CB_RETURN)) return result;
  char line[96];
  const int n = std::snprintf(line, sizeof line, "bio %s %s: %ld\n", bio->method ? bio->method->name : "?",
                              (operation & 0x7F) == BIO_CB_READ ? "read" : "write", result);
  if (n > 0) BIO_write(out, line, std::min<int>(n, int(sizeof line) - 1));
  return result;
}

}  // namespace wtlsc
