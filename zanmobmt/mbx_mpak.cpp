// The MPAK layer: the item queue the link sends from, delivery reports,
// aging, system MPAKs, received MPAKs with their traffic states, and the
// network status and flow reported to the core.
#include <cstring>
#include <memory>

#include "mbx.h"
#include "plat/clock.h"
#include "rdn.h"
#include "zan/packet.h"

namespace {
constexpr const char* kMbxMpakLocation = "ZANMOBMT";
constexpr std::uint32_t kEvtPacketLost = 0x80020007u;
constexpr std::uint32_t kEvtNoTransfer = 0x8002015Au;
constexpr std::uint32_t kEvtTfcError = 0xC0020153u;
constexpr std::uint32_t kEvtCongest = 0x80020159u;
constexpr std::uint32_t kEvtShutdown = 0xC002014Cu;
// Pause started by a negative delivery report. While it runs pausing_ stays set, and a positive
// report from networkDelivery ends it early.
constexpr std::uint32_t kPauseAfterNackMs = 2000;
// An item the network did not confirm after this many sends fails.
constexpr std::uint16_t kMaxSends = 3;

// System MPAK request bits.
constexpr unsigned kListAnswer = 0;
// kPowerOff and kPowerOn are bits in mpakRequests_ like kListAnswer. SetBatteryMode clears both
// before setting one, so at most one power request is pending from that path.
constexpr unsigned kPowerOff = 3;
constexpr unsigned kPowerOn = 4;

// The caller picks the sign of length. The receive path passes a negative payload length to mark a
// packet the network refused.
ControlMessage* packetStatus(std::int32_t length, eMsg subtype) {
  auto* m = new ControlMessage(eRdn_PacketStatus, eOK, length);
  m->setMsgSubtype(subtype);
  return m;
}
}  // namespace

// A system MPAK's own bytes take precedence over any packet. With neither present, returns
// nullptr, which callers check before reading payload bytes.
const unsigned char* Mbx::Item::data() const {
  if (!system.empty()) return system.data();
  return packet ? packet->data() : nullptr;
}

// Clears every flag that is learned from the modem or network, so that reaching coverage again
// needs fresh reports.
void Mbx::mpakInit() {
  modemStatus_ = 0;
  mascFlowOn_ = terminalManOk_ = flexlistOk_ = firstAckOk_ = closing_ = false;
  congested_ = 0;
  networkStatus_ = mpak::mtfadeOut;
  pduNumber_ = 0;
  lastFlowFlag_ = 0;
  mpakRequest_ = kNoItem;
  powerSaving_ = params_.powerSaver;
  // Example: with powerSaver true, bit 4 is set, giving mpakRequests_ 0x10. powerSaving_ then
  // reads false until the acknowledgement.
  mpakRequests_ = static_cast<std::uint16_t>(1u << (powerSaving_ ? kPowerOn : kPowerOff));
  // The modem's acknowledgement of the power mode MPAK sets the final value.
  powerSaving_ = !powerSaving_;
  // These are templates for the two system MPAKs. trySendMpak later rewrites byte 8 of the power
  // template with the wanted mode.
  const unsigned char list[12] = {0, 0, 0, 0x00, 0x00, 0x01, 0x00, 0xC7, 0, 0, 0, 0};
  const unsigned char power[9] = {0, 0, 0, 0x00, 0x00, 0x01, 0x00, 0xD8, 0};
  std::memcpy(listAnswer_.data(), list, sizeof list);
  std::memcpy(powerMode_.data(), power, sizeof power);
  postPacket(ControlMessage::withRecord(eRdn_NetworkCapabilities, RDNCapabilities{0xEE, 2400, 512}));
}

