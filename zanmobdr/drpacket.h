#pragma once
// DRPacket: one DMP frame. It encodes outgoing frames into its byte buffer
// and decodes received bytes, chunk by chunk, into its Packet.
//
// Wire format: SOH, station address (0..10 characters, no length), command
// letter 'a'..'z', then for data DLE STX <data, 0x10 doubled> DLE, then EOT
// and the block check: the XOR of every byte but the DLEs, a doubled 0x10
// counted once.
#include <cstdint>
#include <memory>
#include <optional>

#include "dmp.h"

class CTrace;
class Packet;

// What the decoder needs from its driver: the inter-character timer, a way
// to send a single control byte, and the link handling of control bytes
// that arrive between frames.
class DRLink {
 public:
  virtual ~DRLink() = default;
  virtual void stopCharacterTimer() = 0;
  virtual void startCharacterTimer() = 0;
  // Sends ACK or NAK and makes it the last acknowledgement.
  // 0 when sent (or nothing was to be sent).
  virtual std::uint16_t SendControl(unsigned char token) = 0;
  // ENQ, ACK, WAK or NAK received between frames.
  virtual void HandleControlByte(unsigned char token) = 0;
  virtual CTrace& trace() = 0;
};

class DRPacket {
 public:
  // size: the encoding buffer (none for 0); bytes, when given, are copied
  // in and become the frame (the one-byte control frames).
  explicit DRPacket(int size, const unsigned char* bytes = nullptr);
  ~DRPacket();
  DRPacket(const DRPacket&) = delete;
  DRPacket& operator=(const DRPacket&) = delete;

  // Builds the frame from letter, address (when withAddress) and data; the
  // frame length, or -1 (and a reset) when it would not fit below limit.
  int Encode(int limit, const unsigned char* data, int dataLength, bool withAddress);

  // Decodes count received bytes: 0 for none; -1 when all were taken and no
  // frame ended; else the number of bytes after the point where decoding
  // stopped (a frame ended, or an error reset the decoder), for the caller
  // to feed again.
  int DoDMPEncoding(DRLink& link, const unsigned char* bytes, int count);

  bool SetAddress(const char* text);
  bool PushAddressChar(unsigned char c);
  bool AppendData(unsigned char b);
  void Reset();

  // A decoded frame that may be taken: EOT and the check byte seen, the
  // check byte right, a header, and no data beyond the limit.
  bool IsGood() const;

  // Where the decoder stands between two bytes. The fields below are the
  // record of it; this names the combinations they take.
  enum class DecodeState {
    Idle,        // no frame begun: SOH, a lone control byte, or a stray byte
    Header,      // address characters and the letter
    HeaderDle,   // a DLE in the header: STX after it opens an escaped block
    Data,        // a block opened without DLE: bytes up to EOT are data
    EscapedData, // a block opened with DLE STX: DLE escapes
    EscapedDle,  // a DLE in an escaped block: DLE, EOT or a broken frame
    Check,       // EOT seen: the next byte is the block check
  };
  DecodeState decodeState() const;

  static bool IsAcceptedAddress(const char* address, unsigned char letter);
  static bool StationNumber(const char* address);
  // The address without its leading capitals and dots; empty when nothing
  // follows them (or nothing precedes what follows).
  static void StripStationPrefix(const char* address, char* out, int outSize);

  // The receive state kept between bytes.
  std::uint16_t dlePending = 0;
  std::uint16_t eotSeen = 0;
  std::uint16_t expectHeader = 1;
  std::int16_t headerCount = 0;
  Packet* packet = nullptr;      // owned; a taker clears it
  unsigned char* data = nullptr; // the packet's data area
  std::unique_ptr<unsigned char[]> frame;
  int frameCapacity = 0;
  std::uint16_t length = 0;
  std::uint8_t bcc = 0;
  std::uint8_t receivedBcc = 0;
  std::uint8_t letter = 0;
  char address[dmp::kMaxAddress + 1] = {};
  std::int16_t addressLength = 0;
  std::uint16_t inData = 0;
  std::int16_t attempts = 0;
  unsigned char lastControl = dmp::NAK;
  std::uint16_t nakSent = 0;
  // More data bytes arrived than a frame may hold: the frame is bad even if
  // its check byte happens to match what was kept.
  bool overflow = false;

 private:
  void NakOnce(DRLink& link);
  // One byte in the state named; a value when decoding stops there: the
  // number of bytes the caller must feed again.
  std::optional<int> idleByte(DRLink& link, unsigned char b, int after);
  std::optional<int> headerByte(DRLink& link, unsigned char b, int after, int fromHere);
  void dataByte(unsigned char b);
  void escapedByte(unsigned char b);
  void escapedDleByte(DRLink& link, unsigned char b);
  // Sends NAK once, starts over and stops after the byte.
  int brokenFrame(DRLink& link, int after);
};
