// What reaches the driver on its control queue: the receiver's frames, the
// frame's requests and the internal messages; the modem's status answers,
// delivery reports and error codes, and the replies to the core.
#include <cstdio>
#include <cstring>
#include <memory>

#include "mbx.h"
#include "plat/clock.h"
#include "plat/memory.h"
#include "rdn.h"
#include "zan/comport.h"
#include "zan/packet.h"
#include "zan/zantapi.h"

namespace {
// Location tag that every trace and error-log call in this file passes to trace_.
constexpr const char* kMbxReportsLocation = "ZANMOBMT";
constexpr std::uint32_t kEvtHardware = 0x8002013Bu;
// Message ids for trace_->FormatMsg in tryNetworkSpecificReply; when FormatMsg returns null, the
// built-in English texts there are used instead.
constexpr std::uint32_t kMsgNetworkSpecific = 0x40020148u;
constexpr std::uint32_t kMsgPowerOff = 0x40020149u;
constexpr std::uint32_t kMsgPowerOn = 0x4002014Au;
// A refusal of the modem ends with the next delivery report, or after this.
constexpr std::uint32_t kRefusalMs = 2000;
// The network-specific request waits this long for the modem's answers.
constexpr std::uint32_t kNetworkSpecificMs = 15000;

// Names the message type for the debug trace in handle; only three types get their own name, and
// every other type is traced as "control message".
const char* label(std::int32_t type) {
  switch (type) {
    case 129:
      return "openCom";
    case Mbx::kPoll:
      return "trySens";
    case Mbx::kTrySendMpak:
      return "tryToSend";
    default:
      return "control message";
  }
}

// The ten types the receiver posts for frames; handle checks them only below 256 and routes them
// to handleFrameMessage.
bool isFrameType(std::int32_t t) {
  return t == '*' || t == '?' || t == '!' || t == '#' || t == '&' || t == '~' || t == '^' || t == '%' || t == '0' ||
         t == 'o';
}
}  // namespace

