#pragma once
// The connection manager's document: a CguiConnection for each
// "CONNECTION" section of ZANDOR.INI, kept in the order the file lists them.
// Nothing is opened or saved through it; the configuration store is the
// only storage.
#include <memory>
#include <vector>

#include "connection.h"
#include "zansfc/frame.h"

class CZanguiDoc : public CDocument {
 public:
  // Reads the connections afresh; the caller owns what it gets. The
  // product section gets an empty ServiceConnection when it has none.
  std::vector<std::unique_ptr<CguiConnection>> LoadConnections();
};
