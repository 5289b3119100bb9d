#pragma once
// The library's services to the other deliverables: the language resource
// library, help, connection shortcuts, the pop-up program, sockets and the
// cipher libraries present.
#include <cstdint>

#include "plat/module.h"
#include "plat/window.h"
#include "zan/export.h"

// Context ids of the help file; the help file gives them their meaning.
using ZANHELP_COMPONENT = std::uint32_t;

enum ZANHELP_COMMAND {
  ZANHELP_CONTEXT = 0,       // context help: the data, else the component
  ZANHELP_QUIT = 1,          // close the help
  ZANHELP_CONTENTS = 2,      // the contents
  ZANHELP_CONTEXTPOPUP = 3,  // pop-up context help: the data, else the component
};

enum ZANSHORTCUT_TYPE {
  ZANSHORTCUT_DESKTOP = 0,
  ZANSHORTCUT_PROGRAMGROUP = 1,
};

enum ZANSHORTCUT_COMMAND {
  ZANSHORTCUT_CREATE = 0,
  ZANSHORTCUT_DELETE = 1,  // and any other command
};

// The pop-up program's type that closes what it shows; it never starts the
// program.
constexpr int ZANPOPUP_CLOSE = 10;

// The language resource library: loaded once (a failed load is tried again
// at the next call), for the language the configuration, the user's locale
// or the registry names. Null without an install path.
ZAN_EXPORT plat::HMODULE GetResourceHandle();

ZAN_EXPORT void ZanHelp(plat::HWND owner, ZANHELP_COMPONENT component, ZANHELP_COMMAND command,
                        unsigned long data);

// Creates (command 0) or deletes the shell link that starts the dialer for
// the connection. A connection name that could leave the folder or break
// the link's text (a path separator, ".", "..", a control character, a quote,
// any of \ / : * ? " < > |) is refused: nothing is deleted or created.
ZAN_EXPORT void ZanShortCut(const char* connection, ZANSHORTCUT_TYPE type, ZANSHORTCUT_COMMAND command);

// Hands a text (UTF-8; at most 515 bytes of it, cut before a character that
// would not fit whole) and its type to the pop-up program, starting the
// program when none runs (but not for ZANPOPUP_CLOSE).
ZAN_EXPORT void ZanPopupMessage(const char* text, int type);

// Starts sockets once per process (version 1.1 exactly); later calls are
// true at once.
ZAN_EXPORT bool InitSockets();

// 1 to 4 for the strongest cipher library of the install folder (RC5, DES,
// 3DES, AES, tried in that order: the last found counts); 0 for none.
ZAN_EXPORT unsigned short getMaxEncryptionInstalled();