// Dispatches each control-queue message on the serializer. Received bytes and line events leave
// before the trace. Frame types go to handleFrameMessage. Requests are either answered at once
// through post, or they set a bit in deferred_ or pending_ and call trySendFrame so the send path
// builds the frame. Other types below kRxBytes go to mpakHandle.
void Mbx::handle(std::int32_t type, ControlMessage* msg) {
  ZAN_ASSERT_ON_SERIALIZER(serializer_);
  if (type == kRxBytes) {
    handleRx(msg);
    return;
  }
  if (type == kLineEvent) {
    handleLineEvent(msg);
    return;
  }
  trace_->TraceDebug(kMbxReportsLocation, "handle <%s> while state==%s", label(type), masc::linkStateName(linkState()));
  if (type < 256 && isFrameType(type)) {
    handleFrameMessage(type, msg);
    return;
  }
  switch (type) {
    case 'X':
      // The rate requested here is the one handleStatusAnswer compares against when the modem's
      // 'X' answer arrives; teardown happens only on a match.
      params_.baudRate = static_cast<std::uint32_t>(msg->getValue1());
      mascCommParm();
      return;
    case 129:
      return;
    case kPoll:
      // The poll frame is skipped while asleep; sackClock_ restarts for kSackMs, as it also does
      // in handleFrameMessage for every complete frame other than '^'.
      if (sleep_ != asleep) {
        writeShort("^#\r", 3);
        sackClock_.start(kSackMs);
      }
      return;
    case eMsg_NetworkCapabilities:
      // Answered at once with fixed values; the modem is not asked.
      postPacket(ControlMessage::withRecord(eRdn_NetworkCapabilities, RDNCapabilities{0xEE, 2400, 512}));
      return;
    case eMsg_NetworkSpecific:
      // Only the first request stamps a deadline kNetworkSpecificMs ahead and calls armNetAck; a
      // repeat while one is open only sets the two deferred bits again. Calling
      // tryNetworkSpecificReply here lets answers already cached from an earlier request produce
      // the reply at once.
      if (!networkSpecificAsked_) {
        networkSpecificAsked_ = true;
        networkSpecificDue_ = plat::tickCount() + kNetworkSpecificMs;
        armNetAck();
      }
      deferred_ |= masc::bit(masc::kReqZ01) | masc::bit(masc::kReqZ02);
      trySendFrame(false);
      tryNetworkSpecificReply();
      return;
    case eMsg_NetworkStatus: {
      // Built from cached state: the first flag is 1 when congested, the second 1 on fade-out, the
      // third always 0, and the fourth 1 when the transmitter is off.
      const RDNNetworkStatus s{networkStatus_ == mpak::mtcongested ? 1u : 0u,
                               networkStatus_ == mpak::mtfadeOut ? 1u : 0u, 0u, transmitterOn_ ? 0u : 1u};
      post(ControlMessage::withRecord(eMsg_NetworkStatus, s));
      return;
    }
    case eMsg_StatusBlock:
    case eMsg_RFStatistics:
      // Both are refused at once with eErrNotSupported under their own type.
      post(new ControlMessage(static_cast<eMsg>(type), eErrNotSupported));
      return;
    case eRdn_BatteryStrength:
      deferred_ |= masc::bit(masc::kReqBattery);
      trySendFrame(false);
      return;
    case eRdn_SignalStrength:
      deferred_ |= masc::bit(masc::kReqSignal);
      trySendFrame(false);
      return;
    case eRdn_SleepMode: {
      // A nonzero value1 asks for sleep. Waking counts as not awake, so want=1 with sleep_==waking
      // gives true==true: eOK is posted and mascSleepMode is not called.
      const bool want = msg->getValue1() != 0;
      if (closeAsked_ || closing_ || linkGone_) {
        // No modem to switch: the driver is being closed.
        post(new ControlMessage(eRdn_SleepMode, eErrFailed, want ? 1 : 0));
      } else if (want != (sleep_ != awake)) {
        mascSleepMode(want);
      } else {
        post(new ControlMessage(eRdn_SleepMode, eOK, want ? 1 : 0));
      }
      return;
    }
    case eRdn_Transmitter:
      // Switching on from ready or later replaces a pending off bit with the on bit and sends at
      // once; before ready, init restarts with sendInitFrame(2, true). Switching off is always
      // deferred, even before ready.
      if (msg->getValue1() != 0) {
        if (linkState() >= masc::ready) {
          pending_ = static_cast<std::uint16_t>((pending_ & ~masc::bit(masc::kReqTxOff)) | masc::bit(masc::kReqTxOn));
          trySendFrame(true);
        } else {
          sendInitFrame(2, true);
        }
      } else {
        pending_ = static_cast<std::uint16_t>((pending_ & ~masc::bit(masc::kReqTxOn)) | masc::bit(masc::kReqTxOff));
        trySendFrame(false);
      }
      return;
    default:
      // kRxBytes and every larger internal type never reach mpakHandle.
      if (type >= kRxBytes) return;  // internal types stay silent
      mpakHandle(type, msg);
      return;
  }
}

