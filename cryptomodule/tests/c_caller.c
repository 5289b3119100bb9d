/* A C caller of the module, compiled as C against the module's header: it
 * opens the library, logs in as the user and digests "abc". */
#include <dlfcn.h>
#include <string.h>

#include "kptcrypto.h"

/* Returns -1 if the library will not open and -2 if any entry point is missing. Otherwise it
   returns the first failing module code, or 0 with the 20-byte SHA-1 of "abc" in digest; a failed
   destroy or logout overrides the result with -3 or -4. */
int kpt_c_caller_digest(const char* library, const unsigned char* certificate, unsigned char digest[20]) {
  void* h = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (h == NULL) return -1;
  /* Each entry point is looked up by name and cast to the signature used below. */
  int (*login)(int, const unsigned char*) = (int (*)(int, const unsigned char*))dlsym(h, "eCryptoLogin");
  int (*init)(eCryptoDigestContext_t**, int) = (int (*)(eCryptoDigestContext_t**, int))dlsym(h, "eCryptoDigestInit");
  int (*update)(eCryptoDigestContext_t*, const unsigned char*, unsigned int) =
      (int (*)(eCryptoDigestContext_t*, const unsigned char*, unsigned int))dlsym(h, "eCryptoDigestUpdate");
  int (*final)(eCryptoDigestContext_t*, unsigned char*, unsigned int) =
      (int (*)(eCryptoDigestContext_t*, unsigned char*, unsigned int))dlsym(h, "eCryptoDigestFinal");
  int (*destroy)(eCryptoDigestContext_t**) = (int (*)(eCryptoDigestContext_t**))dlsym(h, "eCryptoDestroyDigest");
  int (*logout)(void) = (int (*)(void))dlsym(h, "eCryptoLogout");
  int r = -2;
  if (login != NULL && init != NULL && update != NULL && final != NULL && destroy != NULL && logout != NULL) {
    eCryptoDigestContext_t* d = NULL;
    r = login(eCryptoRoleUser, certificate);
    if (r == ECRYPTO_OK) r = init(&d, ECRYPTO_DIGEST_SHA1);
    if (r == ECRYPTO_OK) r = update(d, (const unsigned char*)"abc", 3);
    if (r == ECRYPTO_OK) r = final(d, digest, 20);
    /* Cleanup runs whatever happened before it: the context is destroyed if one was made, and
       logout is called even if login failed. */
    if (d != NULL && destroy(&d) != ECRYPTO_OK) r = -3;
    if (logout() != ECRYPTO_OK) r = -4;
  }
  /* Reached on every path once the library has opened. */
  dlclose(h);
  return r;
}
