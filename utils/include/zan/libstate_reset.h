#pragma once
// For tests linked with the static utility library: unloads the libraries
// it loaded and forgets the main window, as a fresh process would start.
// Not exported by the shared library.

namespace zan::detail {
void resetLibraryStateForTest();
}  // namespace zan::detail
