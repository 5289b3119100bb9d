#pragma once
// The library services' internals, shared by their sources and the tests.
#include <optional>
#include <string>
#include <string_view>

namespace zan::detail {

// One of the nine language codes, lower case, or nullopt.
std::optional<std::string> acceptedLanguageCode(std::string_view text);

// The user-locale table: the code for an abbreviated language and country
// name, or nullopt when no row matches.
std::optional<std::string> languageOfLocale(std::string_view language, std::string_view country);

// Whether a connection name may name a shell link.
bool validLinkName(std::string_view connection);

// The shell folder that holds the connections' program-group links, in its
// Windows form; empty when unknown.
std::string programGroupFolder();

// How much of a text the pop-up block takes: at most `limit` bytes, never
// ending inside a UTF-8 character.
std::size_t popupTextLength(std::string_view text, std::size_t limit);

// The IP helper layer's binding (zanIpHlpInit unless a test sets another),
// which InitSockets runs first. Its result does not matter: binding never
// fails the start.
using SocketsStartHook = bool (*)();
void setSocketsStartHook(SocketsStartHook hook);
SocketsStartHook socketsStartHook();

// The code the resource library was loaded with ("" for none).
std::string resourceLanguageCode();

}  // namespace zan::detail