// Acts on one frame posted by the receiver. '^' frames carry a further frame kind in value1. '%',
// '0' and 'o' frames carry text in getPtr, plus a packet that this method always takes from msg.
void Mbx::handleFrameMessage(std::int32_t type, ControlMessage* msg) {
  // Waking already counts as not asleep, so the wake step below does not change this value.
  const bool notAsleep = sleep_ != asleep;
  // Step one of every complete frame: a waking modem is awake again, and
  // the poll clock starts over.
  if (type != '^') {
    if (sleep_ == waking) {
      post(new ControlMessage(eRdn_SleepMode, eOK, 0));
      sleep_ = awake;
      calcNetworkStatus();
    }
    // sackRetries_ is reset only past dtrOn and while not asleep; the clock itself is restarted
    // under the same condition.
    if (linkState() > masc::dtrOn && sleep_ != asleep) {
      sackClock_.start(kSackMs);
      sackRetries_ = 0;
    }
  }
  switch (type) {
    case '*':
      handleAck(static_cast<unsigned char>(msg->getValue1()));
      return;
    case '?':
      // A repeat is sent only while one of the four await states holds and a frame has been
      // recorded.
      if ((linkState() == masc::awaitAck || linkState() == masc::awaitInitAck ||
           linkState() == masc::awaitIAckAfterResponse || linkState() == masc::awaitResponseAck) &&
          lastFrameLength_ > 0 && notAsleep) {
        repeatLastFrame();
      }
      return;
    case '!':
      // Until paramsAnswered_ is set, the modem only gets a four-byte acknowledgement carrying
      // ourAck_.
      if (paramsAnswered_) {
        writeParameterFrame();
      } else {
        const char frame[4] = {'^', '*', static_cast<char>(ourAck_), '\r'};
        writeShort(frame, 4);
      }
      return;
    case '~':
      // The text belongs to the message here (copied by the receiver).
      if (lineMode_ >= masc::kLine8Bit && notAsleep) sendInitFrame(3, true);
      return;
    case '&':
      // Outside awaitInitResponse, or while an init response is still awaited, this frame does
      // nothing beyond the common step above. Otherwise the poll answer ends init: modem status 3,
      // transmitter on, ready, then the send queue.
      if (linkState() == masc::awaitInitResponse && notAsleep && waitingForInitResponse_ == 0) {
        trace_->TraceDebug(kMbxReportsLocation,
                           "Mbx::handle(sack) - continue init because we're not waiting for init resp");
        notifyModemStatus(3);
        interfaceStatus(eRdn_TransmitterOn);
        changeState(masc::ready, "handle(sack)");
        trySendFrame(true);
      }
      return;
    case '#':
      // Nothing beyond the common step at the top.
      return;
    case '^': {
      // Ignored while asleep. A '%' kind before ready restarts init step 3. A '0' kind in binary
      // mode, or in 8-bit mode at dtrOn, gets "^~2 \r". Any other kind gets "^?\r".
      if (!notAsleep) return;
      const std::int32_t ft = msg->getValue1();
      if (ft == '%' && linkState() < masc::ready) {
        sendInitFrame(3, true);
      } else if (ft == '0' &&
                 (lineMode_ == masc::kLineBinary || (lineMode_ == masc::kLine8Bit && linkState() == masc::dtrOn))) {
        writeShort("^~2 \r", 5);
      } else {
        writeShort("^?\r", 3);
      }
      return;
    }
    case '%': {
      // The unique_ptr frees the packet on every path, including the early return; clearing it in
      // msg leaves msg without a pointer to the freed packet.
      std::unique_ptr<Packet> drop(msg->getPacket());
      msg->setPacket(nullptr);
      // Only an init answer in binary mode, while awaiting the init ack and not asleep, is used.
      if (lineMode_ != masc::kLineBinary || linkState() != masc::awaitInitAck || !notAsleep) return;
      rackClock_.stop();
      rackRetries_ = 0;
      const char* text = reinterpret_cast<const char*>(msg->getPtr());
      // Text that does not start with '2' is not parsed, and a default InitParams is used instead.
      const auto p = text != nullptr && text[0] == '2' ? masc::parseInitParams(3, text + 1, lineMode_, baudInUse_)
                                                       : masc::InitParams{};
      if (p.ok) {
        // The answer is in: the init-answer clock has nothing left to wait for.
        initResponseClock_.stop();
        waitingForInitResponse_ = 0;
        initAttempts_ = 0;
        applyParams(p);
        notifyModemStatus(3);
        interfaceStatus(eRdn_TransmitterOn);
        changeState(masc::ready, "handle(%)");
        trySendFrame(true);
      } else {
        // An unusable answer is met by sending init step 3 again.
        sendInitFrame(3, true);
      }
      return;
    }
    case '0':
    case 'o': {
      // The packet moves on only to handleFullFrame; for init frames and early returns it is freed
      // here.
      std::unique_ptr<Packet> packet(msg->getPacket());
      msg->setPacket(nullptr);
      if (linkState() < masc::dtrOn) return;
      const char* text = reinterpret_cast<const char*>(msg->getPtr());
      if (text == nullptr) return;
      // A '0' frame starting with 'B', or any '0' frame in binary mode, is init traffic; 'o'
      // frames always go to handleFullFrame.
      if (type == '0' && (text[0] == 'B' || lineMode_ == masc::kLineBinary)) {
        handleInitFrame(text);
        return;
      }
      // In the two response-await states, a full frame counts as the awaited answer. The state
      // becomes ready before the frame is handled, and the send queue is retried after it.
      const bool wasAwaiting = linkState() == masc::awaitIAckAfterResponse || linkState() == masc::awaitResponseAck;
      if (wasAwaiting) changeState(masc::ready, "handle(frame)");
      handleFullFrame(text, std::move(packet));
      if (wasAwaiting) trySendFrame(true);
      return;
    }
    default:
      return;
  }
}