void Mbx::mpakHandle(std::int32_t type, ControlMessage* msg) {
  trace_->TraceDebug(kMbxMpakLocation, "mpakHandle - processing msg of type <%d>", type);
  switch (type) {
    case eRdn_OpenResult:
      mascStartup();
      break;
    // A request is queued only when the wanted mode differs from powerSaving_. powerSaving_
    // changes at once here, and the acknowledgement confirms it.
    case eRdn_SetBatteryMode: {
      const bool want = msg->getValue1() != 0;
      if (want != powerSaving_) {
        powerSaving_ = want;
        // Example: with requests 0x09 (list answer and power off) and power on wanted, masking
        // gives 0x01 and setting bit 4 gives 0x11.
        mpakRequests_ = static_cast<std::uint16_t>((mpakRequests_ & ~((1u << kPowerOn) | (1u << kPowerOff))) |
                                                   (1u << (want ? kPowerOn : kPowerOff)));
        trySendMpak();
      }
      break;
    }
    case eRdn_BatteryMode:
      post(new ControlMessage(eRdn_BatteryMode, eOK, powerSaving_ ? 1 : 0));
      break;
    case eMsg_Packet: {
      // Ownership moves out of the message and the message's pointer is cleared, so only the queue
      // holds the packet.
      std::unique_ptr<Packet> p(msg->getPacket());
      msg->setPacket(nullptr);
      mpakHandleTxData(std::move(p));
      break;
    }
    case eRdn_Close:
      // A second close request while closing changes nothing.
      if (!closing_) {
        closing_ = true;
        mascClose();
      }
      break;
    case kTrySendMpak:
      trace_->TraceDebug(kMbxMpakLocation, "mpakHandle - calling trySendMPak");
      trySendMpak();
      break;
    default:
      trace_->TraceDetail(kMbxMpakLocation, "Mbx::mpakHandle - illegal msg type <%d>", type);
      notSupported(type, msg->getValue1());
      break;
  }
}

void Mbx::mpakHandleTxData(std::unique_ptr<Packet> packet) {
  // Counted on every call, including discarded PDUs, so the numbers seen in traces follow the
  // order of arrival.
  ++pduNumber_;
  const int length = packet ? packet->length() : 0;
  // The payload must be 1 to mpak::kMaxPayload bytes. A null packet counts as length 0 and fails
  // here.
  if (length <= 0 || length > static_cast<int>(mpak::kMaxPayload)) {
    trace_->TraceDetail(kMbxMpakLocation, "mpakHandleTxData - invalid PDU %d[%hu] number %hu discarded", 0,
                        static_cast<unsigned short>(length), pduNumber_);
    post(new ControlMessage(eMsg_PacketTransmitFailed, eErrFailed, length));
    return;
  }
  // With no usable link, no terminal MAN, or a full queue, the PDU is lost at once, and the
  // failure carries its payload length.
  if (linkGone_ || !terminalManOk_ || params_.mpakQueueSize <= queueLength_) {
    trace_->TraceDetail(kMbxMpakLocation, "PDU %d[%hu] number %hu", 0, static_cast<unsigned short>(length), pduNumber_);
    logEvent(kEvtPacketLost);
    post(new ControlMessage(eMsg_PacketTransmitFailed, eErrFailed, length));
    return;
  }
  // After the -=, the first n bytes at data() receive the header. The item records n, so later
  // reports use length minus header as the payload size.
  unsigned char header[mpak::kHpDataHeader];
  const std::size_t n = mpak::writeHeader(ownMan_, params_.gatewayMan, params_.protocol, header);
  *packet -= static_cast<int>(n);
  std::memcpy(packet->data(), header, n);
  packetAdd(std::move(packet), static_cast<std::uint16_t>(n));
}

// Data items form a singly linked list in the slots below kSystemItem; the kSystemItem slot is
// reserved for the system MPAK. A full queue or a missing free slot reports the payload as failed.
void Mbx::packetAdd(std::unique_ptr<Packet> packet, std::uint16_t header) {
  const int length = packet->length();
  if (queueLength_ >= params_.mpakQueueSize) {
    trace_->TraceDetail(kMbxMpakLocation, "MPak module tries packetAdd while queue full!! (packet lost)");
    logEvent(kEvtPacketLost);
    post(new ControlMessage(eMsg_PacketTransmitFailed, eErrFailed, length - header));
    return;
  }
  // The search for a free slot starts just after the tail, or at freeSearch_ when the list is
  // empty. It wraps to 0 after kSystemItem-1 and gives up after kSystemItem steps.
  std::uint16_t item = tail_ == kEndOfList ? freeSearch_ : static_cast<std::uint16_t>((tail_ + 1) % kSystemItem);
  int tries = 0;
  while (items_[item].state != isFree && tries < kSystemItem) {
    item = static_cast<std::uint16_t>((item + 1) % kSystemItem);
    ++tries;
  }
  if (items_[item].state != isFree) {
    trace_->TraceDetail(kMbxMpakLocation, "packetAdd - mpakItem[] corrupted 1st %hu length %hu, last %hu (packet lost)",
                        head_, queueLength_, tail_);
    logEvent(kEvtPacketLost);
    post(new ControlMessage(eMsg_PacketTransmitFailed, eErrFailed, length - header));
    return;
  }
  Item& it = items_[item];
  it.next = kEndOfList;
  if (tail_ == kEndOfList) {
    head_ = item;
  } else {
    items_[tail_].next = item;
  }
  tail_ = item;
  it.state = isQueued;
  it.length = static_cast<std::uint16_t>(length);
  it.header = header;
  it.pdu = pduNumber_;
  it.sends = 0;
  it.queuedAt = plat::tickCount();
  it.packet = std::move(packet);
  ++queueLength_;
  // Filling the queue stops the upstream data queue. packetRemove, resetItems and
  // calcNetworkStatus start it again.
  if (queueLength_ == params_.mpakQueueSize) {
    trace_->TraceDetail(kMbxMpakLocation, "packetAdd - STOPPING ALP QUEUE!");
    dataQueue_.stop();
  }
  trace_->TraceDebug(kMbxMpakLocation, "added packet %hu, new queue length %hu", item, queueLength_);
  trySendFrame(true);
}

