/*
 * Declares the driver's event codes, the state numbers and the DialState hierarchy. Each concrete
 * state is reached through its static get() or through dialStateOf, and overrides only the
 * handlers where it differs from the base. Received bytes come in through HandleData, failures
 * through HandleError and DialEvent codes through HandleEvent, with handleDefaultEvent as the
 * shared fallback that states call for cases they do not handle.
 */
#pragma once
// The seven connection states of the dial-up driver. A state holds no
// driver data: every call gets the driver, so one object of each serves
// every driver of the process.
#include <cstdint>

class DialDriver;
class Packet;

// These values are passed to HandleEvent as a plain int, and unknown values go to the default
// handling.
enum DialEvent : int {
  LOST_CARRIER = 0,
  GAINED_CARRIER = 1,
  STOP_FLOW = 2,
  START_FLOW = 3,
  SEND_PACKET = 4,
  SEND_PACKET_ARRAY = 5,
  SUSPEND = 6,
  RESUME = 7,
  TERM_PACKET = 8,
  SLEEP = 9,
  WAKEUP = 10,
};

// The states' numbers, by which the driver's state machine knows them.
enum DialStateNumber : int {
  // Numbering starts at 1, so 0 names no state and dialStateOf returns null for it.
  kDialDisabled = 1,
  kDialInitialized,
  kDialConnecting,
  kDialReady,
  kDialShortHold,
  kDialShuttingDown,
  kDialError,
};

class DialState {
 public:
  // The constexpr constructor lets each state's static object be built with its name and number
  // fixed.
  constexpr DialState(const char* name, DialStateNumber number) : name_(name), number_(number) {}
  virtual ~DialState() = default;
  virtual void HandleData(DialDriver& d, const unsigned char* bytes, std::uint32_t count);
  virtual void HandleError(DialDriver& d, std::uint32_t code, std::uint32_t value);
  // The state owns packet from here on (null for events without one).
  virtual void HandleEvent(DialDriver& d, int event, Packet* packet, std::uint32_t value);
  const char* name() const { return name_; }
  DialStateNumber number() const { return number_; }
  // This is public so that overrides can fall back to it. It always ends by freeing the packet it
  // is given.
  void handleDefaultEvent(DialDriver& d, int event, Packet* packet, std::uint32_t value);

 private:
  // The string is a literal supplied by each subclass and is kept as a pointer.
  const char* name_;
  DialStateNumber number_;
};

// The state of a number; null for a number that names none.
DialState* dialStateOf(int number);

// Only events are overridden, and they just free their packet; data and errors take the base
// handling.
class STE_Disabled final : public DialState {
 public:
  STE_Disabled() : DialState("Disabled", kDialDisabled) {}
  void HandleEvent(DialDriver& d, int event, Packet* packet, std::uint32_t value) override;
  static DialState& get();
};

// Errors are deduplicated by code, and a lost carrier counts as an init failure.
class STE_Initialized final : public DialState {
 public:
  STE_Initialized() : DialState("Initialized", kDialInitialized) {}
  void HandleError(DialDriver& d, std::uint32_t code, std::uint32_t value) override;
  void HandleEvent(DialDriver& d, int event, Packet* packet, std::uint32_t value) override;
  static DialState& get();
};

class STE_Connecting final : public DialState {
 public:
  STE_Connecting() : DialState("Connecting", kDialConnecting) {}
  void HandleError(DialDriver& d, std::uint32_t code, std::uint32_t value) override;
  void HandleEvent(DialDriver& d, int event, Packet* packet, std::uint32_t value) override;
  static DialState& get();
};

// This is the only state that passes received frames on and writes packets straight out.
class STE_Ready final : public DialState {
 public:
  STE_Ready() : DialState("Ready", kDialReady) {}
  void HandleData(DialDriver& d, const unsigned char* bytes, std::uint32_t count) override;
  void HandleError(DialDriver& d, std::uint32_t code, std::uint32_t value) override;
  void HandleEvent(DialDriver& d, int event, Packet* packet, std::uint32_t value) override;
  static DialState& get();
};

class STE_ShortHold final : public DialState {
 public:
  STE_ShortHold() : DialState("ShortHold", kDialShortHold) {}
  void HandleError(DialDriver& d, std::uint32_t code, std::uint32_t value) override;
  void HandleEvent(DialDriver& d, int event, Packet* packet, std::uint32_t value) override;
  static DialState& get();
};

// Frames are still read for their type here, while events are reduced to carrier loss and the
// terminate sequence.
class STE_ShuttingDown final : public DialState {
 public:
  STE_ShuttingDown() : DialState("ShuttingDown", kDialShuttingDown) {}
  void HandleData(DialDriver& d, const unsigned char* bytes, std::uint32_t count) override;
  void HandleError(DialDriver& d, std::uint32_t code, std::uint32_t value) override;
  void HandleEvent(DialDriver& d, int event, Packet* packet, std::uint32_t value) override;
  static DialState& get();
};

// Nothing is overridden: data is traced and dropped, errors are logged, and events get the default
// handling.
class STE_Error final : public DialState {
 public:
  STE_Error() : DialState("Error", kDialError) {}
  static DialState& get();
};
