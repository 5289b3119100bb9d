#pragma once
// A private install folder for the NORCOM configuration tests: the English
// resource library, a "modems.ini" with the NORCOM modem and its profile, a
// ZANDOR.INI with one interface section, one simulated data-modem line, and
// help requests recorded.
#include <gtest/gtest.h>

#include "zantest/config_ui_env.h"
#include "zantest/ui_recorder.h"

namespace nrtest {

using zantest::Section;

class UiEnv : public zantest::ConfigUiTest {
 protected:
  void SetUp() override {
    ConfigUiTest::SetUp();
    writeInstalled("modems.ini", "[NORCOM]\r\ndefault=nrsat.ini\r\nNORCOM Modem=nrsat.ini\r\n");
    writeInstalled("nrsat.ini", "BaudRate=9600\r\n");
    addLine("NORCOM Modem");
  }
};

}  // namespace nrtest