// Acknowledges first through toggleAndAck, then picks by text. A 'B' text applies parameters only
// in binary mode. Exactly "E" is only traced. An 'F' text is a status answer. Exactly "M" passes
// the packet on. 'N' and 'R' texts are delivery reports. Any other text is only acknowledged, and
// the packet is freed on return unless "M" took it.
void Mbx::handleFullFrame(const char* text, std::unique_ptr<Packet> packet) {
  toggleAndAck();
  trace_->TraceDebug(kMbxReportsLocation, "handleFullFrame - *s = [%c]", text[0]);
  if (text[0] == 'B' && lineMode_ == masc::kLineBinary) {
    const auto p = masc::parseInitParams(3, text + 1, lineMode_, baudInUse_);
    if (p.ok) applyParams(p);
  } else if (std::strcmp(text, "E") == 0) {
    trace_->TraceDebug(kMbxReportsLocation, "Modem did not recognize last frame");
  } else if (text[0] == 'F') {
    handleStatusAnswer(text);
  } else if (std::strcmp(text, "M") == 0) {
    mpakHandleRxData(std::move(packet));
  } else if (text[0] == 'N' || text[0] == 'R') {
    handleDeliveryReport(text);
  }
}

void Mbx::handleStatusAnswer(const char* text) {
  // parseStatusAnswer yields a letter, two numbers a and b, and a text; each case below uses only
  // the parts it needs.
  const auto a = masc::parseStatusAnswer(text);
  switch (a.letter) {
    case 'A':
      // a picks the reading: 1 is the power mode, passed as b-1; 2 is signal strength, sent as
      // signalPercent(b) with b raw; any other value is battery strength, with b in both values.
      if (a.a == 1) {
        mpakNotifyPowerMode(a.b - 1);
      } else if (a.a == 2) {
        post(new ControlMessage(eRdn_SignalStrength, eOK, masc::signalPercent(a.b), static_cast<std::int32_t>(a.b)));
      } else {
        post(new ControlMessage(eRdn_BatteryStrength, eOK, static_cast<std::int32_t>(a.b),
                                static_cast<std::int32_t>(a.b)));
      }
      return;
    case 'F':
      coverage_ = true;
      trace_->TraceDebug(kMbxReportsLocation, "handleFullFrame - setting coverage to 1");
      calcNetworkStatus();
      // The pause ends only once the link is ready; the send queue is retried in every state.
      if (linkState() >= masc::ready) {
        pauseClock_.stop();
        pausing_ = false;
      }
      trySendFrame(true);
      return;
    case 'G':
      coverage_ = false;
      trace_->TraceDebug(kMbxReportsLocation, "handleFullFrame - setting coverage to 0");
      calcNetworkStatus();
      startAging();
      return;
    case 'H':
      networkDelivery(static_cast<std::uint16_t>(a.a));
      return;
    case 'K':
      handleErrorCode(a.a);
      return;
    case 'O':
      teardown('O', false);
      return;
    case 'P':
      // The low three bytes of the own MAN, high byte first, go into both tables; 0x123456 gives
      // 0x12, 0x34, 0x56.
      ownMan_ = a.a;
      terminalManOk_ = true;
      for (auto* t : {listAnswer_.data(), powerMode_.data()}) {
        t[0] = static_cast<unsigned char>(ownMan_ >> 16);
        t[1] = static_cast<unsigned char>(ownMan_ >> 8);
        t[2] = static_cast<unsigned char>(ownMan_);
      }
      calcNetworkStatus();
      tryNetworkSpecificReply();
      return;
    case 'Q':
      qAnswer_ = a.text;
      tryNetworkSpecificReply();
      return;
    case 'S':
      // Only a=1 with b=0 drops coverage and starts aging; every 'S' answer recalculates the
      // network status.
      if (a.a == 1 && a.b == 0) {
        coverage_ = false;
        trace_->TraceDebug(kMbxReportsLocation, "handleFullFrame - setting coverage to 0..invalidarea");
        startAging();
      }
      calcNetworkStatus();
      return;
    case 'X': {
      const std::uint32_t speed = masc::speedFromDigits(a.a);
      trace_->TraceDebug(kMbxReportsLocation, "modem accepts switch to %lu baud", static_cast<unsigned long>(speed));
      // A speed of zero from unknown digits never tears down, even when the requested rate is also
      // zero.
      if (speed != 0 && speed == params_.baudRate) teardown('X', true);
      return;
    }
    case 'Z':
      // Other values of a store nothing but still try the reply.
      if (a.a == 1) z01Answer_ = a.text;
      if (a.a == 2) z02Answer_ = a.text;
      tryNetworkSpecificReply();
      return;
    default:
      return;
  }
}

