#pragma once
// NORCOMPacket: one frame of the NORCOM modem link, being built or received.
//
// On the line a frame is SOH, the primitive letter, its parameters (items of
// a letter and a text value, separated by ';'), the parity marker (STX even,
// DC2 odd), the data, the CRC-16/MCRF4XX of everything from the primitive
// through the data (low byte first) and ETX; every byte from the primitive
// through the CRC that the link uses for itself goes out DLE-escaped.
//
// The buffers are sized from the format, not from what modems usually send:
// a header of the primitive and the most parameters a frame may carry, and a
// frame buffer for the worst case of every byte escaped, so neither a long
// connection id (copied into every DATA_REQUEST) nor a frame full of link
// bytes can write past them.
#include <cstdint>
#include <memory>
#include <string>

#include "zan/queue.h"

class Packet;

namespace norcom {

constexpr unsigned char SOH = 0x01;
constexpr unsigned char STX = 0x02;  // marker of an even frame
constexpr unsigned char ETX = 0x03;
constexpr unsigned char ENQ = 0x05;
constexpr unsigned char ACKE = 0x06;
constexpr unsigned char DLE = 0x10;
constexpr unsigned char DC2 = 0x12;  // marker of an odd frame
constexpr unsigned char NAK = 0x15;
constexpr unsigned char ACKO = 0x16;

constexpr int kMaxParameters = 264;
constexpr int kHeaderSize = 1 + kMaxParameters;  // primitive and parameters
constexpr int kDataSize = 4096;                   // marker, data (and CRC when received)
// Primitive through CRC of the largest frame, before escaping.
constexpr int kMaxUnescaped = kHeaderSize + kDataSize + 2;
constexpr int kFrameSize = 2 * kMaxUnescaped + 2;  // every byte escaped, SOH and ETX

// Offset of the payload in a data part whose MPAK header is the usual 12
// bytes (the marker is offset 0), and in one of type DATA (11 bytes).
constexpr int kPayloadOffset = 13;
constexpr int kDataPayloadOffset = 12;
constexpr int kMpakHeaderSize = 12;

// CRC-16/MCRF4XX, table-driven, from the start value 0xFFFF.
std::uint16_t crc16(const unsigned char* bytes, std::size_t length, std::uint16_t crc = 0xFFFF);

// True for a byte that goes out as DLE and the byte with bit 7 set.
constexpr bool needsEscape(unsigned char b) {
  return b == SOH || b == ETX || b == ENQ || b == ACKE || b == DLE || b == NAK || b == ACKO;
}

// Results of NORCOMPacket::CheckMpakHeader.
enum MpakCheck { kMpakOk = 0, kMpakWrongSender = 1, kMpakWrongAddressee = 2, kMpakErrorByte = 3 };

class NORCOMPacket : public QueueItem {
 public:
  NORCOMPacket();
  ~NORCOMPacket() override;
  NORCOMPacket(const NORCOMPacket&) = delete;
  NORCOMPacket& operator=(const NORCOMPacket&) = delete;

  // Sets the primitive and copies the bytes that are given (the lengths are
  // set apart); bytes past the buffers are not taken.
  void SetContents(char primitive, const void* parameters, unsigned parameterLength, const void* data,
                   unsigned dataLength);
  // False (nothing taken) when the bytes would not fit.
  bool SetFirstParameterByte(unsigned char b);
  bool AppendParameter(const void* bytes, int n);
  bool SetFirstDataByte(unsigned char b);
  bool AppendData(const void* bytes, int n);
  bool SetParameterLength(int n);
  int GetParameterLength() const { return parameterLength_; }
  bool SetDataLength(int n);
  int GetDataLength() const { return dataLength_; }
  void MarkMore() { more_ = true; }
  bool more() const { return more_; }

  char primitive() const { return static_cast<char>(primitive_); }
  void setPrimitive(char p) { primitive_ = static_cast<unsigned char>(p); }
  const unsigned char* parameters() const { return parameters_.get(); }
  const unsigned char* data() const { return data_.get(); }
  bool even() const { return even_; }
  void setEven(bool even) { even_ = even; }
  int payloadOffset() const { return payloadOffset_; }

  // The frame from SOH to ETX; null when the lengths do not fit the
  // buffers. The frame length is recorded.
  unsigned char* Build(int parameterLength, int dataLength);
  const unsigned char* frame() const { return frame_.get(); }
  int frameLength() const { return frameLength_; }

  // CRC residue over a received frame (primitive, parameters, and data with
  // its marker and CRC): 0 when the frame is intact.
  std::uint16_t CheckReceived() const;
  // Length from SOH to ETX without the escapes.
  int unescapedLength() const { return 1 + 1 + parameterLength_ + dataLength_ + 1; }

  // The value of the first item that starts with the letter, up to ';' or
  // the end of the parameters, at most 254 characters; empty when none.
  std::string FindParameter(char letter) const;

  // Puts the 12-byte MPAK header in the packet's headroom; false when the
  // packet has no room for it.
  static bool AddMpakHeader(Packet& packet, const unsigned char gatewayMan[3], const unsigned char terminalMan[3]);
  // Checks the MPAK header of a received data indication and sets the
  // payload offset by its type. A data part too short for the header, or
  // for the header and the CRC, is a wrong sender (mangled).
  int CheckMpakHeader(const unsigned char gatewayMan[3], const unsigned char terminalMan[3]);
  // The payload of a first piece: from the payload offset up to the CRC.
  int payloadLength() const { return dataLength_ - payloadOffset_ - 2; }

 private:
  std::unique_ptr<unsigned char[]> header_;
  std::unique_ptr<unsigned char[]> dataPart_;
  std::unique_ptr<unsigned char[]> frame_;
  std::unique_ptr<unsigned char[]> work_;
  unsigned char primitive_ = 0;
  std::unique_ptr<unsigned char[]> parameters_;
  std::unique_ptr<unsigned char[]> data_;
  int headerLength_ = 0;
  int dataPartLength_ = 0;
  int frameLength_ = 0;
  int parameterLength_ = 0;
  int dataLength_ = 0;
  bool even_ = true;
  int payloadOffset_ = kPayloadOffset;
  bool more_ = false;
};

}  // namespace norcom
