// The driver's network status: the modem's NETSTAT answer parsed and
// reported to the core, the transmitter switched, the modem's description
// answered. Runs on the serializer, as the rest of the driver.
#include <cstdio>
#include <cstring>
#include <string>

#include "drdriver.h"
#include "plat/memory.h"
#include "plat/types.h"
#include "rdn.h"
#include "zan/controlmessage.h"

namespace {

constexpr const char* kDrnetstatusLocation = "DRDriver";
// Message identifier given to FormatMsg for the modem description text.
constexpr std::uint32_t kEvtModemInfo = 0x40020251u;

}  // namespace

// With the NETSTAT capability the command goes to the modem, and a zero result posts nothing here;
// any other result, or eErrNotSupported without the capability, is replied at once, with the
// request's type as both type and subtype.
void DRDriver::QueryNetworkStatus(ControlMessage* request) {
  const std::int32_t code = request->getMsgType();
  const std::uint16_t r = (config_->ModemCapabilities & DR_CAP_NETSTAT) != 0 ? SendModemCommand(dmp::kNetStat)
                                                                             : static_cast<std::uint16_t>(eErrNotSupported);
  if (r == 0) return;  // the answer comes with the modem's response
  auto* reply = new ControlMessage(static_cast<eMsg>(code), static_cast<eRC>(r));
  reply->setMsgSubtype(static_cast<eMsg>(code));
  post(reply);
}

// transmitterOff changes only when the modem took the command, and only then does
// HandleTransmitterStatus post its status and move the queue; the reply with the command's result
// is posted either way.
void DRDriver::EnableTransmitter() {
  const std::uint16_t r = SendModemCommand(dmp::kEnableTx);
  if (r == 0) {
    transmitterOff = 0;
    HandleTransmitterStatus();
  }
  post(new ControlMessage(eMsg_EnableTransmitter, static_cast<eRC>(r)));
}

void DRDriver::DisableTransmitter() {
  const std::uint16_t r = SendModemCommand(dmp::kDisableTx);
  if (r == 0) {
    transmitterOff = 1;
    HandleTransmitterStatus();
  }
  post(new ControlMessage(eMsg_DisableTransmitter, static_cast<eRC>(r)));
}

void DRDriver::ParseNetStatResponse(const char* text) {
  // Words are read into room far beyond what a known word needs, so a long
  // word is cut safely and then counts as unknown.
  constexpr std::size_t kKnownWord = 9;
  char transmitter[64] = {};
  char congestion[64] = {};
  unsigned int quality = 0;
  unsigned int strength = 0;
  // n counts the fields assigned before the first mismatch, so fields after it keep their earlier
  // values; quality and RSSI are read as hexadecimal, e.g. "Signal Quality: 1F" gives 31.
  const int n = std::sscanf(text,
                            " %*[A-Z]:Network Status: Transmitter Status: %63s \n Congested: %63s \n Signal Quality: %x "
                            "\n RSSI: %x ",
                            transmitter, congestion, &quality, &strength);
  // Only "OFF" and "YES" set their flags; any other word read clears them,
  // so a word the modem spells differently cannot hold the queue.
  if (n >= 1) transmitterOff = std::strlen(transmitter) <= kKnownWord && std::strcmp(transmitter, "OFF") == 0 ? 1 : 0;
  if (n >= 2) congested = std::strlen(congestion) <= kKnownWord && std::strcmp(congestion, "YES") == 0 ? 1 : 0;
  // Values above 0x7FFF become negative in the int16_t field.
  if (n >= 3) signalQuality = static_cast<std::int16_t>(quality);
  if (n >= 4) rssi = static_cast<std::int16_t>(strength);
  trace_->TraceDebug(kDrnetstatusLocation, "DRDriver::ParseNetStatResponse() raw quality %d raw strength %d)", signalQuality, rssi);
}

// Posts the whole status as one record, then each part as its own message; with quality 0,
// HandleTransmitterStatus leaves the queue alone and HandleSignalQuality, which runs after it,
// stops it.
void DRDriver::ReportNetworkStatus() {
  post(ControlMessage::withRecord(eMsg_NetworkStatus,
                     RDNNetworkStatus{congested, signalQuality == 0 ? 1u : 0u, 0u, transmitterOff}));
  HandleTransmitterStatus();
  HandleCongestedStatus();
  HandleSignalQuality();
  HandleSignalStrength();
}

