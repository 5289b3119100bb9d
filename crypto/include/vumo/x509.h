#pragma once
// Certificates as objects: parsed once, keeping a private copy of the DER
// and the public key so they outlive the caller's buffer, plus links to
// their issuer and private key. Also: rendering names, signing and checking
// signed structures, and certificate requests.
#include <cstdint>

#include "vumo/object.h"

// Parses the certificate that starts `der` (trailing bytes are ignored) into
// a new object owned by ctx. Returns 0, ARGUMENT for a bad ctx, MISMATCH
// when it is not a certificate, or whatever the key import reported. *handle
// is only written on success.
std::int32_t Vumo_certDecode(void** handle, Vumo_ctx* ctx, const std::uint8_t* der, std::int32_t length);

// Getters below tolerate any object: a non-certificate yields null, or TYPE
// for those returning a code. Length out-parameters may be null.
void* Vumo_certPublicKey(const void* cert);
void* Vumo_certPrivateKey(const void* cert);
void* Vumo_certIssuerCert(const void* cert);
const std::uint8_t* Vumo_certIssuer(const void* cert, std::int32_t* length);   // issuer Name DER
const std::uint8_t* Vumo_certSubject(const void* cert, std::int32_t* length);  // subject Name DER
const std::uint8_t* Vumo_certDer(const void* cert, std::int32_t* length);
std::int32_t Vumo_certSerial(const void* cert, const std::uint8_t** out);      // serialNumber content
std::int32_t Vumo_certSetUserValue(void* cert, std::uint32_t value);
std::uint32_t Vumo_certUserValue(const void* cert);
// The validity as texts of 14 digits (YYYYMMDDHHMMSS). 0 or VUMO_E_TYPE.
std::int32_t Vumo_certValidity(const void* cert, const char** notBefore, const char** notAfter);

// Checks that `issuer` signed `cert` (exact name match plus a valid
// signature) and, if so, records the link and returns 1. Returns 0 when it
// did not, or when linking would make the issuer chain circular. A link
// already made is only replaced when that moves it into the cert's own
// store. TYPE for non-certificates.
std::int32_t Vumo_certCheckIssuer(void* issuer, void* cert);

// Gives a certificate its private key, so that signing with the certificate
// needs nothing else. Only a key that matches the certificate's public key
// is taken (1; 0 otherwise), and a key the certificate already has is never
// replaced. VUMO_E_TYPE when cert is not a certificate.
std::int32_t Vumo_certAttachKey(void* cert, void* keyOrEntry);

// Whether a private and a public key belong together (1) or not (0): the
// same algorithm and the same public part, the RSA modulus or the DSA
// public value. That is what tells which certificate a key is for.
std::int32_t Vumo_keyMatchesPublic(const void* a, const void* b);

// Duplicate test used when filling stores: 1 for the identical pointer
// (null == null) or for two objects of the same kind that carry the same
// identity -- signature for certificates, modulus or public value for keys
// of the same type. 0 otherwise.
std::int32_t Vumo_sameItem(const void* a, const void* b);

// A Name (`length` bytes of DER) as text: relative distinguished names in
// DER order separated by ", ", the pairs of one separated by " + ", each as
// type=value. String values are written as UTF-8 with , + ; " \ escaped by a
// backslash and control characters as \XX; other value types as "=" and the
// content in hex. The text is cut to outSize - 1 bytes and terminated.
// Returns the full length plus one, or VUMO_E_MISMATCH (empty text).
std::int32_t Vumo_nameToText(const std::uint8_t* name, std::int32_t length, char* out, std::int32_t outSize);

// Walks all elements of `length` bytes of DER depth-first and writes, as
// text, the element that follows the `occurrence`-th (from 0) object
// identifier equal to the dotted text. Returns the full length plus one,
// VUMO_E_NOT_FOUND, or VUMO_E_LENGTH when the text is no identifier.
std::int32_t Vumo_findAttributeText(const std::uint8_t* der, std::int32_t length, const char* oidText,
                                    std::int32_t occurrence, char* out, std::int32_t outSize);

// Signs `tbs` and wraps it with the algorithm and signature, placed at the
// tail of out; returns what the DER encoder returns. With RSA only the
// v1.5 padding over MD5 or SHA-1 is allowed (ARGUMENT otherwise); DSA
// always uses SHA-1; non-keys give TYPE.
std::int32_t Vumo_signStructure(void* key, std::int32_t flags, void* reserved, const std::uint8_t* tbs,
                                std::int32_t tbsLength, std::uint8_t* out, std::int32_t outSize);

// Checks a signed structure with a key, or with a certificate's key.
// Returns 1 / 0 for good / bad signatures; ALGORITHM when the signature
// algorithm is not one we implement, MISMATCH when der is not a signed
// structure.
std::int32_t Vumo_verifySigned(const void* keyOrCert, const std::uint8_t* der, std::int32_t length);

// A PKCS#10 request for the subject Name with the key's public half and the
// attributes' content (null: none), signed as by Vumo_signStructure.
std::int32_t Vumo_p10Create(void* key, std::int32_t flags, void* reserved, const std::uint8_t* subject,
                            std::int32_t subjectLength, const std::uint8_t* attributes, std::int32_t attributesLength,
                            std::uint8_t* out, std::int32_t outSize);

// Reads a request: imports its public key into *publicKey, checks the
// signature with it and points *subject at the subject Name and *attributes
// at the [0] attributes element. Returns 1 (valid), or 0 or a code, in which
// case the key is released and the pointers are null.
std::int32_t Vumo_p10Parse(void** publicKey, Vumo_ctx* ctx, const std::uint8_t** subject,
                           const std::uint8_t** attributes, const std::uint8_t* der, std::int32_t length);
