#include "plat/help.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>

#include "plat/process.h"
#include "plat/ui.h"
#include "plat/ui_answer.h"
#include "plat/winconst.h"

namespace plat {

namespace {
std::mutex g_helpLock;
HelpObserver g_observer;

constexpr std::size_t kMaxTopicBytes = 4096;

// The topic's line of a help file in text form; "\n" in it is a line break.
std::optional<std::string> topicText(const std::string& file, const std::string& topic) {
  std::ifstream in(file, std::ios::binary);
  std::string line;
  while (in && std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() <= topic.size() || line.compare(0, topic.size(), topic) != 0 || line[topic.size()] != '=') continue;
    std::string text;
    for (std::size_t i = topic.size() + 1; i < line.size() && text.size() < kMaxTopicBytes; ++i) {
      if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == 'n') {
        text += '\n';
        ++i;
      } else {
        text += line[i];
      }
    }
    return text;
  }
  return std::nullopt;
}

// What a person sees when no viewer takes the request: a box over the
// asking window, which the person closes. A box rather than a window of its
// own, so that it takes input while the asking dialog is modal.
bool showInBox(const HelpRequest& rq) {
  // The box is gone once the person read it: nothing is left to close.
  if (rq.command == HELP_QUIT) return false;
  const std::string topic = rq.command == HELP_FINDER ? "contents" : std::to_string(rq.data);
  std::string text;
  if (auto found = topicText(rq.file, topic)) {
    text = std::move(*found);
  } else {
    text = "No help is installed for this item (topic " + topic + " of " + rq.file +
           "). A help viewer can be named in ZAN_HELP_VIEWER.";
  }
  messageBox(rq.owner != 0 && isWindow(rq.owner) ? rq.owner : 0, text, "Help", MB_OK | MB_ICONINFORMATION);
  return true;
}

}  // namespace

HelpObserver setHelpObserver(HelpObserver observer) {
  std::lock_guard<std::mutex> g(g_helpLock);
  std::swap(g_observer, observer);
  return observer;
}

bool winHelp(HWND owner, std::string_view file, std::uint32_t command, std::uintptr_t data) {
  HelpRequest rq{owner, std::string(file), command, data};
  std::replace(rq.file.begin(), rq.file.end(), '\\', '/');
  HelpObserver observer;
  {
    std::lock_guard<std::mutex> g(g_helpLock);
    observer = g_observer;
  }
  bool handed = false;
  if (observer) {
    observer(rq);
    handed = true;
  }
  const char* viewer = std::getenv("ZAN_HELP_VIEWER");
  if (viewer != nullptr && viewer[0] == '/') {
    Process p;
    handed = Process::start({viewer, rq.file, std::to_string(command), std::to_string(data)}, p) == 0 || handed;
  } else if (!observer) {
    handed = showInBox(rq);
  }
  return handed;
}

}  // namespace plat
