/*
 * Drives a dialog-based interface from a queue of steps, acting as the user would. Each step finds
 * its target in the innermost running modal dialog, or in target_ when none runs, acts on it and
 * answers Done, Wait or Failed. Steps are queued by the chaining builders or parsed from text by
 * addSteps. They run either all at once through runSteps, which pumps messages between them, or
 * one at a time from the idle hook the constructor installs, so a step that opens a modal dialog
 * lets that dialog's loop carry on with the next steps. Message boxes and open-file dialogs are
 * answered from their own queues, and every miss is recorded through fail, like every failed step.
 */
#include "plat/ui_script.h"

#include <cctype>
#include <chrono>
#include <charconv>
#include <cstdio>
#include <thread>

#include "plat/ui_input.h"
#include "plat/ui_menu.h"
#include "ui_model.h"

namespace plat {

// Installs this script as the answerer and as the idle hook, keeping whatever was there so the
// destructor can put it back; the hook captures this and stays installed until the destructor
// runs.
UiScript::UiScript() {
  previousAnswerer_ = setAnswerer(this);
  previousIdle_ = setIdleHook([this] { return idle(); });
}

// Restores in the reverse order of the constructor, so scripts made one inside another unwind like
// a stack when they are destroyed in reverse order.
UiScript::~UiScript() {
  setIdleHook(std::move(previousIdle_));
  setAnswerer(previousAnswerer_);
}

// Looks innermost first, so a dialog still on the modal stack whose loop has ended is skipped;
// with none running, target_ is used, and it may be 0.
HWND UiScript::activeDialog() const {
  const auto& stack = detail::modalStack();
  for (auto it = stack.rbegin(); it != stack.rend(); ++it)
    if (isModalRunning(*it)) return *it;
  return target_;
}

// Every failure is kept in failures_, and report_, when set, is also told at once.
void UiScript::fail(const std::string& what) {
  failures_.push_back(what);
  if (report_) report_(what);
}

// Returns the script so builder calls chain; nothing runs until runSteps or the idle hook takes
// the step.
UiScript& UiScript::add(Step step) {
  steps_.push_back(std::move(step));
  return *this;
}

// The lookup happens when the step runs, not when it is queued, so the id is looked for in
// whichever dialog is active then. A control that is not a direct child is looked for one level
// down, inside child windows of class "#32770", and the first match wins. The step fails, naming
// what, when no control is found or act returns false.
UiScript& UiScript::control(int id, std::string what, std::function<bool(HWND)> act) {
  return add([id, what = std::move(what), act = std::move(act)](UiScript& s) {
    const HWND dlg = s.activeDialog();
    HWND c = dlg ? getDlgItem(dlg, id) : 0;
    if (!c && dlg) {
      // A control of a panel inside the dialog.
      for (HWND child : childWindows(dlg))
        if (className(child) == "#32770" && (c = getDlgItem(child, id))) break;
    }
    if (!c) {
      s.fail(what + ": no control " + std::to_string(id) + " in the active dialog");
      return StepResult::Failed;
    }
    if (!act(c)) {
      s.fail(what + ": control " + std::to_string(id) + " refused it");
      return StepResult::Failed;
    }
    return StepResult::Done;
  });
}

UiScript& UiScript::type(int id, std::string_view text) {
  return control(id, "type", [t = std::string(text)](HWND c) { return userType(c, t); });
}
UiScript& UiScript::pick(int id, int index) {
  return control(id, "pick", [index](HWND c) { return userPick(c, index); });
}
// Finds the item whose text equals text exactly, searching from the start (wParam -1). Any class
// other than the two combo-box spellings is asked as a list box, and a miss (a negative index)
// fails the step without picking anything.
UiScript& UiScript::pickText(int id, std::string_view text) {
  return control(id, "pick '" + std::string(text) + "'", [t = std::string(text)](HWND c) {
    const auto cls = className(c);
    const bool combo = cls == "COMBOBOX" || cls == "ComboBox";
    const LRESULT i = sendMessage(c, combo ? CB_FINDSTRINGEXACT : LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                  reinterpret_cast<LPARAM>(t.c_str()));
    return i >= 0 && userPick(c, static_cast<int>(i));
  });
}
UiScript& UiScript::click(int id) {
  return control(id, "click", [](HWND c) { return userClick(c); });
}
UiScript& UiScript::doubleClick(int id, int index) {
  return control(id, "double-click", [index](HWND c) { return userDoubleClick(c, index); });
}
UiScript& UiScript::dropDown(int id, bool open) {
  return control(id, "drop down", [open](HWND c) { return userDropDown(c, open); });
}
UiScript& UiScript::help(int id) {
  return control(id, "help", [](HWND c) { return userHelp(c); });
}
UiScript& UiScript::spin(int id, int delta) {
  return control(id, "spin", [delta](HWND c) { return userSpin(c, delta); });
}
UiScript& UiScript::focus(int id) {
  return control(id, "focus", [](HWND c) { return userFocus(c); });
}

// The key goes to the thread's focus window, or else to the active dialog; the step fails only
// when neither exists or userKey refuses the key.
UiScript& UiScript::key(int vk) {
  return add([vk](UiScript& s) {
    HWND target = getFocus();
    const HWND dlg = s.activeDialog();
    if (!target) target = dlg;
    if (!target || !userKey(target, vk)) {
      s.fail("key " + std::to_string(vk) + ": no window to take it");
      return StepResult::Failed;
    }
    return StepResult::Done;
  });
}

// Queues up to three steps: one presses Shift before the Tab key step and another releases it
// after, so the key is seen with Shift held down.
UiScript& UiScript::tab(bool shift) {
  if (shift) add([](UiScript&) {
      userSetKeyState(VK_SHIFT, true);
      return StepResult::Done;
    });
  key(VK_TAB);
  if (shift) add([](UiScript&) {
      userSetKeyState(VK_SHIFT, false);
      return StepResult::Done;
    });
  return *this;
}

// Fails when there is no active dialog or userClose returns false.
UiScript& UiScript::close() {
  return add([](UiScript& s) {
    const HWND dlg = s.activeDialog();
    if (!dlg || !userClose(dlg)) {
      s.fail("close: no active dialog");
      return StepResult::Failed;
    }
    return StepResult::Done;
  });
}

// An open context menu takes precedence: the command is chosen there, and the window's own menu is
// not looked at.
UiScript& UiScript::menu(std::uint32_t id) {
  return add([id](UiScript& s) {
    const std::string what = "menu " + std::to_string(id);
    if (const auto open = trackedMenu()) {
      if (!userChooseMenuItem(open->owner, id)) {
        s.fail(what + ": not there or greyed in the open context menu");
        return StepResult::Failed;
      }
      return StepResult::Done;
    }
    const HWND owner = s.activeDialog();
    HMENU m = owner ? getMenu(owner) : 0;
    if (!m) {
      s.fail(what + ": the active window has no menu");
      return StepResult::Failed;
    }
    // Down the pop-ups that hold it, each opened (and so prepared by its
    // owner) before the next is looked into.
    for (int depth = 0; depth < 16; ++depth) {
      // At most 16 levels are walked. At each level the first pop-up that holds id is opened and
      // becomes the next menu, and the walk ends at a level that has none.
      const int n = getMenuItemCount(m);
      HMENU next = 0;
      for (int i = 0; i < n && !next; ++i) {
        const HMENU sub = getSubMenu(m, i);
        // 0xFFFFFFFF from the by-command lookup means id is not in sub.
        if (sub && getMenuState(sub, id, MF_BYCOMMAND) != 0xFFFFFFFFu) {
          // A greyed or disabled pop-up on the way stops the descent. The choice below is still
          // tried and fails the step if userChooseMenuItem refuses it.
          if ((getMenuState(m, static_cast<std::uint32_t>(i), MF_BYPOSITION) & (MF_GRAYED | MF_DISABLED)) != 0) break;
          userOpenMenuPopup(owner, sub, i);
          next = sub;
        }
      }
      if (!next) break;
      m = next;
    }
    if (!userChooseMenuItem(owner, id)) {
      s.fail(what + ": not there or greyed in the menu");
      return StepResult::Failed;
    }
    return StepResult::Done;
  });
}

UiScript& UiScript::rightClick(int id, int index) {
  return control(id, "right click", [index](HWND c) { return userRightClick(c, index); });
}
UiScript& UiScript::contextMenuKey(int id) {
  return control(id, "context-menu key", [](HWND c) { return userContextMenuKey(c, false); });
}
UiScript& UiScript::shiftF10(int id) {
  return control(id, "Shift+F10", [](HWND c) { return userContextMenuKey(c, true); });
}

// The clock is held by reference, so it must still exist when the step runs, which can be long
// after advance returns.
UiScript& UiScript::advance(ManualClock& clock, std::uint32_t ms) {
  return add([&clock, ms](UiScript&) {
    clock.advance(ms);
    return StepResult::Done;
  });
}

// The callback gets the dialog that is active when the step runs, possibly 0, and it cannot fail
// the step.
UiScript& UiScript::then(std::function<void(HWND)> step) {
  return add([step = std::move(step)](UiScript& s) {
    step(s.activeDialog());
    return StepResult::Done;
  });
}

// The timeout is real time on the steady clock, not any ManualClock. The deadline is shared
// through a pointer so every run of the step sees it, and it is set on the first run that finds
// pred false. Example: with 500 ms and pred false at the step's first run at time t, the step
// answers Wait until t+500 ms and then fails.
UiScript& UiScript::waitUntil(std::function<bool()> pred, std::uint32_t realTimeoutMs) {
  using Clock = std::chrono::steady_clock;
  auto deadline = std::make_shared<std::optional<Clock::time_point>>();
  return add([pred = std::move(pred), realTimeoutMs, deadline](UiScript& s) {
    if (pred()) return StepResult::Done;
    if (!*deadline) *deadline = Clock::now() + std::chrono::milliseconds(realTimeoutMs);
    if (Clock::now() >= **deadline) {
      s.fail("wait: the condition did not come true in " + std::to_string(realTimeoutMs) + " ms");
      return StepResult::Failed;
    }
    return StepResult::Wait;
  });
}

// messageBox uses one answer per box, in the order the answers were queued.
UiScript& UiScript::answer(int button) {
  answers_.push_back(button);
  return *this;
}

UiScript& UiScript::answerFile(std::optional<std::string> file) {
  fileAnswers_.push_back(std::move(file));
  return *this;
}

// Each box is recorded in boxes_ even when it gets no answer; an empty queue counts as a failure
// and returns 0 as the button.
int UiScript::messageBox(const MessageBoxRequest& box) {
  boxes_.push_back(box);
  if (answers_.empty()) {
    fail("message box with no answer: " + box.caption + ": " + box.text);
    return 0;
  }
  const int a = answers_.front();
  answers_.pop_front();
  return a;
}

// Works like messageBox. A queued nullopt is returned just as the empty-queue case is, but without
// a failure.
std::optional<std::string> UiScript::openFile(const OpenFileRequest& request) {
  files_.push_back(request);
  if (fileAnswers_.empty()) {
    fail("open-file dialog with no answer: " + request.title);
    return std::nullopt;
  }
  auto a = std::move(fileAnswers_.front());
  fileAnswers_.pop_front();
  return a;
}

// Runs the queue to its end on the calling thread. A step that answers Wait is retried after
// pending messages are drained and 1 ms has passed, until it finishes one way or the other. After
// each finished step, messages are drained again so its effects settle before the next step. The
// first failure returns false and leaves the later steps queued.
bool UiScript::runSteps() {
  while (!steps_.empty()) {
    Step step = std::move(steps_.front());
    steps_.pop_front();
    StepResult r = step(*this);
    while (r == StepResult::Wait) {
      while (pumpOneMessage()) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      r = step(*this);
    }
    if (r == StepResult::Failed) return false;
    while (pumpOneMessage()) {
    }
  }
  return true;
}

// The idle hook runs at most one step per call. With the queue empty it checks what was left
// behind: an open context menu is cancelled, and, when endLeftOpen_ is set, a running modal dialog
// is ended with kScriptEnded. Each of these counts as a failure and returns Progress; otherwise
// the result is Idle.
IdleResult UiScript::idle() {
  if (steps_.empty()) {
    if (trackedMenu()) {
      fail("the script ended with a context menu still open");
      userCancelMenu();
      return IdleResult::Progress;
    }
    const HWND dlg = activeDialog();
    if (endLeftOpen_ && dlg && isModalRunning(dlg)) {
      const std::string caption = getWindowText(dlg);
      fail("the script ended with dialog '" + caption + "' still open");
      endDialog(dlg, kScriptEnded);
      return IdleResult::Progress;
    }
    return IdleResult::Idle;
  }
  // Taken off first: the step may run a nested modal loop that goes on
  // with the steps after it.
  Step step = std::move(steps_.front());
  steps_.pop_front();
  const StepResult r = step(*this);
  // A waiting step goes back to the front, keeping its place. A failed step, unlike in runSteps,
  // does not stop the steps after it.
  if (r == StepResult::Wait) {
    steps_.push_front(std::move(step));
    return IdleResult::Waiting;
  }
  return IdleResult::Progress;
}

namespace {

// True only when the whole of s is a decimal int. Empty text, trailing characters or a value
// outside int's range all fail; a leading minus is accepted.
bool number(std::string_view s, int& out) {
  const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Splits off the next blank-separated word.
std::string_view word(std::string_view& rest) {
  // Leading blanks are skipped and rest is left at the blank after the word: "  pick 3" gives
  // "pick" and leaves " 3". An empty or all-blank rest gives an empty word.
  std::size_t i = 0;
  while (i < rest.size() && std::isspace(static_cast<unsigned char>(rest[i]))) ++i;
  std::size_t j = i;
  while (j < rest.size() && !std::isspace(static_cast<unsigned char>(rest[j]))) ++j;
  const std::string_view w = rest.substr(i, j - i);
  rest = rest.substr(j);
  return w;
}

// For "type 5  hi", rest after the id is "  hi" and the text becomes " hi": only the first blank
// is dropped.
std::string_view restOfLine(std::string_view rest) {
  // One blank separates the text; the rest, blanks included, is the text.
  if (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  return rest;
}

}  // namespace

// Builder calls are applied only after every line has parsed, so a bad line adds no steps at all,
// and error gets its line number (counting blank and comment lines) with the reason. Verbs match
// case-sensitively. The second word is the control id and the third, for verbs that take one, a
// number.
bool UiScript::addSteps(std::string_view text, std::string* error) {
  std::vector<std::function<void(UiScript&)>> parsed;
  int lineNo = 0;
  const auto bad = [&](const std::string& what) {
    if (error) *error = "line " + std::to_string(lineNo) + ": " + what;
    return false;
  };
  while (!text.empty()) {
    ++lineNo;
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view rest = line;
    const std::string verb(word(rest));
    // Blank lines and lines whose first word starts with '#' are skipped.
    if (verb.empty() || verb[0] == '#') continue;
    int id = 0, n = 0;
    const bool hasId = number(word(rest), id);
    // Read from a copy, so rest still stands just after the id, where type and picktext take their
    // text.
    std::string_view after = rest;
    const bool hasN = number(word(after), n);
    // A verb whose required numbers are missing or malformed falls through to the final error, as
    // an unknown verb does; words beyond those a verb uses are ignored.
    if (verb == "type" && hasId) {
      parsed.push_back([id, t = std::string(restOfLine(rest))](UiScript& s) { s.type(id, t); });
    } else if (verb == "picktext" && hasId) {
      parsed.push_back([id, t = std::string(restOfLine(rest))](UiScript& s) { s.pickText(id, t); });
    } else if (verb == "pick" && hasId && hasN) {
      parsed.push_back([id, n](UiScript& s) { s.pick(id, n); });
    } else if (verb == "dblclick" && hasId && hasN) {
      parsed.push_back([id, n](UiScript& s) { s.doubleClick(id, n); });
    } else if (verb == "menu" && hasId && id > 0) {
      parsed.push_back([id](UiScript& s) { s.menu(static_cast<std::uint32_t>(id)); });
    } else if (verb == "rclick" && hasId && hasN) {
      parsed.push_back([id, n](UiScript& s) { s.rightClick(id, n); });
    } else if (verb == "contextkey" && hasId) {
      parsed.push_back([id](UiScript& s) { s.contextMenuKey(id); });
    } else if (verb == "shiftf10" && hasId) {
      parsed.push_back([id](UiScript& s) { s.shiftF10(id); });
    } else if (verb == "spin" && hasId && hasN) {
      parsed.push_back([id, n](UiScript& s) { s.spin(id, n); });
    } else if (verb == "click" && hasId) {
      parsed.push_back([id](UiScript& s) { s.click(id); });
    } else if (verb == "dropdown" && hasId) {
      parsed.push_back([id](UiScript& s) { s.dropDown(id); });
    } else if (verb == "help" && hasId) {
      parsed.push_back([id](UiScript& s) { s.help(id); });
    } else if (verb == "focus" && hasId) {
      parsed.push_back([id](UiScript& s) { s.focus(id); });
    } else if (verb == "answer" && hasId) {
      parsed.push_back([id](UiScript& s) { s.answer(id); });
    } else if (verb == "close") {
      parsed.push_back([](UiScript& s) { s.close(); });
    } else if (verb == "key") {
      std::string_view k = line;
      word(k);
      const std::string_view name = word(k);
      if (name == "enter")
        parsed.push_back([](UiScript& s) { s.enter(); });
      else if (name == "escape")
        parsed.push_back([](UiScript& s) { s.escape(); });
      else if (name == "tab")
        parsed.push_back([](UiScript& s) { s.tab(false); });
      else if (name == "backtab")
        parsed.push_back([](UiScript& s) { s.tab(true); });
      else
        return bad("unknown key '" + std::string(name) + "'");
    } else {
      return bad("not a step: '" + std::string(line) + "'");
    }
  }
  // Applied in line order, so steps and answers keep the order of the text.
  for (auto& add : parsed) add(*this);
  return true;
}

}  // namespace plat
