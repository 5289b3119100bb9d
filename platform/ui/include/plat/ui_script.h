#pragma once
// The script driver: drives dialogs as a person would, for tests and for
// the render tool, through the user-action entry points (plat/ui_input.h),
// and answers message boxes and open-file dialogs.
//
// A script is a list of steps run in order on the thread that made it. A
// modal loop runs them when it has no message to serve (the script is the
// thread's idle hook), so a test scripts a modal dialog before it calls
// DoModal; runSteps() runs them at once, for modeless dialogs. Steps name
// controls by id in the active dialog: the innermost modal dialog of the
// thread, else the one given to setTarget.
//
// Nothing waits for ever: a message box or open-file dialog with no answer
// queued, a step whose control is missing or refuses the action, and a
// modal dialog still open when the steps ran out are failures: each is
// reported (onFailure, failures()) with what it was about, a box is
// answered 0, and a dialog left open is ended with kScriptEnded.
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plat/clock.h"
#include "plat/ui.h"
#include "plat/ui_answer.h"

namespace plat {

inline constexpr LRESULT kScriptEnded = -3;

class UiScript : public Answerer {
 public:
  // Installs itself as the process's answerer and the thread's idle hook;
  // the destructor puts back what was there. So one script acts at a time:
  // a newer one takes over until it is destroyed.
  UiScript();
  ~UiScript() override;
  UiScript(const UiScript&) = delete;
  UiScript& operator=(const UiScript&) = delete;

  // ---- Steps ----
  UiScript& type(int id, std::string_view text);
  UiScript& pick(int id, int index);
  // Picks the entry with this text (exact, ASCII case folded).
  UiScript& pickText(int id, std::string_view text);
  UiScript& click(int id);
  UiScript& doubleClick(int id, int index);
  UiScript& dropDown(int id, bool open = true);
  UiScript& help(int id);
  UiScript& spin(int id, int delta);
  UiScript& focus(int id);
  // Keys on the focused control (the dialog itself when nothing has it).
  UiScript& key(int vk);
  UiScript& enter() { return key(VK_RETURN); }
  UiScript& escape() { return key(VK_ESCAPE); }
  UiScript& tab(bool shift = false);
  UiScript& close();
  // Chooses menu command `id`: from the context menu open now, else from
  // the menu bar of the active window (a frame: setTarget), opening the
  // pop-ups on the way to it first (WM_INITMENUPOPUP), as a person does.
  // A greyed or missing command is a failure.
  UiScript& menu(std::uint32_t id);
  // The right button on entry `index` of list view `id`; the context-menu
  // key and Shift+F10 on control `id`.
  UiScript& rightClick(int id, int index);
  UiScript& contextMenuKey(int id);
  UiScript& shiftF10(int id);
  // Moves the manual clock (timers then fire in the loop).
  UiScript& advance(ManualClock& clock, std::uint32_t ms);
  // Any code, with the active dialog (0 when none).
  UiScript& then(std::function<void(HWND dlg)> step);
  // Waits, serving messages, until pred is true: for another thread to act.
  // Gives up with a failure after realTimeoutMs of real time.
  UiScript& waitUntil(std::function<bool()> pred, std::uint32_t realTimeoutMs = 10000);

  // ---- Answers, taken in order by the boxes and file dialogs that come ----
  UiScript& answer(int button);
  UiScript& answerFile(std::optional<std::string> file);

  // Parses a script text, one step a line: "type <id> <text>", "pick <id>
  // <index>", "picktext <id> <text>", "click <id>", "dblclick <id> <index>",
  // "dropdown <id>", "help <id>", "spin <id> <delta>", "focus <id>", "key
  // enter|escape|tab|backtab", "close", "answer <button>", "menu <id>",
  // "rclick <id> <index>", "contextkey <id>", "shiftf10 <id>". Blank lines and
  // lines starting with '#' are skipped. False with *error ("line N: what")
  // for a line that is none of these; no step of the text is added then.
  bool addSteps(std::string_view text, std::string* error = nullptr);

  void setTarget(HWND dlg) { target_ = dlg; }
  // The dialog steps act on now.
  HWND activeDialog() const;
  // Runs the steps now, as far as they go; false when one failed or a wait
  // gave up.
  bool runSteps();
  bool done() const { return steps_.empty(); }
  // Whether a dialog still open when the steps run out is ended (on by
  // default; the render tool keeps its dialog).
  void setEndDialogsLeftOpen(bool on) { endLeftOpen_ = on; }

  // ---- Reading back ----
  const std::vector<MessageBoxRequest>& boxes() const { return boxes_; }
  const std::vector<OpenFileRequest>& fileDialogs() const { return files_; }
  const std::vector<std::string>& failures() const { return failures_; }
  // Called with each failure as it happens (a test adds it to its result).
  void onFailure(std::function<void(const std::string&)> report) { report_ = std::move(report); }

  // Answerer.
  int messageBox(const MessageBoxRequest& box) override;
  std::optional<std::string> openFile(const OpenFileRequest& request) override;

 private:
  enum class StepResult { Done, Wait, Failed };
  using Step = std::function<StepResult(UiScript&)>;
  UiScript& add(Step step);
  UiScript& control(int id, std::string what, std::function<bool(HWND)> act);
  IdleResult idle();
  void fail(const std::string& what);

  std::deque<Step> steps_;
  std::deque<int> answers_;
  std::deque<std::optional<std::string>> fileAnswers_;
  std::vector<MessageBoxRequest> boxes_;
  std::vector<OpenFileRequest> files_;
  std::vector<std::string> failures_;
  std::function<void(const std::string&)> report_;
  HWND target_ = 0;
  bool endLeftOpen_ = true;
  Answerer* previousAnswerer_ = nullptr;
  IdleHook previousIdle_;
};

}  // namespace plat
