/*
 * Builds outgoing NORCOM frames and checks incoming ones, using fixed-size buffers owned by each
 * NORCOMPacket. A frame to send is filled through SetContents or the Set/Append calls, which keep
 * parameterLength_ and dataLength_. Build then lays the header and data part out in work_, appends
 * the CRC and escapes the result into frame_. The receiver fills a received frame byte by byte
 * through the same Append calls; CheckReceived then runs the CRC over it, and CheckMpakHeader
 * reads its MPAK header and sets payloadOffset_. The CRC table is computed at compile time and
 * shared by every crc16 call.
 */
#include "norcompacket.h"

#include <array>
#include <cstring>

#include "zan/packet.h"

namespace norcom {
namespace {

// The reflected form of polynomial 0x1021 (0x8408), one entry per byte.
constexpr std::array<std::uint16_t, 256> makeTable() {
  std::array<std::uint16_t, 256> t{};
  // Each entry is its byte shifted right eight times, XORing 0x8408 whenever a 1 bit falls out;
  // kTable[1] works out to 0x1189, which the static_assert below checks at compile time.
  for (unsigned i = 0; i < 256; ++i) {
    std::uint16_t c = static_cast<std::uint16_t>(i);
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? static_cast<std::uint16_t>((c >> 1) ^ 0x8408) : static_cast<std::uint16_t>(c >> 1);
    t[i] = c;
  }
  return t;
}
constexpr std::array<std::uint16_t, 256> kTable = makeTable();
static_assert(kTable[1] == 0x1189);

// The MPAK header's fixed bytes after the two addresses.
constexpr unsigned char kTrafficState = 0x00;
constexpr unsigned char kHpData = 0x04;
constexpr unsigned char kProtocol = 0x93;
constexpr unsigned char kTypeData = 2;

}  // namespace

std::uint16_t crc16(const unsigned char* bytes, std::size_t length, std::uint16_t crc) {
  // The low byte of the running CRC XORed with the input byte picks the entry, and the high byte
  // shifts down into the low. Passing an earlier result as crc continues over more bytes, which is
  // how CheckReceived runs over three buffers in turn.
  for (std::size_t i = 0; i < length; ++i) crc = static_cast<std::uint16_t>(kTable[(bytes[i] ^ crc) & 0xFF] ^ (crc >> 8));
  return crc;
}

// The () value-initialises every buffer to zeros.
NORCOMPacket::NORCOMPacket()
    : header_(new unsigned char[kHeaderSize]()),
      dataPart_(new unsigned char[kDataSize]()),
      frame_(new unsigned char[kFrameSize]()),
      work_(new unsigned char[kFrameSize]()),
      parameters_(new unsigned char[kMaxParameters]()),
      data_(new unsigned char[kDataSize]()) {}

NORCOMPacket::~NORCOMPacket() = default;

void NORCOMPacket::SetContents(char primitive, const void* parameters, unsigned parameterLength, const void* data,
                               unsigned dataLength) {
  primitive_ = static_cast<unsigned char>(primitive);
  // A length past its buffer skips the copy entirely rather than cutting it. Neither branch
  // touches parameterLength_ or dataLength_; the caller sets those with SetParameterLength and
  // SetDataLength.
  if (parameters != nullptr && parameterLength <= static_cast<unsigned>(kMaxParameters)) {
    std::memcpy(parameters_.get(), parameters, parameterLength);
  }
  if (data != nullptr && dataLength <= static_cast<unsigned>(kDataSize)) std::memcpy(data_.get(), data, dataLength);
}

bool NORCOMPacket::SetFirstParameterByte(unsigned char b) {
  parameters_[0] = b;
  parameterLength_ = 1;
  return true;
}

bool NORCOMPacket::AppendParameter(const void* bytes, int n) {
  // The test is written as n > max - length so the sum is never formed. With 260 bytes held, n = 5
  // is refused and n = 4 fills the 264-byte buffer.
  if (n < 0 || n > kMaxParameters - parameterLength_) return false;
  if (n > 0) std::memcpy(parameters_.get() + parameterLength_, bytes, static_cast<std::size_t>(n));
  parameterLength_ += n;
  return true;
}

bool NORCOMPacket::SetFirstDataByte(unsigned char b) {
  data_[0] = b;
  dataLength_ = 1;
  return true;
}

bool NORCOMPacket::AppendData(const void* bytes, int n) {
  if (n < 0 || n > kDataSize - dataLength_) return false;
  if (n > 0) std::memcpy(data_.get() + dataLength_, bytes, static_cast<std::size_t>(n));
  dataLength_ += n;
  return true;
}

bool NORCOMPacket::SetParameterLength(int n) {
  if (n < 0 || n > kMaxParameters) return false;
  parameterLength_ = n;
  return true;
}

bool NORCOMPacket::SetDataLength(int n) {
  if (n < 0 || n > kDataSize) return false;
  dataLength_ = n;
  return true;
}

unsigned char* NORCOMPacket::Build(int parameterLength, int dataLength) {
  // The data part is the marker and the data: one byte less than the buffer.
  if (parameterLength < 0 || parameterLength > kMaxParameters || dataLength < 0 || dataLength > kDataSize - 1) {
    frameLength_ = 0;
    return nullptr;
  }
  header_[0] = primitive_;
  std::memcpy(header_.get() + 1, parameters_.get(), static_cast<std::size_t>(parameterLength));
  headerLength_ = parameterLength + 1;
  // The marker goes first in the data part so that the CRC covers it, as CheckReceived does on the
  // receiving side.
  dataPart_[0] = even_ ? STX : DC2;
  std::memcpy(dataPart_.get() + 1, data_.get(), static_cast<std::size_t>(dataLength));
  dataPartLength_ = dataLength + 1;

  // The unescaped bytes from the primitive through the CRC, then escaped.
  unsigned char* plain = work_.get();
  std::memcpy(plain, header_.get(), static_cast<std::size_t>(headerLength_));
  std::memcpy(plain + headerLength_, dataPart_.get(), static_cast<std::size_t>(dataPartLength_));
  int n = headerLength_ + dataPartLength_;
  // The CRC covers the primitive, parameters, marker and data. It is stored low byte first, which
  // makes the same CRC run over a received frame end at 0.
  const std::uint16_t crc = crc16(plain, static_cast<std::size_t>(n));
  plain[n++] = static_cast<unsigned char>(crc & 0xFF);
  plain[n++] = static_cast<unsigned char>(crc >> 8);

  unsigned char* out = frame_.get();
  int length = 0;
  out[length++] = SOH;
  // Example: 3 parameter bytes and 5 data bytes give 4 + 6 + 2 = 12 plain bytes and a 14-byte
  // frame. Each link byte among them, such as a data byte 0x10, adds one byte, going out as 0x10
  // 0x90.
  for (int i = 0; i < n; ++i) {
    const unsigned char b = plain[i];
    if (needsEscape(b)) {
      out[length++] = DLE;
      out[length++] = static_cast<unsigned char>(b | 0x80);
    } else {
      out[length++] = b;
    }
  }
  out[length++] = ETX;
  frameLength_ = length;
  return out;
}

std::uint16_t NORCOMPacket::CheckReceived() const {
  std::uint16_t crc = crc16(&primitive_, 1);
  crc = crc16(parameters_.get(), static_cast<std::size_t>(parameterLength_), crc);
  return crc16(data_.get(), static_cast<std::size_t>(dataLength_), crc);
}

std::string NORCOMPacket::FindParameter(char letter) const {
  const auto* p = parameters_.get();
  int i = 0;
  while (i < parameterLength_) {
    int end = i;
    while (end < parameterLength_ && p[end] != ';') ++end;
    // Items are split at ';' and an empty item is skipped. For the parameters C0;D152,
    // FindParameter('D') returns 152, the bytes after the letter.
    if (end > i && p[i] == static_cast<unsigned char>(letter)) {
      const int n = end - i - 1 > 254 ? 254 : end - i - 1;
      return std::string(reinterpret_cast<const char*>(p + i + 1), static_cast<std::size_t>(n));
    }
    i = end + 1;
  }
  return {};
}

bool NORCOMPacket::AddMpakHeader(Packet& packet, const unsigned char gatewayMan[3], const unsigned char terminalMan[3]) {
  // The terminal MAN goes first, then the gateway MAN, then the fixed traffic state, HP data,
  // three zero bytes and the protocol. A prepend result other than 0 gives false.
  unsigned char h[kMpakHeaderSize] = {terminalMan[0], terminalMan[1], terminalMan[2], gatewayMan[0], gatewayMan[1],
                                      gatewayMan[2],  kTrafficState,  kHpData,        0,             0,
                                      0,              kProtocol};
  return packet.prepend(h, sizeof h) == 0;
}

int NORCOMPacket::CheckMpakHeader(const unsigned char gatewayMan[3], const unsigned char terminalMan[3]) {
  const unsigned char* h = data_.get() + 1;  // after the marker
  // The type byte and the CRC must be there before anything is read.
  if (dataLength_ < 1 + 8 + 2) return kMpakWrongSender;
  // A nonzero byte 6 of the header is reported before either address is compared.
  if (h[6] != 0) return kMpakErrorByte;
  payloadOffset_ = h[7] == kTypeData ? kDataPayloadOffset : kPayloadOffset;
  // Example: a DATA type gives offset 12, so at least 14 data bytes are needed to reach the
  // payload and the CRC.
  if (dataLength_ < payloadOffset_ + 2) return kMpakWrongSender;
  // A received header carries the gateway MAN first and the terminal MAN second, the reverse of
  // the order AddMpakHeader writes.
  if (std::memcmp(h, gatewayMan, 3) != 0) return kMpakWrongSender;
  if (std::memcmp(h + 3, terminalMan, 3) != 0) return kMpakWrongAddressee;
  return kMpakOk;
}

}  // namespace norcom
