#pragma once
// The module's built-in identity, generated at build time from the
// deployment's certificates: the authority's certificate and the Names a
// login certificate must carry.
#include <cstddef>
#include <cstdint>

namespace kpt::identity {

struct Blob {
  const std::uint8_t* data;
  std::size_t length;
};

Blob authorityCertificate();
Blob authorityName();
Blob userName();
Blob officerName();

}  // namespace kpt::identity
