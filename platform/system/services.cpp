/*
 * Simulates a service control manager with one text file per service in a database folder, holding
 * its configuration, state, a delete mark and a countdown of status queries. Each operation reads
 * the service's file, changes the record and writes it back through a temporary file and a rename.
 * All of this runs under one process-wide recursive mutex, which is recursive because the Service
 * methods hold it while calling readServiceRecord and writeServiceRecord, which take it again.
 * ServiceSimulation settings let callers force failures and delay stops. An in-process count of
 * open handles per name defers removing a service marked for delete until its last handle closes.
 */
#include "plat/services.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <utility>

namespace plat {
namespace {

// One lock for the database choice, the simulation, the handle counts and
// every read-modify-write of a service file.
std::recursive_mutex g_serviceMutex;
std::string g_serviceDatabase;                // empty: the environment's choice
// A nonzero fail field here makes the matching operation return that code.
ServiceSimulation g_serviceSimulation;
std::map<std::string, int> g_serviceHandles;  // open handles by lower-cased name

// Lowers ASCII only; other bytes are kept as they are.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Keeps a name to a single file name inside the database folder: no separators, no . or .., no
// control bytes, and at most 256 bytes.
bool validName(std::string_view name) {
  if (name.empty() || name.size() > 256 || name == "." || name == "..") return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == '/' || c == '\\') return false;
  return true;
}

// The name is lowered, so names that differ only in ASCII case share one file.
std::string fileOf(std::string_view name) { return serviceDatabase() + "/" + lower(name) + ".svc"; }

// Base 0 reads decimal, 0x hex or leading-0 octal ("010" is 8); text that is not a number gives 0.
std::uint32_t number(const std::string& s) { return static_cast<std::uint32_t>(std::strtoul(s.c_str(), nullptr, 0)); }

}  // namespace

void setServiceDatabase(std::string_view folder) {
  std::lock_guard lock(g_serviceMutex);
  g_serviceDatabase = folder;
}

// The order is the set folder, an absolute ZAN_SERVICE_DB, a services folder under an absolute
// XDG_DATA_HOME, and otherwise one under HOME's .local/share.
std::string serviceDatabase() {
  {
    std::lock_guard lock(g_serviceMutex);
    if (!g_serviceDatabase.empty()) return g_serviceDatabase;
  }
  if (const char* env = std::getenv("ZAN_SERVICE_DB"); env != nullptr && env[0] == '/') return env;
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/')
    return std::string(data) + "/zandor/services";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.local/share/zandor/services";
}

void setServiceSimulation(const ServiceSimulation& simulation) {
  std::lock_guard lock(g_serviceMutex);
  g_serviceSimulation = simulation;
}

// Lines without '=' and unknown keys are skipped. The value is everything after the first '=', and
// fields not present keep ServiceRecord's defaults.
std::optional<ServiceRecord> readServiceRecord(std::string_view name) {
  if (!validName(name)) return std::nullopt;
  std::lock_guard lock(g_serviceMutex);
  std::ifstream in(fileOf(name));
  if (!in) return std::nullopt;
  ServiceRecord r;
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
    if (key == "name") r.config.name = value;
    else if (key == "displayName") r.config.displayName = value;
    else if (key == "type") r.config.type = number(value);
    else if (key == "startType") r.config.startType = number(value);
    else if (key == "errorControl") r.config.errorControl = number(value);
    else if (key == "imagePath") r.config.imagePath = value;
    else if (key == "loadOrderGroup") r.config.loadOrderGroup = value;
    else if (key == "dependencies") r.config.dependencies = value;
    else if (key == "account") r.config.account = value;
    else if (key == "state") r.state = number(value);
    else if (key == "markedForDelete") r.markedForDelete = value == "1";
    else if (key == "stopQueriesLeft") r.stopQueriesLeft = number(value);
  }
  return r;
}

std::uint32_t writeServiceRecord(const ServiceRecord& r) {
  if (!validName(r.config.name)) return ERROR_INVALID_NAME;
  std::lock_guard lock(g_serviceMutex);
  std::error_code ec;
  // A failure to create the folder shows up as a failed open of the temporary file below.
  std::filesystem::create_directories(serviceDatabase(), ec);
  std::ostringstream text;
  text << "name=" << r.config.name << "\ndisplayName=" << r.config.displayName << "\ntype=" << r.config.type
       << "\nstartType=" << r.config.startType << "\nerrorControl=" << r.config.errorControl
       << "\nimagePath=" << r.config.imagePath << "\nloadOrderGroup=" << r.config.loadOrderGroup
       << "\ndependencies=" << r.config.dependencies << "\naccount=" << r.config.account << "\nstate=" << r.state
       << "\nmarkedForDelete=" << (r.markedForDelete ? 1 : 0) << "\nstopQueriesLeft=" << r.stopQueriesLeft << "\n";
  const std::string file = fileOf(r.config.name);
  {
    // rename moves this .new file over the old record, so a reader sees either the old record or
    // the new one whole.
    std::ofstream out(file + ".new", std::ios::binary | std::ios::trunc);
    out << text.str();
    // The stream's state after the write covers both a failed open and a failed write.
    if (!out) return ERROR_GEN_FAILURE;
  }
  std::filesystem::rename(file + ".new", file, ec);
  return ec ? ERROR_GEN_FAILURE : ERROR_SUCCESS;
}

// The moved-from handle is left with an empty name, so its close does nothing and the handle count
// passes here unchanged.
Service::Service(Service&& o) noexcept : name_(std::exchange(o.name_, std::string())) {}

// This handle is closed first, giving up its own count, before it takes over the other's name.
Service& Service::operator=(Service&& o) noexcept {
  if (this != &o) {
    close();
    name_ = std::exchange(o.name_, std::string());
  }
  return *this;
}

