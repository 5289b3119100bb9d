/*
 * Keeps a device database as a folder of text files, one per device instance, each holding
 * key=value lines. DeviceInfoSet is an in-memory list of such records, either every registered
 * device or an empty list for one class that createDevice fills. Records reach disk only once they
 * are registered and are written whole through a temporary file. infClass reads the class of an
 * INF file, and updateDriverForDevices writes an INF path into matching records, with its outcome
 * steered by simulation settings. The folder override and those settings are shared state behind
 * g_mutex.
 */
#include "plat/devices.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "plat/types.h"
#include "plat/winconst.h"

namespace plat {
namespace {

// Guards both globals below.
std::mutex g_mutex;
std::string g_database;               // guarded by g_mutex; empty: the environment's choice
// Copied out whole by updateDriverForDevices, so a change never lands halfway through an update.
DriverUpdateSimulation g_simulation;  // guarded by g_mutex

// Both slash kinds become '#': "ROOT\PORTS\0000" is stored as "ROOT#PORTS#0000.dev".
std::string fileOf(const std::string& folder, std::string_view instanceId) {
  std::string name(instanceId);
  std::replace(name.begin(), name.end(), '\\', '#');
  std::replace(name.begin(), name.end(), '/', '#');
  return folder + "/" + name + ".dev";
}

// Keys match case-sensitively and unknown keys are skipped. Each "hardwareid" line adds one ID in
// file order, and only "registered=1" counts as registered. A file without an id line is rejected.
bool readDevice(const std::filesystem::path& file, DeviceRecord& out) {
  std::ifstream in(file);
  if (!in) return false;
  out = DeviceRecord{};
  for (std::string line; std::getline(in, line);) {
    // A trailing CR is removed, so files with CRLF line ends read the same.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    std::string value = line.substr(eq + 1);
    if (key == "id") out.instanceId = std::move(value);
    else if (key == "class") out.classGuid = std::move(value);
    else if (key == "hardwareid") out.hardwareIds.push_back(std::move(value));
    else if (key == "driver") out.driverInf = std::move(value);
    else if (key == "registered") out.registered = value == "1";
  }
  return !out.instanceId.empty();
}

// Removes spaces, tabs, CR and LF from both ends; takes its argument by value and returns the
// result.
std::string trim(std::string s) {
  const auto blank = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(static_cast<unsigned char>(s.back()))) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && blank(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

// An INF value: quotes around it go, a comment after it goes.
std::string infValue(std::string s) {
  if (const auto semi = s.find(';'); semi != std::string::npos) s.resize(semi);
  s = trim(std::move(s));
  // Only a matching pair is removed: `Class = "Ports" ; serial` gives Ports, while a lone quote
  // stays.
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  return s;
}

}  // namespace

// An empty folder returns the choice to the environment.
void setDeviceDatabase(std::string_view folder) {
  std::lock_guard lock(g_mutex);
  g_database = folder;
}

std::string deviceDatabase() {
  {
    std::lock_guard lock(g_mutex);
    if (!g_database.empty()) return g_database;
  }
  // Order: the set folder, ZAN_DEVICE_DB, XDG_DATA_HOME, then HOME; environment paths count only
  // when absolute.
  if (const char* env = std::getenv("ZAN_DEVICE_DB"); env != nullptr && env[0] == '/') return env;
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/')
    return std::string(data) + "/zandor/devices";
  const char* home = std::getenv("HOME");
  // With HOME unset the path starts at the root folder.
  return std::string(home != nullptr ? home : "") + "/.local/share/zandor/devices";
}

std::vector<DeviceRecord> listDevices() {
  std::vector<DeviceRecord> out;
  std::error_code ec;
  // The error-code form means a missing folder yields an empty list instead of throwing. Only
  // ".dev" files are read, so leftover ".new" files are passed over.
  for (const auto& entry : std::filesystem::directory_iterator(deviceDatabase(), ec)) {
    DeviceRecord d;
    if (entry.path().extension() == ".dev" && readDevice(entry.path(), d)) out.push_back(std::move(d));
  }
  // Sorted by ID, so enumeration indices do not depend on the order of folder entries.
  std::sort(out.begin(), out.end(),
            [](const DeviceRecord& a, const DeviceRecord& b) { return a.instanceId < b.instanceId; });
  return out;
}

std::uint32_t writeDevice(const DeviceRecord& device) {
  const std::string folder = deviceDatabase();
  std::error_code ec;
  // A failure here is not returned directly; it surfaces when the temporary file cannot be
  // written.
  std::filesystem::create_directories(folder, ec);
  std::ostringstream text;
  text << "id=" << device.instanceId << "\n" << "class=" << device.classGuid << "\n";
  for (const auto& id : device.hardwareIds) text << "hardwareid=" << id << "\n";
  // The driver line is left out when no INF is set.
  if (!device.driverInf.empty()) text << "driver=" << device.driverInf << "\n";
  text << "registered=" << (device.registered ? 1 : 0) << "\n";
  // Written aside and renamed: a reader never sees half a device.
  const std::string file = fileOf(folder, device.instanceId);
  const std::string temp = file + ".new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text.str();
    // The stream state also covers a file that failed to open.
    if (!out) return ERROR_GEN_FAILURE;
  }
  // Renaming inside one folder replaces any earlier file for the same device in a single step.
  std::filesystem::rename(temp, file, ec);
  return ec ? ERROR_GEN_FAILURE : ERROR_SUCCESS;
}

std::uint32_t DeviceInfoSet::presentDevices(DeviceInfoSet& out) {
  // out is cleared first, so on failure it is an empty, unopened list.
  out = DeviceInfoSet{};
  std::error_code ec;
  const std::string folder = deviceDatabase();
  // A missing folder is an error, while an empty one gives an open list with no devices.
  if (!std::filesystem::is_directory(folder, ec)) return ERROR_PATH_NOT_FOUND;
  for (auto& d : listDevices())
    if (d.registered) out.devices_.push_back(std::move(d));
  // enumDevice refuses a list until this is set.
  out.open_ = true;
  return ERROR_SUCCESS;
}

std::uint32_t DeviceInfoSet::createList(std::string_view classGuid, DeviceInfoSet& out) {
  out = DeviceInfoSet{};
  if (classGuid.empty()) return ERROR_INVALID_PARAMETER;
  // Stored for createDevice, which requires it; lists from presentDevices have none and cannot
  // create.
  out.classGuid_ = classGuid;
  out.open_ = true;
  return ERROR_SUCCESS;
}

// IDs compare case-sensitively here, unlike the search for a free ID in createDevice.
DeviceRecord* DeviceInfoSet::find(const DeviceInfo& device) {
  auto it = std::find_if(devices_.begin(), devices_.end(),
                         [&](const DeviceRecord& d) { return d.instanceId == device.instanceId; });
  return it == devices_.end() ? nullptr : &*it;
}

const DeviceRecord* DeviceInfoSet::find(const DeviceInfo& device) const {
  return const_cast<DeviceInfoSet*>(this)->find(device);
}

std::uint32_t DeviceInfoSet::enumDevice(std::uint32_t index, DeviceInfo& out) const {
  if (!open_) return ERROR_INVALID_HANDLE;
  // Callers count up from 0 until ERROR_NO_MORE_ITEMS.
  if (index >= devices_.size()) return ERROR_NO_MORE_ITEMS;
  out.instanceId = devices_[index].instanceId;
  return ERROR_SUCCESS;
}

std::uint32_t DeviceInfoSet::hardwareIds(const DeviceInfo& device, char* buffer, std::uint32_t size,
                                         std::uint32_t* required) const {
  const DeviceRecord* d = find(device);
  if (d == nullptr) return ERROR_NO_SUCH_DEVINST;
  if (d->hardwareIds.empty()) return ERROR_INVALID_DATA;
  std::string multi;
  for (const auto& id : d->hardwareIds) multi.append(id).push_back('\0');
  // Each ID ends in NUL and the list in one more: {"A", "BC"} becomes "A\0BC\0\0", six bytes.
  multi.push_back('\0');
  // The size is reported before the buffer is checked, so a null buffer asks for the size.
  if (required) *required = static_cast<std::uint32_t>(multi.size());
  if (buffer == nullptr || size < multi.size()) return ERROR_INSUFFICIENT_BUFFER;
  std::memcpy(buffer, multi.data(), multi.size());
  return ERROR_SUCCESS;
}

std::uint32_t DeviceInfoSet::createDevice(std::string_view className, DeviceInfo& out) {
  if (!open_ || classGuid_.empty()) return ERROR_INVALID_PARAMETER;
  if (className.empty()) return ERROR_INVALID_PARAMETER;
  // ROOT\<CLASS>\NNNN, the first number no device of the database or of
  // this list uses.
  std::string prefix = "ROOT\\";
  // "Ports" gives the prefix "ROOT\PORTS\".
  for (char c : className) prefix += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  prefix += "\\";
  // Read once, before trying numbers.
  const auto existing = listDevices();
  // Numbers 0000 to 9999 are tried in order and IDs compare without case; when all are taken the
  // result is ERROR_NOT_ENOUGH_MEMORY.
  for (unsigned n = 0; n < 10000; ++n) {
    char number[8];
    // n stays below 10000, so four digits and a NUL fit.
    std::snprintf(number, sizeof number, "%04u", n);
    const std::string id = prefix + number;
    const auto used = [&](const DeviceRecord& d) { return equalsNoCase(d.instanceId, id); };
    if (std::any_of(existing.begin(), existing.end(), used) || std::any_of(devices_.begin(), devices_.end(), used))
      continue;
    DeviceRecord d;
    d.instanceId = id;
    d.classGuid = classGuid_;
    // Only added to this list; nothing is written until registerDevice.
    devices_.push_back(d);
    out.instanceId = id;
    return ERROR_SUCCESS;
  }
  return ERROR_NOT_ENOUGH_MEMORY;
}

std::uint32_t DeviceInfoSet::setHardwareIds(const DeviceInfo& device, const char* multi, std::uint32_t size) {
  DeviceRecord* d = find(device);
  if (d == nullptr) return ERROR_NO_SUCH_DEVINST;
  if (multi == nullptr) return ERROR_INVALID_PARAMETER;
  std::vector<std::string> ids;
  std::uint32_t i = 0;
  // Stops at an empty string or at size: "A\0B\0\0" with size 5 gives {"A", "B"}. strnlen keeps a
  // last string without NUL inside size.
  while (i < size && multi[i] != '\0') {
    const std::size_t len = strnlen(multi + i, size - i);
    ids.emplace_back(multi + i, len);
    i += static_cast<std::uint32_t>(len) + 1;
  }
  // The old IDs are replaced, not merged.
  d->hardwareIds = std::move(ids);
  // A registered record is rewritten at once; an unregistered one waits for registerDevice.
  if (d->registered) return writeDevice(*d);
  return ERROR_SUCCESS;
}

std::uint32_t DeviceInfoSet::registerDevice(const DeviceInfo& device) {
  DeviceRecord* d = find(device);
  if (d == nullptr) return ERROR_NO_SUCH_DEVINST;
  d->registered = true;
  // Writes the whole record, replacing any file already stored for this ID.
  return writeDevice(*d);
}

std::uint32_t DeviceInfoSet::removeDevice(const DeviceInfo& device) {
  DeviceRecord* d = find(device);
  if (d == nullptr) return ERROR_NO_SUCH_DEVINST;
  std::error_code ec;
  // The record stays in the list, marked unregistered, even when no file was there to remove.
  const bool removed = std::filesystem::remove(fileOf(deviceDatabase(), d->instanceId), ec);
  d->registered = false;
  return removed ? ERROR_SUCCESS : ERROR_NO_SUCH_DEVINST;
}

// Only keys in the [Version] section count, matched without case; a later line with the same key
// wins.
std::uint32_t infClass(const std::string& infPath, std::string& classGuid, char* className, std::uint32_t size,
                       std::uint32_t* required) {
  std::ifstream in(infPath, std::ios::binary);
  if (!in) return ERROR_FILE_NOT_FOUND;
  std::string guid;
  std::string name;
  bool inVersion = false;
  for (std::string line; std::getline(in, line);) {
    line = trim(line);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      const auto close = line.find(']');
      // Any other section ends the Version part, and so does a header without ']'.
      inVersion = close != std::string::npos && equalsNoCase(trim(line.substr(1, close - 1)), "Version");
      continue;
    }
    const auto eq = line.find('=');
    if (!inVersion || eq == std::string::npos) continue;
    const std::string key = trim(line.substr(0, eq));
    if (equalsNoCase(key, "ClassGUID")) guid = infValue(line.substr(eq + 1));
    else if (equalsNoCase(key, "Class")) name = infValue(line.substr(eq + 1));
  }
  // Both keys are required.
  if (guid.empty() || name.empty()) return ERROR_INVALID_DATA;
  // The size includes the NUL and is reported before the buffer is checked.
  if (required) *required = static_cast<std::uint32_t>(name.size() + 1);
  if (className == nullptr || size < name.size() + 1) return ERROR_INSUFFICIENT_BUFFER;
  std::memcpy(className, name.c_str(), name.size() + 1);
  // classGuid is set only on full success.
  classGuid = guid;
  return ERROR_SUCCESS;
}

