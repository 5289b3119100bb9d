#pragma once
// Which connection commands a person may choose, decided from the user's
// authority and the list's selection alone; the view applies the answer to
// the main menu's connection pop-up and to the context menu.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace zangui {

// Command ids of the menus.
inline constexpr std::uint32_t ID_CONNECT = 40049;
inline constexpr std::uint32_t ID_DISCONNECT = 40057;
inline constexpr std::uint32_t ID_NEW = 40041;
inline constexpr std::uint32_t ID_NEW_CONTEXT = 40050;
inline constexpr std::uint32_t ID_DELETE = 40052;
inline constexpr std::uint32_t ID_PROPERTIES = 40053;
inline constexpr std::uint32_t ID_RENAME = 40054;
inline constexpr std::uint32_t ID_SHORTCUT = 40051;
inline constexpr std::uint32_t ID_EXIT = 40055;
inline constexpr std::uint32_t ID_TRACE = 40056;
inline constexpr std::uint32_t ID_VIEW_LARGE = 40016;
inline constexpr std::uint32_t ID_VIEW_SMALL = 40017;
inline constexpr std::uint32_t ID_VIEW_LIST = 40018;
inline constexpr std::uint32_t ID_VIEW_REPORT = 40048;
inline constexpr std::uint32_t ID_HELP = 57670;
inline constexpr std::uint32_t ID_APP_ABOUT = 57664;

// Item images.
inline constexpr int IMAGE_NEW = 0;
inline constexpr int IMAGE_IDLE = 1;
inline constexpr int IMAGE_CONNECTED = 2;
inline constexpr int IMAGE_SERVICE_IDLE = 3;
inline constexpr int IMAGE_SERVICE_RUNNING = 4;

// The authority that may create, change and delete connections; 0 may only
// use them. Any other value changes no menu.
inline constexpr std::uint16_t AUTHORITY_USER = 0;
inline constexpr std::uint16_t AUTHORITY_ADMIN = 1;

struct Selection {
  int count = 0;         // items selected
  bool newItem = false;  // the one selected is the new-connection item
  int image = -1;        // the one selected's image
};

enum class MenuAction { Enable, Gray, Remove };
using MenuRules = std::vector<std::pair<std::uint32_t, MenuAction>>;

// The main menu's connection pop-up; empty: left as it is.
MenuRules ConnectionMenuRules(std::uint16_t authority, const Selection& selection);
// The context menu; nullopt: it is not shown; empty: shown as loaded.
std::optional<MenuRules> ContextMenuRules(std::uint16_t authority, const Selection& selection);

}  // namespace zangui
