#pragma once
// The service manager, simulated: nothing on Linux runs Windows kernel
// services, so each service is a file "<name lower-cased>.svc" of "key=value"
// lines in a database folder that tests choose. The calls keep the service
// manager's contracts and Win32 errors: a deleted service is only marked
// and goes when its last handle closes; creating a name still marked fails
// with ERROR_SERVICE_MARKED_FOR_DELETE; a stop leaves the service stop
// pending for as many status queries as the simulation says.
//
// Handles are counted in the process: the simulation serves one process
// (the setup program's).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "plat/winconst.h"

namespace plat {

// The service manager's constants and errors, at their Windows values.
constexpr std::uint32_t ERROR_INVALID_NAME = 123;
constexpr std::uint32_t ERROR_SERVICE_ALREADY_RUNNING = 1056;
constexpr std::uint32_t ERROR_SERVICE_DISABLED = 1058;
constexpr std::uint32_t ERROR_SERVICE_DOES_NOT_EXIST = 1060;
constexpr std::uint32_t ERROR_SERVICE_NOT_ACTIVE = 1062;
constexpr std::uint32_t ERROR_SERVICE_MARKED_FOR_DELETE = 1072;
constexpr std::uint32_t ERROR_SERVICE_EXISTS = 1073;
constexpr std::uint32_t SERVICE_KERNEL_DRIVER = 0x00000001;
constexpr std::uint32_t SERVICE_AUTO_START = 0x00000002;
constexpr std::uint32_t SERVICE_DEMAND_START = 0x00000003;
constexpr std::uint32_t SERVICE_ERROR_NORMAL = 0x00000001;
constexpr std::uint32_t SERVICE_STOPPED = 0x00000001;
constexpr std::uint32_t SERVICE_STOP_PENDING = 0x00000003;
constexpr std::uint32_t SERVICE_RUNNING = 0x00000004;
constexpr std::uint32_t SERVICE_CONTROL_STOP = 0x00000001;

// The database folder. Chosen in this order: the folder set here, the
// environment variable ZAN_SERVICE_DB, then $XDG_DATA_HOME/zandor/services.
// An empty path returns to the environment's choice.
void setServiceDatabase(std::string_view folder);
std::string serviceDatabase();

struct ServiceConfig {
  std::string name;
  std::string displayName;
  std::uint32_t type = SERVICE_KERNEL_DRIVER;
  std::uint32_t startType = SERVICE_DEMAND_START;
  std::uint32_t errorControl = SERVICE_ERROR_NORMAL;
  std::string imagePath;
  std::string loadOrderGroup;
  std::string dependencies;
  std::string account;  // empty: the system account
};

struct ServiceRecord {
  ServiceConfig config;
  std::uint32_t state = SERVICE_STOPPED;
  bool markedForDelete = false;
  std::uint32_t stopQueriesLeft = 0;
};

// What the simulated manager does besides its work, for tests.
struct ServiceSimulation {
  // Status queries after a stop that still report stop pending;
  // UINT32_MAX: the service never stops.
  std::uint32_t stopPendingQueries = 0;
  std::uint32_t failQueryWith = 0;   // non-zero: every status query fails with it
  std::uint32_t failStartWith = 0;   // non-zero: every start fails with it
  std::uint32_t failDeleteWith = 0;  // non-zero: every delete fails with it
  bool refuseManager = false;        // opening the manager fails (access denied)
};
void setServiceSimulation(const ServiceSimulation& simulation);

// A service's file as it stands; nullopt when there is none.
std::optional<ServiceRecord> readServiceRecord(std::string_view name);
// Writes a service's file (tests seed the database with it).
std::uint32_t writeServiceRecord(const ServiceRecord& record);

// An open service handle.
class Service {
 public:
  Service() = default;
  ~Service() { close(); }
  Service(Service&& o) noexcept;
  Service& operator=(Service&& o) noexcept;
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  bool isOpen() const { return !name_.empty(); }
  // Starts the service: ERROR_SERVICE_ALREADY_RUNNING,
  // ERROR_SERVICE_MARKED_FOR_DELETE, or the simulation's failure.
  std::uint32_t start();
  // SERVICE_CONTROL_STOP; *state receives the state after it.
  // ERROR_SERVICE_NOT_ACTIVE when it is not running.
  std::uint32_t control(std::uint32_t code, std::uint32_t* state);
  std::uint32_t queryStatus(std::uint32_t* state);
  // Marks the service for deletion; ERROR_SERVICE_MARKED_FOR_DELETE when it
  // is already.
  std::uint32_t remove();
  // Closing the last handle of a marked service deletes it.
  void close();

 private:
  friend class ServiceManager;
  std::string name_;  // lower-cased; empty when closed
};

class ServiceManager {
 public:
  static std::uint32_t open(ServiceManager& out);
  bool isOpen() const { return open_; }
  void close() { open_ = false; }
  // ERROR_SERVICE_DOES_NOT_EXIST; a marked service still opens.
  std::uint32_t openService(std::string_view name, Service& out);
  // ERROR_SERVICE_EXISTS, ERROR_SERVICE_MARKED_FOR_DELETE, ERROR_INVALID_NAME.
  std::uint32_t createService(const ServiceConfig& config, Service& out);

 private:
  bool open_ = false;
};

}  // namespace plat
