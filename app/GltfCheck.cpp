// glTF checks: the GLB header and chunk lengths, then the JSON's accessors and buffers.

#include "GltfCheck.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace meshfill {
namespace {

MStatus gltfError(const std::string& message) {
  return MStatus(MStatus::kFailure, "glTF: " + message);
}

// Copies through memcpy since nothing aligns `at` for a 32-bit read. There is no bounds check
// here: the caller must have made sure that four bytes remain from `at`.
std::uint32_t word(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes.data() + at, sizeof value);  // GLB is little-endian, as we are
  return value;
}

constexpr std::uint32_t kJsonChunk = 0x4E4F534A;  // "JSON"

// A relative URI's %XX escapes decoded; a broken escape is kept as it is, and then most
// likely names no file.
std::string decodeUri(std::string_view uri) {
  std::string out;
  for (std::size_t i = 0; i < uri.size(); ++i) {
    // The bound asks for two characters after the '%', so one cut off at the end of the URI is
    // copied as a plain character.
    if (uri[i] == '%' && i + 2 < uri.size()) {
      const std::string hex(uri.substr(i + 1, 2));
      char* end = nullptr;
      const long value = std::strtol(hex.c_str(), &end, 16);
      // strtol stops at the first character that is no hex digit, so "%2G" leaves `end` one short
      // and the '%' is kept.
      if (end == hex.c_str() + 2) {
        out += static_cast<char>(value);
        // Skips the two digits; the loop's own step passes the '%'. In "a%20b", i goes from 1 to 3
        // and then to 4, the 'b'.
        i += 2;
        continue;
      }
    }
    out += uri[i];
  }
  return out;
}

// `jsonAt` is where `text` starts in the whole file, 0 for a bare .gltf; it serves only to turn
// the parser's position within `text` into one within the file. Absent "accessors" or "buffers"
// pass.
MStatus checkJson(const std::string& path, std::string_view text, std::size_t jsonAt) {
  nlohmann::json root;
  try {
    root = nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::parse_error& e) {
    return gltfError("the JSON is broken at byte " + std::to_string(jsonAt + e.byte));
  }
  if (!root.is_object()) return gltfError("the JSON is not an object");

  if (const auto accessors = root.find("accessors"); accessors != root.end()) {
    if (!accessors->is_array()) return gltfError("'accessors' is not a list");
    for (std::size_t i = 0; i < accessors->size(); ++i) {
      const nlohmann::json& accessor = (*accessors)[i];
      // An entry that is no object is passed over here, whereas a buffer that is no object fails
      // below.
      if (accessor.is_object() && accessor.contains("sparse"))
        return gltfError("accessor " + std::to_string(i) + " is sparse, which is not read");
    }
  }
  if (const auto buffers = root.find("buffers"); buffers != root.end()) {
    if (!buffers->is_array()) return gltfError("'buffers' is not a list");
    const std::size_t slash = path.find_last_of('/');
    // Keeps the slash, so "a/b.gltf" gives "a/" and the decoded URI can be appended directly.
    // Without a slash the URI is resolved against the working directory.
    const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    for (std::size_t i = 0; i < buffers->size(); ++i) {
      const nlohmann::json& buffer = (*buffers)[i];
      if (!buffer.is_object()) return gltfError("buffer " + std::to_string(i) + " is no object");
      const auto uri = buffer.find("uri");
      if (uri == buffer.end()) continue;  // the GLB's binary chunk
      if (!uri->is_string()) return gltfError("buffer " + std::to_string(i) + "'s uri is no text");
      const std::string& value = uri->get_ref<const std::string&>();
      // The bytes are embedded in the JSON, so there is no file to look up.
      if (value.starts_with("data:")) continue;
      const std::string file = directory + decodeUri(value);
      struct stat info {};
      if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return gltfError("buffer " + std::to_string(i) + " names no regular file");
      const auto length = buffer.find("byteLength");
      // Only a declared length greater than the file fails; a longer file passes, and a length
      // that is missing or no unsigned integer is not compared.
      if (length != buffer.end() && length->is_number_unsigned() &&
          length->get<std::uint64_t>() > static_cast<std::uint64_t>(info.st_size)) {
        return gltfError("buffer " + std::to_string(i) + " declares " +
                         std::to_string(length->get<std::uint64_t>()) + " bytes; its file has " +
                         std::to_string(info.st_size));
      }
    }
  }
  return MStatus::kSuccess;
}

}  // namespace

bool looksLikeGlb(std::string_view bytes) { return bytes.starts_with("glTF"); }

MStatus checkGltf(const std::string& path, std::string_view bytes) {
  if (!looksLikeGlb(bytes)) return checkJson(path, bytes, 0);

  // 12 bytes of header (magic, version, length), then chunks of length, type and data.
  if (bytes.size() < 20) return gltfError("the GLB header is cut short");
  const std::uint32_t total = word(bytes, 8);
  // Bytes after `total` are left unread. Since `total` is within `bytes` from here on, bounds
  // against it also hold for the reads below.
  if (total > bytes.size()) {
    return gltfError("the GLB header declares " + std::to_string(total) + " bytes; the file has " +
                     std::to_string(bytes.size()));
  }
  std::size_t at = 12;
  std::string_view json;
  std::size_t jsonAt = 0;
  while (at < total) {
    // The loop condition keeps `total - at` from wrapping, and this test does the same for the `-
    // 8` below. With `total` 40 and `at` 12, a chunk may declare at most 20 bytes.
    if (total - at < 8) return gltfError("the chunk at byte " + std::to_string(at) + " is cut short");
    const std::uint32_t length = word(bytes, at), type = word(bytes, at + 4);
    if (length > total - at - 8) {
      return gltfError("the chunk at byte " + std::to_string(at) + " declares " +
                       std::to_string(length) + " bytes; " + std::to_string(total - at - 8) +
                       " are left");
    }
    // Only the chunk right after the header is kept as JSON; later ones have just their lengths
    // checked.
    if (at == 12) {
      if (type != kJsonChunk) return gltfError("the first chunk is not JSON");
      json = bytes.substr(at + 8, length);
      jsonAt = at + 8;
    }
    at += 8 + static_cast<std::size_t>(length);
  }
  // Any chunk read sets `jsonAt` to 20, so 0 means the loop never ran because `total` was 12 or
  // less. An empty JSON chunk gets past this and fails in the parser.
  if (jsonAt == 0) return gltfError("the GLB holds no chunk");
  return checkJson(path, json, jsonAt);
}

}  // namespace meshfill
