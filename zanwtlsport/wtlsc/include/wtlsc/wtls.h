#pragma once
// The WTLS client: library and client contexts, certificates and keys, and
// sessions that run the handshake and the record layer over an I/O object
// that moves whole datagrams. One suite: RSA key exchange, 3DES_CBC_EDE,
// SHA. No resumption; a renegotiation is a full handshake under the current
// keys; nothing is retransmitted (the caller starts again).
//
// Threads: a context is set up by one thread before sessions use it; its
// store is then only read. A session is used by one thread at a time (the
// caller serialises).
#include <cstdint>

#include "wtlsc/bio.h"
#include "wtlsc/codes.h"

namespace wtlsc {

struct R_LIB_CTX;
struct WTLS_CTX;
struct WTLS;
struct R_CERT;
struct R_PKEY;
struct R_CERT_CTX;
struct R_PKEY_CTX;

// Library and client contexts. The resource list names what the client
// needs; the result is 0 or a reason.
const void* WTLSC_client_resource_list();
int R_LIB_CTX_new(const void* resources, int flags, R_LIB_CTX** out);
void R_LIB_CTX_free(R_LIB_CTX* lib);
// Debug lines of the given modules (-1 all) go to the I/O object (not owned).
int R_LIB_CTX_set_debug(R_LIB_CTX* lib, int modules, BIO* out);

int WTLS_CTX_new(R_LIB_CTX* lib, int flags, WTLS_CTX** out);
void WTLS_CTX_free(WTLS_CTX* ctx);
int WTLS_CTX_set_options(WTLS_CTX* ctx, std::uint32_t options);
std::uint32_t WTLS_CTX_get_options(const WTLS_CTX* ctx);
// Mixes bytes into the context's generator, which system entropy seeded.
int WTLS_CTX_seed(WTLS_CTX* ctx, const std::uint8_t* bytes, int length);
int WTLS_CTX_set_verify_depth(WTLS_CTX* ctx, int depth);
int WTLS_CTX_set_verify_flags(WTLS_CTX* ctx, std::uint32_t flags);
// Called once per problem found (ok 0) and once per certificate that passed
// (ok 1), leaf at depth 0.
using WTLS_verify_cb = int (*)(int ok, int depth, int problem, const char* subject, void* arg);
int WTLS_CTX_set_verify_cb(WTLS_CTX* ctx, WTLS_verify_cb callback, void* arg);
int WTLS_CTX_set_verify_mode(WTLS_CTX* ctx, int mode);
// Only "RSA:3DES_CBC_EDE+SHA" is accepted.
int WTLS_CTX_set_cipher_list(WTLS_CTX* ctx, const char* list);
// Sub-contexts for certificates (kind 1, X.509) and keys (kind 6, RSA).
R_CERT_CTX* WTLS_CTX_get_cert_ctx(WTLS_CTX* ctx, int kind);
R_PKEY_CTX* WTLS_CTX_get_pkey_ctx(WTLS_CTX* ctx, int kind);
// The last failure of a context call.
int WTLS_CTX_get_error(const WTLS_CTX* ctx);
int WTLS_CTX_get_error_reason(const WTLS_CTX* ctx);

// One certificate from the I/O object's bytes (format 1: DER). 0 or a reason.
int R_CERT_read_bio(BIO* in, R_CERT_CTX* ctx, R_CERT** out, int format, int flags);
void R_CERT_free(R_CERT* cert);
// Adds a certificate with its usage (1 own, 2 root, 4 CA); the context
// takes the certificate over, also on failure. 0 or a reason.
int WTLS_CTX_add_cert(WTLS_CTX* ctx, R_CERT* cert, int usage, int flags);
// An RSA private key (type 6) in PEM (format 2). 0 or a reason.
int R_PKEY_read_bio(BIO* in, R_PKEY_CTX* ctx, R_PKEY** out, int type, int format);
void R_PKEY_free(R_PKEY* key);
// The context takes the key over, also on failure. 0 or a reason.
int WTLS_CTX_add_private_key(WTLS_CTX* ctx, R_PKEY* key, int flags);

// Sessions.
int WTLS_new(WTLS_CTX* ctx, WTLS** out);
void WTLS_free(WTLS* session);  // frees its I/O objects too
int WTLS_set_connect_state(WTLS* session);
void WTLS_set_bio(WTLS* session, BIO* reader, BIO* writer);
// One step without blocking: 1 done, -1 not yet or failed (WTLS_get_error).
// On a session that finished its handshake, a step starts a renegotiation.
int WTLS_do_handshake(WTLS* session);
// > 0 bytes of application data; <= 0 see WTLS_get_error.
int WTLS_read(WTLS* session, void* buffer, int length);
int WTLS_write(WTLS* session, const void* data, int length);
// Records decrypted and waiting (from a datagram already taken).
int WTLS_pending(const WTLS* session);
// Sends the closing alert (when one may go) and ends the session: 1.
int WTLS_shutdown(WTLS* session);
int WTLS_get_error(const WTLS* session, int result);
int WTLS_get_error_reason(const WTLS* session);
int WTLS_get_state(const WTLS* session);
// Records the session refused as the peer's protocol errors and dropped.
int WTLS_get_protocol_errors(const WTLS* session);
const char* WTLS_error_string(const WTLS* session, int errorClass);

// Trace callbacks: record headers, handshake messages and states, never
// their contents.
using WTLS_record_cb = void (*)(int sent, int header, int sequence, int length, void* arg);
using WTLS_msg_cb = void (*)(int sent, int type, int length, void* arg);
using WTLS_state_cb = void (*)(int state, void* arg);
void WTLS_set_record_cb(WTLS* session, WTLS_record_cb callback, void* arg);
void WTLS_set_msg_cb(WTLS* session, WTLS_msg_cb callback, void* arg);
void WTLS_set_state_cb(WTLS* session, WTLS_state_cb callback, void* arg);
// The stock callbacks: a text line each into the I/O object given as arg.
void WTLS_trace_record_cb(int sent, int header, int sequence, int length, void* arg);
void WTLS_trace_msg_cb(int sent, int type, int length, void* arg);
void WTLS_trace_state_cb(int state, void* arg);
int WTLS_trace_verify_cb(int ok, int depth, int problem, const char* subject, void* arg);

}  // namespace wtlsc
