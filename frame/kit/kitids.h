#pragma once
// Ids shared by the configuration kit and the drivers' configuration pages:
// templates, controls and strings of the language resource library, the
// network kinds of "modems.ini", and the limits every reader keeps.
#include <cstddef>
#include <cstdint>

namespace kit {

// Network kinds, as the modem panel and the serial-port page take them.
enum NetworkKind : int {
  kDatatac = 0,
  kMobitex = 1,
  kDataradio = 2,
  kNorcom = 3,
  kPstn = 4,
};

// The section of "modems.ini" for a kind; null for an unknown kind.
const char* ModemSectionName(int kind);

// Dialog templates.
constexpr unsigned IDD_SERIAL_PORT_PAGE = 105;
constexpr unsigned IDD_MODEM_PANEL = 107;
constexpr unsigned IDD_SELECT = 109;
constexpr unsigned IDD_FINISH_PANEL = 125;
constexpr unsigned IDD_WIZARD = 265;

// Wizard frame.
constexpr int IDC_WIZARD_NEXT = 1247;
constexpr int IDC_WIZARD_BACK = 1248;
constexpr int IDC_WIZARD_RESERVED = 1249;
// The frame's heading (what the wizard sets up) and the picture of its band.
constexpr int IDC_WIZARD_HEADING = 1246;
constexpr int IDC_WIZARD_PICTURE = 1245;
// A wizard's heading string and picture bitmap are its title's id plus these.
constexpr unsigned kHeadingOffset = 100;
constexpr unsigned kPictureOffset = 200;
// Modem panel.
constexpr int IDC_MODEM_COMBO = 1250;
constexpr int IDC_MODEM_LABEL = 1252;
constexpr int IDC_ADD_MODEM = 1253;
constexpr int IDC_ADD_MODEM_NOTE = 1254;  // the sentence about the button
// Serial-port page.
constexpr int IDC_SERIAL_PORT_NAME = 1251;
constexpr int IDC_PAGE_HELP = 578;
// Section chooser.
constexpr int IDC_SELECT_LIST = 127;
constexpr int IDC_SELECT_LABEL = 128;

// Strings.
constexpr unsigned IDS_NEXT = 1;
constexpr unsigned IDS_FINISH = 3;
constexpr unsigned IDS_CANCEL_QUESTION = 4;
constexpr unsigned IDS_CANCEL_CAPTION = 5;
constexpr unsigned IDS_SELECT_LABEL = 126;
// The modem chooser's label: the line's modem has no known type.
constexpr unsigned IDS_SELECT_MODEM_LABEL = 130;
constexpr unsigned IDS_DATARADIO_PAGE = 351;
constexpr unsigned IDS_WIZARD_TITLE = 61209;

// Button captions are read into buffers of this many characters.
constexpr std::size_t kCaptionChars = 31;

// The modem line's name ("SerialPort"): one limit for the kit and every
// driver that reads it, so a name chosen here is never cut at run time,
// where an exact compare with the line's name would then fail.
constexpr std::size_t kSerialPortChars = 127;

// Where panels sit inside the frame and pages inside their host.
constexpr int kPanelX = 165;
constexpr int kPanelY = 50;
constexpr int kPageCreateX = 0;
constexpr int kPageX = 2;
constexpr int kPageY = 25;

// Help: the kit's component of the help file.
constexpr std::uint32_t kHelpComponent = 10000;
constexpr std::uint32_t kHelpQuitComponent = 20000;

// Event: a key of "modems.ini" is missing or unusable.
constexpr std::uint32_t kEvtModemsIniKey = 0x800200CFu;

// The section chooser lists at most this many keys.
constexpr std::size_t kSelectMaxNames = 64;

}  // namespace kit

#include <string>
#include <string_view>
#include <vector>

namespace kit {
// Whether a name from "modems.ini" is a plain file name: no folder, no
// drive, not "." or "..", no control character.
bool IsPlainFileName(std::string_view name);
// The install folder, without a trailing slash; empty when unknown.
std::string InstallFolder();
// The names of the telephony layer's data-modem lines, in device order.
std::vector<std::string> DataModemLines(void* instance);
}  // namespace kit
