#pragma once
// The DataRadio link's states. Each state is one process-wide object without
// data of its own: everything it changes lives in the driver it is given.
// The objects are made on first use and freed when the last state sequence
// that may reach them is destroyed, so one driver's teardown never frees a
// state another driver still uses.
#include <cstdint>
#include <string>

class DRConfig;
class DRDriver;
class CTrace;

// The numbers of InitStates, which also name the states to the driver's
// state machine.
enum DRStateNumber { kPortDisabled = 1, kPortEnabled, kInitialized, kReady, kError, kShuttingDown };

class DRState {
 public:
  DRState(const char* name, DRStateNumber number) : name_(name), number_(number) {}
  virtual ~DRState() = default;
  DRState(const DRState&) = delete;
  DRState& operator=(const DRState&) = delete;

  // Bytes received from the modem.
  virtual void HandleData(DRDriver& driver, const unsigned char* bytes, int count) = 0;
  // A failure reported to the state (call ended, no settings, repeated ACK
  // time-outs, a failed NAK).
  virtual void HandleError(DRDriver& driver) = 0;
  // The state's action: at once when it becomes current, or when the
  // state timer started with it runs out (the modem stayed silent).
  virtual void Enter(DRDriver& driver) = 0;

  const char* name() const { return name_; }
  DRStateNumber number() const { return number_; }

 public:
  // Enters Error and asks the core to close the interface.
  static void handleModemError(DRDriver& driver, const char* stateName);

 protected:
  // The start-up states' answer to data: one ACK per EOT, traced.
  void ackEots(DRDriver& driver, const unsigned char* bytes, int count);

 private:
  const char* name_;
  DRStateNumber number_;
};

// The start-up sequence of one driver: up to ten places, filled from the
// InitStates text. Holding one keeps the state objects alive.
class DRStateList {
 public:
  static constexpr int kSlots = 10;

  DRStateList(const std::string& initStates, CTrace& trace);
  virtual ~DRStateList();
  DRStateList(const DRStateList&) = delete;
  DRStateList& operator=(const DRStateList&) = delete;

  // Advances and returns the state at the new place; null when the list has
  // run out or the place holds no state (a number that was not 1 to 6).
  DRState* Next();

  virtual DRState* getPortDisabled();
  virtual DRState* getPortEnabled();
  virtual DRState* getInitialized();
  virtual DRState* getReady();
  virtual DRState* getError();
  virtual DRState* getShuttingDown();
  // The state of a number (1 to 6) through the getters above; null for
  // any other number.
  DRState* get(int number);

  int position() const { return position_; }
  int filled() const { return filled_; }
  DRState* slot(int i) const { return i >= 0 && i < kSlots ? slots_[i] : nullptr; }

  // How many lists hold the states now (tests).
  static int holders();

 private:
  DRState* slots_[kSlots] = {};
  int position_ = 0;
  int filled_ = 0;
};
