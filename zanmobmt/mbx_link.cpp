// The MASC link: serial set-up, the init exchange, acknowledgements and
// repetitions, what goes out next, the link's clocks, sleep and tear-down.
#include <algorithm>
#include <cstring>
#include <memory>

#include "mbx.h"
#include "plat/clock.h"
#include "plat/serial.h"
#include "plat/winconst.h"
#include "zan/packet.h"
#include "zan/zantapi.h"

namespace {
constexpr const char* kMbxLinkLocation = "ZANMOBMT";
constexpr std::uint32_t kEvtTransmitterOff = 0x800200D1u;
constexpr std::uint32_t kEvtMasc2On7Bit = 0x40020154u;
// How long the driver waits for the modem's init response after an init frame, used only while
// params ask for a response.
constexpr std::uint32_t kInitResponseMs = 30000;
// The pause between a tear-down that restarts and pauseTimeout reopening the line.
constexpr std::uint32_t kRestartMs = 1000;
// How long a taken item waits, after the modem acknowledged it, for its network delivery report.
constexpr std::uint32_t kNetAckMs = 15000;
// A modem that keeps failing the start: restarts after a lost link, and
// init frames, before the driver gives up and the core hears of it.
constexpr int kMaxRestarts = 2;
// Counted in sendInitFrame. Reset by mascStartup, and by changeState when an init exchange reaches
// ready.
constexpr int kMaxInitSends = 8;
// While closing, the longest wait for one acknowledgement: a frame in
// flight and the close frame after it stay within the core's wait for the
// close (10 s).
constexpr std::uint32_t kCloseAckMs = 4000;

// These are the four states in which a frame of ours is on the line unacknowledged; only in them
// do handleAck and rackTimeout act on acks and retries.
bool awaitingAck(int s) {
  return s == masc::awaitAck || s == masc::awaitInitAck || s == masc::awaitIAckAfterResponse ||
         s == masc::awaitResponseAck;
}
}  // namespace

// One place for every change of the link state: the machine logs it with
// the interface and the caller. A link that came up ends the count of
// failed starts.
void Mbx::changeState(int state, const char* caller) {
  const int from = linkState();
  if (state == from) return;
  // Only a finished init exchange clears the failed-start counts. An ack from awaitAck back to
  // ready leaves them, so repeated restarts of a link that never finishes init still add up.
  if (state == masc::ready && from >= masc::awaitInitAck && from <= masc::awaitResponseAck) {
    restarts_ = 0;
    initSends_ = 0;
  }
  machine_.change(state, 0, caller);
}

const char* Mbx::linkStateName(void*, int state) { return masc::linkStateName(state); }

void Mbx::onLinkEntry(void* context, int state) {
  // The receiver treats the link as up from dtrOn on; comPortOff and comPortOn leave it down.
  static_cast<Mbx*>(context)->rx_.linkUp = state >= masc::dtrOn;
}

bool Mbx::setupPhysical() {
  if (!zanTAPI_) return false;
  // This function owns the DCB it gets back and frees it on return.
  std::unique_ptr<plat::DCB> dcb(zanTAPI_->GetCurrentDCB());
  if (!dcb) return false;
  dcb->BaudRate = params_.baudRate;
  // MASC 2 runs 8 data bits, no parity and CTS/RTS handshake in binary mode. MASC 1 runs 7 bits,
  // even parity, and XON/XOFF when handshake is 1, otherwise CTS/RTS.
  if (params_.masc2) {
    dcb->ByteSize = 8;
    dcb->StopBits = plat::ONESTOPBIT;
    dcb->fParity = 0;
    dcb->fOutxCtsFlow = 1;
    dcb->fRtsControl = plat::RTS_CONTROL_HANDSHAKE;
    lineMode_ = masc::kLineBinary;
  } else {
    dcb->ByteSize = 7;
    dcb->Parity = plat::EVENPARITY;
    dcb->fParity = 1;
    dcb->StopBits = plat::ONESTOPBIT;
    if (params_.handshake == 1) {
      dcb->fOutX = 1;
      dcb->fInX = 1;
    } else {
      dcb->fOutxCtsFlow = 1;
      dcb->fRtsControl = plat::RTS_CONTROL_HANDSHAKE;
    }
    lineMode_ = masc::kLine7Bit;
  }
  baudInUse_ = params_.baudRate;
  rx_.lineMode = lineMode_;
  rx_.baud = baudInUse_;
  // The receiver starts over with the new mode and baud before the port is reconfigured.
  rx_.requestRestart();
  // The state becomes dtrOn before the DCB is set. On failure it drops back to comPortOff and the
  // frame hears eErrCommPort.
  changeState(masc::dtrOn, "setupPhysical");
  if (zanTAPI_->SetCurrentDCB(dcb.get()) != 0) {
    changeState(masc::comPortOff, "setupPhysical");
    post(new ControlMessage(eRdn_OpenResult, eErrCommPort));
    return false;
  }
  return true;
}