// Without DR_CAP_TRANSMITTER nothing is posted and the queue is left as it is; with the
// transmitter on but quality 0, the queue is neither started nor stopped here.
void DRDriver::HandleTransmitterStatus() {
  if ((config_->ModemCapabilities & DR_CAP_TRANSMITTER) == 0) {
    trace_->TraceDebug(kDrnetstatusLocation, "DRDriver::HandleTransmitterStatus() - not supported");
    return;
  }
  post(new ControlMessage(transmitterOff != 0 ? eMsg_DisableTransmitter : eMsg_EnableTransmitter, eOK));
  if (transmitterOff != 0) {
    trace_->TraceDebug(kDrnetstatusLocation, "outDataQueue.stop() from DRDriver::HandleTransmitterStatus - transmitter is disabled");
    outDataQueue_.stop();
  } else if (signalQuality != 0) {
    trace_->TraceDebug(kDrnetstatusLocation,
                       "outDataQueue.start() from DRDriver::HandleTransmitterStatus - transmitter enabled and signal "
                       "quality > 0");
    // Started only as far as the link allows: a frame may await the modem.
    ApplyFlowRule();
  }
}

void DRDriver::HandleCongestedStatus() {
  if ((config_->ModemCapabilities & DR_CAP_NETSTAT) == 0) {
    trace_->TraceDebug(kDrnetstatusLocation, "DRDriver::HandleCongestedStatus() - not supported");
    return;
  }
  // Congestion is only reported; the output queue is not touched.
  post(new ControlMessage(congested != 0 ? eMsg_NetworkCongested : eMsg_NetworkNoLongerCongested, eOK));
}

// Quality 0 reports out of range and stops the output queue; DRPercent's result is posted with the
// raw value beside it.
void DRDriver::HandleSignalQuality() {
  if ((config_->ModemCapabilities & DR_CAP_QUALITY) == 0) {
    trace_->TraceDebug(kDrnetstatusLocation, "DRDriver::HandleSignalQuality() - not supported");
    return;
  }
  post(new ControlMessage(signalQuality != 0 ? eMsg_NetworkInRange : eMsg_NetworkOutOfRange, eOK));
  const std::int32_t percent = DRPercent(signalQuality);
  trace_->TraceDebug(kDrnetstatusLocation, "DRDriver::HandleSignalQuality() sending quality %ld (raw quality %ld)",
                     static_cast<long>(percent), static_cast<long>(signalQuality));
  post(new ControlMessage(eMsg_SignalQuality, eOK, percent, signalQuality));
  if (signalQuality == 0) {
    trace_->TraceDebug(kDrnetstatusLocation, "outDataQueue.stop() from DRDriver::HandleSignalQuality - signal quality is 0");
    outDataQueue_.stop();
  }
}

void DRDriver::HandleSignalStrength() {
  // Strength is gated by the NETSTAT capability, as the congestion report is.
  if ((config_->ModemCapabilities & DR_CAP_NETSTAT) == 0) {
    trace_->TraceDebug(kDrnetstatusLocation, "DRDriver::HandleSignalStrength() - not supported");
    return;
  }
  const std::int32_t percent = DRPercent(rssi);
  trace_->TraceDebug(kDrnetstatusLocation, "DRDriver::HandleSignalStrength() sending strength %d (raw strength %d)", percent, rssi);
  post(new ControlMessage(eMsg_SignalStrength, eOK, percent, rssi));
}

// Answers with the serial port, the modem buffer size and a trailing space, formatted through the
// trace library or joined as plain text, and sent as UTF-16 with the capability bits in value1.
void DRDriver::ReportModemInfo() {
  char* formatted = trace_->FormatMsg(kEvtModemInfo, "%s%d%s", config_->SerialPort.c_str(),
                                      static_cast<int>(config_->ModemBufferSize), " ");
  std::string text;
  if (formatted != nullptr) {
    text = formatted;
    // FormatMsg's text is released with plat::LocalFree once it has been copied.
    plat::LocalFree(formatted);
  } else {
    // Without the trace library the request is still answered, with the
    // same inserts as plain text.
    text = config_->SerialPort + " " + std::to_string(config_->ModemBufferSize) + " ";
  }
  trace_->TraceDebug(kDrnetstatusLocation, "modem info: %s", text.c_str());
  const std::u16string wide = plat::utf8ToUtf16(text);
  const std::size_t bytes = wide.size() * sizeof(char16_t);
  // One extra char16_t holds the terminator: "ab 12 " is 6 units and 12 bytes, so 14 bytes are
  // allocated and 12 is the length given to the message.
  auto* buffer = new unsigned char[bytes + sizeof(char16_t)];
  std::memcpy(buffer, wide.c_str(), bytes + sizeof(char16_t));
  // The buffer is handed to the message and not freed here.
  auto* msg = new ControlMessage(eMsg_NetworkSpecific, buffer, static_cast<std::int32_t>(bytes));
  msg->setrc(eOK);
  msg->setValue1(static_cast<std::int32_t>(config_->ModemCapabilities));
  post(msg);
}
