// The size of any key or digest object, for callers that size buffers.
#include "vumo/aes/rijndael.h"
#include "vumo/dsa/group_key.h"
#include "vumo/rsa/rsa_key.h"
#include "vumo/dsa.h"

// Null gives 0, and an unlisted object gives `VUMO_E_ARGUMENT`. RSA gives `k`, DSA and DH give
// `pBytes`, AES gives its block bytes, SHA-1, SHA-256 and MD5 give 64, and MD2 gives 16.
std::int32_t Vumo_keySize(const void* object) {
  if (object == nullptr) return 0;
  void* o = const_cast<void*>(object);
  if (Vumo_isKind(o, &Vumo_kindRsa)) return static_cast<vumo::rsa::Key*>(o)->k;
  if (Vumo_isKind(o, &Vumo_kindDsa) || Vumo_isKind(o, &Vumo_kindDh)) return static_cast<vumo::group::Key*>(o)->pBytes;
  if (Vumo_isType(o, &Vumo_typeAesKey)) return static_cast<vumo::rijndael::Schedule*>(o)->blockBytes;
  if (Vumo_isType(o, &Vumo_typeSha1) || Vumo_isType(o, &Vumo_typeSha256) || Vumo_isType(o, &Vumo_typeMd5)) return 64;
  if (Vumo_isType(o, &Vumo_typeMd2)) return 16;
  return VUMO_E_ARGUMENT;
}
