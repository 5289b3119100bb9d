/*
 * Records the calling thread as the main thread, along with the window.
 */
#include "zan/install.h"

#include "libstate.h"

void SetMainWindow(std::uint32_t window) {
  auto& st = zan::detail::libraryState();
  st.mainThreadId.store(zan::detail::callingThreadId());
  st.mainWindow.store(window);
}