// A full reset also forgets both ack characters and the saved frame, so nothing is repeated. The
// partial reset after an accepted MASC 2 response keeps them. Both restart the sack clock and
// assume the transmitter is on and coverage is off.
void Mbx::resetFlags(bool full) {
  if (full) {
    intraMargin_ = 500;
    gap_ = 0;
    ourAck_ = '-';
    paramsAnswered_ = false;
    lastRxAck_ = '-';
    lastFrameLength_ = 0;
    lastFrameOnLine_ = 0;
  }
  rx_.intraMargin = intraMargin_;
  gapElapsed_ = true;
  rackClock_.stop();
  sackClock_.start(kSackMs);
  pauseClock_.stop();
  sackRetries_ = rackRetries_ = 0;
  serviceBlocked_ = mpakRefused_ = pausing_ = false;
  sleep_ = awake;
  transmitterOn_ = true;
  coverage_ = false;
  dieMode_ = false;
  trace_->TraceDebug(kMbxLinkLocation, "resetFlags - setting transmitterOn to 1");
}

void Mbx::sendInitFrame(int version, bool full) {
  trace_->TraceDebug(kMbxLinkLocation, "Mbx::sendInitFrame - waitingForInitResponse is %d", waitingForInitResponse_);
  // With the transmitter off only the event is logged; no init goes out and no state changes.
  if (!transmitterOn_) {
    logEvent(kEvtTransmitterOff);
    return;
  }
  // After a restart the core hears once that the modem is reinitializing.
  if (reportReinit_) {
    notifyModemStatus(1);
    interfaceStatus(eRdn_Initializing);
    reportReinit_ = false;
  }
  resetFlags(full);
  if (linkState() == masc::comPortOff) {
    if (!setupPhysical()) {
      trace_->TraceDebug(kMbxLinkLocation, "Mbx::sendInitFrame - error from setupPhysical");
      return;
    }
  }
  if (linkState() == masc::comPortOn) {
    if (zanTAPI_) zanTAPI_->control(1, 1);
  }
  // An init exchange already under way is left alone, though the flags were reset above.
  if (linkState() >= masc::awaitInitResponse && linkState() <= masc::awaitResponseAck) return;
  // The ninth init frame since the last start is not sent: the link is torn down for good, which
  // fails every packet.
  if (++initSends_ > kMaxInitSends) {
    trace_->TraceDebug(kMbxLinkLocation, "Mbx::sendInitFrame - modem did not start after %d init frames",
                       kMaxInitSends);
    teardown('i', false);
    return;
  }
  // A frame the modem never confirmed goes out again after the new init:
  // left as sent it would hold its place for ever.
  for (std::uint16_t i = 0; i < kSystemItem; ++i) {
    if (items_[i].state == isSent) items_[i].state = isQueued;
  }
  if (items_[kSystemItem].state == isSent) items_[kSystemItem].state = isQueued;
  changeState(masc::dtrOn, "sendInitFrame");
  // Until the modem's parameters arrive, acks get the MASC 1 margin.
  ackMargin_ = 10000;
  lastItemSent_ = kNoItem;
  // Version 3 forces MASC 2, version 1 forces MASC 1, and version 2 follows the line. For example,
  // mascStartup's 2 on a 7-bit line sends kInitMasc1, and handleAck's downgrade passes 1.
  const bool masc2 = version == 3 || (version == 2 && lineMode_ == masc::kLineBinary);
  const std::string text = masc2 ? masc::kInitMasc2 : masc::kInitMasc1;
  // The init goes into txBuf_ so that a repeated ack can repeat it; a failed write leaves a length
  // of 0.
  lastFrameLength_ = writeLong(masc::kFormatHex, '0', text, nullptr, 0, true);
  // initAttempts_ counts these sends for initResponseTimeout's limit; the clock runs only while a
  // response is required.
  if (waitingForInitResponse_ != 0) {
    trace_->TraceDebug(kMbxLinkLocation, "Mbx::sendInitFrame - just sent init attempt %d", initAttempts_);
    ++initAttempts_;
    initResponseClock_.start(kInitResponseMs);
  }
  // A write that found no port has torn the link down to comPortOff, so the new state must not be
  // set over it.
  if (linkState() == masc::comPortOff) return;  // the write found no port
  changeState(masc::awaitInitAck, "sendInitFrame");
  // Once the init is acked, the transmitter-on and own-MAN texts follow as control bits, lowest
  // first: bit 2 before bit 4.
  pending_ |= masc::bit(masc::kReqTxOn) | masc::bit(masc::kReqOwnMan);
}

