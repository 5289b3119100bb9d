/*
 * Runs a byte-at-a-time state machine over the modem's input: SOH opens a frame, the primitive,
 * parameters and data follow in turn, and ETX in the data closes it. feed passes each byte to
 * take, which handles link bytes before it looks at state_. take creates the NORCOMPacket on the
 * primitive and fills it, and endFrame hands the finished frame, or the reason it is refused, to
 * the sink.
 */
#include "norcomrx.h"

namespace norcom {

void NORCOMReceiver::reset() {
  frame_.reset();
  state_ = EXPECTING_SOH;
  escapePending_ = false;
  overflow_ = false;
}

void NORCOMReceiver::feed(const unsigned char* bytes, int length) {
  for (int i = 0; i < length; ++i) take(bytes[i]);
}

void NORCOMReceiver::take(unsigned char b) {
  // Link bytes mean the same in every state: escaping keeps them out of
  // frames.
  switch (b) {
    // SOH restarts the receiver in any state; a frame in progress is dropped without any report to
    // the sink.
    case SOH:
      frame_.reset();
      escapePending_ = false;
      overflow_ = false;
      state_ = RECEIVE_PRIMITIVE;
      return;
    case ENQ:
      sink_.onEnq();
      return;
    case ACKE:
    case ACKO:
    case NAK:
      sink_.onLinkReply(b);
      return;
    // DLE only marks the next byte, whose bit 7 is then cleared where that byte is stored.
    case DLE:
      escapePending_ = true;
      return;
    default:
      break;
  }
  switch (state_) {
    case EXPECTING_SOH:
      escapePending_ = false;
      if (b == ETX) {
        sink_.onBadFrame(BadFrame::EtxBeforeSoh);
      } else {
        sink_.onStray(b);
      }
      return;
    case RECEIVE_PRIMITIVE:
      if (b == ETX) {
        // A frame without even its primitive: refused as one that ended
        // before its marker.
        reset();
        sink_.onBadFrame(BadFrame::EtxInParameters);
        return;
      }
      frame_ = std::make_unique<NORCOMPacket>();
      frame_->setPrimitive(static_cast<char>(escapePending_ ? (b & 0x7F) : b));
      escapePending_ = false;
      itemStart_ = true;
      state_ = RECEIVE_PARAMETERS;
      return;
    case RECEIVE_PARAMETERS:
      // The marker is kept as the first data byte so that CheckReceived's CRC covers it, and its
      // parity is recorded both in the frame and in lastReceivedEven_.
      if (b == STX || b == DC2) {
        lastReceivedEven_ = b == STX;
        frame_->setEven(lastReceivedEven_);
        frame_->SetFirstDataByte(b);
        escapePending_ = false;
        state_ = RECEIVE_DATA;
        return;
      }
      if (b == ETX) {
        reset();
        sink_.onBadFrame(BadFrame::EtxInParameters);
        return;
      }
      if (escapePending_) {
        b &= 0x7F;
        escapePending_ = false;
      }
      // 'M' as an item of its own says more pieces of the packet follow.
      if (itemStart_ && b == 'M') frame_->MarkMore();
      itemStart_ = b == ';';
      // Once a buffer is full, bytes keep being read and dropped until ETX, so the whole frame is
      // refused as TooLong rather than cut short.
      if (!frame_->AppendParameter(&b, 1)) overflow_ = true;
      return;
    case RECEIVE_DATA:
      if (b == ETX) {
        endFrame();
        return;
      }
      if (escapePending_) {
        b &= 0x7F;
        escapePending_ = false;
      }
      if (!frame_->AppendData(&b, 1)) overflow_ = true;
      return;
  }
}

void NORCOMReceiver::endFrame() {
  // The frame and the overflow flag are taken before reset, so the sink is called with the
  // receiver already waiting for SOH.
  std::unique_ptr<NORCOMPacket> frame = std::move(frame_);
  const bool overflow = overflow_;
  reset();
  if (overflow) {
    sink_.onBadFrame(BadFrame::TooLong);
  } else if (frame->CheckReceived() != 0) {
    sink_.onBadFrame(BadFrame::Crc);
  } else {
    sink_.onFrame(std::move(frame));
  }
}

}  // namespace norcom
