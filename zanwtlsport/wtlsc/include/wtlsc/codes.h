#pragma once
// Error classes, reasons, session states and verification bits of the WTLS
// client, with the texts of every reason in one table.
#include <cstdint>

namespace wtlsc {

// Error classes (WTLS_get_error).
constexpr int WTLS_ERROR_NONE = 0;
constexpr int WTLS_ERROR_IO = 10002;        // wants a read or a write
constexpr int WTLS_ERROR_PROTOCOL = 10003;  // the handshake or a record failed
constexpr int WTLS_ERROR_END = 10004;       // the session ended
constexpr int WTLS_ERROR_USAGE = 10005;     // a call the object's state does not allow

// Reasons (WTLS_get_error_reason).
constexpr int WTLS_R_NONE = 0;
constexpr int WTLS_R_SHUT_DOWN = 1707;
constexpr int WTLS_R_ALERT_RECEIVED = 1754;
constexpr int WTLS_R_RENEGOTIATE = 1802;
constexpr int WTLS_R_WANT_READ = 1804;
constexpr int WTLS_R_WANT_WRITE = 1805;
constexpr int WTLS_R_SEQUENCE_EXHAUSTED = 1813;
// Reasons of our own.
constexpr int WTLS_R_DECODE = 1901;
constexpr int WTLS_R_UNEXPECTED_MESSAGE = 1902;
constexpr int WTLS_R_SUITE_REFUSED = 1903;
constexpr int WTLS_R_NO_SERVER_KEY = 1904;
constexpr int WTLS_R_VERIFY_FAILED = 1905;
constexpr int WTLS_R_FINISHED_MISMATCH = 1906;
constexpr int WTLS_R_KEY_EXCHANGE = 1907;
constexpr int WTLS_R_SIGNING = 1908;
constexpr int WTLS_R_IO_FAILED = 1909;
constexpr int WTLS_R_NO_SESSION = 1910;
constexpr int WTLS_R_BAD_ARGUMENT = 1911;
constexpr int WTLS_R_CERT_PARSE = 1912;
constexpr int WTLS_R_KEY_PARSE = 1913;
constexpr int WTLS_R_NO_MEMORY = 1914;
constexpr int WTLS_R_CIPHER_LIST = 1915;

// The text of a reason ("unknown reason" for others).
const char* reasonText(int reason);

// Session states (WTLS_get_state).
constexpr int WTLS_ST_BEFORE = 0x10;
constexpr int WTLS_ST_CONNECT = 0x11;          // ClientHello sent, waiting for the server's flight
constexpr int WTLS_ST_WAIT_FINISHED = 0x12;    // our Finished sent, waiting for the server's
constexpr int WTLS_ST_OK = 0x03;               // application data flows
constexpr int WTLS_ST_FAILED = 0x70;
constexpr int WTLS_ST_SHUTDOWN_SENT = 0x72;
constexpr int WTLS_ST_CLOSED_BY_PEER = 0x73;   // the gateway closed the session

// Certificate verification flags (WTLS_CTX_set_verify_flags). 0x6F asks
// for every check and a report of every problem.
constexpr std::uint32_t WTLS_VERIFY_SIGNATURES = 0x01;
constexpr std::uint32_t WTLS_VERIFY_VALIDITY = 0x02;
constexpr std::uint32_t WTLS_VERIFY_CA_USAGE = 0x04;
constexpr std::uint32_t WTLS_VERIFY_DEPTH = 0x08;
constexpr std::uint32_t WTLS_VERIFY_CONTINUE = 0x20;  // go on after a failure, reporting each
constexpr std::uint32_t WTLS_VERIFY_TRUSTED_ROOT = 0x40;

// Verification modes.
constexpr int WTLS_VERIFY_NONE = 0;
constexpr int WTLS_VERIFY_PEER = 1;

// Problems a verification reports to its callback.
constexpr int WTLS_V_OK = 0;
constexpr int WTLS_V_BAD_SIGNATURE = 1;
constexpr int WTLS_V_NOT_YET_VALID = 2;
constexpr int WTLS_V_EXPIRED = 3;
constexpr int WTLS_V_ISSUER_NOT_CA = 4;
constexpr int WTLS_V_UNKNOWN_ISSUER = 5;
constexpr int WTLS_V_TOO_DEEP = 6;
constexpr int WTLS_V_UNPARSABLE = 7;
constexpr int WTLS_V_NO_CERTIFICATE = 8;
const char* verifyText(int problem);

// Certificate usages in the context's store.
constexpr int WTLS_USAGE_OWN = 1;
constexpr int WTLS_USAGE_ROOT = 2;
constexpr int WTLS_USAGE_CA = 4;

// Options are stored and change nothing.
constexpr std::uint32_t WTLS_DEFAULT_PORT_OPTIONS = 0x1000200;

// Alert levels and descriptions the client uses.
constexpr std::uint8_t kAlertWarning = 1;
constexpr std::uint8_t kAlertCritical = 2;
constexpr std::uint8_t kAlertFatal = 3;
constexpr std::uint8_t kConnectionCloseNotify = 0;
constexpr std::uint8_t kSessionCloseNotify = 1;
constexpr std::uint8_t kUnexpectedMessage = 10;
constexpr std::uint8_t kBadRecordMac = 20;
constexpr std::uint8_t kHandshakeFailure = 40;
constexpr std::uint8_t kBadCertificate = 42;
constexpr std::uint8_t kCertificateExpired = 45;
constexpr std::uint8_t kUnknownCa = 48;
constexpr std::uint8_t kDecodeError = 50;
constexpr std::uint8_t kInternalError = 80;

}  // namespace wtlsc
