/*
 * Holds the Windows constants as fixed-width constexpr values, grouped by topic, with the values
 * Windows itself uses, since callers and stored data compare against them. Most are unsigned
 * 32-bit. The parity and stop-bit codes are bytes, the exception filter results are int, and
 * telephony errors are signed 32-bit so that they compare below zero.
 */
#pragma once
// The Windows constants whose values the system's behaviour depends on keep
// those values here, in one place. Each topic has its own block; add new
// constants to the block of their topic.
#include <cstdint>

namespace plat {

// ---- Wait results and time-outs ----
constexpr std::uint32_t INFINITE = 0xFFFFFFFFu;
// A successful wait returns WAIT_OBJECT_0 plus the index of the signalled handle; with three
// handles and the third signalled, the result is 2.
constexpr std::uint32_t WAIT_OBJECT_0 = 0x00000000u;
// An abandoned mutex in the wait set returns WAIT_ABANDONED_0 plus its index, so from 0x80 up to
// 0x80 + 63 given the 64-handle limit below.
constexpr std::uint32_t WAIT_ABANDONED_0 = 0x00000080u;
constexpr std::uint32_t WAIT_TIMEOUT = 0x00000102u;
// WAIT_FAILED has the same bit pattern as INFINITE and as MAXDWORD below, so what 0xFFFFFFFF means
// depends on whether it is a time-out argument or a wait result.
constexpr std::uint32_t WAIT_FAILED = 0xFFFFFFFFu;
// The most handles one multiple-object wait accepts; with 64, the index in a result ranges from 0
// to 63, staying below WAIT_ABANDONED_0.
constexpr std::uint32_t MAXIMUM_WAIT_OBJECTS = 64;

// ---- Win32 error numbers handed to callers ----
constexpr std::uint32_t ERROR_SUCCESS = 0;
// The list is not sorted by value (183 follows 259), so check the whole block for a clash before
// adding a number.
constexpr std::uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr std::uint32_t ERROR_PATH_NOT_FOUND = 3;
constexpr std::uint32_t ERROR_ACCESS_DENIED = 5;
constexpr std::uint32_t ERROR_INVALID_HANDLE = 6;
constexpr std::uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr std::uint32_t ERROR_INVALID_PARAMETER = 87;
// ERROR_INSUFFICIENT_BUFFER (122) and ERROR_MORE_DATA (234) are distinct results; the IP helper's
// table reads report a buffer that is too small with the former.
constexpr std::uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
constexpr std::uint32_t ERROR_MORE_DATA = 234;
constexpr std::uint32_t ERROR_NO_MORE_ITEMS = 259;
constexpr std::uint32_t ERROR_ALREADY_EXISTS = 183;
constexpr std::uint32_t ERROR_BAD_FORMAT = 11;
constexpr std::uint32_t ERROR_MOD_NOT_FOUND = 126;
constexpr std::uint32_t ERROR_PROC_NOT_FOUND = 127;
constexpr std::uint32_t ERROR_TIMEOUT = 1460;
constexpr std::uint32_t ERROR_OPERATION_ABORTED = 995;
// NotifyAddrChange returns ERROR_IO_PENDING when its overlapped request is queued, so callers must
// not treat it as a failure.
constexpr std::uint32_t ERROR_IO_PENDING = 997;
constexpr std::uint32_t ERROR_BAD_EXE_FORMAT = 193;
constexpr std::uint32_t ERROR_GEN_FAILURE = 31;
constexpr std::uint32_t ERROR_DISK_FULL = 112;
constexpr std::uint32_t ERROR_UNSUPPORTED_TYPE = 1630;
constexpr std::uint32_t ERROR_INVALID_DATA = 13;
constexpr std::uint32_t ERROR_FILE_TOO_LARGE = 223;
constexpr std::uint32_t ERROR_NOT_OWNER = 288;

// ---- Window messages ----
constexpr std::uint32_t WM_NULL = 0x0000;
// destroyWindow delivers WM_DESTROY after marking the window dying and before its record, timers
// and posted messages are removed.
constexpr std::uint32_t WM_DESTROY = 0x0002;
constexpr std::uint32_t WM_CLOSE = 0x0010;
// In Win32, retrieving WM_QUIT makes GetMessage return zero, which ends a message loop.
constexpr std::uint32_t WM_QUIT = 0x0012;
// WM_COPYDATA carries a block of data across processes; in Win32 it must be sent, not posted.
constexpr std::uint32_t WM_COPYDATA = 0x004A;
constexpr std::uint32_t WM_COMMAND = 0x0111;
constexpr std::uint32_t WM_TIMER = 0x0113;
// WM_USER starts the range for a window class's private messages; registered message numbers start
// far higher, at 0xC000 in the registry of windowmessage.cpp.
constexpr std::uint32_t WM_USER = 0x0400;

// ---- Help commands ----
constexpr std::uint32_t HELP_CONTEXT = 0x0001;
// HELP_ values are WinHelp command codes, used as ordinals rather than bits (0x000B is not a
// single bit).
constexpr std::uint32_t HELP_QUIT = 0x0002;
constexpr std::uint32_t HELP_CONTEXTPOPUP = 0x0008;
constexpr std::uint32_t HELP_FINDER = 0x000B;

// ---- Shell change notification ----
constexpr std::uint32_t SHCNE_UPDATEDIR = 0x00001000;

// ---- Sockets ----
constexpr std::uint32_t WSAVERNOTSUPPORTED = 10092;
// WSAStartup reports an unsupported requested version with WSAVERNOTSUPPORTED, and socket calls
// made before a successful WSAStartup fail with WSANOTINITIALISED.
constexpr std::uint32_t WSANOTINITIALISED = 10093;

// ---- Message queue wake masks and peek flags ----
constexpr std::uint32_t QS_TIMER = 0x0010;
// QS_ bits combine with OR into wake masks; QS_TIMER | QS_POSTMESSAGE | QS_SENDMESSAGE |
// QS_ALLPOSTMESSAGE is 0x0158, which lies within QS_ALLINPUT's 0x04FF.
constexpr std::uint32_t QS_POSTMESSAGE = 0x0008;
constexpr std::uint32_t QS_SENDMESSAGE = 0x0040;
constexpr std::uint32_t QS_ALLPOSTMESSAGE = 0x0100;
constexpr std::uint32_t QS_ALLINPUT = 0x04FF;
// PM_NOREMOVE is zero, so a peek that passes no flags leaves the message queued; test PM_REMOVE as
// a bit, since the flags may carry other bits.
constexpr std::uint32_t PM_NOREMOVE = 0x0000;
constexpr std::uint32_t PM_REMOVE = 0x0001;

// ---- Platform ids and versions ----
constexpr std::uint32_t VER_PLATFORM_WIN32s = 0;
constexpr std::uint32_t VER_PLATFORM_WIN32_WINDOWS = 1;
// osVersion reports VER_PLATFORM_WIN32_NT in its fixed record.
constexpr std::uint32_t VER_PLATFORM_WIN32_NT = 2;

// ---- Registry value types ----
constexpr std::uint32_t REG_NONE = 0;
// REG_ type codes are ordinals stored with each registry value: REG_SZ is text, REG_BINARY raw
// bytes, REG_DWORD a 32-bit number.
constexpr std::uint32_t REG_SZ = 1;
constexpr std::uint32_t REG_BINARY = 3;
constexpr std::uint32_t REG_DWORD = 4;

// ---- Exception codes and filter results ----
constexpr std::uint32_t EXCEPTION_DATATYPE_MISALIGNMENT = 0x80000002u;
// Exception codes carry the Windows severity in their top bits: 0x8 codes are warnings such as
// breakpoints and single steps, 0xC codes are errors such as access violations.
constexpr std::uint32_t EXCEPTION_BREAKPOINT = 0x80000003u;
constexpr std::uint32_t EXCEPTION_SINGLE_STEP = 0x80000004u;
constexpr std::uint32_t EXCEPTION_ACCESS_VIOLATION = 0xC0000005u;
constexpr std::uint32_t EXCEPTION_IN_PAGE_ERROR = 0xC0000006u;
constexpr std::uint32_t EXCEPTION_INVALID_HANDLE = 0xC0000008u;
constexpr std::uint32_t EXCEPTION_ILLEGAL_INSTRUCTION = 0xC000001Du;
constexpr std::uint32_t EXCEPTION_ARRAY_BOUNDS_EXCEEDED = 0xC000008Cu;
constexpr std::uint32_t EXCEPTION_FLT_DENORMAL_OPERAND = 0xC000008Du;
constexpr std::uint32_t EXCEPTION_FLT_DIVIDE_BY_ZERO = 0xC000008Eu;
constexpr std::uint32_t EXCEPTION_FLT_INEXACT_RESULT = 0xC000008Fu;
constexpr std::uint32_t EXCEPTION_FLT_INVALID_OPERATION = 0xC0000090u;
constexpr std::uint32_t EXCEPTION_FLT_OVERFLOW = 0xC0000091u;
constexpr std::uint32_t EXCEPTION_FLT_STACK_CHECK = 0xC0000092u;
constexpr std::uint32_t EXCEPTION_FLT_UNDERFLOW = 0xC0000093u;
constexpr std::uint32_t EXCEPTION_INT_DIVIDE_BY_ZERO = 0xC0000094u;
constexpr std::uint32_t EXCEPTION_INT_OVERFLOW = 0xC0000095u;
constexpr std::uint32_t EXCEPTION_PRIV_INSTRUCTION = 0xC0000096u;
constexpr std::uint32_t EXCEPTION_STACK_OVERFLOW = 0xC00000FDu;
// Filter results are int, the type an exception filter returns: EXECUTE_HANDLER runs the handler,
// and CONTINUE_SEARCH passes the exception on to the next outer handler.
constexpr int EXCEPTION_EXECUTE_HANDLER = 1;
constexpr int EXCEPTION_CONTINUE_SEARCH = 0;

// ---- Serial devices ----
constexpr std::uint32_t MAXDWORD = 0xFFFFFFFFu;
// Parity, stop bits, DTR and RTS control of the serial settings record.
constexpr std::uint8_t NOPARITY = 0;
// Parity and stop-bit codes are byte-sized enumerations, not flags; ONESTOPBIT is 0 and
// ONE5STOPBITS is 1, so a stop-bit value is not a count of stop bits.
constexpr std::uint8_t ODDPARITY = 1;
constexpr std::uint8_t EVENPARITY = 2;
constexpr std::uint8_t MARKPARITY = 3;
constexpr std::uint8_t SPACEPARITY = 4;
constexpr std::uint8_t ONESTOPBIT = 0;
constexpr std::uint8_t ONE5STOPBITS = 1;
constexpr std::uint8_t TWOSTOPBITS = 2;
constexpr std::uint32_t DTR_CONTROL_DISABLE = 0;
// DTR and RTS modes are enumerations of at most 0 to 3, so each fits in two bits;
// RTS_CONTROL_TOGGLE has no DTR counterpart.
constexpr std::uint32_t DTR_CONTROL_ENABLE = 1;
constexpr std::uint32_t DTR_CONTROL_HANDSHAKE = 2;
constexpr std::uint32_t RTS_CONTROL_DISABLE = 0;
constexpr std::uint32_t RTS_CONTROL_ENABLE = 1;
constexpr std::uint32_t RTS_CONTROL_HANDSHAKE = 2;
constexpr std::uint32_t RTS_CONTROL_TOGGLE = 3;
// Port events.
constexpr std::uint32_t EV_RXCHAR = 0x0001;
// EV_ values are single bits of an event mask and combine with OR; for example, EV_RXCHAR | EV_ERR
// is 0x0081.
constexpr std::uint32_t EV_RXFLAG = 0x0002;
constexpr std::uint32_t EV_TXEMPTY = 0x0004;
constexpr std::uint32_t EV_CTS = 0x0008;
constexpr std::uint32_t EV_DSR = 0x0010;
constexpr std::uint32_t EV_RLSD = 0x0020;
constexpr std::uint32_t EV_BREAK = 0x0040;
constexpr std::uint32_t EV_ERR = 0x0080;
constexpr std::uint32_t EV_RING = 0x0100;
// Line error flags.
constexpr std::uint32_t CE_RXOVER = 0x0001;
// CE_ bits accumulate line errors, so more than one can be set at once; for example, CE_OVERRUN |
// CE_FRAME is 0x000A.
constexpr std::uint32_t CE_OVERRUN = 0x0002;
constexpr std::uint32_t CE_RXPARITY = 0x0004;
constexpr std::uint32_t CE_FRAME = 0x0008;
constexpr std::uint32_t CE_BREAK = 0x0010;
// Modem status lines.
constexpr std::uint32_t MS_CTS_ON = 0x0010;
// MS_ bits combine in one status word; a status of 0x0030 means both the CTS and DSR lines are on.
constexpr std::uint32_t MS_DSR_ON = 0x0020;
constexpr std::uint32_t MS_RING_ON = 0x0040;
constexpr std::uint32_t MS_RLSD_ON = 0x0080;
// Escape functions.
constexpr std::uint32_t SETXOFF = 1;
// Escape functions are ordinals passed one per call, not bits, in set and clear pairs; SETBREAK is
// 8 and CLRBREAK is 9.
constexpr std::uint32_t SETXON = 2;
constexpr std::uint32_t SETRTS = 3;
constexpr std::uint32_t CLRRTS = 4;
constexpr std::uint32_t SETDTR = 5;
constexpr std::uint32_t CLRDTR = 6;
constexpr std::uint32_t SETBREAK = 8;
constexpr std::uint32_t CLRBREAK = 9;
// Purge flags.
constexpr std::uint32_t PURGE_TXABORT = 0x0001;
// Purge flags combine: PURGE_TXCLEAR | PURGE_RXCLEAR (0x000C) empties both buffers without
// aborting pending transfers.
constexpr std::uint32_t PURGE_RXABORT = 0x0002;
constexpr std::uint32_t PURGE_TXCLEAR = 0x0004;
constexpr std::uint32_t PURGE_RXCLEAR = 0x0008;

// ---- Telephony ----
// Results: 32-bit signed, negative for errors; a positive result of an
// asynchronous function is its request id.
constexpr std::int32_t LINEERR_ALLOCATED = static_cast<std::int32_t>(0x80000001u);
// The casts turn 0x8000xxxx values into negative 32-bit numbers; 0x80000001 becomes -2147483647,
// so any error tests below zero, apart from a request id, which is positive.
constexpr std::int32_t LINEERR_BADDEVICEID = static_cast<std::int32_t>(0x80000002u);
constexpr std::int32_t LINEERR_CALLUNAVAIL = static_cast<std::int32_t>(0x80000005u);
constexpr std::int32_t LINEERR_DIALBILLING = static_cast<std::int32_t>(0x80000008u);
constexpr std::int32_t LINEERR_DIALDIALTONE = static_cast<std::int32_t>(0x80000009u);
constexpr std::int32_t LINEERR_DIALPROMPT = static_cast<std::int32_t>(0x8000000Au);
constexpr std::int32_t LINEERR_DIALQUIET = static_cast<std::int32_t>(0x8000000Bu);
constexpr std::int32_t LINEERR_INCOMPATIBLEAPIVERSION = static_cast<std::int32_t>(0x8000000Cu);
constexpr std::int32_t LINEERR_INIFILECORRUPT = static_cast<std::int32_t>(0x8000000Eu);
constexpr std::int32_t LINEERR_INUSE = static_cast<std::int32_t>(0x8000000Fu);
constexpr std::int32_t LINEERR_INVALADDRESS = static_cast<std::int32_t>(0x80000010u);
constexpr std::int32_t LINEERR_INVALADDRESSID = static_cast<std::int32_t>(0x80000011u);
constexpr std::int32_t LINEERR_INVALAPPHANDLE = static_cast<std::int32_t>(0x80000014u);
constexpr std::int32_t LINEERR_INVALBEARERMODE = static_cast<std::int32_t>(0x80000016u);
constexpr std::int32_t LINEERR_INVALCALLHANDLE = static_cast<std::int32_t>(0x80000018u);
constexpr std::int32_t LINEERR_INVALCALLPARAMS = static_cast<std::int32_t>(0x80000019u);
constexpr std::int32_t LINEERR_INVALCALLPRIVILEGE = static_cast<std::int32_t>(0x8000001Au);
constexpr std::int32_t LINEERR_INVALCALLSELECT = static_cast<std::int32_t>(0x8000001Bu);
constexpr std::int32_t LINEERR_INVALCALLSTATE = static_cast<std::int32_t>(0x8000001Cu);
constexpr std::int32_t LINEERR_INVALCARD = static_cast<std::int32_t>(0x8000001Eu);
constexpr std::int32_t LINEERR_INVALDEVICECLASS = static_cast<std::int32_t>(0x80000023u);
constexpr std::int32_t LINEERR_INVALLINEHANDLE = static_cast<std::int32_t>(0x8000002Bu);
constexpr std::int32_t LINEERR_INVALLOCATION = static_cast<std::int32_t>(0x8000002Du);
constexpr std::int32_t LINEERR_INVALMEDIAMODE = static_cast<std::int32_t>(0x8000002Fu);
constexpr std::int32_t LINEERR_INVALPARAM = static_cast<std::int32_t>(0x80000032u);
constexpr std::int32_t LINEERR_INVALPOINTER = static_cast<std::int32_t>(0x80000035u);
constexpr std::int32_t LINEERR_NODEVICE = static_cast<std::int32_t>(0x80000042u);
constexpr std::int32_t LINEERR_NODRIVER = static_cast<std::int32_t>(0x80000043u);
constexpr std::int32_t LINEERR_NOMEM = static_cast<std::int32_t>(0x80000044u);
constexpr std::int32_t LINEERR_NOTOWNER = static_cast<std::int32_t>(0x80000046u);
constexpr std::int32_t LINEERR_OPERATIONFAILED = static_cast<std::int32_t>(0x80000048u);
// The serial telephony provider returns LINEERR_OPERATIONUNAVAIL for dialing and answering through
// a modem's commands.
constexpr std::int32_t LINEERR_OPERATIONUNAVAIL = static_cast<std::int32_t>(0x80000049u);
constexpr std::int32_t LINEERR_RESOURCEUNAVAIL = static_cast<std::int32_t>(0x8000004Bu);
constexpr std::int32_t LINEERR_STRUCTURETOOSMALL = static_cast<std::int32_t>(0x8000004Du);
constexpr std::int32_t LINEERR_UNINITIALIZED = static_cast<std::int32_t>(0x80000050u);
constexpr std::int32_t LINEERR_REINIT = static_cast<std::int32_t>(0x80000052u);
constexpr std::int32_t LINEERR_INVALFEATURE = static_cast<std::int32_t>(0x80000055u);
constexpr std::int32_t LINEERR_NOMULTIPLEINSTANCE = static_cast<std::int32_t>(0x80000056u);
// Messages to the line callback.
constexpr std::uint32_t LINE_ADDRESSSTATE = 0;
// Callback message numbers are ordinals compared by equality; LINE_REPLY carries the result of an
// asynchronous request, matched to it by its request id.
constexpr std::uint32_t LINE_CALLINFO = 1;
constexpr std::uint32_t LINE_CALLSTATE = 2;
constexpr std::uint32_t LINE_CLOSE = 3;
constexpr std::uint32_t LINE_LINEDEVSTATE = 8;
constexpr std::uint32_t LINE_REPLY = 12;
constexpr std::uint32_t PHONE_REPLY = 17;
constexpr std::uint32_t LINE_CREATE = 19;
// Call states.
constexpr std::uint32_t LINECALLSTATE_IDLE = 0x00000001;
// Call states are single bits, so masks of several states can be built; for example, CONNECTED |
// DISCONNECTED is 0x4100.
constexpr std::uint32_t LINECALLSTATE_OFFERING = 0x00000002;
constexpr std::uint32_t LINECALLSTATE_ACCEPTED = 0x00000004;
constexpr std::uint32_t LINECALLSTATE_DIALTONE = 0x00000008;
constexpr std::uint32_t LINECALLSTATE_DIALING = 0x00000010;
constexpr std::uint32_t LINECALLSTATE_RINGBACK = 0x00000020;
constexpr std::uint32_t LINECALLSTATE_BUSY = 0x00000040;
constexpr std::uint32_t LINECALLSTATE_SPECIALINFO = 0x00000080;
constexpr std::uint32_t LINECALLSTATE_CONNECTED = 0x00000100;
constexpr std::uint32_t LINECALLSTATE_PROCEEDING = 0x00000200;
constexpr std::uint32_t LINECALLSTATE_ONHOLD = 0x00000400;
constexpr std::uint32_t LINECALLSTATE_DISCONNECTED = 0x00004000;
constexpr std::uint32_t LINECALLSTATE_UNKNOWN = 0x00008000;
// Line device states.
constexpr std::uint32_t LINEDEVSTATE_OTHER = 0x00000001;
constexpr std::uint32_t LINEDEVSTATE_RINGING = 0x00000002;
constexpr std::uint32_t LINEDEVSTATE_CONNECTED = 0x00000004;
constexpr std::uint32_t LINEDEVSTATE_DISCONNECTED = 0x00000008;
constexpr std::uint32_t LINEDEVSTATE_INSERVICE = 0x00000040;
constexpr std::uint32_t LINEDEVSTATE_OUTOFSERVICE = 0x00000080;
constexpr std::uint32_t LINEDEVSTATE_MAINTENANCE = 0x00000100;
constexpr std::uint32_t LINEDEVSTATE_OPEN = 0x00000200;
constexpr std::uint32_t LINEDEVSTATE_CLOSE = 0x00000400;
constexpr std::uint32_t LINEDEVSTATE_REINIT = 0x00040000;
constexpr std::uint32_t LINEDEVSTATE_TRANSLATECHANGE = 0x00400000;
constexpr std::uint32_t LINEDEVSTATE_REMOVED = 0x01000000;
// LINEDEVSTATE_ALL is 0x01FFFFFF, every bit up to and including LINEDEVSTATE_REMOVED;
// LINEADDRESSSTATE_ALL likewise sets the nine lowest bits.
constexpr std::uint32_t LINEDEVSTATE_ALL = 0x01FFFFFF;
constexpr std::uint32_t LINEADDRESSSTATE_ALL = 0x000001FF;
// Disconnect and busy modes (the detail of DISCONNECTED and BUSY).
constexpr std::uint32_t LINEDISCONNECTMODE_NORMAL = 0x00000001;
// Disconnect modes are single bits that detail a DISCONNECTED state; the LINEBUSYMODE_ values
// below detail a BUSY state instead.
constexpr std::uint32_t LINEDISCONNECTMODE_UNKNOWN = 0x00000002;
constexpr std::uint32_t LINEDISCONNECTMODE_REJECT = 0x00000004;
constexpr std::uint32_t LINEDISCONNECTMODE_PICKUP = 0x00000008;
constexpr std::uint32_t LINEDISCONNECTMODE_FORWARDED = 0x00000010;
constexpr std::uint32_t LINEDISCONNECTMODE_BUSY = 0x00000020;
constexpr std::uint32_t LINEDISCONNECTMODE_NOANSWER = 0x00000040;
constexpr std::uint32_t LINEDISCONNECTMODE_BADADDRESS = 0x00000080;
constexpr std::uint32_t LINEDISCONNECTMODE_UNREACHABLE = 0x00000100;
constexpr std::uint32_t LINEDISCONNECTMODE_CONGESTION = 0x00000200;
constexpr std::uint32_t LINEDISCONNECTMODE_INCOMPATIBLE = 0x00000400;
constexpr std::uint32_t LINEDISCONNECTMODE_UNAVAIL = 0x00000800;
constexpr std::uint32_t LINEDISCONNECTMODE_NODIALTONE = 0x00001000;
constexpr std::uint32_t LINEBUSYMODE_STATION = 0x00000001;
constexpr std::uint32_t LINEBUSYMODE_TRUNK = 0x00000002;
constexpr std::uint32_t LINEBUSYMODE_UNKNOWN = 0x00000004;
// Privileges.
constexpr std::uint32_t LINECALLPRIVILEGE_NONE = 0x00000001;
// Privileges are bits: OWNER lets an application control a call, MONITOR lets it only observe the
// call, and NONE gives neither.
constexpr std::uint32_t LINECALLPRIVILEGE_MONITOR = 0x00000002;
constexpr std::uint32_t LINECALLPRIVILEGE_OWNER = 0x00000004;
// Media and bearer modes, call parameters.
constexpr std::uint32_t LINEMEDIAMODE_INTERACTIVEVOICE = 0x00000004;
// Media modes and bearer modes are bit sets; the serial provider treats a call with bearer mode
// PASSTHROUGH as connected at once.
constexpr std::uint32_t LINEMEDIAMODE_DATAMODEM = 0x00000010;
constexpr std::uint32_t LINEMEDIAMODE_DIGITALDATA = 0x00000100;
constexpr std::uint32_t LINEMEDIAMODE_MIXED = 0x00001000;
constexpr std::uint32_t LINEBEARERMODE_VOICE = 0x00000001;
constexpr std::uint32_t LINEBEARERMODE_SPEECH = 0x00000002;
constexpr std::uint32_t LINEBEARERMODE_MULTIUSE = 0x00000004;
constexpr std::uint32_t LINEBEARERMODE_DATA = 0x00000008;
constexpr std::uint32_t LINEBEARERMODE_ALTSPEECHDATA = 0x00000010;
constexpr std::uint32_t LINEBEARERMODE_PASSTHROUGH = 0x00000040;
constexpr std::uint32_t LINECALLPARAMFLAGS_IDLE = 0x00000002;
constexpr std::uint32_t LINEADDRESSMODE_ADDRESSID = 0x00000001;
// Features.
constexpr std::uint32_t LINECALLFEATURE_ANSWER = 0x00000004;
// Call features say what can be done to a call at the moment; address and line features say the
// same for making calls on them.
constexpr std::uint32_t LINECALLFEATURE_DIAL = 0x00000040;
constexpr std::uint32_t LINECALLFEATURE_DROP = 0x00000080;
constexpr std::uint32_t LINEFEATURE_MAKECALL = 0x00000008;
constexpr std::uint32_t LINEADDRFEATURE_MAKECALL = 0x00000002;
// Selectors, string formats, info states, translate options.
constexpr std::uint32_t LINECALLSELECT_LINE = 0x00000001;
// Call selectors pick what a request applies to: the whole line, one address or one call.
constexpr std::uint32_t LINECALLSELECT_ADDRESS = 0x00000002;
constexpr std::uint32_t LINECALLSELECT_CALL = 0x00000004;
// String formats are an enumeration, not bits: STRINGFORMAT_UNICODE is 3, which would read as
// ASCII | DBCS if treated as a mask.
constexpr std::uint32_t STRINGFORMAT_ASCII = 0x00000001;
constexpr std::uint32_t STRINGFORMAT_DBCS = 0x00000002;
constexpr std::uint32_t STRINGFORMAT_UNICODE = 0x00000003;
constexpr std::uint32_t STRINGFORMAT_BINARY = 0x00000004;
constexpr std::uint32_t LINECALLINFOSTATE_OTHER = 0x00000001;
constexpr std::uint32_t LINECALLINFOSTATE_RATE = 0x00000008;
constexpr std::uint32_t LINETRANSLATEOPTION_CANCELCALLWAITING = 0x00000002;

}  // namespace plat
