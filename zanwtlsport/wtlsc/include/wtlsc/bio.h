#pragma once
// I/O objects: a method table drives each, so a user (the WTLS port) can
// give a session an object of its own kind. Objects live on the C heap and
// BIO_free releases them with free(), whatever kind made them.
#include <cstdint>

namespace wtlsc {

struct BIO;

struct BIO_METHOD {
  int type;
  const char* name;
  int (*bwrite)(BIO*, const char*, int);
  int (*bread)(BIO*, char*, int);
  int (*bputs)(BIO*, const char*);
  int (*bgets)(BIO*, char*, int);
  long (*ctrl)(BIO*, int, long, void*);
  int (*create)(BIO*);
  int (*destroy)(BIO*);
};

// Told of every read and write: operation, data, length, result.
using BIO_callback = long (*)(BIO* bio, int operation, const char* data, int length, long argl, long result);
constexpr int BIO_CB_READ = 0x02;
constexpr int BIO_CB_WRITE = 0x03;
constexpr int BIO_CB_RETURN = 0x80;

struct BIO {
  const BIO_METHOD* method;
  BIO_callback callback;
  char* cb_arg;
  int init;
  int shutdown;  // the close flag
  int flags;
  int retry_reason;
  int num;
  void* ptr;
  BIO* next_bio;
  BIO* prev_bio;
  int references;
};

constexpr int BIO_FLAGS_READ = 0x01;
constexpr int BIO_FLAGS_WRITE = 0x02;
constexpr int BIO_FLAGS_IO_SPECIAL = 0x04;
constexpr int BIO_FLAGS_RWS = BIO_FLAGS_READ | BIO_FLAGS_WRITE | BIO_FLAGS_IO_SPECIAL;
constexpr int BIO_FLAGS_SHOULD_RETRY = 0x08;

constexpr int BIO_TYPE_MEM = 0x401;
constexpr int BIO_TYPE_FILE = 0x402;

BIO* BIO_new(const BIO_METHOD* method);
int BIO_free(BIO* bio);
int BIO_read(BIO* bio, void* data, int length);
int BIO_write(BIO* bio, const void* data, int length);
long BIO_ctrl(BIO* bio, int command, long larg, void* parg);
void BIO_set_callback(BIO* bio, BIO_callback callback);
void BIO_set_callback_arg(BIO* bio, char* arg);

inline void BIO_clear_retry_flags(BIO* b) { b->flags &= ~(BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY); }
inline void BIO_set_retry_read(BIO* b) { b->flags |= BIO_FLAGS_READ | BIO_FLAGS_SHOULD_RETRY; }
inline void BIO_set_retry_write(BIO* b) { b->flags |= BIO_FLAGS_WRITE | BIO_FLAGS_SHOULD_RETRY; }
inline bool BIO_should_retry(const BIO* b) { return (b->flags & BIO_FLAGS_SHOULD_RETRY) != 0; }
inline bool BIO_should_read(const BIO* b) { return (b->flags & BIO_FLAGS_READ) != 0; }

// A memory object: writes append, reads take from the front.
BIO* BIO_new_mem();
// A file for writing (mode "w"): created owner-only, never through a link,
// only a regular file, emptied. Null when any of that fails.
BIO* BIO_new_file(const char* path, const char* mode);
// A file object on a descriptor the caller opened; closed with the object.
BIO* BIO_new_fd(int fd);

// The stock trace callback of I/O objects: one line per datagram with its
// direction and size, into the I/O object given as the callback argument.
long BIO_trace_cb(BIO* bio, int operation, const char* data, int length, long argl, long result);

}  // namespace wtlsc
