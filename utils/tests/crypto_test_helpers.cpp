// The crypto tests' helpers (OpenSSL runner, hex, fixtures), shared with the
// certificate classes' tests here.
#include "../../crypto/tests/openssl_runner.cpp"
#include "../../crypto/tests/pki_fixtures.cpp"
#include "../../crypto/tests/test_bytes.cpp"
#include "../../crypto/tests/pfx_builder.cpp"
