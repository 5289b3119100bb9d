#pragma once
// Small text checks shared by tests.
#include <string>

namespace testing_support {

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace testing_support
