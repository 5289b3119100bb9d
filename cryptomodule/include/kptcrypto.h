/* The cryptographic module's C interface. Keys and digests are reached only
 * through opaque handles, so no key material is ever in the caller's
 * memory. Results are plain numbers so that any language can call it; the
 * module also keeps each call's result, for callers that check later with
 * eCryptoGetLastError. */
#ifndef KPTCRYPTO_H
#define KPTCRYPTO_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(KPTCRYPTO_BUILDING)
#define KPTCRYPTO_API __attribute__((visibility("default")))
#else
#define KPTCRYPTO_API
#endif

typedef struct eCryptoDigestContext eCryptoDigestContext_t;
typedef struct eCryptoKey eCryptoKey_t;
typedef struct eCryptoKeyPair eCryptoKeyPair_t;

typedef enum eCryptoRole { eCryptoRoleUser = 0, eCryptoRoleOfficer = 1 } eCryptoRole;

typedef enum eCryptoKekType { eCryptoKekAes128 = 0, eCryptoKekAes192 = 1, eCryptoKekAes256 = 2 } eCryptoKekType;

/* Padding is the default, so that any length can be encrypted; a caller
 * that frames its own blocks adds eCryptoNoPadding. */
typedef enum eCryptoAlgorithm {
  eCryptoDesCbc = 1,
  eCryptoDesEcb = 2,
  eCryptoTdesCbc = 3,
  eCryptoTdesEcb = 4,
  eCryptoAes128Cbc = 5,
  eCryptoAes128Ecb = 6,
  eCryptoAes192Cbc = 7,
  eCryptoAes192Ecb = 8,
  eCryptoAes256Cbc = 9,
  eCryptoAes256Ecb = 10,
  eCryptoNoPadding = 0x80
} eCryptoAlgorithm;

/* Digest and signature algorithms. */
#define ECRYPTO_DIGEST_SHA1 0
#define ECRYPTO_SIGN_DSA 0
#define ECRYPTO_PAIR_DSA 0

/* Module states. */
typedef enum eCryptoState {
  eCryptoStateLoaded = 1,
  eCryptoStateStopped = 2,
  eCryptoStateStarted = 3,
  eCryptoStateOfficerUntested = 4,
  eCryptoStateOfficerTested = 5,
  eCryptoStateOperational = 6,
  eCryptoStateUser = 7,
  eCryptoStateError = 8
} eCryptoState;

/* Result codes. */
#define ECRYPTO_OK 0
#define ECRYPTO_E_ROLE 301
#define ECRYPTO_E_KEK_ONLY 302
#define ECRYPTO_E_STATE 303
#define ECRYPTO_E_KEY_SHORT 304
#define ECRYPTO_E_UNWRAP 308
#define ECRYPTO_E_ALGORITHM 309
#define ECRYPTO_E_HANDLE 311
#define ECRYPTO_E_WRAP_LENGTH 313
#define ECRYPTO_E_SELF_TEST 314
#define ECRYPTO_E_NO_USER 315
#define ECRYPTO_E_BUFFER 317
#define ECRYPTO_E_MEMORY 318
#define ECRYPTO_E_ARGUMENT 321
#define ECRYPTO_E_PADDING 325
#define ECRYPTO_E_CERTIFICATE 333
/* Self-test progress: after a failure the last code tells how far the
 * tests got. */
#define ECRYPTO_PROGRESS_SHA1 327
#define ECRYPTO_PROGRESS_DES 328
#define ECRYPTO_PROGRESS_TDES 329
#define ECRYPTO_PROGRESS_AES 330
#define ECRYPTO_PROGRESS_RESERVED 331
#define ECRYPTO_PROGRESS_DONE 332
/* A failure inside the crypto library keeps the library's own code inside
 * the result, so it is not lost: 325 plus that code in unsigned 32-bit
 * arithmetic, which comes out negative. */
#define ECRYPTO_LIBRARY_ERROR(code) ((int)(unsigned int)(325u + (unsigned int)(code)))

KPTCRYPTO_API int eCryptoStartup(void);
KPTCRYPTO_API int eCryptoShutdown(void);
KPTCRYPTO_API int eCryptoLogin(int role, const unsigned char* certificate);
KPTCRYPTO_API int eCryptoLogout(void);
KPTCRYPTO_API int eCryptoGetLastError(void);
KPTCRYPTO_API int eCryptoRunSelfTests(void);

KPTCRYPTO_API int eCryptoDigestInit(eCryptoDigestContext_t** digest, int algorithm);
KPTCRYPTO_API int eCryptoDigestUpdate(eCryptoDigestContext_t* digest, const unsigned char* data, unsigned int length);
KPTCRYPTO_API int eCryptoDigestFinal(eCryptoDigestContext_t* digest, unsigned char* out, unsigned int length);
KPTCRYPTO_API int eCryptoDestroyDigest(eCryptoDigestContext_t** digest);

KPTCRYPTO_API int eCryptoEncrypt(eCryptoKey_t* key, int algorithm, const unsigned char* iv, unsigned int ivLength,
                                 const unsigned char* in, unsigned int length, unsigned char* out,
                                 unsigned int* outLength);
KPTCRYPTO_API int eCryptoDecrypt(eCryptoKey_t* key, int algorithm, const unsigned char* iv, unsigned int ivLength,
                                 const unsigned char* in, unsigned int length, unsigned char* out,
                                 unsigned int* outLength);

KPTCRYPTO_API int eCryptoGenerateKey(eCryptoKey_t** key, unsigned int length);
KPTCRYPTO_API int eCryptoImportKey(eCryptoKey_t** key, const unsigned char* bytes, unsigned int length);
KPTCRYPTO_API int eCryptoDestroyKey(eCryptoKey_t** key);
KPTCRYPTO_API int eCryptoWrapKey(eCryptoKey_t* kek, int kekType, eCryptoKey_t* key, unsigned char* out,
                                 unsigned int* outLength);
KPTCRYPTO_API int eCryptoUnwrapKey(eCryptoKey_t* kek, int kekType, const unsigned char* wrapped, unsigned int length,
                                   eCryptoKey_t** key);

KPTCRYPTO_API int eCryptoGenerateKeyPair(eCryptoKeyPair_t** publicKey, eCryptoKeyPair_t** privateKey, int algorithm,
                                         unsigned int bits);
KPTCRYPTO_API int eCryptoImportPublicKey(eCryptoKeyPair_t** pair, const unsigned char* der, unsigned int length);
KPTCRYPTO_API int eCryptoImportPrivateKey(eCryptoKeyPair_t** pair, const unsigned char* der, unsigned int length);
KPTCRYPTO_API int eCryptoExportPublicKey(eCryptoKeyPair_t* pair, unsigned char* out, unsigned int* length);
KPTCRYPTO_API int eCryptoExportPrivateKey(eCryptoKeyPair_t* pair, unsigned char* out, unsigned int* length);
KPTCRYPTO_API int eCryptoDestroyPublicKey(eCryptoKeyPair_t** pair);
KPTCRYPTO_API int eCryptoDestroyPrivateKey(eCryptoKeyPair_t** pair);
KPTCRYPTO_API int eCryptoDigitalSign(eCryptoKeyPair_t* pair, int algorithm, const unsigned char* data,
                                     unsigned int length, unsigned char* out, unsigned int* outLength);
KPTCRYPTO_API int eCryptoDigitalVerify(eCryptoKeyPair_t* pair, int algorithm, const unsigned char* data,
                                       unsigned int length, const unsigned char* signature,
                                       unsigned int signatureLength);

#ifdef __cplusplus
}
#endif

#endif /* KPTCRYPTO_H */
