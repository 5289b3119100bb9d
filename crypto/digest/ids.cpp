/*
 * Maps a digest id to its digest function and its output length. Both switches list the same five
 * ids, and an unknown id gives a null function and length 0.
 */
#include "vumo/digest.h"

Vumo_digestFn Vumo_digestForId(std::int32_t id) {
  switch (id) {
    case VUMO_DIGEST_MD5: return &Vumo_md5Digest;
    case VUMO_DIGEST_SHA1: return &Vumo_sha1Digest;
    case VUMO_DIGEST_SHA256: return &Vumo_sha256Digest;
    case VUMO_DIGEST_SHA384: return &Vumo_sha384Digest;
    case VUMO_DIGEST_SHA512: return &Vumo_sha512Digest;
    default: return nullptr;
  }
}

std::uint32_t Vumo_digestLengthForId(std::int32_t id) {
  switch (id) {
    case VUMO_DIGEST_MD5: return VUMO_MD5_LENGTH;
    case VUMO_DIGEST_SHA1: return VUMO_SHA1_LENGTH;
    case VUMO_DIGEST_SHA256: return VUMO_SHA256_LENGTH;
    case VUMO_DIGEST_SHA384: return VUMO_SHA384_LENGTH;
    case VUMO_DIGEST_SHA512: return VUMO_SHA512_LENGTH;
    default: return 0;
  }
}
