// Dial-up: adopting or dialling a connection, watching it and redialling.
#include "plat/module.h"
#include "privateipconfig.h"
#include "privateipdriver.h"
#include "privateipras.h"
#include "zan/trace.h"

bool CPrivateIPDriver::loadRasLibrary() {
  if (m_ras->module != nullptr) return true;
  std::uint32_t error = 0;
  m_ras->module = plat::loadLibrary("rasapi32.dll", &error);
  if (m_ras->module == nullptr) {
    m_trace->LogErrorMsg(ZAN_EVT_SYSCALL_FAILED, ZAN_LOCATION, "%d%s", static_cast<int>(error), "LoadLibrary()");
    m_trace->LogErrorMsg(kEvtRasMissing, ZAN_LOCATION, nullptr);
    return false;
  }
  return true;
}

bool CPrivateIPDriver::StartRasDial() { return false; }
void CPrivateIPDriver::CloseRasConnection() {}
