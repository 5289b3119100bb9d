/*
 * Defines the library's type descriptors: kinds, whose kind pointer is null, and concrete types,
 * each pointing at one kind and carrying a display name. An object's header records a type
 * pointer, so Vumo_isType compares descriptor addresses and Vumo_isKind compares the kind the type
 * points at.
 */
#include "vumo/object.h"

// Kind descriptors point at nothing; a type points at its kind. The root
// kind's descriptor is what plain types point at, so a kind check against a
// key kind never matches them.
const Vumo_type Vumo_kindRoot{nullptr, "root"};
// Each key kind groups the public, private and parameter types of one algorithm, so a kind check
// against Vumo_kindDsa accepts any of the three DSA types.
const Vumo_type Vumo_kindRsa{nullptr, "RSA key"};
const Vumo_type Vumo_kindDsa{nullptr, "DSA key"};
const Vumo_type Vumo_kindDh{nullptr, "DH key"};
const Vumo_type Vumo_kindStore{nullptr, "certificate store"};

// All plain types share the root kind, so only Vumo_isType tells them apart.
const Vumo_type Vumo_typeCtx{&Vumo_kindRoot, "library context"};
const Vumo_type Vumo_typeSha512{&Vumo_kindRoot, "SHA-512 state"};
const Vumo_type Vumo_typeSha384{&Vumo_kindRoot, "SHA-384 state"};
const Vumo_type Vumo_typeSha256{&Vumo_kindRoot, "SHA-256 state"};
const Vumo_type Vumo_typeSha1{&Vumo_kindRoot, "SHA-1 state"};
const Vumo_type Vumo_typeMd2{&Vumo_kindRoot, "MD2 state"};
const Vumo_type Vumo_typeMd5{&Vumo_kindRoot, "MD5 state"};
const Vumo_type Vumo_typeRng{&Vumo_kindRoot, "random generator"};
const Vumo_type Vumo_typeDesKey{&Vumo_kindRoot, "DES key"};
const Vumo_type Vumo_typeAesKey{&Vumo_kindRoot, "AES key"};
const Vumo_type Vumo_typeRc2Key{&Vumo_kindRoot, "RC2 key"};
const Vumo_type Vumo_typeRc5Key{&Vumo_kindRoot, "RC5 key"};
const Vumo_type Vumo_typeRc5wKey{&Vumo_kindRoot, "RC5 key (64-bit words)"};
const Vumo_type Vumo_typeRc4Key{&Vumo_kindRoot, "RC4 key"};
const Vumo_type Vumo_typeStoreKeyEntry{&Vumo_kindRoot, "store key entry"};
const Vumo_type Vumo_typeCertificate{&Vumo_kindRoot, "certificate"};
const Vumo_type Vumo_typeSecret{&Vumo_kindRoot, "secret"};

// The display name is the only difference between types of one kind apart from the descriptor's
// address.
const Vumo_type Vumo_typeRsaPrivate{&Vumo_kindRsa, "RSA private key"};
const Vumo_type Vumo_typeRsaPublic{&Vumo_kindRsa, "RSA public key"};
const Vumo_type Vumo_typeDsaPrivate{&Vumo_kindDsa, "DSA private key"};
const Vumo_type Vumo_typeDsaPublic{&Vumo_kindDsa, "DSA public key"};
const Vumo_type Vumo_typeDsaParams{&Vumo_kindDsa, "DSA parameters"};
const Vumo_type Vumo_typeDhPrivate{&Vumo_kindDh, "DH private key"};
const Vumo_type Vumo_typeDhPublic{&Vumo_kindDh, "DH public key"};
const Vumo_type Vumo_typeDhParams{&Vumo_kindDh, "DH parameters"};
// The store kind currently has one type, the PKCS#12 store.
const Vumo_type Vumo_typeP12Store{&Vumo_kindStore, "PKCS#12 store"};
