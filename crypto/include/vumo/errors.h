#pragma once
// Return convention: >= 0 means success (usually a byte count). The error
// codes all have the top bit set, so `result < 0` is the one test needed.
#include <cstdint>

constexpr std::int32_t VUMO_OK = 0;
constexpr std::int32_t VUMO_E_VERSION = static_cast<std::int32_t>(0x80000001u);     // version field not supported
constexpr std::int32_t VUMO_E_ALGORITHM = static_cast<std::int32_t>(0x80000002u);   // algorithm / OID / content type
constexpr std::int32_t VUMO_E_ARGUMENT = static_cast<std::int32_t>(0x80000003u);    // bad argument or context
constexpr std::int32_t VUMO_E_TYPE = static_cast<std::int32_t>(0x80000004u);        // object of the wrong type
constexpr std::int32_t VUMO_E_VERIFY = static_cast<std::int32_t>(0x80000005u);      // verification / decoding failed
constexpr std::int32_t VUMO_E_MEMORY = static_cast<std::int32_t>(0x80000006u);      // memory exhausted
constexpr std::int32_t VUMO_E_DATA_LONG = static_cast<std::int32_t>(0x80000007u);   // data too long for the key
constexpr std::int32_t VUMO_E_LENGTH = static_cast<std::int32_t>(0x80000008u);      // bad length
constexpr std::int32_t VUMO_E_NO_PART = static_cast<std::int32_t>(0x8000000Bu);     // key lacks the export form
constexpr std::int32_t VUMO_E_NOT_KEY = static_cast<std::int32_t>(0x8000000Cu);     // not a key object
constexpr std::int32_t VUMO_E_NOT_FOUND = static_cast<std::int32_t>(0x8000000Du);   // item not found
constexpr std::int32_t VUMO_E_INTEGRITY = static_cast<std::int32_t>(0x8000000Eu);   // MAC mismatch
constexpr std::int32_t VUMO_E_NOT_OFFERED = static_cast<std::int32_t>(0x8000000Fu); // operation not offered
constexpr std::int32_t VUMO_E_RANDOM = static_cast<std::int32_t>(0x80000010u);      // continuous test / bad PBE padding
constexpr std::int32_t VUMO_E_STORE_MEMBER = static_cast<std::int32_t>(0x80000011u);
constexpr std::int32_t VUMO_E_KEY_IN_STORE = static_cast<std::int32_t>(0x80000012u);
constexpr std::int32_t VUMO_E_CERT_IN_STORE = static_cast<std::int32_t>(0x80000013u);
constexpr std::int32_t VUMO_E_TEMPLATE = static_cast<std::int32_t>(0x80000014u);    // DER template syntax
constexpr std::int32_t VUMO_E_MISMATCH = static_cast<std::int32_t>(0x80000015u);    // DER does not match template

constexpr std::uint32_t VUMO_E_FIRST = 0x80000001u;
constexpr std::uint32_t VUMO_E_LAST = 0x80000018u;

// For functions whose successful results may be large unsigned lengths: only
// the library's code range counts as failure.
constexpr bool Vumo_isErrorCode(std::uint32_t r) { return r >= VUMO_E_FIRST && r <= VUMO_E_LAST; }
