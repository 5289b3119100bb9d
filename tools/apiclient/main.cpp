// zanapiclient: speaks the client API as a program would and prints every
// event it gets.
//
// usage: zanapiclient [--interface SECTION] [--dial TEXT] [--connection NAME]
//                     [--account ID] [--unit OU] [--certificate FILE.p12]
//                     [--signal] [--packets N] [--received N] [--hold]
//                     [--shutdown] [--wait SECONDS]
//
// --packets N waits for N packets to be reported transmitted, --received N
// for N reported received (drivers that report them); --wait gives a
// core that is still starting, or busy, that long to serve the API, and
// this process that long to get the descriptors a session needs (a session
// needs a descriptor limit of 14 at least, standard input, output and error
// counted: 13 or less fails). Why the API could not be opened is said on
// standard error; a core that stops while an answer is awaited ends the wait.
//
// Secrets never go on the command line (where any user may read them): the
// password, a new password when the gateway asks for one, and the
// certificate file's password are read as lines of standard input, in that
// order, when needed.
//
// Exit codes: 0 done; 1 bad command line; 2 the API could not be opened;
// 3 the interface did not open; 4 the logon failed; 5 an answer did not
// come in time.
#include <sys/resource.h>
#include <sys/statvfs.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <deque>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "plat/clock.h"
#include "plat/message.h"
#include "plat/runtimedir.h"
#include "plat/types.h"
#include "plat/window.h"
#include "vumo/rsa.h"
#include "zan/cert.h"
#include "zan/msgnames.h"
#include "zanapi.h"
#include "zanapi/client.h"
#include "zanapi/printable.h"
#include "zanapi/readers.h"