// The system slot is only cleared, because it is never linked. A data slot that is already free is
// left alone, so a second removal does nothing.
void Mbx::packetRemove(std::uint16_t item) {
  Item& it = items_[item];
  if (it.state == isFree && item != kSystemItem) return;
  if (item == kSystemItem) {
    it.state = isFree;
    it.system.clear();
    mpakRefused_ = false;
    return;
  }
  it.state = isFree;
  const bool wasFull = queueLength_ >= params_.mpakQueueSize;
  // Removing the head always restarts the data queue. Removing any other item restarts it only if
  // the queue was full before.
  if (head_ == item) {
    head_ = it.next;
    if (head_ == kEndOfList) tail_ = kEndOfList;
    trace_->TraceDetail(kMbxMpakLocation, "packetRemove - STARTING ALP QUEUE!");
    dataQueue_.start();
  } else {
    // The list is walked to find the predecessor. The link is spliced past the item, and the tail
    // moves back when the item was last.
    for (std::uint16_t p = head_; p != kEndOfList; p = items_[p].next) {
      if (items_[p].next == item) {
        items_[p].next = it.next;
        if (tail_ == item) tail_ = p;
        break;
      }
    }
    if (wasFull) {
      trace_->TraceDetail(kMbxMpakLocation, "packetAdd - STARTING ALP QUEUE!");
      dataQueue_.start();
    }
  }
  it.next = kEndOfList;
  // Guards against underflow when the count is already 0.
  if (queueLength_ > 0) --queueLength_;
  trace_->TraceDebug(kMbxMpakLocation, "removed packet %hu, new queue length %hu", item, queueLength_);
  // Any removal ends a refusal, so the next frame may be tried.
  mpakRefused_ = false;
}

// The system MPAK always goes first, even when data is not allowed. Otherwise the list is walked
// from the head, and items that are sent or taken are skipped.
std::uint8_t Mbx::nextMpak(bool dataAllowed) {
  if (items_[kSystemItem].state == isQueued) return kSystemItem;
  if (!dataAllowed || head_ == kEndOfList) return kNoItem;
  bool discarded = false;
  const std::uint32_t now = plat::tickCount();
  std::uint8_t found = kNoItem;
  for (std::uint16_t i = head_; i != kEndOfList;) {
    // next is read before dropItem, which unlinks the item and resets its link.
    const std::uint16_t next = items_[i].next;
    if (items_[i].state == isQueued) {
      // Unsigned tick subtraction stays correct across wraparound. A maxPduAge of 0 turns aging
      // off.
      if (params_.maxPduAge > 0 && now - items_[i].queuedAt > params_.maxPduAge) {
        trace_->TraceDebug(kMbxMpakLocation, "MPak %hu is too old and is discarded", i);
        dropItem(i, "too old");
        discarded = true;
      } else if (items_[i].sends >= kMaxSends) {
        dropItem(i, "no delivery report after every send");
        discarded = true;
      } else {
        found = static_cast<std::uint8_t>(i);
        break;
      }
    }
    i = next;
  }
  // Dropping items freed room. notifyFlow recomputes status, which may restart the data queue.
  if (discarded && linkState() >= masc::ready) notifyFlow(true);
  return found;
}

// With keepListed true, only the packet is freed and the slot stays linked. Either way the network
// status is then recomputed.
void Mbx::releaseItem(std::uint16_t item, bool keepListed) {
  if (item == kSystemItem) {
    packetRemove(kSystemItem);
    return;
  }
  items_[item].packet.reset();
  if (!keepListed) packetRemove(item);
  calcNetworkStatus();
}

