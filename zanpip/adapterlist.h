#pragma once
// The adapter list the core sends back (eMsg_Adapters): outside input, read
// only after its size, count, selection and names were checked.
#include <cstdint>
#include <string>

#include "zan/iphlp.h"

namespace privateip {

// Copies a checked list into out. False, with *why naming the fault, for a
// buffer shorter than the record, a count above ten, a selection at or
// beyond the count, or a name not terminated within its 128 units.
bool readAdapterList(const unsigned char* data, std::int32_t size, AdapterList& out, std::string* why);

// A list entry's name as narrow text (UTF-8), at most 255 bytes.
std::string adapterName(const AdapterList& list, std::uint32_t index);

}  // namespace privateip
