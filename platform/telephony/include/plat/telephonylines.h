#pragma once
// The lines the telephony layer offers when no provider was installed.
#include <string>
#include <vector>

#include "plat/serialtapi.h"

namespace plat {

// The lines the settings file names (none when it is missing or cannot be
// read), then the machine's own serial devices that no named line reaches:
// a machine with a modem and no settings file still offers its modem.
std::vector<SerialTelephony::Entry> telephonyLines(const std::string& settingsPath,
                                                   const SerialTelephony::ScanRoots& roots = {});

}  // namespace plat
