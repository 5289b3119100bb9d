#pragma once
// The connection manager's document: the connections of ZANDOR.INI, one
// object per section whose SectionType is "CONNECTION", in the file's
// order. It has no file of its own.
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