// A queued packet the network will never see: the core hears of it.
void Mbx::rememberEnded(std::uint16_t item) {
  const Item& it = items_[item];
  // Only items that went on the line and still have bytes are remembered. Their payload, without
  // header, is copied so a later returned MPAK can be matched.
  if ((it.state != isSent && it.state != isTaken) || it.data() == nullptr) return;
  endedInFlight_.emplace_back(it.data() + it.header, it.data() + it.length);
  // The list is capped at kSystemItem entries, and the oldest is dropped first.
  if (endedInFlight_.size() > kSystemItem) endedInFlight_.pop_front();
}

void Mbx::dropItem(std::uint16_t item, const char* why) {
  // A failure is reported only for a live data item. The release still runs for the system slot or
  // a free slot.
  if (item < kSystemItem && items_[item].state != isFree) {
    rememberEnded(item);
    trace_->TraceDebug(kMbxMpakLocation, "packet %hu dropped: %s", item, why);
    post(new ControlMessage(eMsg_PacketTransmitFailed, eErrFailed, items_[item].length - items_[item].header));
  }
  releaseItem(item, false);
}

// Whether the item went on the line since it was queued: a report may come
// for it even before the modem's acknowledgement of its frame (lost, and
// asked for again), or after a resend was queued.
bool Mbx::wentOut(std::uint16_t item) const {
  const Item& it = items_[item];
  // A queued item with sends above 0 is a resend that is still waiting.
  return it.state == isSent || it.state == isTaken || (it.state == isQueued && it.sends > 0);
}

void Mbx::networkDelivery(std::uint16_t item) {
  // A positive report ends the pause at once. The clock is re-armed for the deadlines that are
  // left, and sending resumes.
  if (wentOut(item)) {
    mpakHandleAck(item);
  } else if (items_[item].state != isFree) {
    // Never sent: the report is not about this packet, which keeps its turn.
    trace_->TraceDebug(kMbxMpakLocation, "networkDelivery - item %hu was not sent, report ignored", item);
  }
  // The other items keep waiting for their own reports.
  armNetAck();
  pauseClock_.stop();
  pausing_ = false;
  trySendFrame(true);
}

void Mbx::negativeDelivery(std::uint16_t item) {
  // The item goes back to queued, so nextMpak resends it after the pause. Once its sends reach
  // kMaxSends, it is dropped there. mpakHandleNack handles only the system slot.
  if (wentOut(item)) {
    items_[item].state = isQueued;
    pausing_ = true;
    pauseClock_.start(kPauseAfterNackMs);
    mpakHandleNack(item);
  } else if (items_[item].state != isFree) {
    trace_->TraceDebug(kMbxMpakLocation, "negativeDelivery - item %hu was not sent, report ignored", item);
  }
  armNetAck();
  trySendFrame(true);
}

void Mbx::resetItems() {
  // Only data slots are touched, and the system MPAK stays queued. Each live item is remembered
  // and reported failed with its payload length.
  for (std::uint16_t i = 0; i < kSystemItem; ++i) {
    if (items_[i].state != isFree) {
      rememberEnded(i);
      post(new ControlMessage(eMsg_PacketTransmitFailed, eErrFailed, items_[i].length - items_[i].header));
      items_[i].packet.reset();
      items_[i].state = isFree;
      items_[i].next = kEndOfList;
    }
  }
  // Checked before the count is zeroed, so a data queue that was stopped for fullness is started
  // again.
  const bool wasStopped = queueLength_ >= params_.mpakQueueSize;
  head_ = tail_ = kEndOfList;
  queueLength_ = 0;
  if (wasStopped) dataQueue_.start();
  pending_ |= masc::bit(masc::kReqResetItems);
  mpakRefused_ = false;
  trySendFrame(true);
}

void Mbx::queueSystemMpak(const unsigned char* bytes, std::size_t length) {
  Item& it = items_[kSystemItem];
  // The bytes are copied into the slot, so the caller's buffer may change afterwards. A header of
  // 0 makes the whole MPAK its payload.
  it.system.assign(bytes, bytes + length);
  it.length = static_cast<std::uint16_t>(length);
  it.header = 0;
  it.sends = 0;
  it.state = isQueued;
  trySendFrame(true);
}

