#pragma once
// The connection manager's document: a CguiConnection for each
// "CONNECTION" section of ZANDOR.INI, kept in the order the file lists them.
// Nothing is opened or saved through it; the configuration store is the
// only storage.
#include <memory>
#include <string>
#include <vector>

#include "connection.h"
#include "zansfc/frame.h"

class CZanguiDoc : public CDocument {
 public:
  // Reads the connections afresh; the caller owns what it gets. The
  // product section gets an empty ServiceConnection when it has none.
  // Sections whose names the store cannot address (too long, or bytes
  // that are not UTF-8) cannot be read, renamed or deleted from here: they
  // go to *leftOut, so that the person hears of them.
  std::vector<std::unique_ptr<CguiConnection>> LoadConnections(std::vector<std::string>* leftOut = nullptr);
};
