#pragma once
// The record layer: record headers, several records to a datagram, the
// protected fragment (MAC, padding, 3DES-CBC with a per-record IV) and the
// keys of one direction, refreshed every 2^n records.
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "vumo/hmac.h"
#include "wtlsc/bytes.h"

namespace wtlsc {

enum ContentType : std::uint8_t { kChangeCipherSpec = 1, kAlert = 2, kHandshake = 3, kApplicationData = 4 };

constexpr std::uint8_t kLengthBit = 0x80;
constexpr std::uint8_t kSequenceBit = 0x40;
constexpr std::uint8_t kCipherBit = 0x20;
constexpr std::uint8_t kReservedBit = 0x10;

// Sizes of the one suite (3DES_CBC_EDE with SHA).
constexpr std::size_t kMacKeySize = 20;
constexpr std::size_t kMacSize = 20;
constexpr std::size_t kKeySize = 24;
constexpr std::size_t kIvSize = 8;
constexpr std::size_t kBlockSize = 8;
constexpr std::size_t kKeyBlockSize = kMacKeySize + kKeySize + kIvSize;

struct Record {
  std::uint8_t header = 0;  // the type octet as sent, flags included
  std::uint16_t sequence = 0;
  View fragment;
  View wire;  // the whole record as it was on the wire (alert checksums)
  ContentType type() const { return ContentType(header & 0x0F); }
  bool protectedRecord() const { return (header & kCipherBit) != 0; }
};

// Splits a datagram into its records. Every record must carry a sequence
// number; only the last may omit its length. Empty on a malformed datagram
// (nothing of it is used then).
std::optional<std::vector<Record>> splitRecords(View datagram);

// A record with sequence number and length fields.
void appendRecord(Bytes& datagram, std::uint8_t header, std::uint16_t sequence, View fragment);

// The alert checksum of a record: its bytes XORed in blocks of four.
std::array<std::uint8_t, 4> recordChecksum(View wire);

// Key block of one direction for the refresh period starting at S.
Bytes keyBlock(View master, bool client, std::uint16_t periodStart, View clientRandom, View serverRandom);

// The cipher state of one direction after ChangeCipherSpec.
class DirectionCipher {
 public:
  DirectionCipher(View master, bool client, View clientRandom, View serverRandom, unsigned keyRefresh);
  ~DirectionCipher();
  DirectionCipher(const DirectionCipher&) = delete;
  DirectionCipher& operator=(const DirectionCipher&) = delete;

  // The protected fragment of plain content for a record (header octet with
  // its flags, sequence number).
  Bytes protect(std::uint8_t header, std::uint16_t sequence, View plain);
  // The plain content, or nothing when length, padding or MAC is wrong
  // (all checked without an early exit).
  std::optional<Bytes> unprotect(std::uint8_t header, std::uint16_t sequence, View fragment);

  unsigned keyRefresh() const { return keyRefresh_; }

 private:
  void keysFor(std::uint16_t sequence);
  void macOf(std::uint8_t header, std::uint16_t sequence, View plain, std::uint8_t* out) const;
  void recordIv(std::uint16_t sequence, std::uint8_t* iv) const;

  Bytes master_, clientRandom_, serverRandom_;
  bool client_;
  unsigned keyRefresh_;
  std::optional<std::uint16_t> period_;
  Vumo_hmacSha1 mac_{};
  void* des_ = nullptr;
  std::uint8_t iv_[kIvSize] = {};
};

}  // namespace wtlsc