// Handles an 'N' or 'R' report for one item.
void Mbx::handleDeliveryReport(const char* text) {
  trace_->TraceDebug(kMbxReportsLocation, "handleFullFrame - in case 'R'");
  const auto r = masc::parseDeliveryReport(text);
  if (!r.ok) {
    trace_->TraceDebug(kMbxReportsLocation, "handleFullFrame - break due to *s not digit");
    return;
  }
  // Any well-formed report ends the refusal period that handleErrorCode starts.
  mpakRefused_ = false;
  // A negative code means the report carried no error code.
  if (r.code >= 0) {
    trace_->TraceDebug(kMbxReportsLocation, "handleFullFrame - calling handleErrorCode");
    handleErrorCode(static_cast<std::uint32_t>(r.code));
  }
  const auto item = static_cast<std::uint16_t>(r.item);
  // For a free item, only the error code above takes effect.
  if (items_[item].state == isFree) {
    trace_->TraceDebug(kMbxReportsLocation, "handleFullFrame - mpakItem[ucA].state == isFree");
    return;
  }
  // An 'R' for kSystemItem is logged like any refusal, then sent again through negativeDelivery,
  // the same path as an 'N' report.
  if (r.kind == 'R' && item == kSystemItem) {
    // The driver's own MPAK: sent again, like one the network did not take.
    trace_->LogErrorMsg(kEvtIllegalMpak, kMbxReportsLocation, nullptr);
    negativeDelivery(item);
    return;
  }
  if (r.kind == 'R') {
    items_[item].state = isQueued;
    // A negative code is traced as 0.
    trace_->TraceDetail(kMbxReportsLocation, "Modem reports invalid MPak, error code %hu",
                        static_cast<unsigned short>(r.code < 0 ? 0 : r.code));
    trace_->LogErrorMsg(kEvtIllegalMpak, kMbxReportsLocation, nullptr);
    dropItem(item, "refused by the modem");
    trySendFrame(true);
    return;
  }
  // Kinds other than 'R' are negative deliveries.
  negativeDelivery(item);
}

// errorCodeRule maps the code to an action mask and an optional event, and the actions run in a
// fixed order. A rule with both die bits ends with dieMode_ false, and ServiceFree wins over
// ServiceBlocked. The send retry runs after the item reset and aging.
void Mbx::handleErrorCode(std::uint32_t code) {
  trace_->TraceDebug(kMbxReportsLocation, "handle error code 0x%hx", static_cast<unsigned short>(code));
  const auto rule = masc::errorCodeRule(code);
  const auto has = [&](std::uint32_t a) { return (rule.actions & a) != 0; };
  if (has(masc::kActHardware)) {
    logEvent(kEvtHardware);
    post(new ControlMessage(eRdn_HardwareEvent, eOK, 0));
  }
  if (rule.event != 0) trace_->LogErrorMsg(rule.event, kMbxReportsLocation, "%hu", static_cast<unsigned short>(code));
  if (has(masc::kActClose)) post(new ControlMessage(eRdn_Close));
  if (has(masc::kActDieOn)) dieMode_ = true;
  if (has(masc::kActDieOff)) dieMode_ = false;
  if (has(masc::kActServiceBlocked)) serviceBlocked_ = true;
  if (has(masc::kActServiceFree)) serviceBlocked_ = false;
  if (has(masc::kActMpakRefused)) {
    mpakRefused_ = true;
    // The refusal lasts until the next delivery report or until kRefusalMs has passed, 2000 ms
    // from now.
    refusalDue_ = plat::tickCount() + kRefusalMs;
    armNetAck();
  }
  if (has(masc::kActTransmitterOff)) {
    trace_->TraceDebug(kMbxReportsLocation, "handleErrorCode - setting transmitterOn to 0");
    transmitterOn_ = false;
    notifyModemStatus(2);
    interfaceStatus(eRdn_TransmitterOff);
  }
  if (has(masc::kActNoFlow)) notifyFlow(false);
  if (has(masc::kActResetItems)) resetItems();
  if (has(masc::kActAging)) startAging();
  if (has(masc::kActTrySend)) trySendFrame(true);
  if (has(masc::kActModemError)) {
    trace_->TraceDebug(kMbxReportsLocation, "handle modem error 0x%hx", static_cast<unsigned short>(code));
    calcNetworkStatus();
  }
}