// Checks run in order: existence, delete mark, injected failure, then the stopped state.
std::uint32_t Service::start() {
  std::lock_guard lock(g_serviceMutex);
  auto r = readServiceRecord(name_);
  if (!r) return ERROR_SERVICE_DOES_NOT_EXIST;
  if (r->markedForDelete) return ERROR_SERVICE_MARKED_FOR_DELETE;
  if (g_serviceSimulation.failStartWith != 0) return g_serviceSimulation.failStartWith;
  if (r->state != SERVICE_STOPPED) return ERROR_SERVICE_ALREADY_RUNNING;
  r->state = SERVICE_RUNNING;
  return writeServiceRecord(*r);
}

// Only SERVICE_CONTROL_STOP is accepted. *state gets the current state even when the service is
// not running, and the new state after a stop.
std::uint32_t Service::control(std::uint32_t code, std::uint32_t* state) {
  std::lock_guard lock(g_serviceMutex);
  auto r = readServiceRecord(name_);
  if (!r) return ERROR_SERVICE_DOES_NOT_EXIST;
  if (code != SERVICE_CONTROL_STOP) return ERROR_INVALID_PARAMETER;
  if (state) *state = r->state;
  if (r->state != SERVICE_RUNNING) return ERROR_SERVICE_NOT_ACTIVE;
  r->stopQueriesLeft = g_serviceSimulation.stopPendingQueries;
  // With stopPendingQueries 0 the stop is immediate; otherwise the service stays STOP_PENDING
  // through that many queryStatus calls.
  r->state = r->stopQueriesLeft == 0 ? SERVICE_STOPPED : SERVICE_STOP_PENDING;
  if (state) *state = r->state;
  return writeServiceRecord(*r);
}

std::uint32_t Service::queryStatus(std::uint32_t* state) {
  std::lock_guard lock(g_serviceMutex);
  auto r = readServiceRecord(name_);
  if (!r) return ERROR_SERVICE_DOES_NOT_EXIST;
  if (g_serviceSimulation.failQueryWith != 0) return g_serviceSimulation.failQueryWith;
  // Each query while stopping counts down, and the query after the count reaches zero reports
  // STOPPED. From 2 the queries report pending, pending, then stopped. UINT32_MAX never counts
  // down.
  if (r->state == SERVICE_STOP_PENDING) {
    if (r->stopQueriesLeft == 0) {
      r->state = SERVICE_STOPPED;
    } else if (r->stopQueriesLeft != UINT32_MAX) {
      --r->stopQueriesLeft;
    }
    if (const std::uint32_t rc = writeServiceRecord(*r); rc != ERROR_SUCCESS) return rc;
  }
  if (state) *state = r->state;
  return ERROR_SUCCESS;
}

// Only marks the record; close removes the file once the last handle goes.
std::uint32_t Service::remove() {
  std::lock_guard lock(g_serviceMutex);
  auto r = readServiceRecord(name_);
  if (!r) return ERROR_SERVICE_DOES_NOT_EXIST;
  if (g_serviceSimulation.failDeleteWith != 0) return g_serviceSimulation.failDeleteWith;
  if (r->markedForDelete) return ERROR_SERVICE_MARKED_FOR_DELETE;
  r->markedForDelete = true;
  return writeServiceRecord(*r);
}

// Drops this handle's count. At zero, the count entry is erased and a record marked for delete is
// removed from disk.
void Service::close() {
  if (name_.empty()) return;
  std::lock_guard lock(g_serviceMutex);
  if (--g_serviceHandles[name_] <= 0) {
    g_serviceHandles.erase(name_);
    if (auto r = readServiceRecord(name_); r && r->markedForDelete) {
      std::error_code ec;
      std::filesystem::remove(fileOf(name_), ec);
    }
  }
  name_.clear();
}

// Only records whether the manager opened; no file is touched.
std::uint32_t ServiceManager::open(ServiceManager& out) {
  std::lock_guard lock(g_serviceMutex);
  out.open_ = false;
  if (g_serviceSimulation.refuseManager) return ERROR_ACCESS_DENIED;
  out.open_ = true;
  return ERROR_SUCCESS;
}

std::uint32_t ServiceManager::openService(std::string_view name, Service& out) {
  // out is closed first, so reusing a Service gives up its previous handle even when this call
  // fails.
  out.close();
  if (!open_) return ERROR_INVALID_HANDLE;
  if (!validName(name)) return ERROR_INVALID_NAME;
  std::lock_guard lock(g_serviceMutex);
  if (!readServiceRecord(name)) return ERROR_SERVICE_DOES_NOT_EXIST;
  // The handle keeps the lowered name, so differently cased spellings count under one entry.
  out.name_ = lower(name);
  ++g_serviceHandles[out.name_];
  return ERROR_SUCCESS;
}

std::uint32_t ServiceManager::createService(const ServiceConfig& config, Service& out) {
  out.close();
  if (!open_) return ERROR_INVALID_HANDLE;
  if (!validName(config.name)) return ERROR_INVALID_NAME;
  std::lock_guard lock(g_serviceMutex);
  // An existing record blocks creation. One marked for delete keeps blocking until its last handle
  // closes and removes the file.
  if (auto r = readServiceRecord(config.name))
    return r->markedForDelete ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS;
  ServiceRecord r;
  r.config = config;
  if (const std::uint32_t rc = writeServiceRecord(r); rc != ERROR_SUCCESS) return rc;
  out.name_ = lower(config.name);
  ++g_serviceHandles[out.name_];
  return ERROR_SUCCESS;
}

}  // namespace plat
