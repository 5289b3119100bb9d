#pragma once
// Small text checks shared by tests.
#include <string>

namespace zantest {

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace zantest
