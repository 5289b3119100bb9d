#pragma once
// The forward table read through the bound wrappers the two-call way, for
// the route functions and the route manager.
#include <vector>

#include "plat/iphlptypes.h"

namespace zan::detail {

// The rows in table order (sort) or the helper's own; false, with no rows,
// when the table cannot be read.
bool readForwardTable(plat::BOOL sort, std::vector<plat::MIB_IPFORWARDROW>& rows);

}  // namespace zan::detail
