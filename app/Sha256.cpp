#include "Sha256.h"

#include <openssl/evp.h>

#include <common/Check.h>

namespace meshfill {

std::array<std::uint8_t, 32> sha256(std::string_view bytes) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  // EVP_Digest fails only when the library cannot allocate its context.
  const int ok = EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(),
                            nullptr);
  MF_CHECK(ok == 1);
  MF_CHECK_EQ(length, digest.size());
  return digest;
}

}  // namespace meshfill
