/*
 * Keeps the numeric Windows constants the system compares against, returns to callers or packs
 * into messages, grouped by topic in one namespace. Each is a constexpr with an explicit width.
 * Message, style, flag and error numbers are 32-bit unsigned, telephony errors are signed 32-bit,
 * and serial parity and stop-bit codes are bytes. Show commands, window-data indices, dialog
 * results, virtual keys and list-view rectangle and arrange codes are int, and icon and size codes
 * are pointer-sized so they can travel as message parameters. Nothing here holds state or needs a
 * call order. A value's meaning depends on the message, field or style word it is used with, which
 * is why several share a number.
 */
#pragma once
// The Windows constants whose values the system's behaviour depends on keep
// those values here, in one place. Each topic has its own block; add new
// constants to the block of their topic.
#include <cstdint>

namespace plat {

// ---- Wait results and time-outs ----
constexpr std::uint32_t INFINITE = 0xFFFFFFFFu;
// A wait on several handles returns WAIT_OBJECT_0 plus the index of the signalled handle, so with
// MAXIMUM_WAIT_OBJECTS at 64 success spans 0 to 63. WAIT_ABANDONED_0 plus an index (0x80 to 0xBF)
// names an abandoned mutex. When more than one handle is waited on, results must be range-checked
// against these bases, not compared for equality.
constexpr std::uint32_t WAIT_OBJECT_0 = 0x00000000u;
constexpr std::uint32_t WAIT_ABANDONED_0 = 0x00000080u;
constexpr std::uint32_t WAIT_TIMEOUT = 0x00000102u;
// Has the same bits as INFINITE. One is a time-out argument and the other a return value, but a
// switch that listed both would not compile because the case labels are duplicates.
constexpr std::uint32_t WAIT_FAILED = 0xFFFFFFFFu;
constexpr std::uint32_t MAXIMUM_WAIT_OBJECTS = 64;

// ---- Win32 error numbers handed to callers ----
constexpr std::uint32_t ERROR_SUCCESS = 0;
constexpr std::uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr std::uint32_t ERROR_PATH_NOT_FOUND = 3;
constexpr std::uint32_t ERROR_ACCESS_DENIED = 5;
constexpr std::uint32_t ERROR_INVALID_HANDLE = 6;
constexpr std::uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr std::uint32_t ERROR_INVALID_PARAMETER = 87;
// ERROR_INSUFFICIENT_BUFFER (122) and ERROR_MORE_DATA (234) are different numbers that both ask
// the caller for a larger buffer, so code that retries on one must also check for the other.
constexpr std::uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
constexpr std::uint32_t ERROR_MORE_DATA = 234;
constexpr std::uint32_t ERROR_NO_MORE_ITEMS = 259;
constexpr std::uint32_t ERROR_ALREADY_EXISTS = 183;
constexpr std::uint32_t ERROR_BAD_FORMAT = 11;
constexpr std::uint32_t ERROR_MOD_NOT_FOUND = 126;
constexpr std::uint32_t ERROR_PROC_NOT_FOUND = 127;
// This is an error number for the last-error slot, not a wait result: a wait that times out
// returns WAIT_TIMEOUT (0x102, which is 258), and the two are not interchangeable.
constexpr std::uint32_t ERROR_TIMEOUT = 1460;
constexpr std::uint32_t ERROR_OPERATION_ABORTED = 995;
// Means an overlapped operation has started and will finish later, not that it failed.
// ERROR_OPERATION_ABORTED (995) is what such an operation reports when it is cancelled.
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
constexpr std::uint32_t WM_DESTROY = 0x0002;
constexpr std::uint32_t WM_CLOSE = 0x0010;
constexpr std::uint32_t WM_QUIT = 0x0012;
constexpr std::uint32_t WM_COPYDATA = 0x004A;
// The control id is in the low word of wParam and the notification code (BN_, EN_, CBN_, LBN_
// below) is in the high word. For example, an edit control with id 1001 reporting EN_CHANGE sends
// wParam = (0x0300 << 16) | 0x03E9 = 0x030003E9.
constexpr std::uint32_t WM_COMMAND = 0x0111;
constexpr std::uint32_t WM_TIMER = 0x0113;
// Start of the 0x0400 to 0x7FFF range that each window class uses for its own messages, so one
// number can mean different things. DM_SETDEFID and PBM_SETRANGE below are both WM_USER + 1 =
// 0x0401, and only the receiving window decides which one applies.
constexpr std::uint32_t WM_USER = 0x0400;

// The message number a type-1 dial-up notifier receives (the registered
// window message "RasDialEvent"; fixed here, and registering that name gives
// it).
constexpr std::uint32_t WM_RASDIALEVENT = 0xCCCD;
// Start of the application-private range, 0x8000 to 0xBFFF. Registered messages such as
// WM_RASDIALEVENT (0xCCCD) come from 0xC000 to 0xFFFF, so the two ranges do not overlap.
constexpr std::uint32_t WM_APP = 0x8000;
constexpr std::uint32_t WM_CREATE = 0x0001;
constexpr std::uint32_t WM_MOVE = 0x0003;
constexpr std::uint32_t WM_SIZE = 0x0005;
constexpr std::uint32_t WM_SETFOCUS = 0x0007;
constexpr std::uint32_t WM_KILLFOCUS = 0x0008;
constexpr std::uint32_t WM_ENABLE = 0x000A;
constexpr std::uint32_t WM_SETTEXT = 0x000C;
constexpr std::uint32_t WM_GETTEXT = 0x000D;
constexpr std::uint32_t WM_GETTEXTLENGTH = 0x000E;
constexpr std::uint32_t WM_SHOWWINDOW = 0x0018;
constexpr std::uint32_t WM_SETFONT = 0x0030;
constexpr std::uint32_t WM_GETFONT = 0x0031;
// List-view and up-down controls report through this message instead of WM_COMMAND. Its code field
// carries the negative NM_, LVN_ and UDN_ values defined below.
constexpr std::uint32_t WM_NOTIFY = 0x004E;
constexpr std::uint32_t WM_HELP = 0x0053;
constexpr std::uint32_t WM_NCCREATE = 0x0081;
constexpr std::uint32_t WM_KEYDOWN = 0x0100;
constexpr std::uint32_t WM_KEYUP = 0x0101;
constexpr std::uint32_t WM_CHAR = 0x0102;
constexpr std::uint32_t WM_INITDIALOG = 0x0110;
constexpr std::uint32_t WM_HSCROLL = 0x0114;
constexpr std::uint32_t WM_VSCROLL = 0x0115;
constexpr std::uint32_t WM_INITMENUPOPUP = 0x0117;

// ---- Window styles, show commands, window data and dialog results ----
constexpr std::uint32_t WS_OVERLAPPED = 0x00000000u;
constexpr std::uint32_t WS_POPUP = 0x80000000u;
// WS_POPUP and WS_CHILD are separate high bits, and WS_OVERLAPPED is zero. An overlapped top-level
// window is therefore recognised by neither bit being set; testing style & WS_OVERLAPPED is always
// false.
constexpr std::uint32_t WS_CHILD = 0x40000000u;
constexpr std::uint32_t WS_VISIBLE = 0x10000000u;
constexpr std::uint32_t WS_DISABLED = 0x08000000u;
// WS_CAPTION is WS_BORDER | WS_DLGFRAME (0x00800000 | 0x00400000). A non-zero result from style &
// WS_CAPTION is true when either bit is set alone, so a real caption needs (style & WS_CAPTION) ==
// WS_CAPTION.
constexpr std::uint32_t WS_CAPTION = 0x00C00000u;
constexpr std::uint32_t WS_BORDER = 0x00800000u;
constexpr std::uint32_t WS_DLGFRAME = 0x00400000u;
constexpr std::uint32_t WS_VSCROLL = 0x00200000u;
constexpr std::uint32_t WS_HSCROLL = 0x00100000u;
constexpr std::uint32_t WS_SYSMENU = 0x00080000u;
constexpr std::uint32_t WS_THICKFRAME = 0x00040000u;
constexpr std::uint32_t WS_GROUP = 0x00020000u;
constexpr std::uint32_t WS_TABSTOP = 0x00010000u;
// Shares its bit with WS_GROUP, and WS_MAXIMIZEBOX shares WS_TABSTOP. On a top-level window the
// bit means a caption box; on a dialog control it means grouping or a tab stop, so read it
// according to the kind of window.
constexpr std::uint32_t WS_MINIMIZEBOX = 0x00020000u;
constexpr std::uint32_t WS_MAXIMIZEBOX = 0x00010000u;
constexpr std::uint32_t WS_EX_CLIENTEDGE = 0x00000200u;
constexpr std::uint32_t WS_EX_CONTEXTHELP = 0x00000400u;
// Dialog-template styles use the low bits of the same style word as the WS_ bits. DS_SETFONT marks
// a template whose header is followed by a font size and face name.
constexpr std::uint32_t DS_SETFONT = 0x40u;
constexpr std::uint32_t DS_MODALFRAME = 0x80u;
constexpr std::uint32_t DS_CENTER = 0x0800u;
constexpr std::uint32_t DS_CONTROL = 0x0400u;
constexpr std::uint32_t DS_SYSMODAL = 0x0002u;
constexpr std::uint32_t DS_3DLOOK = 0x0004u;
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOW = 5;
constexpr int SW_SHOWNA = 8;
constexpr int SW_RESTORE = 9;
// Negative indices select the system's slots for a window. Non-negative ones are byte offsets into
// the window's extra data, which is why DWL_USER is the positive offset 8 into a dialog's extra
// bytes.
constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;
constexpr int GWL_ID = -12;
constexpr int GWL_USERDATA = -21;
constexpr int DWL_USER = 8;
// Ids of the standard buttons and the results a dialog or message box returns. For example, a box
// shown with MB_YESNO returns IDYES (6) or IDNO (7).
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;
constexpr int IDHELP = 9;
// The reply packs the default button's id in the low word and DC_HASDEFID in the high word. A
// dialog whose default is IDOK answers (DC_HASDEFID << 16) | 1 = 0x534B0001; a reply without that
// high word means there is no default button.
constexpr std::uint32_t DM_GETDEFID = WM_USER + 0;
constexpr std::uint32_t DM_SETDEFID = WM_USER + 1;
constexpr std::uint32_t DC_HASDEFID = 0x534B;
constexpr std::uint32_t SWP_NOSIZE = 0x0001;
constexpr std::uint32_t SWP_NOMOVE = 0x0002;
constexpr std::uint32_t SWP_NOZORDER = 0x0004;
constexpr std::uint32_t SWP_NOACTIVATE = 0x0010;
constexpr std::uint32_t SWP_SHOWWINDOW = 0x0040;
constexpr std::uint32_t SWP_HIDEWINDOW = 0x0080;
constexpr int SM_CYCAPTION = 4;
constexpr std::uint32_t SPI_GETWORKAREA = 0x0030;
constexpr std::uint32_t HELPINFO_WINDOW = 0x0001;

// ---- Virtual keys ----
constexpr int VK_TAB = 0x09;
constexpr int VK_RETURN = 0x0D;
constexpr int VK_SHIFT = 0x10;
constexpr int VK_CONTROL = 0x11;
constexpr int VK_ESCAPE = 0x1B;
constexpr int VK_UP = 0x26;
constexpr int VK_DOWN = 0x28;
constexpr int VK_DELETE = 0x2E;
constexpr int VK_F1 = 0x70;

// ---- Message boxes ----
constexpr std::uint32_t MB_OK = 0x0000;
// A message-box style word holds three separate fields: the buttons under MB_TYPEMASK (0x0F), the
// icon under MB_ICONMASK (0xF0), and the default button from 0x0100 up. For MB_YESNO |
// MB_ICONQUESTION | MB_DEFBUTTON2 = 0x0124 the fields read 4, 0x20 and 0x100.
constexpr std::uint32_t MB_OKCANCEL = 0x0001;
constexpr std::uint32_t MB_ABORTRETRYIGNORE = 0x0002;
constexpr std::uint32_t MB_YESNOCANCEL = 0x0003;
constexpr std::uint32_t MB_YESNO = 0x0004;
constexpr std::uint32_t MB_RETRYCANCEL = 0x0005;
constexpr std::uint32_t MB_TYPEMASK = 0x000F;
constexpr std::uint32_t MB_ICONERROR = 0x0010;
constexpr std::uint32_t MB_ICONQUESTION = 0x0020;
// 0x30 has the same bits as MB_ICONERROR | MB_ICONQUESTION. An icon must be chosen by comparing
// (style & MB_ICONMASK) with each value, because a bit test for MB_ICONERROR would also match a
// warning.
constexpr std::uint32_t MB_ICONWARNING = 0x0030;
constexpr std::uint32_t MB_ICONINFORMATION = 0x0040;
constexpr std::uint32_t MB_ICONMASK = 0x00F0;
constexpr std::uint32_t MB_DEFBUTTON2 = 0x0100;
constexpr std::uint32_t MB_SYSTEMMODAL = 0x1000;
constexpr std::uint32_t MB_TASKMODAL = 0x2000;
constexpr std::uint32_t MB_SETFOREGROUND = 0x10000;
constexpr std::uint32_t MB_TOPMOST = 0x40000;

// ---- Static, button and edit controls ----
constexpr std::uint32_t SS_LEFT = 0x0000;
// The low five bits (SS_TYPEMASK) hold a single static-control kind as a number, not as flags.
// SS_BITMAP | SS_NOTIFY = 0x010E masks to 0x0E, and SS_RIGHT (2) and SS_ICON (3) overlap in bits,
// so kinds are compared, never bit-tested.
constexpr std::uint32_t SS_CENTER = 0x0001;
constexpr std::uint32_t SS_RIGHT = 0x0002;
constexpr std::uint32_t SS_ICON = 0x0003;
constexpr std::uint32_t SS_OWNERDRAW = 0x000D;
constexpr std::uint32_t SS_BITMAP = 0x000E;
constexpr std::uint32_t SS_TYPEMASK = 0x001F;
constexpr std::uint32_t SS_NOTIFY = 0x0100;
constexpr std::uint32_t SS_SUNKEN = 0x1000;
constexpr std::uint32_t STM_SETICON = 0x0170;
constexpr std::uint32_t STM_GETICON = 0x0171;
constexpr std::uint32_t STM_SETIMAGE = 0x0172;
constexpr std::uint32_t STM_GETIMAGE = 0x0173;
constexpr std::uint32_t IMAGE_BITMAP = 0;
constexpr std::uint32_t IMAGE_ICON = 1;
// Button kinds are numbers in the low four bits (BS_TYPEMASK). BS_AUTORADIOBUTTON | WS_TABSTOP =
// 0x00010009 masks to 9. BS_PUSHBUTTON is 0, so a plain push button shows up as a masked value of
// zero.
constexpr std::uint32_t BS_PUSHBUTTON = 0x0000;
constexpr std::uint32_t BS_DEFPUSHBUTTON = 0x0001;
constexpr std::uint32_t BS_CHECKBOX = 0x0002;
constexpr std::uint32_t BS_AUTOCHECKBOX = 0x0003;
constexpr std::uint32_t BS_RADIOBUTTON = 0x0004;
constexpr std::uint32_t BS_3STATE = 0x0005;
constexpr std::uint32_t BS_AUTO3STATE = 0x0006;
constexpr std::uint32_t BS_GROUPBOX = 0x0007;
constexpr std::uint32_t BS_AUTORADIOBUTTON = 0x0009;
constexpr std::uint32_t BS_OWNERDRAW = 0x000B;
constexpr std::uint32_t BS_TYPEMASK = 0x000F;
constexpr std::uint32_t BS_LEFTTEXT = 0x0020;
constexpr std::uint32_t BM_GETCHECK = 0x00F0;
constexpr std::uint32_t BM_SETCHECK = 0x00F1;
constexpr std::uint32_t BM_GETSTATE = 0x00F2;
constexpr std::uint32_t BM_SETSTATE = 0x00F3;
constexpr std::uint32_t BM_SETSTYLE = 0x00F4;
constexpr std::uint32_t BM_CLICK = 0x00F5;
// BM_GETCHECK returns one of these values. BST_INDETERMINATE can only come from BS_3STATE and
// BS_AUTO3STATE buttons.
constexpr std::uint32_t BST_UNCHECKED = 0;
constexpr std::uint32_t BST_CHECKED = 1;
constexpr std::uint32_t BST_INDETERMINATE = 2;
// BN_CLICKED is 0, so a click leaves the high word of WM_COMMAND's wParam at zero, just as a menu
// command does. The control handle in lParam is what tells them apart.
constexpr std::uint32_t BN_CLICKED = 0;
constexpr std::uint32_t BN_DOUBLECLICKED = 5;
// ES_LEFT is zero, the default alignment. ES_CENTER (1) and ES_RIGHT (2) are alternatives to it,
// while ES_MULTILINE and the values after it are independent single-bit flags.
constexpr std::uint32_t ES_LEFT = 0x0000;
constexpr std::uint32_t ES_CENTER = 0x0001;
constexpr std::uint32_t ES_RIGHT = 0x0002;
constexpr std::uint32_t ES_MULTILINE = 0x0004;
constexpr std::uint32_t ES_UPPERCASE = 0x0008;
constexpr std::uint32_t ES_PASSWORD = 0x0020;
constexpr std::uint32_t ES_AUTOHSCROLL = 0x0080;
constexpr std::uint32_t ES_READONLY = 0x0800;
constexpr std::uint32_t ES_NUMBER = 0x2000;
constexpr std::uint32_t EM_GETSEL = 0x00B0;
constexpr std::uint32_t EM_SETSEL = 0x00B1;
constexpr std::uint32_t EM_LIMITTEXT = 0x00C5;
// The same message as EM_LIMITTEXT under a second name. Both names reach one handler, and a switch
// that listed both would have a duplicate label.
constexpr std::uint32_t EM_SETLIMITTEXT = EM_LIMITTEXT;
constexpr std::uint32_t EM_SETPASSWORDCHAR = 0x00CC;
constexpr std::uint32_t EM_SETREADONLY = 0x00CF;
constexpr std::uint32_t EM_GETLIMITTEXT = 0x00D5;
constexpr std::uint32_t EN_SETFOCUS = 0x0100;
constexpr std::uint32_t EN_KILLFOCUS = 0x0200;
constexpr std::uint32_t EN_CHANGE = 0x0300;
constexpr std::uint32_t EN_MAXTEXT = 0x0501;

// ---- Combo boxes and list boxes ----
constexpr std::uint32_t CBS_SIMPLE = 0x0001;
// CBS_SIMPLE, CBS_DROPDOWN and CBS_DROPDOWNLIST are the values 1, 2 and 3 of one two-bit field.
// Because style & CBS_DROPDOWN is also non-zero for a drop-down list, the kind must be read as
// (style & 3).
constexpr std::uint32_t CBS_DROPDOWN = 0x0002;
constexpr std::uint32_t CBS_DROPDOWNLIST = 0x0003;
constexpr std::uint32_t CBS_AUTOHSCROLL = 0x0040;
constexpr std::uint32_t CBS_SORT = 0x0100;
// This is -1 held as unsigned, 0xFFFFFFFF. If a reply reaches the caller in a wider signed type,
// it must be cut to 32 bits before the comparison, because -1 widened to 64 bits does not equal
// 0xFFFFFFFF.
constexpr std::uint32_t CB_ERR = static_cast<std::uint32_t>(-1);
constexpr std::uint32_t CB_GETEDITSEL = 0x0140;
constexpr std::uint32_t CB_LIMITTEXT = 0x0141;
constexpr std::uint32_t CB_SETEDITSEL = 0x0142;
constexpr std::uint32_t CB_ADDSTRING = 0x0143;
constexpr std::uint32_t CB_DELETESTRING = 0x0144;
constexpr std::uint32_t CB_GETCOUNT = 0x0146;
constexpr std::uint32_t CB_GETCURSEL = 0x0147;
constexpr std::uint32_t CB_GETLBTEXT = 0x0148;
constexpr std::uint32_t CB_GETLBTEXTLEN = 0x0149;
constexpr std::uint32_t CB_INSERTSTRING = 0x014A;
constexpr std::uint32_t CB_RESETCONTENT = 0x014B;
constexpr std::uint32_t CB_FINDSTRING = 0x014C;
constexpr std::uint32_t CB_SELECTSTRING = 0x014D;
constexpr std::uint32_t CB_SETCURSEL = 0x014E;
constexpr std::uint32_t CB_SHOWDROPDOWN = 0x014F;
constexpr std::uint32_t CB_GETITEMDATA = 0x0150;
constexpr std::uint32_t CB_SETITEMDATA = 0x0151;
constexpr std::uint32_t CB_GETDROPPEDCONTROLRECT = 0x0152;
constexpr std::uint32_t CB_GETITEMHEIGHT = 0x0154;
constexpr std::uint32_t CB_GETDROPPEDSTATE = 0x0157;
constexpr std::uint32_t CB_FINDSTRINGEXACT = 0x0158;
constexpr std::uint32_t CBN_SELCHANGE = 1;
constexpr std::uint32_t CBN_DBLCLK = 2;
constexpr std::uint32_t CBN_SETFOCUS = 3;
constexpr std::uint32_t CBN_KILLFOCUS = 4;
constexpr std::uint32_t CBN_EDITCHANGE = 5;
constexpr std::uint32_t CBN_DROPDOWN = 7;
constexpr std::uint32_t CBN_CLOSEUP = 8;
constexpr std::uint32_t LBS_NOTIFY = 0x0001;
constexpr std::uint32_t LBS_SORT = 0x0002;
// Equals LBS_NOTIFY | LBS_SORT | WS_VSCROLL | WS_BORDER: 0x1 | 0x2 | 0x00200000 | 0x00800000 =
// 0x00A00003.
constexpr std::uint32_t LBS_STANDARD = 0x00A00003u;
constexpr std::uint32_t LB_ERR = static_cast<std::uint32_t>(-1);
constexpr std::uint32_t LB_ADDSTRING = 0x0180;
constexpr std::uint32_t LB_INSERTSTRING = 0x0181;
constexpr std::uint32_t LB_DELETESTRING = 0x0182;
constexpr std::uint32_t LB_RESETCONTENT = 0x0184;
constexpr std::uint32_t LB_SETCURSEL = 0x0186;
constexpr std::uint32_t LB_GETCURSEL = 0x0188;
constexpr std::uint32_t LB_GETTEXT = 0x0189;
constexpr std::uint32_t LB_GETTEXTLEN = 0x018A;
constexpr std::uint32_t LB_GETCOUNT = 0x018B;
constexpr std::uint32_t LB_SELECTSTRING = 0x018C;
constexpr std::uint32_t LB_FINDSTRING = 0x018F;
constexpr std::uint32_t LB_GETHORIZONTALEXTENT = 0x0193;
constexpr std::uint32_t LB_SETHORIZONTALEXTENT = 0x0194;
constexpr std::uint32_t LB_GETITEMDATA = 0x0199;
constexpr std::uint32_t LB_SETITEMDATA = 0x019A;
constexpr std::uint32_t LB_FINDSTRINGEXACT = 0x01A2;
constexpr std::uint32_t LBN_SELCHANGE = 1;
constexpr std::uint32_t LBN_DBLCLK = 2;

// ---- List views, up-down and progress controls ----
constexpr std::uint32_t LVS_ICON = 0x0000;
// View modes are the values 0 to 3 under LVS_TYPEMASK, and LVS_LIST equals the mask itself. A
// report view must be detected with (style & LVS_TYPEMASK) == LVS_REPORT, because style &
// LVS_REPORT is also non-zero for a list view.
constexpr std::uint32_t LVS_REPORT = 0x0001;
constexpr std::uint32_t LVS_SMALLICON = 0x0002;
constexpr std::uint32_t LVS_LIST = 0x0003;
constexpr std::uint32_t LVS_TYPEMASK = 0x0003;
constexpr std::uint32_t LVS_SINGLESEL = 0x0004;
constexpr std::uint32_t LVS_SHOWSELALWAYS = 0x0008;
constexpr std::uint32_t LVS_SORTASCENDING = 0x0010;
constexpr std::uint32_t LVS_SHAREIMAGELISTS = 0x0040;
constexpr std::uint32_t LVS_AUTOARRANGE = 0x0100;
constexpr std::uint32_t LVS_NOCOLUMNHEADER = 0x4000;
constexpr std::uint32_t LVM_FIRST = 0x1000;
// List-view messages are offsets from LVM_FIRST (0x1000); for example, LVM_GETITEMCOUNT is 0x1004
// and LVM_SETITEMSTATE is 0x102B. They lie in the WM_USER range, so they mean something only to a
// list view.
constexpr std::uint32_t LVM_SETIMAGELIST = LVM_FIRST + 3;
constexpr std::uint32_t LVM_GETITEMCOUNT = LVM_FIRST + 4;
constexpr std::uint32_t LVM_GETITEM = LVM_FIRST + 5;
constexpr std::uint32_t LVM_SETITEM = LVM_FIRST + 6;
constexpr std::uint32_t LVM_INSERTITEM = LVM_FIRST + 7;
constexpr std::uint32_t LVM_DELETEITEM = LVM_FIRST + 8;
constexpr std::uint32_t LVM_DELETEALLITEMS = LVM_FIRST + 9;
constexpr std::uint32_t LVM_GETNEXTITEM = LVM_FIRST + 12;
constexpr std::uint32_t LVM_FINDITEM = LVM_FIRST + 13;
constexpr std::uint32_t LVM_ENSUREVISIBLE = LVM_FIRST + 19;
constexpr std::uint32_t LVM_GETCOLUMN = LVM_FIRST + 25;
constexpr std::uint32_t LVM_INSERTCOLUMN = LVM_FIRST + 27;
constexpr std::uint32_t LVM_DELETECOLUMN = LVM_FIRST + 28;
constexpr std::uint32_t LVM_GETCOLUMNWIDTH = LVM_FIRST + 29;
constexpr std::uint32_t LVM_SETCOLUMNWIDTH = LVM_FIRST + 30;
constexpr std::uint32_t LVM_SETITEMSTATE = LVM_FIRST + 43;
constexpr std::uint32_t LVM_GETITEMSTATE = LVM_FIRST + 44;
constexpr std::uint32_t LVM_GETITEMTEXT = LVM_FIRST + 45;
constexpr std::uint32_t LVM_SETITEMTEXT = LVM_FIRST + 46;
constexpr std::uint32_t LVM_SORTITEMS = LVM_FIRST + 48;
constexpr std::uint32_t LVM_GETSELECTEDCOUNT = LVM_FIRST + 50;
// Mask bits that say which fields of an item record are in use. Only the fields whose bit is set
// are read or filled in.
constexpr std::uint32_t LVIF_TEXT = 0x0001;
constexpr std::uint32_t LVIF_IMAGE = 0x0002;
constexpr std::uint32_t LVIF_PARAM = 0x0004;
constexpr std::uint32_t LVIF_STATE = 0x0008;
constexpr std::uint32_t LVIS_FOCUSED = 0x0001;
constexpr std::uint32_t LVIS_SELECTED = 0x0002;
// LVNI_ALL is zero and sets no condition on the search. LVNI_FOCUSED and LVNI_SELECTED can be ORed
// together to require both.
constexpr std::uint32_t LVNI_ALL = 0x0000;
constexpr std::uint32_t LVNI_FOCUSED = 0x0001;
constexpr std::uint32_t LVNI_SELECTED = 0x0002;
constexpr std::uint32_t LVFI_PARAM = 0x0001;
constexpr std::uint32_t LVFI_STRING = 0x0002;
constexpr std::uint32_t LVCF_FMT = 0x0001;
constexpr std::uint32_t LVCF_WIDTH = 0x0002;
constexpr std::uint32_t LVCF_TEXT = 0x0004;
constexpr std::uint32_t LVCF_SUBITEM = 0x0008;
constexpr int LVSIL_NORMAL = 0;
constexpr int LVSIL_SMALL = 1;
// Notification codes are small negative numbers stored as unsigned, so NM_CLICK is 0xFFFFFFFE.
// List-view codes lie below -100 (LVN_ITEMCHANGED is -101, LVN_KEYDOWN is -155), and a handler has
// to compare against these casts rather than signed literals.
constexpr std::uint32_t NM_CLICK = static_cast<std::uint32_t>(-2);
constexpr std::uint32_t NM_DBLCLK = static_cast<std::uint32_t>(-3);
constexpr std::uint32_t NM_RCLICK = static_cast<std::uint32_t>(-5);
constexpr std::uint32_t LVN_ITEMCHANGED = static_cast<std::uint32_t>(-101);
constexpr std::uint32_t LVN_DELETEITEM = static_cast<std::uint32_t>(-103);
constexpr std::uint32_t LVN_DELETEALLITEMS = static_cast<std::uint32_t>(-104);
constexpr std::uint32_t LVN_COLUMNCLICK = static_cast<std::uint32_t>(-108);
constexpr std::uint32_t UDS_SETBUDDYINT = 0x0002;
constexpr std::uint32_t UDS_ALIGNRIGHT = 0x0004;
constexpr std::uint32_t UDS_AUTOBUDDY = 0x0010;
constexpr std::uint32_t UDS_ARROWKEYS = 0x0020;
constexpr std::uint32_t UDS_NOTHOUSANDS = 0x0080;
// Up-down messages start at WM_USER + 101 = 0x0465. UDM_SETRANGE packs a 16-bit range into lParam,
// with the upper limit in the low word and the lower limit in the high word. UDM_SETRANGE32 passes
// both limits whole in wParam and lParam.
constexpr std::uint32_t UDM_SETRANGE = WM_USER + 101;
constexpr std::uint32_t UDM_GETRANGE = WM_USER + 102;
constexpr std::uint32_t UDM_SETPOS = WM_USER + 103;
constexpr std::uint32_t UDM_GETPOS = WM_USER + 104;
constexpr std::uint32_t UDM_SETBUDDY = WM_USER + 105;
constexpr std::uint32_t UDM_GETBUDDY = WM_USER + 106;
constexpr std::uint32_t UDM_SETRANGE32 = WM_USER + 111;
constexpr std::uint32_t UDM_GETRANGE32 = WM_USER + 112;
constexpr std::uint32_t UDM_SETPOS32 = WM_USER + 113;
constexpr std::uint32_t UDM_GETPOS32 = WM_USER + 114;
constexpr std::uint32_t UDN_DELTAPOS = static_cast<std::uint32_t>(-722);
// PBM_SETRANGE is 0x0401, the same number as DM_SETDEFID. It packs a 16-bit minimum and maximum
// into the low and high words of lParam, so a range above 65535 needs PBM_SETRANGE32.
constexpr std::uint32_t PBM_SETRANGE = WM_USER + 1;
constexpr std::uint32_t PBM_SETPOS = WM_USER + 2;
constexpr std::uint32_t PBM_DELTAPOS = WM_USER + 3;
constexpr std::uint32_t PBM_SETSTEP = WM_USER + 4;
constexpr std::uint32_t PBM_STEPIT = WM_USER + 5;
constexpr std::uint32_t PBM_SETRANGE32 = WM_USER + 6;
constexpr std::uint32_t PBM_GETRANGE = WM_USER + 7;
constexpr std::uint32_t PBM_GETPOS = WM_USER + 8;

// ---- Menus, frames and context menus ----
constexpr std::uint32_t MF_BYCOMMAND = 0x0000;
// MF_BYCOMMAND, MF_ENABLED and MF_UNCHECKED are zero, which makes them the defaults. They can only
// be recognised by the absence of MF_BYPOSITION, of MF_GRAYED and MF_DISABLED, and of MF_CHECKED.
constexpr std::uint32_t MF_BYPOSITION = 0x0400;
constexpr std::uint32_t MF_ENABLED = 0x0000;
constexpr std::uint32_t MF_GRAYED = 0x0001;
constexpr std::uint32_t MF_DISABLED = 0x0002;
constexpr std::uint32_t MF_UNCHECKED = 0x0000;
constexpr std::uint32_t MF_CHECKED = 0x0008;
constexpr std::uint32_t MF_POPUP = 0x0010;
constexpr std::uint32_t MF_SEPARATOR = 0x0800;
constexpr std::uint32_t TPM_LEFTALIGN = 0x0000;
constexpr std::uint32_t TPM_RIGHTBUTTON = 0x0002;
constexpr std::uint32_t TPM_NONOTIFY = 0x0080;
// With TPM_RETURNCMD, tracking a popup returns the chosen command id, or 0 if the menu is
// dismissed, instead of sending WM_COMMAND. TPM_NONOTIFY stops notification messages from being
// sent while the menu tracks.
constexpr std::uint32_t TPM_RETURNCMD = 0x0100;
constexpr std::uint32_t WM_GETICON = 0x007F;
constexpr std::uint32_t WM_SETICON = 0x0080;
// Carries the screen position in lParam. When the menu is raised from the keyboard (VK_APPS or
// Shift+F10) both coordinates are -1.
constexpr std::uint32_t WM_CONTEXTMENU = 0x007B;
constexpr std::uint32_t WM_SYSKEYDOWN = 0x0104;
// Pointer-sized because they travel as wParam of WM_GETICON and WM_SETICON, as SIZE_RESTORED and
// SIZE_MINIMIZED do in WM_SIZE.
constexpr std::uintptr_t ICON_SMALL = 0;
constexpr std::uintptr_t ICON_BIG = 1;
constexpr std::uintptr_t SIZE_RESTORED = 0;
constexpr std::uintptr_t SIZE_MINIMIZED = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_MINIMIZE = 6;
constexpr int VK_F10 = 0x79;
constexpr int VK_APPS = 0x5D;
constexpr std::uint32_t LVM_GETITEMRECT = LVM_FIRST + 14;
constexpr std::uint32_t LVM_ARRANGE = LVM_FIRST + 22;
constexpr int LVIR_BOUNDS = 0;
constexpr int LVIR_ICON = 1;
constexpr int LVIR_LABEL = 2;
constexpr int LVA_DEFAULT = 0x0000;
constexpr int LVA_ALIGNLEFT = 0x0001;
constexpr int LVA_ALIGNTOP = 0x0002;
// 5 shares a bit with LVA_ALIGNLEFT (1), so LVM_ARRANGE codes are compared as whole values, not
// bit-tested.
constexpr int LVA_SNAPTOGRID = 0x0005;
constexpr std::uint32_t LVN_KEYDOWN = static_cast<std::uint32_t>(-155);

// ---- Help commands ----
constexpr std::uint32_t HELP_CONTEXT = 0x0001;
constexpr std::uint32_t HELP_QUIT = 0x0002;
constexpr std::uint32_t HELP_CONTEXTPOPUP = 0x0008;
constexpr std::uint32_t HELP_FINDER = 0x000B;

// ---- Shell change notification ----
constexpr std::uint32_t SHCNE_UPDATEDIR = 0x00001000;

// ---- Sockets ----
constexpr std::uint32_t WSAVERNOTSUPPORTED = 10092;
// Socket errors are numbered from 10000 up, apart from the ERROR_ block. WSANOTINITIALISED (10093)
// is reported by socket calls made before startup succeeded, and WSAVERNOTSUPPORTED (10092) by a
// startup asking for an unsupported version.
constexpr std::uint32_t WSANOTINITIALISED = 10093;

// ---- Message queue wake masks and peek flags ----
constexpr std::uint32_t QS_TIMER = 0x0010;
// QS_ALLINPUT (0x04FF) is the low eight bits plus 0x0400. It therefore includes QS_POSTMESSAGE,
// QS_TIMER and QS_SENDMESSAGE but not QS_ALLPOSTMESSAGE (0x0100), which must be ORed in separately
// when it is wanted.
constexpr std::uint32_t QS_POSTMESSAGE = 0x0008;
constexpr std::uint32_t QS_SENDMESSAGE = 0x0040;
constexpr std::uint32_t QS_ALLPOSTMESSAGE = 0x0100;
constexpr std::uint32_t QS_ALLINPUT = 0x04FF;
constexpr std::uint32_t PM_NOREMOVE = 0x0000;
// PM_NOREMOVE is zero, so a peek leaves the message in the queue unless PM_REMOVE is set.
constexpr std::uint32_t PM_REMOVE = 0x0001;

// ---- Platform ids and versions ----
constexpr std::uint32_t VER_PLATFORM_WIN32s = 0;
constexpr std::uint32_t VER_PLATFORM_WIN32_WINDOWS = 1;
// These are the values of OsVersion::platformId. On the NT platform, releases are told apart by
// major and minor; for example, 5.1 is the version reported on Linux.
constexpr std::uint32_t VER_PLATFORM_WIN32_NT = 2;

// ---- Registry value types ----
constexpr std::uint32_t REG_NONE = 0;
constexpr std::uint32_t REG_SZ = 1;
constexpr std::uint32_t REG_BINARY = 3;
// REG_DWORD data is four bytes in little-endian order, and REG_BINARY data is kept exactly as
// stored.
constexpr std::uint32_t REG_DWORD = 4;

// ---- Exception codes and filter results ----
constexpr std::uint32_t EXCEPTION_DATATYPE_MISALIGNMENT = 0x80000002u;
// The top bits of an exception code give its severity. Codes starting 0x8 (misalignment,
// breakpoint, single step) are warnings, and codes starting 0xC are errors.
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
// An exception filter returns EXCEPTION_EXECUTE_HANDLER (1) to run its own handler, or
// EXCEPTION_CONTINUE_SEARCH (0) to pass the exception on to the next enclosing handler.
constexpr int EXCEPTION_EXECUTE_HANDLER = 1;
constexpr int EXCEPTION_CONTINUE_SEARCH = 0;

// ---- Serial devices ----
constexpr std::uint32_t MAXDWORD = 0xFFFFFFFFu;
// Parity, stop bits, DTR and RTS control of the serial settings record.
constexpr std::uint8_t NOPARITY = 0;
// The stop-bit code is not a count of stop bits: ONESTOPBIT is 0, ONE5STOPBITS (1) means one and a
// half, and TWOSTOPBITS is 2.
constexpr std::uint8_t ODDPARITY = 1;
constexpr std::uint8_t EVENPARITY = 2;
constexpr std::uint8_t MARKPARITY = 3;
constexpr std::uint8_t SPACEPARITY = 4;
constexpr std::uint8_t ONESTOPBIT = 0;
constexpr std::uint8_t ONE5STOPBITS = 1;
constexpr std::uint8_t TWOSTOPBITS = 2;
// DTR and RTS control values go into two-bit fields of the serial settings record, so only 0 to 3
// fit. RTS_CONTROL_TOGGLE (3) has no DTR counterpart.
constexpr std::uint32_t DTR_CONTROL_DISABLE = 0;
constexpr std::uint32_t DTR_CONTROL_ENABLE = 1;
constexpr std::uint32_t DTR_CONTROL_HANDSHAKE = 2;
constexpr std::uint32_t RTS_CONTROL_DISABLE = 0;
constexpr std::uint32_t RTS_CONTROL_ENABLE = 1;
constexpr std::uint32_t RTS_CONTROL_HANDSHAKE = 2;
constexpr std::uint32_t RTS_CONTROL_TOGGLE = 3;
// Port events.
constexpr std::uint32_t EV_RXCHAR = 0x0001;
// Each event is a single bit. A caller ORs the events it wants into the mask it waits on, and the
// wait reports the subset that occurred; for example, EV_RXCHAR | EV_ERR is 0x0081.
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
// Line-error bits build up until they are read. CE_RXOVER reports an overflowing input buffer, and
// CE_OVERRUN a character lost by the hardware.
constexpr std::uint32_t CE_OVERRUN = 0x0002;
constexpr std::uint32_t CE_RXPARITY = 0x0004;
constexpr std::uint32_t CE_FRAME = 0x0008;
constexpr std::uint32_t CE_BREAK = 0x0010;
// Modem status lines.
constexpr std::uint32_t MS_CTS_ON = 0x0010;
// Bits of the modem-status word; CTS and DSR both on read as 0x0030. RLSD is the carrier-detect
// line.
constexpr std::uint32_t MS_DSR_ON = 0x0020;
constexpr std::uint32_t MS_RING_ON = 0x0040;
constexpr std::uint32_t MS_RLSD_ON = 0x0080;
// Escape functions.
constexpr std::uint32_t SETXOFF = 1;
// Escape-function codes are plain numbers, not bits, so each call performs exactly one of them.
// Raising DTR and setting a break take two separate calls.
constexpr std::uint32_t SETXON = 2;
constexpr std::uint32_t SETRTS = 3;
constexpr std::uint32_t CLRRTS = 4;
constexpr std::uint32_t SETDTR = 5;
constexpr std::uint32_t CLRDTR = 6;
constexpr std::uint32_t SETBREAK = 8;
constexpr std::uint32_t CLRBREAK = 9;
// Purge flags.
constexpr std::uint32_t PURGE_TXABORT = 0x0001;
// Purge flags are bits and can be combined. All four together, 0x000F, cancel pending writes and
// reads and empty both buffers.
constexpr std::uint32_t PURGE_RXABORT = 0x0002;
constexpr std::uint32_t PURGE_TXCLEAR = 0x0004;
constexpr std::uint32_t PURGE_RXCLEAR = 0x0008;

// ---- Telephony ----
// Results: 32-bit signed, negative for errors; a positive result of an
// asynchronous function is its request id.
constexpr std::int32_t LINEERR_ALLOCATED = static_cast<std::int32_t>(0x80000001u);
// Every error code has the high bit set, so after the cast it is negative; for example,
// LINEERR_BADDEVICEID (0x80000002) becomes -2147483646. A test for result < 0 therefore catches
// every one of them.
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
constexpr std::int32_t LINEERR_OPERATIONUNAVAIL = static_cast<std::int32_t>(0x80000049u);
constexpr std::int32_t LINEERR_RESOURCEUNAVAIL = static_cast<std::int32_t>(0x8000004Bu);
constexpr std::int32_t LINEERR_STRUCTURETOOSMALL = static_cast<std::int32_t>(0x8000004Du);
constexpr std::int32_t LINEERR_UNINITIALIZED = static_cast<std::int32_t>(0x80000050u);
constexpr std::int32_t LINEERR_REINIT = static_cast<std::int32_t>(0x80000052u);
constexpr std::int32_t LINEERR_INVALFEATURE = static_cast<std::int32_t>(0x80000055u);
constexpr std::int32_t LINEERR_NOMULTIPLEINSTANCE = static_cast<std::int32_t>(0x80000056u);
// Messages to the line callback.
constexpr std::uint32_t LINE_ADDRESSSTATE = 0;
// Message numbers passed to the line callback. LINE_REPLY (12) carries the request id an
// asynchronous function returned earlier, together with its final result; PHONE_REPLY does the
// same for phone functions.
constexpr std::uint32_t LINE_CALLINFO = 1;
constexpr std::uint32_t LINE_CALLSTATE = 2;
constexpr std::uint32_t LINE_CLOSE = 3;
constexpr std::uint32_t LINE_LINEDEVSTATE = 8;
constexpr std::uint32_t LINE_REPLY = 12;
constexpr std::uint32_t PHONE_REPLY = 17;
constexpr std::uint32_t LINE_CREATE = 19;
// Call states.
constexpr std::uint32_t LINECALLSTATE_IDLE = 0x00000001;
// Each call state is a single bit, so a set of states to watch for is an OR of them; CONNECTED |
// DISCONNECTED is 0x4100. A reported state holds exactly one bit.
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
// Covers every bit up to and including LINEDEVSTATE_REMOVED (0x01000000), giving 0x01FFFFFF.
// LINEADDRESSSTATE_ALL likewise covers the low nine bits.
constexpr std::uint32_t LINEDEVSTATE_ALL = 0x01FFFFFF;
constexpr std::uint32_t LINEADDRESSSTATE_ALL = 0x000001FF;
// Disconnect and busy modes (the detail of DISCONNECTED and BUSY).
constexpr std::uint32_t LINEDISCONNECTMODE_NORMAL = 0x00000001;
// Disconnect modes give the detail of a DISCONNECTED state, one bit each. LINEDISCONNECTMODE_BUSY
// is separate from the LINEBUSYMODE values, which describe a BUSY state instead.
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
constexpr std::uint32_t LINECALLPRIVILEGE_MONITOR = 0x00000002;
constexpr std::uint32_t LINECALLPRIVILEGE_OWNER = 0x00000004;
// Media and bearer modes, call parameters.
constexpr std::uint32_t LINEMEDIAMODE_INTERACTIVEVOICE = 0x00000004;
// Media and bearer modes are bit flags and are ORed into a call's parameters. A data call over a
// modem, for example, uses LINEMEDIAMODE_DATAMODEM with a voice bearer.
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
constexpr std::uint32_t LINECALLFEATURE_DIAL = 0x00000040;
constexpr std::uint32_t LINECALLFEATURE_DROP = 0x00000080;
constexpr std::uint32_t LINEFEATURE_MAKECALL = 0x00000008;
constexpr std::uint32_t LINEADDRFEATURE_MAKECALL = 0x00000002;
// Selectors, string formats, info states, translate options.
constexpr std::uint32_t LINECALLSELECT_LINE = 0x00000001;
// Selectors are single bits naming the scope an operation applies to: a whole line, one address on
// it, or one call.
constexpr std::uint32_t LINECALLSELECT_ADDRESS = 0x00000002;
constexpr std::uint32_t LINECALLSELECT_CALL = 0x00000004;
// String formats are single choices numbered 1 to 4, not flags; STRINGFORMAT_UNICODE (3) does not
// mean ASCII and DBCS together.
constexpr std::uint32_t STRINGFORMAT_ASCII = 0x00000001;
constexpr std::uint32_t STRINGFORMAT_DBCS = 0x00000002;
constexpr std::uint32_t STRINGFORMAT_UNICODE = 0x00000003;
constexpr std::uint32_t STRINGFORMAT_BINARY = 0x00000004;
constexpr std::uint32_t LINECALLINFOSTATE_OTHER = 0x00000001;
constexpr std::uint32_t LINECALLINFOSTATE_RATE = 0x00000008;
constexpr std::uint32_t LINETRANSLATEOPTION_CANCELCALLWAITING = 0x00000002;

}  // namespace plat