void Mbx::mascStartup() {
  // A fresh start clears the restart and init counts and linkGone_, so packets are accepted again.
  reportReinit_ = false;
  linkGone_ = false;
  restarts_ = 0;
  initSends_ = 0;
  waitingForInitResponse_ = params_.initResponseRequired;
  sendInitFrame(2, true);
}

void Mbx::applyParams(const masc::InitParams& p) {
  // The receiver is given the new mode and intra-frame margin along with the driver.
  lineMode_ = p.lineMode;
  rx_.lineMode = lineMode_;
  ackMargin_ = p.ackMargin;
  intraMargin_ = p.intraMargin;
  rx_.intraMargin = intraMargin_;
  gap_ = p.gap;
}

void Mbx::toggleAndAck() {
  // The ack alternates between '0' and '1'; the high bit is ignored in the comparison. Starting
  // from '-' the first ack is '1', then '0', '1' and so on.
  ourAck_ = (ourAck_ & 0x7F) == '0' ? '1' : '0';
  paramsAnswered_ = false;
  const char frame[4] = {'^', '*', static_cast<char>(ourAck_), '\r'};
  writeShort(frame, 4);
}

// Built in a local buffer, so txBuf_ still holds the frame that a repeated ack would resend. Like
// every long write, it moves the link to awaitAck and starts the rack clock.
void Mbx::writeParameterFrame() { writeLong(masc::kFormatHex, '%', masc::kInitMasc2, nullptr, 0, false); }

void Mbx::handleInitFrame(const char* text) {
  if (text[0] == '2') {
    const auto p = masc::parseInitParams(3, text + 1, lineMode_, baudInUse_);
    if (p.refusedOnSevenBit) logEvent(kEvtMasc2On7Bit);
    // An accepted MASC 2 response ends the init wait and is answered with the '%' parameter frame.
    // paramsAnswered_ lets that frame be repeated on '!'.
    if (p.ok) {
      initResponseClock_.stop();
      waitingForInitResponse_ = 0;
      initAttempts_ = 0;
      resetFlags(false);
      applyParams(p);
      writeParameterFrame();
      paramsAnswered_ = true;
      changeState(masc::ready, "handleInitFrame");
      trySendFrame(true);
    } else {
      // A MASC 2 response that fails to parse, or any response other than '2' or 'B', is answered
      // with this short frame.
      writeShort("^~2 \r", 5);
    }
    return;
  }
  if (text[0] != 'B') {
    writeShort("^~2 \r", 5);
    return;
  }
  if (waitingForInitResponse_ != 0) {
    trace_->TraceDebug(kMbxLinkLocation, "handleInitFrame - stopping initresponseclock");
    initResponseClock_.stop();
    waitingForInitResponse_ = 0;
    initAttempts_ = 0;
  }
  // A 'B' response is acknowledged before it is parsed, so even a malformed one gets an ack.
  toggleAndAck();
  const auto p = masc::parseInitParams(1, text + 1, lineMode_, baudInUse_);
  if (!p.ok) return;
  applyParams(p);
  notifyModemStatus(3);
  interfaceStatus(eRdn_TransmitterOn);
  // The next state depends on how far our own init got. If our init was acked, the link is ready.
  // If the response came before our init's ack on a non-binary line, the driver waits for that
  // ack. Otherwise our init is resent as MASC 1 and its ack awaited, unless asleep.
  if (linkState() == masc::awaitInitResponse) {
    changeState(masc::ready, "handleInitFrame");
    trySendFrame(true);
  } else if (lineMode_ < masc::kLineBinary && linkState() == masc::awaitInitAck) {
    changeState(masc::awaitIAckAfterResponse, "handleInitFrame");
  } else {
    lastRxAck_ = '-';
    if (sleep_ != asleep) {
      sendInitFrame(1, false);
      changeState(masc::awaitResponseAck, "handleInitFrame");
    }
  }
}

