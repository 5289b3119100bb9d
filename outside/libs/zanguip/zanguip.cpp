// zanguip: the connection properties library's stand-in.
#include "zanguip/zanguip.h"

// Exported with C linkage and default visibility so that the loader finds it by name. The untyped
// block is passed straight to RunPropertiesDialog.
extern "C" __attribute__((visibility("default"))) int DoConnectionProperties(plat::HWND frame, void* block,
                                                                             const void* otherConnections) {
  return zanguip::RunPropertiesDialog(frame, static_cast<zanguip::Block*>(block), otherConnections);
}