bool Mbx::trySendMpak() {
  trace_->TraceDebug(kMbxMpakLocation,
                     "trySendMpak - modemStatus=%d, terminalMANOk = %d, sleepMode=%d, mascFlowOn=%d, coverage=%d, "
                     "mpakRequest = %d, mpakRequests=%d",
                     modemStatus_, terminalManOk_ ? 1 : 0, sleep_, mascFlowOn_ ? 1 : 0, coverage_ ? 1 : 0, mpakRequest_,
                     mpakRequests_);
  // Returns false when the link cannot send. Returns true otherwise, even when nothing was queued.
  if (modemStatus_ != 3 || !terminalManOk_ || sleep_ != awake || !mascFlowOn_ || !coverage_ || linkGone_) return false;
  // Only one system request is in flight at a time, so the next one waits for the acknowledgement.
  if (mpakRequest_ != kNoItem || mpakRequests_ == 0) return true;
  // Bits are served in the order list answer, power off, power on. Example: with 0x11, the list
  // answer goes first and 0x10 waits. The bit is cleared as the request becomes mpakRequest_.
  for (unsigned b : {kListAnswer, kPowerOff, kPowerOn}) {
    if ((mpakRequests_ & (1u << b)) == 0) continue;
    mpakRequests_ = static_cast<std::uint16_t>(mpakRequests_ & ~(1u << b));
    mpakRequest_ = static_cast<std::uint8_t>(b);
    if (b == kListAnswer) {
      queueSystemMpak(listAnswer_.data(), listAnswer_.size());
    } else {
      powerMode_[8] = b == kPowerOn ? 1 : 0;
      queueSystemMpak(powerMode_.data(), powerMode_.size());
    }
    return true;
  }
  // Any set bit outside the three known ones is cleared so it cannot block the queue.
  mpakRequests_ = 0;
  return true;
}

void Mbx::mpakHandleAck(std::uint16_t item) {
  if (!firstAckOk_) trace_->TraceDebug(kMbxMpakLocation, "mpakHandleAck - setting firstAckOk to 1");
  // The first acknowledgement is an input to the network status, so it is recorded before any
  // status is computed.
  firstAckOk_ = true;
  if (item < kSystemItem) {
    // A data item is reported transmitted with its payload length, then released.
    post(packetStatus(items_[item].length - items_[item].header, eRdn_PacketTransmitted));
    releaseItem(item, false);
    return;
  }
  // The acknowledgement of a power request fixes powerSaving_ and tells the core.
  if (mpakRequest_ == kPowerOff || mpakRequest_ == kPowerOn) {
    powerSaving_ = mpakRequest_ == kPowerOn;
    post(new ControlMessage(eRdn_BatteryMode, eOK, powerSaving_ ? 1 : 0));
  }
  // The bit was cleared when the request was sent. Clearing it again drops a request for the same
  // bit that was made while it was in flight.
  if (mpakRequest_ != kNoItem) mpakRequests_ = static_cast<std::uint16_t>(mpakRequests_ & ~(1u << mpakRequest_));
  mpakRequest_ = kNoItem;
  releaseItem(kSystemItem, false);
  calcNetworkStatus();
}

// A refused system MPAK stays queued and goes again after the pause, as a
// refused packet does; the driver cannot do without it, so when every send
// was refused the interface has failed.
void Mbx::mpakHandleNack(std::uint16_t item) {
  // Data items need nothing here, because negativeDelivery already requeued them.
  if (item < kSystemItem) return;
  // Below kMaxSends the system MPAK stays queued and is resent after the pause.
  if (items_[kSystemItem].sends < kMaxSends) {
    trace_->TraceDebug(kMbxMpakLocation, "mpakHandleNack - system MPAK %d refused, sent again", mpakRequest_);
    return;
  }
  if (mpakRequest_ == kListAnswer) trace_->LogErrorMsg(ZAN_EVT_NO_COVERAGE, kMbxMpakLocation, "%s", "Mobitex");
  trace_->TraceDetail(kMbxMpakLocation, "mpakHandleNack - system MPAK %d refused %hu times, giving up", mpakRequest_,
                      kMaxSends);
  // Giving up clears all pending system requests.
  mpakRequests_ = 0;
  mpakRequest_ = kNoItem;
  releaseItem(kSystemItem, false);
  // The frame turns a failed open into its failure and a lost link into
  // the request to close.
  post(opened_ ? new ControlMessage(eRdn_Close) : new ControlMessage(eRdn_OpenResult, eErrModemInitFailed));
  linkLost();
  calcNetworkStatus();
}