void Mbx::handleAck(unsigned char c) {
  trace_->TraceDebug(kMbxLinkLocation, "got ack(%c), last was ack(%c)", c, lastRxAck_);
  // Outside the awaiting states an ack is only remembered, so the next one can be compared with
  // it.
  if (!awaitingAck(linkState())) {
    lastRxAck_ = c;
    return;
  }
  if (c == '-' && closing_) {
    // The modem restarted while the link was being closed: it is closed.
    teardown('s', false);
    return;
  }
  // A '-' ack means the modem restarted. Past awaitInitAck the core hears the interface failed,
  // and the init starts over with a full reset.
  if (c == '-') {
    if (linkState() > masc::awaitInitAck) {
      notifyModemStatus(0);
      interfaceStatus(eRdn_InterfaceFailed);
    }
    changeState(masc::dtrOn, "handleAck");
    waitingForInitResponse_ = params_.initResponseRequired;
    sendInitFrame(2, true);
    return;
  }
  // A repeated ack character means our last frame was not taken, so it goes out again unchanged.
  if (c == lastRxAck_) {
    if (lastFrameLength_ > 0) repeatLastFrame();
    return;
  }
  lastRxAck_ = c;
  lastFrameLength_ = 0;
  // An ack that arrives only after two polls re-announces the transmitter state to the core.
  if (rackRetries_ >= 2) {
    if (transmitterOn_) {
      notifyModemStatus(3);
      interfaceStatus(eRdn_TransmitterOn);
    } else {
      notifyModemStatus(2);
      interfaceStatus(eRdn_TransmitterOff);
    }
  }
  rackClock_.stop();
  rackRetries_ = 0;
  // An ack to our init leads either to waiting for the modem's response or, on a binary line, to a
  // fall back to MASC 1.
  if (linkState() == masc::awaitInitAck) {
    if (lineMode_ == masc::kLineBinary) {
      // A MASC 1 modem took the MASC 2 init as a plain frame.
      lineMode_ = masc::kLine8Bit;
      rx_.lineMode = lineMode_;
      sendInitFrame(1, true);
    } else {
      changeState(masc::awaitInitResponse, "handleAck");
    }
    return;
  }
  // Acks of awaitIAckAfterResponse and awaitResponseAck complete the init, so trySendFrame may
  // announce flow.
  const bool initFinished = linkState() == masc::awaitIAckAfterResponse || linkState() == masc::awaitResponseAck;
  // The acked item becomes taken, and its network report is due 15 s from now.
  if (lastItemSent_ != kNoItem && items_[lastItemSent_].state == isSent) {
    // Each item waits for its own report.
    items_[lastItemSent_].state = isTaken;
    items_[lastItemSent_].netAckDue = plat::tickCount() + kNetAckMs;
    armNetAck();
  }
  changeState(masc::ready, "handleAck");
  trySendFrame(initFinished);
}

void Mbx::repeatLastFrame() {
  if (lastFrameOnLine_ == 0 || !zanTAPI_) return;
  trace_->TraceDebug(kMbxLinkLocation, "repeat last frame");
  // The saved on-line bytes are written again as they are. Unlike startRack, this keeps
  // rackRetries_.
  const unsigned short r = zanTAPI_->write(txBuf_.data(), lastFrameOnLine_);
  if (r == ZANTAPI_WRITE_NO_PORT && zanTAPI_->getStatus(0) == 0) {
    if (sleep_ != asleep) logEvent(ZAN_EVT_MODEM_FAILED);
    teardown('m', false);
    return;
  }
  // Same timing as startRack: a frame length of 200 at 19200 baud gives 100 ms plus the ack
  // margin.
  rackClock_.start(static_cast<std::uint32_t>(static_cast<std::uint64_t>(lastFrameLength_) * 9600u / baudInUse_) +
                   ackMargin_);
}

