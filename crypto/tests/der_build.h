#pragma once
// Just enough DER for the tests: DSA signatures (a sequence of two integers)
// to and from the OpenSSL form, and asn1parse -genconf text for keys.
#include <string>

#include "test_bytes.h"

namespace vtest {

// SEQUENCE { INTEGER r, INTEGER s } from 20-byte big-endian r and s.
Bytes derSignature(const uint8_t* r, const uint8_t* s);
// The 40-byte r || s from a DER signature; empty when malformed.
Bytes rawSignature(const Bytes& der);
// "0x..." for asn1parse -genconf INTEGER values.
std::string genconfInt(const Bytes& bigEndian);

}  // namespace vtest
