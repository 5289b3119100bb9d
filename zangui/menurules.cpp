/*
 * Pure functions that turn an authority and a selection into (command, action) pairs; they keep no
 * state. An authority other than user or admin gets an empty list, which leaves the menu as it is.
 */
#include "menurules.h"

namespace zangui {

namespace {

// A command that is not allowed is grayed, not removed.
MenuAction on(bool enabled) { return enabled ? MenuAction::Enable : MenuAction::Gray; }

}  // namespace

MenuRules ConnectionMenuRules(std::uint16_t authority, const Selection& s) {
  // The new-connection item never counts as one connection.
  const bool one = s.count == 1 && !s.newItem;
  // Service-idle counts as idle for an admin, while the user rules accept only plain IMAGE_IDLE.
  const bool idle = s.image == IMAGE_IDLE || s.image == IMAGE_SERVICE_IDLE;
  if (authority == AUTHORITY_ADMIN) {
    const bool several = s.count > 1;
    // New is enabled whenever exactly one real connection is not selected, for example with
    // nothing selected or with the new item selected. Delete also allows several.
    return {{ID_CONNECT, on(one && idle)},
            {ID_DISCONNECT, on(one && !idle)},
            {ID_NEW, on(!one)},
            {ID_DELETE, on(one || several)},
            {ID_RENAME, on(one)},
            {ID_SHORTCUT, on(one)},
            {ID_PROPERTIES, on(one)}};
  }
  if (authority == AUTHORITY_USER) {
    // A user can neither connect nor disconnect the service connection, because its images are not
    // IMAGE_IDLE or IMAGE_CONNECTED.
    return {{ID_CONNECT, on(one && s.image == IMAGE_IDLE)},
            {ID_DISCONNECT, on(one && s.image == IMAGE_CONNECTED)},
            {ID_NEW, MenuAction::Gray},
            {ID_DELETE, MenuAction::Gray},
            {ID_RENAME, MenuAction::Gray},
            {ID_SHORTCUT, on(one)},
            {ID_PROPERTIES, MenuAction::Gray}};
  }
  return {};
}

std::optional<MenuRules> ContextMenuRules(std::uint16_t authority, const Selection& s) {
  // Anything other than exactly one selected item shows no context menu.
  if (s.count != 1) return std::nullopt;
  const MenuRules plain = {{ID_CONNECT, on(s.image == IMAGE_IDLE)}, {ID_DISCONNECT, on(s.image == IMAGE_CONNECTED)}};
  if (authority == AUTHORITY_ADMIN) {
    // On the new item, the admin sees only the New command.
    if (s.newItem)
      return MenuRules{{ID_NEW_CONTEXT, MenuAction::Enable}, {ID_CONNECT, MenuAction::Remove},
                       {ID_DISCONNECT, MenuAction::Remove},  {ID_RENAME, MenuAction::Remove},
                       {ID_DELETE, MenuAction::Remove},      {ID_SHORTCUT, MenuAction::Remove},
                       {ID_PROPERTIES, MenuAction::Remove}};
    MenuRules r = {{ID_NEW_CONTEXT, MenuAction::Remove}};
    r.insert(r.end(), plain.begin(), plain.end());
    for (const std::uint32_t id : {ID_RENAME, ID_DELETE, ID_SHORTCUT, ID_PROPERTIES})
      r.emplace_back(id, MenuAction::Enable);
    return r;
  }
  if (authority == AUTHORITY_USER) {
    // A user gets no context menu on the new item.
    if (s.newItem) return std::nullopt;
    MenuRules r;
    for (const std::uint32_t id : {ID_NEW_CONTEXT, ID_DELETE, ID_RENAME, ID_PROPERTIES})
      r.emplace_back(id, MenuAction::Remove);
    r.insert(r.end(), plain.begin(), plain.end());
    r.emplace_back(ID_SHORTCUT, MenuAction::Enable);
    return r;
  }
  return MenuRules{};
}

}  // namespace zangui
