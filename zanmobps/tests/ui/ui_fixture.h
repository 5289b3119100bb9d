#pragma once
// A private install folder for the dial-up configuration tests: the English
// resource library, a dialing location (49, area 30), a "modems.ini" whose PSTN profile holds the driver's
// other keys, a ZANDOR.INI with one interface section, one simulated
// data-modem line, and help requests recorded.
#include <gtest/gtest.h>

#include "zantest/config_ui_env.h"
#include "zantest/ui_recorder.h"

namespace pstest {

using zantest::Section;

// The dial-up driver's keys that no panel asks for.
inline constexpr const char* kPstnProfile =
    "BaudRate=57600\r\nconnection-timeout=60\r\nconnect-retry-interval=5\r\nconnect-retries=2\r\n"
    "auto-reconnect=0\r\nModemCapabilities=0xC1\r\nshort-hold-timeout=0\r\nenable-callback=0\r\nlocal_number=0\r\n";

class UiEnv : public zantest::ConfigUiTest {
 protected:
  void SetUp() override {
    ConfigUiTest::SetUp();
    writeInstalled("modems.ini", "[PSTN]\r\ndefault=pstn.ini\r\n");
    writeInstalled("pstn.ini", kPstnProfile);
    setLocation("[Location]\r\nCountry=49\r\nAreaCode=30\r\n");
    addLine("Dial Modem");
  }
};

}  // namespace pstest
