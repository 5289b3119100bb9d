#pragma once
// OpenSSL's command line as the peer that checks the WTLS arithmetic.
#include <string>

#include "openssl_runner.h"
#include "wtlsc/bytes.h"

namespace wtlsc::oracle {

inline std::string hex(View v) { return vtest::hex(v.data(), v.size()); }
inline Bytes unhex(const std::string& s) { return vtest::unhex(s); }

// Output of a command that prints hex, with colons or without, as bytes.
Bytes hexOutput(const vtest::ToolResult& r);

// The WTLS PRF is TLS1-PRF with SHA-1 alone over the whole secret.
Bytes prf(View secret, const std::string& label, View seed, std::size_t length);
Bytes hmacSha1(View key, View data);
Bytes des3CbcDecrypt(View key, View iv, View data);
Bytes sha1(View data);

}  // namespace wtlsc::oracle