void Mbx::startRack(std::uint32_t frameLength) {
  rackRetries_ = 0;
  // Send time scaled from 9600 baud plus the margin. For example, 300 at 9600 with the MASC 1
  // margin gives 10300 ms. The 64-bit product keeps large lengths from overflowing.
  const std::uint32_t ms =
      static_cast<std::uint32_t>(static_cast<std::uint64_t>(frameLength) * 9600u / baudInUse_) + ackMargin_;
  // While closing, the wait is capped at kCloseAckMs.
  rackClock_.start(closing_ ? std::min(ms, kCloseAckMs) : ms);
}

bool Mbx::dataMayGo() const {
  // Data goes out only if nothing blocks it: no service block or MPAK refusal, no pause, awake,
  // not in die mode, transmitter on and in coverage.
  return !serviceBlocked_ && !mpakRefused_ && !pausing_ && sleep_ == awake && !dieMode_ && transmitterOn_ && coverage_;
}

void Mbx::trySendFrame(bool initFinished) {
  trace_->TraceDebug(kMbxLinkLocation, "trySendFrame - sending %d", initFinished ? 1 : 0);
  const bool mayGo = dataMayGo();
  // The core hears the link flows only when an init just completed and data may go.
  if (initFinished && linkState() >= masc::ready && mayGo) notifyFlow(true);
  std::uint8_t next = kNoItem;
  if (mayGo) {
    if (congested_ == 0) agingClock_.stop();
    const bool lastWasData = lastItemSent_ != kNoItem;
    // After a data frame, waiting control texts go first, so control and data alternate.
    if (!(lastWasData && (pending_ != 0 || deferred_ != 0))) {
      // Data items may be picked only when the flexlist and the first ack were accepted and
      // nothing is congested.
      next = nextMpak(flexlistOk_ && firstAckOk_ && congested_ == 0);
    }
  }
  // Deferred bits move into pending only once pending is empty, even when nothing can be sent now.
  if (pending_ == 0) {
    pending_ = deferred_;
    deferred_ = 0;
  }
  // Nothing goes out unless the link is ready, the inter-frame gap has elapsed and the modem is
  // awake.
  if (linkState() != masc::ready || !gapElapsed_ || sleep_ != awake || (pending_ == 0 && next == kNoItem)) return;
  lastItemSent_ = next;
  if (next != kNoItem) {
    Item& it = items_[next];
    // Item 10 goes as "M"; items 0..9 go as "M " plus their digit, so item 3 gives "M 3".
    const std::string text = next == kSystemItem ? std::string("M") : std::string("M ") + static_cast<char>('0' + next);
    lastFrameLength_ = writeLong(masc::kFormatByLine, '0', text, it.data(), it.length, true);
    // An item counts as sent only if the write produced a frame.
    if (lastFrameLength_ != 0) {
      it.state = isSent;
      ++it.sends;
    }
    trace_->TraceDebug(kMbxLinkLocation, "trySendFrame - calling sendFrame for packet seq# %d", it.pdu);
    return;
  }
  const int b = masc::lowestControlBit(pending_);
  // If only bits without a text are pending, they are dropped.
  if (b < 0) {
    pending_ = 0;
    return;
  }
  const std::string text = masc::controlText(static_cast<unsigned>(b), params_.baudRate);
  lastFrameLength_ = writeLong(masc::kFormatByLine, '0', text, nullptr, 0, true);
  // The bit is cleared whether or not the write succeeded.
  pending_ = static_cast<std::uint16_t>(pending_ & ~(1u << b));
  // The transmitter state and the core's status change when the text goes out, not when it is
  // acked.
  switch (b) {
    case masc::kReqTxOff:
      transmitterOn_ = false;
      notifyModemStatus(2);
      interfaceStatus(eRdn_TransmitterOff);
      startAging();
      break;
    case masc::kReqTxOn:
      transmitterOn_ = true;
      notifyModemStatus(3);
      interfaceStatus(eRdn_TransmitterOn);
      break;
    default:
      break;
  }
}

std::size_t Mbx::writeShort(const char* frame, std::size_t length) {
  if (linkState() == masc::comPortOff || !zanTAPI_) return 0;
  unsigned char buf[masc::kMaxShort];
  // Short frames never touch txBuf_, the state or the rack clock, so they cannot be repeated or
  // awaited.
  const std::size_t n = masc::encodeShort(lineMode_, reinterpret_cast<const unsigned char*>(frame), length, buf);
  if (n == 0) return 0;
  trace_->TraceDebug(kMbxLinkLocation, "send(Short)Frame('%c')", length > 1 ? frame[1] : '?');
  const unsigned short r = zanTAPI_->write(buf, static_cast<unsigned>(n));
  // A write with no port, while the line reports status 0, is taken as a lost modem. The link is
  // torn down without a restart, and the event is logged unless asleep.
  if (r == ZANTAPI_WRITE_NO_PORT && zanTAPI_->getStatus(0) == 0) {
    if (sleep_ != asleep) logEvent(ZAN_EVT_MODEM_FAILED);
    teardown('m', false);
    return 0;
  }
  return n;
}