void Mbx::mpakHandleRxData(std::unique_ptr<Packet> packet) {
  // The parser decides validity, and invalid MPAKs are dropped without a report.
  if (!packet) return;  // an "M" frame without data: nothing to read
  const auto* b = packet->data();
  const auto len = static_cast<std::size_t>(packet->length());
  trace_->TraceDebug(kMbxMpakLocation, "Mbx::mpakHandleRxData - received MPAK:");
  const auto r = mpak::readReceived(b, len, params_.protocol);
  if (!r.valid) return;
  trace_->TraceDebug(kMbxMpakLocation, "receive mpak[%hu] of type 0x%.02hx with state %s",
                     static_cast<unsigned short>(len), static_cast<unsigned short>(r.type),
                     mpak::trafficName(r.traffic));
  // For class 3, the first flex list queues a list answer. It is sent through an internal message
  // handled by mpakHandle. Later lists change nothing.
  if (r.cls == 3) {
    if (r.type == mpak::kTypeFlexList && !flexlistOk_) {
      flexlistOk_ = true;
      mpakRequests_ |= 1u << kListAnswer;
      postInternal(kTrySendMpak);
    }
    return;
  }
  if (r.cls != 0) return;
  if (!r.userData) {
    trace_->TraceDebug(kMbxMpakLocation, "ignore non-DATA MPak's");
    return;
  }
  const int payload = static_cast<int>(len - r.headerLength);
  // One of ours the network gave back: this report is its only one.
  const int returned = r.traffic == mpak::tfcOk || r.traffic == mpak::fromMail || r.traffic == mpak::inMail
                           ? -1
                           : returnedItem(b + r.headerLength, len - r.headerLength);
  // A packet already ended (its failure reported) that the network returns
  // afterwards is not reported again.
  bool reported = false;
  // A matched item is released. Its delivery deadline is gone, so the clock is re-armed.
  if (returned >= 0) {
    trace_->TraceDebug(kMbxMpakLocation, "mpakHandleRxData - packet %d returned", returned);
    releaseItem(static_cast<std::uint16_t>(returned), false);
    armNetAck();
  } else if (r.traffic != mpak::tfcOk && r.traffic != mpak::fromMail && r.traffic != mpak::inMail) {
    const std::vector<unsigned char> body(b + r.headerLength, b + len);
    // A matching entry is erased, so each remembered payload suppresses only one report.
    for (auto it = endedInFlight_.begin(); it != endedInFlight_.end(); ++it) {
      if (*it == body) {
        trace_->TraceDebug(kMbxMpakLocation, "mpakHandleRxData - returned packet had ended already");
        endedInFlight_.erase(it);
        reported = true;
        break;
      }
    }
  }
  switch (r.traffic) {
    case mpak::tfcOk:
    case mpak::fromMail: {
      *packet += static_cast<int>(r.headerLength);
      post(packetStatus(payload, eRdn_PacketReceived));
      postPacket(new ControlMessage(packet.release()));
      break;
    }
    case mpak::inMail:
      break;
    case mpak::noTransfer: {
      logEvent(kEvtNoTransfer);
      if (!reported) post(new ControlMessage(eMsg_PacketTransmitFailed, eOK, payload));
      auto* s = new ControlMessage(eRdn_SuspendResume, eErrInvalidDestination);
      s->setMsgSubtype(eRdn_Suspend);
      post(s);
      // The 15000 tick congestion period is started before resetItems, so the new status is
      // already posted when the failures are.
      congested_ = 2;
      trace_->TraceDebug(kMbxMpakLocation, "mpakHandleRxData - starting congestClock");
      congestClock_.start(15000);
      calcNetworkStatus();
      resetItems();
      break;
    }
    case mpak::illegal:
      logEvent(kEvtIllegalMpak);
      if (!reported) post(packetStatus(-payload, eRdn_PacketTransmitted));
      // The frame turns this into the close request unless one was made.
      post(new ControlMessage(eRdn_Close));
      congested_ = 2;
      calcNetworkStatus();
      resetItems();
      break;
    default:  // congest, tfcError, busy
      if (r.traffic == mpak::tfcError) {
        logEvent(kEvtTfcError);
      } else {
        trace_->LogErrorMsg(kEvtCongest, kMbxMpakLocation, "%d", 60);
      }
      if (!reported) post(packetStatus(-payload, eRdn_PacketTransmitted));
      // Only the first report starts congestion. Later ones do not restart the 60000 tick clock or
      // reset the queue again. A congest report gives level 1, and tfcError or busy give 2.
      if (congested_ == 0) {
        congested_ = r.traffic == mpak::congest ? 1 : 2;
        congestClock_.start(60000);
        calcNetworkStatus();
        resetItems();
      }
      break;
  }
}

