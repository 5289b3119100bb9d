#include "road.h"

#include "zantest/dr_road.h"
#include "zantest/road_install.h"

namespace drroad {

bool Road::open(std::string* error) {
  install_ = zantest::makeDrInstall(dir_.path());
  if (install_.empty()) {
    *error = "registry";
    return false;
  }
  drsim::Options options;
  options.keepLog = false;  // a long run must not grow the log
  sim_ = drsim::Simulator::open(options, error);
  if (!sim_) return false;
  sim_->setObserver([this](const drsim::LogEntry& e) { onSimEvent(e); });
  zantest::writeDrConnection(install_, sim_->slavePath(), 115200);  // a fast line
  core_ = std::make_unique<zansvc::Core>();
  if (!core_->ok()) {
    *error = "core";
    return false;
  }
  iface_ = zansvc::Interface::open(u"ConnInt1", nullptr, [this](const zansvc::Seen& s) { onSeen(s); }, error);
  if (!iface_) return false;
  if (iface_->waitUntilOpen(kWaitMs) != zansvc::Interface::OpenResult::Open) {
    *error = "the interface did not open";
    return false;
  }
  // The round trips are counted here; a record of each would make the
  // stand-in's bookkeeping part of every figure.
  iface_->keepRecords(false);
  return true;
}

Road::~Road() {
  if (iface_) iface_->shutdown(kWaitMs);
  iface_.reset();
  core_.reset();
  sim_.reset();
  zantest::resetProcess();
}

namespace {
std::unique_ptr<Road> g_road;
std::string g_roadError;
}  // namespace

Road* road() {
  if (!g_road && g_roadError.empty()) {
    auto r = std::make_unique<Road>();
    if (r->open(&g_roadError)) {
      g_road = std::move(r);
    } else if (g_roadError.empty()) {
      g_roadError = "the road did not open";
    }
  }
  return g_road.get();
}

const std::string& roadError() { return g_roadError; }

void closeRoad() { g_road.reset(); }

}  // namespace drroad
