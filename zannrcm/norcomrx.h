#pragma once
// The receiving half of the NORCOM link: turns the modem's bytes, in batches
// of any size, into link replies, ENQs and whole frames. It only decides;
// what the decisions do (write a NAK, hand a frame on) is the sink's.
#include <cstdint>
#include <memory>

#include "norcompacket.h"

namespace norcom {

enum ReceiveState { EXPECTING_SOH = 0, RECEIVE_PRIMITIVE = 1, RECEIVE_PARAMETERS = 2, RECEIVE_DATA = 3 };

// Why a frame was refused with NAK.
enum class BadFrame {
  EtxBeforeSoh,       // ETX outside a frame
  EtxInParameters,    // ETX before the marker
  Crc,                // the CRC does not check
  TooLong,            // more bytes than the buffers hold: dropped whole
};

class ReceiverSink {
 public:
  virtual ~ReceiverSink() = default;
  // ACKE, ACKO or NAK from the modem.
  virtual void onLinkReply(unsigned char reply) = 0;
  virtual void onEnq() = 0;
  virtual void onBadFrame(BadFrame why) = 0;
  // An intact frame; the sink owns it.
  virtual void onFrame(std::unique_ptr<NORCOMPacket> frame) = 0;
  // A byte that means nothing outside a frame.
  virtual void onStray(unsigned char /*b*/) {}
};

class NORCOMReceiver {
 public:
  explicit NORCOMReceiver(ReceiverSink& sink) : sink_(sink) {}

  void feed(const unsigned char* bytes, int length);
  ReceiveState state() const { return state_; }
  bool lastReceivedEven() const { return lastReceivedEven_; }
  // Drops a frame in progress.
  void reset();

 private:
  void take(unsigned char b);
  void endFrame();

  ReceiverSink& sink_;
  ReceiveState state_ = EXPECTING_SOH;
  std::unique_ptr<NORCOMPacket> frame_;
  bool escapePending_ = false;
  bool overflow_ = false;
  bool itemStart_ = false;  // the next parameter byte starts an item
  bool lastReceivedEven_ = true;
};

}  // namespace norcom