std::uint16_t Mbx::writeLong(int format, unsigned char type, const std::string& text, const unsigned char* data,
                             std::size_t dataLength, bool intoBuffer) {
  // Long frames need at least dtrOn.
  if (linkState() < masc::dtrOn || !zanTAPI_) return 0;
  std::array<unsigned char, masc::kFrameBuffer> local{};
  // Only frames written into txBuf_ can be repeated, and only they update lastFrameOnLine_. The
  // returned length L, not the on-line byte count, times the ack.
  unsigned char* out = intoBuffer ? txBuf_.data() : local.data();
  const auto f = masc::encodeLong(format, lineMode_, type, text.data(), text.size(), data, dataLength, out);
  if (f.length == 0) return 0;
  trace_->TraceDebug(kMbxLinkLocation, "sendFrame - send(Long)Frame(\"%s\", data[%hu])", text.c_str(),
                     static_cast<unsigned short>(dataLength));
  if (intoBuffer) lastFrameOnLine_ = f.onLine;
  const unsigned short r = zanTAPI_->write(out, f.onLine);
  if (r == ZANTAPI_WRITE_NO_PORT && zanTAPI_->getStatus(0) == 0) {
    if (sleep_ != asleep) logEvent(ZAN_EVT_MODEM_FAILED);
    teardown('m', false);
    return 0;
  }
  // After every long frame the link awaits an ack. A nonzero gap holds the next frame until
  // interFrameTimeout.
  changeState(masc::awaitAck, "sendFrame");
  if (gap_ > 0) {
    gapElapsed_ = false;
    interFrameClock_.start(gap_);
  }
  startRack(f.length);
  return f.length;
}

void Mbx::teardown(char reason, bool tryRestart) {
  // A control character as the reason is traced as '.'.
  if (static_cast<unsigned char>(reason) < 0x20) reason = '.';
  // The third restart in a row (restarts_ 3 > kMaxRestarts) becomes a final tear-down.
  if (tryRestart && ++restarts_ > kMaxRestarts) {
    trace_->TraceDebug(kMbxLinkLocation, "teardown - the link did not come back after %d restarts", kMaxRestarts);
    tryRestart = false;
  }
  trace_->TraceDebug(kMbxLinkLocation, "teardown(reason '%c', tryRestart %hd) while %hu MPak's are pending", reason,
                     static_cast<short>(tryRestart ? 1 : 0), queueLength_);
  rackClock_.stop();
  sackClock_.stop();
  pauseClock_.stop();
  initResponseClock_.stop();
  rackRetries_ = sackRetries_ = 0;
  pausing_ = false;
  notifyModemStatus(0);
  interfaceStatus(eRdn_InterfaceFailed);
  if (linkState() >= masc::dtrOn) {
    changeState(masc::comPortOff, "teardown");
    // The restart opens the line anew, as the start does: the old one is
    // ended here, on the serializer, before anything uses the new one.
    closeLine();
  }
  for (auto& it : items_) {
    // Sent and taken items go back to queued, so a restarted link sends them again.
    if (it.state > isQueued) it.state = isQueued;
  }
  pending_ = deferred_ = 0;
  lastFrameLength_ = 0;
  lastItemSent_ = kNoItem;
  // Every packet ends before a close is confirmed: the core unloads the
  // driver as soon as it hears of the close.
  if (!tryRestart) linkLost();
  notifyShutdown(reason, tryRestart);
  // A restart waits kRestartMs; pauseTimeout then reopens the line.
  if (tryRestart) {
    reportReinit_ = true;
    pauseClock_.start(kRestartMs);
  } else {
    reportReinit_ = false;
  }
}