// Returns until the request is open, the own MAN is nonzero and the Q, Z01 and Z02 answers are all
// non-empty. Clearing the flag then limits it to one reply per request. The text is widened to
// 16-bit units for the message.
void Mbx::tryNetworkSpecificReply() {
  if (!networkSpecificAsked_ || ownMan_ == 0 || qAnswer_.empty() || z01Answer_.empty() || z02Answer_.empty()) return;
  networkSpecificAsked_ = false;
  armNetAck();
  const char* version = lineMode_ == masc::kLineBinary ? "MASC 2" : "MASC 1";
  char* power = trace_->FormatMsg(powerSaving_ ? kMsgPowerOn : kMsgPowerOff, nullptr);
  // With no formatted power text, an English fallback matching powerSaving_ is used.
  const std::string powerText = power != nullptr ? power : (powerSaving_ ? "power saving on" : "power saving off");
  char* formatted = trace_->FormatMsg(kMsgNetworkSpecific, "%lu%lu%s%s%s%s%s", static_cast<unsigned long>(ownMan_),
                                      static_cast<unsigned long>(params_.gatewayMan), params_.serialPort.c_str(),
                                      powerText.c_str(), z02Answer_.c_str(), z01Answer_.c_str(), version);
  std::string text;
  if (formatted != nullptr) {
    text = formatted;
  } else {
    // The fallback text is cut to 511 characters by snprintf if the answers are long.
    char buf[512];
    std::snprintf(buf, sizeof buf, "MAN %lu, gateway %lu, port %s, %s, %s, %s, %s", static_cast<unsigned long>(ownMan_),
                  static_cast<unsigned long>(params_.gatewayMan), params_.serialPort.c_str(), powerText.c_str(),
                  z02Answer_.c_str(), z01Answer_.c_str(), version);
    text = buf;
  }
  // Both FormatMsg results are freed with plat::LocalFree once copied into std::string.
  if (power != nullptr) plat::LocalFree(power);
  if (formatted != nullptr) plat::LocalFree(formatted);
  // Each byte is zero-extended into a 16-bit unit in host byte order and followed by a 16-bit
  // zero. For example, "MAN 5" takes 10 bytes plus 2, and the length passed is 10, without the
  // terminator.
  const std::size_t bytes = text.size() * 2;
  auto* wide = new unsigned char[bytes + 2];
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = static_cast<unsigned char>(text[i]);
    std::memcpy(wide + 2 * i, &c, 2);
  }
  wide[bytes] = wide[bytes + 1] = 0;
  auto* m = new ControlMessage(eMsg_NetworkSpecific, wide, static_cast<std::int32_t>(bytes));
  m->setValue1(0xEE);
  post(m);
}

// Six request types are answered with eRdn_NotSupported and carry the request type as subtype;
// every other type is refused under its own type.
void Mbx::notSupported(std::int32_t type, std::int32_t value1) {
  switch (type) {
    case eRdn_BatteryStrength:
    case eRdn_SuspendResume:
    case eRdn_NetworkCapabilities:
    case eRdn_BatteryMode:
    case eRdn_SignalStrength:
    case eRdn_Transmitter: {
      // The request's value1 goes back with it: the frame tells resume from
      // suspend and on from off by it.
      auto* m = new ControlMessage(eRdn_NotSupported, eErrNotSupported, value1);
      m->setMsgSubtype(static_cast<eMsg>(type));
      post(m);
      return;
    }
    default:
      post(new ControlMessage(static_cast<eMsg>(type), eErrNotSupported));
      return;
  }
}