void setDriverUpdateSimulation(const DriverUpdateSimulation& simulation) {
  std::lock_guard lock(g_mutex);
  g_simulation = simulation;
}

std::uint32_t updateDriverForDevices(std::string_view hardwareId, const std::string& infPath, bool* reboot) {
  DriverUpdateSimulation sim;
  {
    std::lock_guard lock(g_mutex);
    sim = g_simulation;
  }
  // reboot is false on every failure; it takes the simulated value only on success.
  if (reboot) *reboot = false;
  // A simulated failure returns before the INF path is checked.
  if (sim.failWith != 0) return sim.failWith;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(infPath, ec)) return ERROR_FILE_NOT_FOUND;
  bool any = false;
  for (auto& d : listDevices()) {
    // Only registered devices listing this exact ID, case-sensitively, are updated.
    if (!d.registered || std::find(d.hardwareIds.begin(), d.hardwareIds.end(), hardwareId) == d.hardwareIds.end())
      continue;
    d.driverInf = infPath;
    // The first write error stops the loop; devices already rewritten keep the new driver.
    if (const std::uint32_t rc = writeDevice(d); rc != ERROR_SUCCESS) return rc;
    any = true;
  }
  // No matching device gives ERROR_NO_SUCH_DEVINST.
  if (!any) return ERROR_NO_SUCH_DEVINST;
  if (reboot) *reboot = sim.rebootRequired;
  return ERROR_SUCCESS;
}

}  // namespace plat