// The item, sent or taken by the modem, whose payload a returned MPAK
// carries; -1 none.
int Mbx::returnedItem(const unsigned char* payload, std::size_t length) const {
  // Only listed items that are sent or taken are compared. Example: an item with length 120 and
  // header 20 can match only a 100-byte payload. The first match wins.
  for (std::uint16_t i = head_; i != kEndOfList; i = items_[i].next) {
    const Item& it = items_[i];
    if (it.state != isSent && it.state != isTaken) continue;
    if (static_cast<std::size_t>(it.length - it.header) != length || it.data() == nullptr) continue;
    if (std::memcmp(it.data() + it.header, payload, length) == 0) return i;
  }
  return -1;
}

void Mbx::startAging() {
  // With a maxPduAge of 0 no aging clock runs.
  if (params_.maxPduAge > 0) agingClock_.start(params_.maxPduAge);
}

void Mbx::calcNetworkStatus() {
  mpak::StatusInputs in;
  in.modemStatus = modemStatus_;
  in.terminalManOk = terminalManOk_;
  in.awake = sleep_ == awake;
  in.dieMode = dieMode_;
  in.coverage = coverage_;
  in.flexlistOk = flexlistOk_;
  in.firstAckOk = firstAckOk_;
  in.congested = congested_;
  trace_->TraceDebug(kMbxMpakLocation,
                     "calcNetworkStatus modemStatus = %d, terminalMANOk = %d, sleepMode = %d, dieMode = %d, "
                     "coverage = %d, congested = %d, networkStatus = %d",
                     modemStatus_, terminalManOk_ ? 1 : 0, sleep_, dieMode_ ? 1 : 0, coverage_ ? 1 : 0, congested_,
                     networkStatus_);
  const int status = mpak::networkStatus(in);
  // opened_ is set here and never cleared in this code.
  if (status == mpak::mtcoverage) opened_ = true;
  if (status != networkStatus_) {
    trace_->TraceDebug(kMbxMpakLocation, "network status %hu->%hu", static_cast<unsigned short>(networkStatus_),
                       static_cast<unsigned short>(status));
    // The subtype is indexed by status, so mpak::networkStatus must return 0 to 3.
    static const eMsg kSubtypes[] = {eRdn_StatusOutOfRange, eRdn_StatusContact, eRdn_StatusCongested,
                                     eRdn_StatusInRange};
    auto* m = new ControlMessage(eRdn_NetworkStatus);
    m->setMsgSubtype(kSubtypes[status]);
    post(m);
    networkStatus_ = status;
  }
  const bool alpDataOk = networkStatus_ == mpak::mtcoverage && mascFlowOn_ && !closing_;
  // lastFlowFlag_ holds the last state given to the data queue, so start and stop are issued only
  // on a change. When the queue is full the flag stays 0, so a later call retries.
  if ((alpDataOk ? 1 : 0) != lastFlowFlag_) {
    if (alpDataOk) {
      if (queueLength_ < params_.mpakQueueSize) {
        trace_->TraceDebug(kMbxMpakLocation, "calcNetworkStatus - STARTING ALP QUEUE!");
        dataQueue_.start();
        lastFlowFlag_ = 1;
      } else {
        trace_->TraceDebug(kMbxMpakLocation,
                           "calcNetworkStatus - did not restart ALP queue because mpak queue is full");
      }
    } else {
      trace_->TraceDetail(kMbxMpakLocation, "calcNetworkStatus - STOPPING ALP QUEUE!");
      lastFlowFlag_ = 0;
      dataQueue_.stop();
    }
  }
  // These conditions mirror trySendMpak's. Sleep and linkGone_ are checked when the internal
  // message is handled.
  if (modemStatus_ == 3 && terminalManOk_ && mascFlowOn_ && coverage_ && mpakRequests_ != 0 &&
      mpakRequest_ == kNoItem) {
    postInternal(kTrySendMpak);
  }
}

void Mbx::notifyModemStatus(int value) {
  modemStatus_ = value;
  // A status of 1 discards everything learned from the network, so status falls back to fade-out.
  if (value == 1) {
    terminalManOk_ = flexlistOk_ = firstAckOk_ = false;
    congested_ = 0;
    networkStatus_ = mpak::mtfadeOut;
  }
  calcNetworkStatus();
}