// The link is gone for good: every packet the driver holds or is still to
// get fails now instead of waiting for a link that will not come.
void Mbx::linkLost() {
  linkGone_ = true;
  for (std::uint16_t i = 0; i < kSystemItem; ++i) {
    if (items_[i].state != isFree) dropItem(i, "the link is gone");
  }
  if (items_[kSystemItem].state != isFree) packetRemove(kSystemItem);
  mpakRequest_ = kNoItem;
  agingClock_.stop();
  netAckClock_.stop();
  // What the core handed over and the data queue still holds fails now, not
  // on a later run that might come after the close is confirmed.
  QueueItem* queued = nullptr;
  // Every message the data queue still holds is deleted; packets among them are reported failed
  // with their length.
  while (dataQueue_.getFirst(queued) != 0) {
    std::unique_ptr<QueueItem> owned(queued);
    auto* msg = dynamic_cast<ControlMessage*>(queued);
    if (msg == nullptr || msg->getMsgType() != eMsg_Packet || msg->getPacket() == nullptr) continue;
    std::unique_ptr<Packet> packet(msg->getPacket());
    msg->setPacket(nullptr);
    post(new ControlMessage(eMsg_PacketTransmitFailed, eErrFailed, packet->length()));
  }
  dataQueue_.start();
}

// The core waits a few seconds for the close, not for the link's own
// margins: a modem asleep or waking cannot take the close frame, and a
// frame in flight gets a shorter wait for its acknowledgement (startRack).
void Mbx::mascClose() {
  // The close text is queued only on a working link: ready or later, no polls outstanding and
  // awake. An ack already outstanding then gets at most kCloseAckMs. Otherwise the link ends at
  // once without a restart.
  if (linkState() >= masc::ready && rackRetries_ == 0 && sleep_ == awake) {
    pending_ |= masc::bit(masc::kReqClose);
    if (awaitingAck(linkState())) rackClock_.start(kCloseAckMs);
    trySendFrame(false);
  } else {
    teardown('s', false);
  }
}

void Mbx::mascSleepMode(bool enter) {
  if (enter) {
    // Sleep is refused, answered 0xFF00, during the init exchange or while packets are queued.
    if ((linkState() >= masc::dtrOn && linkState() <= masc::awaitResponseAck) || queueLength_ > 0) {
      post(new ControlMessage(eRdn_SleepMode, eOK, 0xFF00));
      return;
    }
    sleep_ = asleep;
    intraFrameClock_.stop();
    rackClock_.stop();
    sackClock_.stop();
    sackRetries_ = 0;
    trace_->TraceDebug(kMbxLinkLocation, "mascSleepMode - stopping pauseClock");
    pauseClock_.stop();
    pausing_ = false;
    calcNetworkStatus();
    post(new ControlMessage(eRdn_SleepMode, eOK, 1));
    return;
  }
  // Waking with a frame unacknowledged polls the modem with "^!" and waits one ack margin. On a
  // ready link a kPoll is posted. In any other state the modem is awake at once and the link
  // starts over with a full init.
  if (linkState() == masc::awaitAck) {
    sleep_ = waking;
    writeShort("^!\r", 3);
    rackRetries_ = 0;
    rackClock_.start(ackMargin_);
  } else if (linkState() == masc::ready) {
    sleep_ = waking;
    postInternal(kPoll);
  } else {
    sleep_ = awake;
    post(new ControlMessage(eRdn_SleepMode, eOK, 0));
    calcNetworkStatus();
    sendInitFrame(2, true);
  }
}

void Mbx::mascCommParm() {
  // From dtrOn the link jumps to ready with only the speed bit pending, so the speed text goes out
  // before any init.
  if (linkState() == masc::dtrOn) {
    changeState(masc::ready, "mascCommParm");
    pending_ = masc::bit(masc::kReqSpeed);
    lastItemSent_ = kNoItem;
  } else {
    pending_ |= masc::bit(masc::kReqSpeed);
  }
  trySendFrame(false);
}

void Mbx::mascInit() {
  ownMan_ = 0;
  qAnswer_.clear();
  z01Answer_.clear();
  z02Answer_.clear();
  for (auto& it : items_) {
    it.state = isFree;
    it.length = 0;
    it.packet.reset();
    it.system.clear();
  }
  head_ = tail_ = kEndOfList;
  queueLength_ = 0;
  freeSearch_ = 0;
  pending_ = deferred_ = 0;
  mpakRequests_ = 0;
  // resetFlags starts the sack clock even at comPortOff; sackTimeout stops it again in any state
  // up to dtrOn.
  resetFlags(true);
  changeState(masc::comPortOff, "mascInit");
  sackRetries_ = 0;
  reportReinit_ = false;
}

