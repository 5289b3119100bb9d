#pragma once
// Telephony for the system's modem line: TAPI's functions, structures and
// messages over the process's telephony provider (plat/telephony.h).
//
// Results are 32-bit signed: 0 success, a LINEERR_* value (negative) for an
// error, or, for the asynchronous functions (lineMakeCall, lineAnswer,
// lineDrop), a positive request id whose LINE_REPLY follows. With no
// provider every function returns LINEERR_OPERATIONUNAVAIL.
//
// Messages (LINE_REPLY, LINE_CALLSTATE, ...) reach the callback given to
// lineInitialize on the thread that called it, one per dispatched window
// message, whenever that thread pumps its messages.
//
// Variable-sized structures begin with dwTotalSize (set by the caller: the
// bytes it allocated), dwNeededSize and dwUsedSize (set by the call). The
// fixed part must fit (else LINEERR_STRUCTURETOOSMALL); when the variable
// part does not, dwNeededSize tells how much to allocate and the variable
// fields are left empty.
#include <cstdint>
#include <functional>
#include <string>

#include "plat/types.h"
#include "plat/winconst.h"
#include "plat/window.h"

namespace plat {

using HLINEAPP = std::uint32_t;
using HLINE = std::uint32_t;
using HCALL = std::uint32_t;

// hDevice is the line or call the message is about (0 when none), instance
// the value given to lineOpen for that line.
using LINECALLBACK = void (*)(DWORD hDevice, DWORD message, std::uintptr_t instance, std::uintptr_t param1,
                              std::uintptr_t param2, std::uintptr_t param3);

struct VARSTRING {
  DWORD dwTotalSize;
  DWORD dwNeededSize;
  DWORD dwUsedSize;
  DWORD dwStringFormat;
  DWORD dwStringSize;
  DWORD dwStringOffset;
};

struct LINEEXTENSIONID {
  DWORD dwExtensionID0;
  DWORD dwExtensionID1;
  DWORD dwExtensionID2;
  DWORD dwExtensionID3;
};

struct LINEDEVCAPS {
  DWORD dwTotalSize;
  DWORD dwNeededSize;
  DWORD dwUsedSize;
  DWORD dwLineNameSize;    // bytes, terminator included; 0 when the line has no name
  DWORD dwLineNameOffset;  // from the start of the structure
  DWORD dwStringFormat;    // of the name
  DWORD dwPermanentLineID;
  DWORD dwNumAddresses;
  DWORD dwBearerModes;
  DWORD dwMaxRate;
  DWORD dwMediaModes;
  DWORD dwLineFeatures;
};

struct LINEADDRESSCAPS {
  DWORD dwTotalSize;
  DWORD dwNeededSize;
  DWORD dwUsedSize;
  DWORD dwLineDeviceID;
  DWORD dwMaxNumActiveCalls;
  DWORD dwCallFeatures;
};

struct LINEADDRESSSTATUS {
  DWORD dwTotalSize;
  DWORD dwNeededSize;
  DWORD dwUsedSize;
  DWORD dwNumInUse;
  DWORD dwNumActiveCalls;
  DWORD dwAddressFeatures;
};

struct LINECALLSTATUS {
  DWORD dwTotalSize;
  DWORD dwNeededSize;
  DWORD dwUsedSize;
  DWORD dwCallState;
  DWORD dwCallStateMode;
  DWORD dwCallPrivilege;
  DWORD dwCallFeatures;
};

struct LINECALLINFO {
  DWORD dwTotalSize;
  DWORD dwNeededSize;
  DWORD dwUsedSize;
  HLINE hLine;
  DWORD dwLineDeviceID;
  DWORD dwAddressID;
  DWORD dwBearerMode;
  DWORD dwRate;
  DWORD dwMediaMode;
};

struct LINETRANSLATEOUTPUT {
  DWORD dwTotalSize;
  DWORD dwNeededSize;
  DWORD dwUsedSize;
  DWORD dwDialableStringSize;
  DWORD dwDialableStringOffset;
  DWORD dwDisplayableStringSize;
  DWORD dwDisplayableStringOffset;
  DWORD dwCurrentCountry;
  DWORD dwDestCountry;
  DWORD dwTranslateResults;
};

// The dialing locations (lineGetTranslateCaps): the fixed part, then
// dwNumLocations LINELOCATIONENTRY records at dwLocationListOffset, then
// their texts. Every offset counts from the start of LINETRANSLATECAPS;
// every text is terminated and its size counts the terminator. This
// system has no calling cards: their fields stay 0.
struct LINETRANSLATECAPS {
  DWORD dwTotalSize;
  DWORD dwNeededSize;
  DWORD dwUsedSize;
  DWORD dwNumLocations;
  DWORD dwLocationListSize;
  DWORD dwLocationListOffset;
  DWORD dwCurrentLocationID;
  DWORD dwNumCards;
  DWORD dwCardListSize;
  DWORD dwCardListOffset;
  DWORD dwCurrentPreferredCardID;
};

struct LINELOCATIONENTRY {
  DWORD dwPermanentLocationID;
  DWORD dwLocationNameSize;
  DWORD dwLocationNameOffset;
  DWORD dwCountryCode;
  DWORD dwCityCodeSize;
  DWORD dwCityCodeOffset;
  DWORD dwLongDistancePrefixSize;
  DWORD dwLongDistancePrefixOffset;
  DWORD dwInternationalPrefixSize;
  DWORD dwInternationalPrefixOffset;
  DWORD dwCancelCallWaitingSize;
  DWORD dwCancelCallWaitingOffset;
};

// Call parameters: a fixed part followed by the variable data the offsets
// point at (from the start of the structure).
struct LINECALLPARAMS {
  DWORD dwTotalSize;
  DWORD dwBearerMode;
  DWORD dwMinRate;
  DWORD dwMaxRate;
  DWORD dwMediaMode;
  DWORD dwCallParamFlags;
  DWORD dwAddressMode;
  DWORD dwAddressID;
  DWORD dwOrigAddressSize;
  DWORD dwOrigAddressOffset;
  DWORD dwDisplayableAddressSize;
  DWORD dwDisplayableAddressOffset;
};

LONG lineInitialize(HLINEAPP* app, void* instance, LINECALLBACK callback, const char* appName, DWORD* numDevs);
LONG lineShutdown(HLINEAPP app);
LONG lineNegotiateAPIVersion(HLINEAPP app, DWORD deviceId, DWORD apiLow, DWORD apiHigh, DWORD* apiVersion,
                             LINEEXTENSIONID* extensionId);
LONG lineGetDevCaps(HLINEAPP app, DWORD deviceId, DWORD apiVersion, DWORD extVersion, LINEDEVCAPS* caps);
LONG lineGetAddressCaps(HLINEAPP app, DWORD deviceId, DWORD addressId, DWORD apiVersion, DWORD extVersion,
                        LINEADDRESSCAPS* caps);
LONG lineOpen(HLINEAPP app, DWORD deviceId, HLINE* line, DWORD apiVersion, DWORD extVersion,
              std::uintptr_t callbackInstance, DWORD privileges, DWORD mediaModes, const LINECALLPARAMS* params);
LONG lineClose(HLINE line);
LONG lineSetStatusMessages(HLINE line, DWORD lineStates, DWORD addressStates);
LONG lineGetAddressStatus(HLINE line, DWORD addressId, LINEADDRESSSTATUS* status);
LONG lineTranslateAddress(HLINEAPP app, DWORD deviceId, DWORD apiVersion, const char* addressIn, DWORD card,
                          DWORD options, LINETRANSLATEOUTPUT* output);
// The settings file's dialing locations (plat/tapilocation.h) and the
// current one's id.
LONG lineGetTranslateCaps(HLINEAPP app, DWORD apiVersion, LINETRANSLATECAPS* caps);
// Makes the location with this permanent id current (in the settings
// file); LINEERR_INVALLOCATION for an unknown id.
LONG lineSetCurrentLocation(HLINEAPP app, DWORD location);
// The dialing-properties dialog over owner, for the number given (null:
// none): where the user chooses the current location and its codes. It is
// what the process installed with setTranslateDialog shows; without one,
// the layer's own (plat/dialingproperties.h). 0 once the user closed it;
// the caller then reads the locations again.
LONG lineTranslateDialog(HLINEAPP app, DWORD deviceId, DWORD apiVersion, HWND owner, const char* addressIn);
// The dialog lineTranslateDialog shows, run on the caller's thread with no
// lock held (it may call the functions here); its result is the call's.
// Null removes it. Returns the one it replaced.
using TranslateDialog = std::function<LONG(HWND owner, const std::string& address)>;
TranslateDialog setTranslateDialog(TranslateDialog dialog);

// The call handle is valid at once; the call proceeds through LINE_REPLY
// and LINE_CALLSTATE messages.
LONG lineMakeCall(HLINE line, HCALL* call, const char* destAddress, DWORD countryCode, const LINECALLPARAMS* params);
LONG lineAnswer(HCALL call, const char* userUserInfo, DWORD size);
LONG lineDrop(HCALL call, const char* userUserInfo, DWORD size);
LONG lineDeallocateCall(HCALL call);
LONG lineGetCallStatus(HCALL call, LINECALLSTATUS* status);
LONG lineGetCallInfo(HCALL call, LINECALLINFO* info);
// Device class "comm/datamodem" on a call (LINECALLSELECT_CALL): a binary
// VARSTRING holding the 32-bit handle of the call's open serial device (see
// plat/serialhandle.h: the caller takes the device by it) followed by the
// device's name.
// Nothing is handed over when the VARSTRING is too small. Class
// "comm/datamodem/portname" on a line or call: the name as ASCII.
LONG lineGetID(HLINE line, DWORD addressId, HCALL call, DWORD select, VARSTRING* deviceId, const char* deviceClass);

}  // namespace plat