void Mbx::notifyFlow(bool on) {
  mascFlowOn_ = on;
  calcNetworkStatus();
}

void Mbx::notifyShutdown(char reason, bool tryRestart) {
  trace_->TraceDebug(kMbxMpakLocation, "modem reports link shutdown, reason '%c', try restart %hd", reason,
                     static_cast<short>(tryRestart ? 1 : 0));
  mascFlowOn_ = false;
  // While closing, a shutdown completes the close. Without closing and with no restart, the core
  // is asked to close. With a restart allowed, only the flow and status change.
  if (closing_) {
    post(new ControlMessage(eRdn_Closed));
  } else if (!tryRestart) {
    trace_->LogErrorMsg(kEvtShutdown, kMbxMpakLocation, "modem reports link shutdown, reason '%c', no restart", reason);
    post(new ControlMessage(eRdn_Close));
  }
  calcNetworkStatus();
}

void Mbx::mpakNotifyPowerMode(std::uint32_t mode) {
  // The reported mode clears its matching pending bit. A request for it that is in flight is
  // freed, so it is not sent again.
  powerSaving_ = (mode & 1) != 0;
  const unsigned b = mode == 0 ? kPowerOff : kPowerOn;
  mpakRequests_ = static_cast<std::uint16_t>(mpakRequests_ & ~(1u << b));
  if (mpakRequest_ == b) mpakRequest_ = kNoItem;
  post(new ControlMessage(eRdn_BatteryMode, eOK, static_cast<std::int32_t>(mode)));
}

void Mbx::congestTimeout() {
  // The end of congestion clears the level. The recomputation can then restore coverage and flow.
  trace_->TraceDebug(kMbxMpakLocation, "congestTimeout popped %lX", 0UL);
  congested_ = 0;
  calcNetworkStatus();
}

namespace {
// The signed difference handles tick wraparound. Example: a deadline of 0xFFFFFFF0 and a now of
// 0x10 differ by 0x20, so the deadline is due.
bool due(std::uint32_t deadline, std::uint32_t now) { return static_cast<std::int32_t>(now - deadline) >= 0; }
}  // namespace

// One clock serves every deadline of the MPAK layer: each taken item's
// delivery report, the end of a refusal, the reply to a network-specific
// request. It is set for the nearest.
void Mbx::armNetAck() {
  const std::uint32_t now = plat::tickCount();
  bool any = false;
  std::uint32_t next = 0;
  const auto consider = [&](std::uint32_t deadline) {
    // An overdue deadline gives 1 tick, so the clock fires at once. Example: deadlines 300 and 50
    // ticks away arm the clock for 50.
    const std::uint32_t left = due(deadline, now) ? 1 : deadline - now;
    if (!any || left < next) next = left;
    any = true;
  };
  // The system slot is included, since it can be taken too.
  for (std::uint16_t i = 0; i <= kSystemItem; ++i) {
    if (items_[i].state == isTaken) consider(items_[i].netAckDue);
  }
  if (mpakRefused_) consider(refusalDue_);
  if (networkSpecificAsked_) consider(networkSpecificDue_);
  if (any) {
    netAckClock_.start(next);
  } else {
    netAckClock_.stop();
  }
}

void Mbx::netAckTimeout() {
  trace_->TraceDebug(kMbxMpakLocation, "netAckTimeout popped");
  const std::uint32_t now = plat::tickCount();
  // The clock is stopped first, because negativeDelivery re-arms it for each overdue item.
  netAckClock_.stop();
  for (std::uint16_t i = 0; i <= kSystemItem; ++i) {
    // Each taken item whose report is overdue counts as refused. It is requeued and a pause
    // starts.
    if (items_[i].state == isTaken && due(items_[i].netAckDue, now)) negativeDelivery(i);
  }
  if (mpakRefused_ && due(refusalDue_, now)) {
    // A refusal with nothing in flight gets no report to end it.
    trace_->TraceDebug(kMbxMpakLocation, "netAckTimeout - refusal over");
    mpakRefused_ = false;
    trySendFrame(true);
  }
  if (networkSpecificAsked_ && due(networkSpecificDue_, now)) {
    networkSpecificAsked_ = false;
    post(new ControlMessage(eMsg_NetworkSpecific, eErrTimeout));
  }
  // The clock is set for whatever deadlines remain, or stopped if none remain.
  armNetAck();
}
