#pragma once
// SHA-256 (OpenSSL's), for seeds that must come out the same in every process, on every
// machine and in the Python package (hashlib), not for security.

#include <array>
#include <cstdint>
#include <string_view>

namespace meshfill {

std::array<std::uint8_t, 32> sha256(std::string_view bytes);

}  // namespace meshfill
