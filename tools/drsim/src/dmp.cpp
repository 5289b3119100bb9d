/*
 * Encodes frames to their wire bytes and decodes the serial stream one byte at a time. encode
 * first checks the frame with frameProblem. It then writes SOH, the address, the letter, an
 * optional DLE STX data block with each data DLE doubled and a closing DLE, then EOT and the byte
 * from blockCheck. The Decoder is a state machine that keeps a running XOR from SOH over the same
 * bytes blockCheck counts, so both agree on any frame. After a broken frame it stays in Skip until
 * the next SOH or a gap(). decodeAll runs a byte string through a fresh Decoder.
 */
#include "drsim/dmp.h"

#include <cstdio>

namespace drsim {
namespace {

bool isLetter(std::uint8_t b) { return b >= 'a' && b <= 'z'; }
// Lowercase letters are left out because the first one in a header is taken as the command letter
// and ends the address.
bool isAddressChar(std::uint8_t b) { return b >= 0x20 && b <= 0x7E && !isLetter(b); }

}  // namespace

bool isControlByte(std::uint8_t b) { return b == kAck || b == kNak || b == kWak || b == kEnq; }

std::string controlName(std::uint8_t b) {
  switch (b) {
    case kAck: return "ACK";
    case kNak: return "NAK";
    case kWak: return "WAK";
    case kEnq: return "ENQ";
    default: {
      char buf[8];
      std::snprintf(buf, sizeof buf, "0x%02X", b);
      return buf;
    }
  }
}

std::string frameProblem(const Frame& f) {
  // The letter is checked first, so a frame with both a bad letter and a bad address is reported
  // for its letter.
  if (!isLetter(static_cast<std::uint8_t>(f.letter))) return "the command letter must be 'a' to 'z'";
  if (f.address.size() > kMaxAddress) return "the station address has more than 10 characters";
  for (char c : f.address) {
    if (!isAddressChar(static_cast<std::uint8_t>(c)))
      return "the station address holds a character that is not printable or is a command letter";
  }
  return {};
}

// XOR of SOH, each address byte, the letter, STX and the unescaped data bytes when a block is
// present, and EOT; no DLE is ever folded. For an empty address, letter 's' and no data: 0x01 ^
// 0x73 ^ 0x04 = 0x76.
std::uint8_t blockCheck(const Frame& f) {
  std::uint8_t bcc = kSoh;
  for (char c : f.address) bcc ^= static_cast<std::uint8_t>(c);
  bcc ^= static_cast<std::uint8_t>(f.letter);
  if (!f.data.empty()) {
    bcc ^= kStx;  // the DLEs around the block are not counted
    for (auto b : f.data) bcc ^= b;
  }
  return bcc ^ kEot;
}

std::optional<Bytes> encode(const Frame& f) {
  if (!frameProblem(f).empty()) return std::nullopt;
  Bytes out;
  // Enough room for every data byte doubled, plus the fixed bytes (SOH, letter, DLE, STX, closing
  // DLE, EOT, check).
  out.reserve(f.address.size() + f.data.size() * 2 + 8);
  out.push_back(kSoh);
  out.insert(out.end(), f.address.begin(), f.address.end());
  out.push_back(static_cast<std::uint8_t>(f.letter));
  if (!f.data.empty()) {
    out.push_back(kDle);
    out.push_back(kStx);
    for (auto b : f.data) {
      out.push_back(b);
      // Doubled so the decoder does not read a data DLE as the DLE that closes the block.
      if (b == kDle) out.push_back(kDle);
    }
    out.push_back(kDle);
  }
  out.push_back(kEot);
  out.push_back(blockCheck(f));
  return out;
}

void Decoder::startFrame() {
  frame_ = Frame{};
  // The letter stays 0 until one is read, so a frame that broke before its letter carries 0
  // (describe shows it as '?').
  frame_.letter = 0;
  haveLetter_ = false;
  oversize_ = false;
  // Starting from SOH matches blockCheck, because the SOH itself was consumed in Idle.
  bcc_ = kSoh;
  state_ = State::Header;
}

Decoded Decoder::broken(std::string reason, State next) {
  Decoded d;
  d.kind = Decoded::Kind::Bad;
  d.frame = frame_;
  d.reason = std::move(reason);
  // By default the decoder skips the rest of the broken frame. Callers whose broken frame already
  // ended at its check byte pass Idle, so the next byte is read fresh.
  state_ = next;
  return d;
}

void Decoder::takeData(std::uint8_t b) {
  // Past the limit the byte is still folded, so the frame is reported as
  // too long rather than as a block check failure.
  if (frame_.data.size() < kMaxData) frame_.data.push_back(b);
  else oversize_ = true;
  bcc_ ^= b;
}

std::optional<Decoded> Decoder::push(std::uint8_t b) {
  switch (state_) {
    case State::Idle:
      if (b == kSoh) {
        startFrame();
        return std::nullopt;
      }
      {
        Decoded d;
        d.kind = isControlByte(b) ? Decoded::Kind::Control : Decoded::Kind::Junk;
        d.byte = b;
        return d;
      }

    case State::Header:
      // The stray SOH is reported as breaking this frame and then opens a new one, so the
      // following frame is not lost to skipping.
      if (b == kSoh) {
        Decoded d = broken("SOH inside the header");
        startFrame();  // the SOH opens the next frame
        return d;
      }
      if (isLetter(b)) {
        if (haveLetter_) return broken("a second command letter");
        frame_.letter = static_cast<char>(b);
        haveLetter_ = true;
        bcc_ ^= b;
        return std::nullopt;
      }
      // A DLE in the header can only open the data block (DLE STX). Like every DLE, it is not
      // folded into the check.
      if (b == kDle) {
        if (!haveLetter_) return broken("data block before the command letter");
        state_ = State::HeaderDle;
        return std::nullopt;
      }
      if (b == kEot) {
        if (!haveLetter_) return broken("EOT before the command letter");
        bcc_ ^= b;
        state_ = State::Check;
        return std::nullopt;
      }
      if (isAddressChar(b)) {
        if (haveLetter_) return broken("address character after the command letter");
        if (frame_.address.size() >= kMaxAddress) return broken("station address longer than 10 characters");
        frame_.address.push_back(static_cast<char>(b));
        bcc_ ^= b;
        return std::nullopt;
      }
      // Any other byte, such as a control byte or one above 0x7E, breaks the header.
      return broken("byte " + controlName(b) + " inside the header");

    case State::HeaderDle:
      if (b != kStx) return broken("DLE in the header not followed by STX");
      bcc_ ^= b;
      state_ = State::Data;
      return std::nullopt;

    case State::Data:
      // A DLE here is either the first of a doubled data DLE or the closing DLE; the next byte
      // decides which.
      if (b == kDle) {
        state_ = State::DataDle;
        return std::nullopt;
      }
      takeData(b);
      return std::nullopt;

    case State::DataDle:
      if (b == kDle) {
        takeData(b);  // a doubled DLE is one data byte
        state_ = State::Data;
        return std::nullopt;
      }
      // DLE EOT closes the block. EOT is folded into the check; the DLE is not.
      if (b == kEot) {
        bcc_ ^= b;
        state_ = State::Check;
        return std::nullopt;
      }
      return broken("single DLE inside the data");

    case State::Check: {
      // Size is checked before the check byte, so an oversized frame is reported as too long
      // whatever its check byte says.
      if (oversize_) return broken("more than 1024 data bytes", State::Idle);
      if (b != bcc_) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "block check 0x%02X, computed 0x%02X", b, bcc_);
        return broken(buf, State::Idle);
      }
      Decoded d;
      d.kind = Decoded::Kind::Frame;
      d.frame = std::move(frame_);
      state_ = State::Idle;
      return d;
    }

    // Every byte but SOH is dropped here. Only an SOH or gap() ends skipping.
    case State::Skip:
      if (b == kSoh) startFrame();
      return std::nullopt;
  }
  return std::nullopt;
}

// In Skip the broken frame was already reported, so a gap only ends skipping. Any state inside a
// frame, including Check while it waits for its check byte, is reported as cut short.
std::optional<Decoded> Decoder::gap() {
  switch (state_) {
    case State::Idle: return std::nullopt;
    case State::Skip: state_ = State::Idle; return std::nullopt;
    default: return broken("frame cut short", State::Idle);
  }
}

std::vector<Decoded> decodeAll(const Bytes& bytes) {
  Decoder dec;
  std::vector<Decoded> out;
  // gap() is never called here, so an unfinished frame at the end of the bytes yields no result.
  for (auto b : bytes) {
    if (auto d = dec.push(b)) out.push_back(std::move(*d));
  }
  return out;
}

std::string hex(const Bytes& bytes) {
  std::string s;
  char buf[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The first byte gets no leading space; buf fits a space, two hex digits and the terminator.
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", bytes[i]);
    s += buf;
  }
  return s;
}

}  // namespace drsim