void Mbx::mascExit() {
  // Packets are released here without reporting any failure to the core.
  for (auto& it : items_) {
    it.packet.reset();
    it.system.clear();
    it.state = isFree;
  }
  head_ = tail_ = kEndOfList;
  queueLength_ = 0;
}

// ---------------------------------------------------------------- clocks

void Mbx::rackTimeout() {
  trace_->TraceDebug(kMbxLinkLocation, "rackTimeout popped %lX", 0UL);
  if (!awaitingAck(linkState())) {
    rackClock_.stop();
    rackRetries_ = 0;
    return;
  }
  // A timeout while closing counts as the close being done, and the link ends without a restart.
  if ((pending_ & masc::bit(masc::kReqClose)) != 0 || closing_) {
    teardown('s', false);
    return;
  }
  // Two polls "^!" are sent on the first two expiries; the third logs a modem failure and restarts
  // the link.
  if (rackRetries_ <= 1) {
    writeShort("^!\r", 3);
    ++rackRetries_;
    return;
  }
  logEvent(ZAN_EVT_MODEM_FAILED);
  teardown('!', true);
}

void Mbx::sackTimeout() {
  trace_->TraceDebug(kMbxLinkLocation, "sackTimeout popped %lX", 0UL);
  // No supervision at or below dtrOn or while asleep, and the retry count starts fresh.
  if (linkState() <= masc::dtrOn || sleep_ == asleep) {
    sackClock_.stop();
    sackRetries_ = 0;
    return;
  }
  // Same pattern as rackTimeout with "^#": two polls, then a failure and a restart.
  if (sackRetries_ <= 1) {
    writeShort("^#\r", 3);
    ++sackRetries_;
    return;
  }
  logEvent(ZAN_EVT_MODEM_FAILED);
  teardown('#', true);
}

void Mbx::interFrameTimeout() {
  trace_->TraceDebug(kMbxLinkLocation, "interFrameTimeout popped %lX", 0UL);
  gapElapsed_ = true;
  trySendFrame(false);
}

void Mbx::pauseTimeout() {
  trace_->TraceDebug(kMbxLinkLocation, "pauseTimeout popped");
  pausing_ = false;
  // At comPortOff with no line this is a restart, so the line is reopened. Otherwise at or below
  // dtrOn the init starts over, and on a ready link sending resumes. In any other state only the
  // pause ends.
  if (linkState() <= masc::dtrOn) {
    if (linkState() == masc::comPortOff && !zanTAPI_) {
      // A restart after a tear-down: the line is opened again, and its
      // connection event sets the port up and comes back here.
      if (!openLine()) {
        // No line to come back on: the core closes the interface.
        post(new ControlMessage(eRdn_Close));
        linkLost();
      }
      return;
    }
    waitingForInitResponse_ = params_.initResponseRequired;
    trace_->TraceDebug(kMbxLinkLocation, "Mbx::pauseTimeout - setting waitingForInitResponse to %d",
                       waitingForInitResponse_);
    sendInitFrame(2, true);
  } else if (linkState() == masc::ready) {
    trySendFrame(true);
  }
}

void Mbx::initResponseTimeout() {
  trace_->TraceDebug(kMbxLinkLocation, "initResponseTimeout popped %lX", 0UL);
  // Starting from zero, the first send makes initAttempts_ 1 and the first timeout resends, making
  // it 2. The second timeout gives up.
  if (initAttempts_ < 2) {
    // Acknowledged but never answered: the init goes out again.
    if (linkState() >= masc::awaitInitResponse && linkState() <= masc::awaitResponseAck) {
      changeState(masc::dtrOn, "initResponseTimeout");
    }
    sendInitFrame(2, true);
    return;
  }
  trace_->TraceDebug(kMbxLinkLocation, "initResponseTimeout failed to initialize the modem");
  // The failure (316/319) and the close request go to the core; the link
  // ends here rather than polling a modem that will not start.
  waitingForInitResponse_ = 0;
  initAttempts_ = 0;
  teardown('i', false);
}

void Mbx::intraFrameTimeout() {
  trace_->TraceDebug(kMbxLinkLocation, "intraFrameTimeout popped %lX", 0UL);
  // An incomplete frame is dropped by starting the receiver over.
  rx_.requestRestart();
}