namespace {

// How long an answer may take (an interface open includes a modem start).
constexpr std::uint32_t kAnswerMs = 60000;
// The signature the gateway checks: PKCS#1 v1.5 over SHA-1 of the challenge.
constexpr std::int32_t kSignFlags = VUMO_RSA_HASH | VUMO_RSA_PKCS1 | 3;
// The dialer's bound on the challenge it takes.
constexpr std::size_t kMaxChallenge = 32;

enum Exit { kDone = 0, kUsage = 1, kNoApi = 2, kNoInterface = 3, kLogonFailed = 4, kNoAnswer = 5 };

struct Got {
  std::int32_t code = 0;
  std::int32_t result = 0;
  std::int32_t value1 = 0;
  std::int32_t value2 = 0;
  std::optional<std::int32_t> state;
  std::u16string name;
  std::string text;
  bool signal = false;
};

std::deque<Got> events;

// What it prints between quotes: a quote in it is escaped too.
std::string printable(std::string_view s) { return zanapi::printable(s, "\""); }

// Every event is read through the bounded readers, printed, and released.
plat::LRESULT onMessage(plat::HWND, std::uint32_t msg, plat::WPARAM, plat::LPARAM l) {
  if (msg != WM_API_EVENT || l == 0) return 0;
  auto* e = reinterpret_cast<ApiEvent*>(l);
  Got g;
  g.code = e->code;
  g.result = e->result;
  g.value1 = e->value1;
  g.value2 = e->value2;
  std::string line = "event " + std::to_string(g.code) + " " + zan::msgName(g.code) + " rc " + zan::rcName(g.result);
  if (g.value1 != 0 || g.value2 != 0) line += " values " + std::to_string(g.value1) + " " + std::to_string(g.value2);
  switch (g.code) {
    case eMsg_ConnectionInfo:
      g.state = zanapi::readState(e);
      g.name = zanapi::connectionName(e);
      line += " state " + (g.state ? std::to_string(*g.state) : std::string("?"));
      if (!g.name.empty()) line += " name \"" + printable(plat::utf16ToUtf8(g.name)) + "\"";
      break;
    case eMsg_Logon:
      g.name = zanapi::connectionName(e);
      if (!g.name.empty()) line += " name \"" + printable(plat::utf16ToUtf8(g.name)) + "\"";
      [[fallthrough]];
    case eMsg_ChangePassword:
    case eMsg_RadiusAuthentication:
      if (g.result != eOK) {
        g.text = zanapi::ansiText(e);
        if (!g.text.empty()) line += " text \"" + printable(g.text) + "\"";
      }
      break;
    case eMsg_NetworkCapabilities:
      g.signal = zanapi::signalStrengthAvailable(e);
      line += g.signal ? " signal strength available" : " no signal strength";
      break;
    default:
      break;
  }
  eFreeEventMemory(e);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  events.push_back(std::move(g));
  return 0;
}

// Whether the library told that the core's process ended.
bool coreStopped(const Got& g) { return g.code == eMsg_Shutdown && g.result == eErrCoreNotStarted; }

// Pumps until an event of one of the codes arrives; it is taken out.
// Nothing once the core stopped: no answer can come any more.
std::optional<Got> waitFor(std::initializer_list<std::int32_t> codes, std::uint32_t timeoutMs = kAnswerMs) {
  const std::uint64_t end = plat::tickCount64() + timeoutMs;
  for (;;) {
    for (auto it = events.begin(); it != events.end(); ++it) {
      if (coreStopped(*it) && std::find(codes.begin(), codes.end(), eMsg_Shutdown) == codes.end()) {
        std::fprintf(stderr, "zanapiclient: the core stopped\n");
        return std::nullopt;
      }
      for (auto c : codes) {
        if (it->code == c) {
          Got g = *it;
          events.erase(it);
          return g;
        }
      }
    }
    const std::uint64_t now = plat::tickCount64();
    if (now >= end) return std::nullopt;
    plat::Msg m;
    if (plat::getMessage(m, static_cast<std::uint32_t>(end - now)) == plat::GetResult::Message) {
      plat::dispatchMessage(m);
    }
  }
}

std::string readSecret(const char* what) {
  std::fprintf(stderr, "%s: ", what);
  std::string line;
  std::getline(std::cin, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string base64(const unsigned char* p, std::size_t n) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < n; i += 3) {
    const std::uint32_t v = (p[i] << 16) | (i + 1 < n ? p[i + 1] << 8 : 0) | (i + 2 < n ? p[i + 2] : 0);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += i + 1 < n ? alphabet[(v >> 6) & 63] : '=';
    out += i + 2 < n ? alphabet[v & 63] : '=';
  }
  return out;
}

// The certificate answer to a challenge, as the dialer builds it: the
// certificate, and the challenge and signature separated by U+0003, in
// Base64. Nothing when the file cannot be used.
std::optional<std::pair<std::u16string, std::u16string>> certificateAnswer(const std::string& file,
                                                                          const std::string& password,
                                                                          const std::string& challenge) {
  CCertP12 p12(file.c_str(), password.c_str());
  void* key = nullptr;
  unsigned char* cert = nullptr;
  unsigned int certLength = 0;
  if (p12.getAssociatedHCryptProvAndCert(plat::utf8ToUtf16(file).c_str(), &key, &cert, &certLength) != 1 ||
      key == nullptr) {
    return std::nullopt;
  }
  const auto* data = reinterpret_cast<const std::uint8_t*>(challenge.data());
  const auto length = static_cast<std::int32_t>(challenge.size());
  std::optional<std::pair<std::u16string, std::u16string>> answer;
  const std::int32_t size = Vumo_rsaSign(key, kSignFlags, nullptr, data, length, nullptr);
  if (size > 0) {
    std::vector<std::uint8_t> signature(static_cast<std::size_t>(size));
    if (Vumo_rsaSign(key, kSignFlags, nullptr, data, length, signature.data()) > 0) {
      const std::string second = base64(data, challenge.size()) + '\x03' + base64(signature.data(), signature.size());
      answer.emplace(plat::utf8ToUtf16(base64(cert, certLength)), plat::utf8ToUtf16(second));
    }
  }
  delete[] cert;
  return answer;
}

struct Options {
  std::string interface;
  std::optional<std::string> dial;
  std::string connection;
  std::string account;
  std::string unit;
  std::string certificate;
  bool signal = false;
  int packets = 0;
  int received = 0;
  bool hold = false;
  bool shutdown = false;
  int waitSeconds = 0;
};

int usage() {
  std::fprintf(stderr,
               "usage: zanapiclient [--interface SECTION] [--dial TEXT] [--connection NAME]\n"
               "                    [--account ID] [--unit OU] [--certificate FILE.p12]\n"
               "                    [--signal] [--packets N] [--received N] [--hold]\n"
               "                    [--shutdown] [--wait SECONDS]\n"
               "Passwords are read from standard input, one a line, when needed.\n");
  return kUsage;
}

// Logs on and answers what the gateway asks; true once logged on.
bool logon(const Options& o) {
  std::string password = readSecret("password");
  const std::u16string conn = plat::utf8ToUtf16(o.connection);
  std::u16string pw = plat::utf8ToUtf16(password);
  if (eLogon(conn.c_str(), plat::utf8ToUtf16(o.account).c_str(), pw.c_str(), plat::utf8ToUtf16(o.unit).c_str()) !=
      eOK) {
    return false;
  }
  bool authenticated = false;  // the password went as the answer once already
  for (;;) {
    const auto g = waitFor({eMsg_Logon, eMsg_RadiusAuthentication, eMsg_ChangePassword});
    if (!g) return false;
    if (g->result == eOK) return true;
    if (g->result == eErrForcePasswordChange) {
      const std::u16string next = plat::utf8ToUtf16(readSecret("new password"));
      if (eChangePassword(pw.c_str(), next.c_str()) != eOK) return false;
      pw = next;
    } else if (g->result == eErrForceRadiusAuthentication && !authenticated) {
      authenticated = true;
      if (eAuthenticate(plat::utf8ToUtf16(o.account).c_str(), pw.c_str()) != eOK) return false;
    } else if (g->result == eErrRadiusAuthenticationChallenge && !o.certificate.empty()) {
      const std::string challenge = g->text.substr(0, kMaxChallenge);
      const auto answer = certificateAnswer(o.certificate, readSecret("certificate password"), challenge);
      if (!answer) {
        std::fprintf(stderr, "zanapiclient: the certificate file cannot be used\n");
        return false;
      }
      if (eAuthenticate(answer->first.c_str(), answer->second.c_str()) != eOK) return false;
    } else {
      return false;
    }
  }
}

// Why the API could not be opened, in words.
std::string whyNotOpened(eRC rc) {
  switch (rc) {
    case eErrCoreNotStarted:
      return "the core is not running";
    case eErrTimeout:
      return "the core runs but is busy: it did not take the request in time";
    case eErrMemoryFailure: {
      rlimit limit{};
      std::string text = "this client could not get the descriptors it needs";
      if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        text += " (its limit is " + std::to_string(limit.rlim_cur) + ")";
      return text;
    }
    case eErrFailed: {
      // The library could not make the window that receives the events: that
      // is this client's runtime folder, not the core.
      std::string text = "this client could not make its window to receive events";
      std::string problem = plat::runtimeDirProblem();
      std::string dir;
      struct statvfs v {};
      if (problem.empty() && plat::ensureRuntimeDir(dir) == plat::ERROR_SUCCESS &&
          ::statvfs(dir.c_str(), &v) == 0 && (v.f_bavail == 0 || (v.f_files != 0 && v.f_favail == 0))) {
        problem = "the disk of the runtime folder \"" + dir + "\" is full";
      }
      return problem.empty() ? text : text + ": " + problem;
    }
    case eErrVersion:
    case eErrInvalidParameter:
    case eErrQueueAlreadyRegistered:
      return "the core refused it (" + zan::rcName(rc) + ")";
    default:
      return "it failed with " + zan::rcName(rc);
  }
}

int run(const Options& o) {
  const plat::HWND window = plat::createWindow(onMessage);
  if (window == 0) {
    std::fprintf(stderr, "zanapiclient: cannot make a window to receive events\n");
    return kNoApi;
  }
  const std::uint32_t version = kZanApiVersion;
  // Each kind of failure may pass within the wait: a core still starting or
  // busy, descriptors that other work of the process frees.
  const std::uint64_t end = plat::tickCount64() + 1000ull * static_cast<std::uint64_t>(o.waitSeconds);
  eRC opened = eOpenApi(window, &version);
  while ((opened == eErrCoreNotStarted || opened == eErrTimeout || opened == eErrMemoryFailure) &&
         plat::tickCount64() < end) {
    plat::sleep(100);
    opened = eOpenApi(window, &version);
  }
  std::printf("eOpenApi: %s\n", zan::rcName(opened).c_str());
  std::fflush(stdout);
  if (opened != eOK) {
    std::fprintf(stderr, "zanapiclient: %s\n", whyNotOpened(opened).c_str());
    plat::destroyWindow(window);
    return kNoApi;
  }
  int result = kDone;
  auto finish = [&](int code) {
    eCloseApi();
    plat::destroyWindow(window);
    std::printf("records outstanding: %zu\n", zanapi::outstandingRecords());
    std::fflush(stdout);
    return code;
  };
  if (eGetConnectionInfo() != eOK || !waitFor({eMsg_ConnectionInfo})) return finish(kNoAnswer);

  std::uint32_t handle = 0;
  if (!o.interface.empty()) {
    const std::u16string section = plat::utf8ToUtf16(o.interface);
    const std::u16string dial = o.dial ? plat::utf8ToUtf16(*o.dial) : std::u16string();
    const eRC rc = eOpenInterface(section.c_str(), o.dial ? dial.c_str() : nullptr, &handle);
    std::printf("eOpenInterface: %s handle %u\n", zan::rcName(rc).c_str(), handle);
    std::fflush(stdout);
    if (rc == eOK) {
      const auto g = waitFor({eMsg_OpenInterface});
      if (!g || g->result != eOK) return finish(kNoInterface);
    } else if (rc != eErrAlreadyConnected) {
      return finish(kNoInterface);
    }
    eGetNetworkCapabilities(handle);
    const auto caps = waitFor({eMsg_NetworkCapabilities});
    if (o.signal && caps && caps->signal && eGetSignalStrength(handle) == eOK) {
      if (!waitFor({eMsg_SignalStrength})) result = kNoAnswer;
    }
  }
  if (!o.account.empty()) {
    if (!logon(o)) return finish(kLogonFailed);
    std::printf("logged on\n");
    std::fflush(stdout);
  }
  for (int i = 0; i < o.packets; ++i) {
    if (!waitFor({eMsg_PacketTransmitted})) return finish(kNoAnswer);
  }
  for (int i = 0; i < o.received; ++i) {
    if (!waitFor({eMsg_PacketReceived})) return finish(kNoAnswer);
  }
  std::fflush(stdout);
  if (o.hold) waitFor({eMsg_Shutdown}, plat::INFINITE);
  if (o.shutdown) {
    if (eShutdown() != eOK || !waitFor({eMsg_Shutdown})) return finish(kNoAnswer);
  }
  return finish(result);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--interface") {
      if (!value(o.interface)) return usage();
    } else if (a == "--dial") {
      if (!value(v)) return usage();
      o.dial = v;
    } else if (a == "--connection") {
      if (!value(o.connection)) return usage();
    } else if (a == "--account") {
      if (!value(o.account)) return usage();
    } else if (a == "--unit") {
      if (!value(o.unit)) return usage();
    } else if (a == "--certificate") {
      if (!value(o.certificate)) return usage();
    } else if (a == "--packets" || a == "--received") {
      if (!value(v) || v.empty() || v.size() > 4 || v.find_first_not_of("0123456789") != std::string::npos) {
        return usage();
      }
      (a == "--packets" ? o.packets : o.received) = std::stoi(v);
    } else if (a == "--wait") {
      if (!value(v) || v.empty() || v.size() > 3 || v.find_first_not_of("0123456789") != std::string::npos) {
        return usage();
      }
      o.waitSeconds = std::stoi(v);
    } else if (a == "--signal") {
      o.signal = true;
    } else if (a == "--hold") {
      o.hold = true;
    } else if (a == "--shutdown") {
      o.shutdown = true;
    } else {
      return usage();
    }
  }
  if (o.connection.empty()) o.connection = o.interface;
  return run(o);
}
