// glTF checks: the GLB header and chunk lengths, then the JSON's accessors and buffers.

#include "io/GltfCheck.h"

#include "io/Nesting.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

namespace meshfill {
namespace {

// Refuses glTF and GLB files whose numbers do not add up, before an importer relies on them.
// checkGltf splits a GLB into its JSON and binary chunk and passes both to checkJson, which bounds
// the nesting, parses, and then goes through nodes, buffers, accessors and mesh primitives in that
// order. The order matters: locateAccessor dereferences what Document::checkBuffers has verified,
// and checkIndices reads bytes at the places locateAccessor computes. The first failure ends the
// whole check and its message is returned.
MStatus gltfError(const std::string& message) {
  return MStatus(MStatus::kFailure, "glTF: " + message);
}

// The caller must have made sure that four bytes exist at `at`. memcpy is used because a position
// in the file need not be aligned for a 32-bit read.
std::uint32_t word(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes.data() + at, sizeof value);  // GLB is little-endian, as we are
  return value;
}

constexpr std::uint32_t kJsonChunk = 0x4E4F534A;  // "JSON"
constexpr std::uint32_t kBinChunk = 0x004E4942;   // "BIN\0"

// A relative URI's %XX escapes decoded; a broken escape is kept as it is, and then most
// likely names no file.
std::string decodeUri(std::string_view uri) {
  std::string out;
  for (std::size_t i = 0; i < uri.size(); ++i) {
    if (uri[i] == '%' && i + 2 < uri.size()) {
      const std::string hex(uri.substr(i + 1, 2));
      char* end = nullptr;
      const long value = std::strtol(hex.c_str(), &end, 16);
      // strtol stops at the first character that is no hex digit, so "%2G" leaves end one short
      // and its '%' is copied like any other character, while "a%20b" becomes "a b".
      if (end == hex.c_str() + 2) {
        out += static_cast<char>(value);
        i += 2;
        continue;
      }
    }
    out += uri[i];
  }
  return out;
}

// A number of the JSON object `object` at `key` that must be a whole number >= 0 when present:
// `fallback` when absent, nullopt when it is something else.
std::optional<std::uint64_t> whole(const nlohmann::json& object, const char* key,
                                   std::uint64_t fallback) {
  const auto it = object.find(key);
  if (it == object.end()) return fallback;
  // nlohmann gives the unsigned type to integers written without a sign, so -1, 2.0 and "2" all
  // end as nullopt, which callers can tell from an absent key.
  if (!it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

// A digit's position in this string is its 6-bit value.
const std::string kBase64Digits =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The bytes of a base64 text; padding and anything after it ends the data.
std::string decodeBase64(std::string_view text) {
  std::string out;
  std::uint32_t bits = 0;
  int held = 0;
  for (char c : text) {
    const std::size_t digit = kBase64Digits.find(c);
    if (digit == std::string::npos) break;
    // Six bits come in per character and a byte goes out whenever eight are held. "TWFu" has the
    // digits 19, 22, 5 and 46: after two of them 12 bits are held, the top eight are 77, 'M', and
    // four stay for the next byte. Bits already written move up and out of the 32-bit word; the
    // mask hides those still there.
    bits = bits << 6 | static_cast<std::uint32_t>(digit);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out += static_cast<char>(bits >> held & 0xFF);
    }
  }
  return out;
}

// The parts of the JSON the checks read, and the buffers' bytes as far as they are needed.
class Document {
public:
  // Keeps references to root and to the bytes of binChunk, not copies: both must outlive the
  // document.
  Document(const std::string& path, const nlohmann::json& root, std::string_view binChunk,
           bool externalBuffers)
      : root_(root), bin_(binChunk), external_(externalBuffers) {
    // The slash stays on, so that a URI can be appended directly. A path without one leaves the
    // directory empty, and URIs then resolve against the working directory.
    const std::size_t slash = path.find_last_of('/');
    directory_ = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  }

  // Gives the array at a key of the root, or a shared empty one, so that callers can take size()
  // and loop without testing for presence. A value of another kind also counts as empty.
  const nlohmann::json& list(const char* key) const {
    static const nlohmann::json empty = nlohmann::json::array();
    const auto it = root_.find(key);
    return it != root_.end() && it->is_array() ? *it : empty;
  }

  // Checks every buffer: an external one must be a regular file at least its byteLength long.
  MStatus checkBuffers() {
    const nlohmann::json& buffers = list("buffers");
    data_.assign(buffers.size(), std::nullopt);
    for (std::size_t i = 0; i < buffers.size(); ++i) {
      const nlohmann::json& buffer = buffers[i];
      const std::string what = "buffer " + std::to_string(i);
      if (!buffer.is_object()) return gltfError(what + " is no object");
      const auto length = whole(buffer, "byteLength", 0);
      if (!length) return gltfError(what + "'s byteLength is not a whole number");
      const auto uri = buffer.find("uri");
      if (uri == buffer.end()) continue;  // the GLB's binary chunk
      if (!uri->is_string()) return gltfError(what + "'s uri is no text");
      const std::string& value = uri->get_ref<const std::string&>();
      if (value.starts_with("data:")) continue;
      if (!external_) {
        return gltfError(what + " names a file, which a glTF read from memory cannot reach; " +
                         "its buffers must be data: URIs or the GLB's own chunk");
      }
      const std::string file = directory_ + decodeUri(value);
      struct stat info {};
      if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return gltfError(what + " names no regular file");
      if (*length > static_cast<std::uint64_t>(info.st_size)) {
        return gltfError(what + " declares " + std::to_string(*length) +
                         " bytes; its file has " + std::to_string(info.st_size));
      }
    }
    return MStatus::kSuccess;
  }

  // The bytes of buffer i (loaded once); nullopt when it has none that can be read.
  const std::optional<std::string>& bytes(std::size_t i) {
    // checkBuffers must have passed before: it sizes data_, and it has verified that a uri present
    // is text, which is not tested again here. A buffer that could not be read stays nullopt and
    // is tried again on the next call.
    if (data_[i]) return data_[i];
    const nlohmann::json& buffer = list("buffers")[i];
    const auto uri = buffer.find("uri");
    if (uri == buffer.end()) {
      data_[i] = std::string(bin_);
    } else {
      const std::string& value = uri->get_ref<const std::string&>();
      if (value.starts_with("data:")) {
        const std::size_t comma = value.find(',');
        // Only base64 data is decoded. A data: URI in another encoding leaves no bytes, and
        // checkIndices then does not judge its indices.
        if (comma != std::string::npos && value.substr(0, comma).ends_with(";base64"))
          data_[i] = decodeBase64(std::string_view(value).substr(comma + 1));
      } else {
        std::ifstream in(directory_ + decodeUri(value), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        if (in) data_[i] = text.str();
      }
    }
    return data_[i];
  }

private:
  const nlohmann::json& root_;
  std::string_view bin_;
  std::string directory_;
  bool external_;
  std::vector<std::optional<std::string>> data_;
};

// Returns 0 for an unknown type, as componentCount does, so that the product in locateAccessor is
// 0 if either is unknown.
std::uint64_t componentSize(std::uint64_t componentType) {
  switch (componentType) {
    case 5120: case 5121: return 1;  // (unsigned) byte
    case 5122: case 5123: return 2;  // (unsigned) short
    case 5125: case 5126: return 4;  // unsigned int, float
    default: return 0;
  }
}

std::uint64_t componentCount(const std::string& type) {
  if (type == "SCALAR") return 1;
  if (type == "VEC2") return 2;
  if (type == "VEC3") return 3;
  if (type == "VEC4" || type == "MAT2") return 4;
  if (type == "MAT3") return 9;
  if (type == "MAT4") return 16;
  return 0;
}

// Where an accessor's elements lie: every element within its view, every view within its
// buffer (Assimp 5.2 takes both on trust).
struct Span {
  std::size_t buffer = 0;
  // All in bytes except count. offset runs from the start of the buffer, with the view's own
  // offset included; stride is the distance between the starts of neighbouring elements.
  std::uint64_t offset = 0, stride = 0, elementSize = 0, count = 0;
  bool stored = false;  // false for an accessor without a view (all zeros)
};

// Fills span in two stages: count and elementSize come from the accessor alone, the rest only once
// its view has passed the checks. Needs i to be a valid index and checkBuffers to have passed.
MStatus locateAccessor(const Document& document, std::size_t i, Span& span) {
  const nlohmann::json& accessors = document.list("accessors");
  const std::string what = "accessor " + std::to_string(i);
  const nlohmann::json& accessor = accessors[i];
  if (!accessor.is_object()) return gltfError(what + " is no object");
  if (accessor.contains("sparse")) return gltfError(what + " is sparse, which is not read");
  const auto count = whole(accessor, "count", 0);
  const auto componentType = whole(accessor, "componentType", 0);
  const auto offset = whole(accessor, "byteOffset", 0);
  const auto type = accessor.find("type");
  if (!count || !componentType || !offset || type == accessor.end() || !type->is_string())
    return gltfError(what + " has a count, componentType, byteOffset or type of the wrong kind");
  span.count = *count;
  span.elementSize = componentSize(*componentType) * componentCount(type->get<std::string>());
  if (span.elementSize == 0) return gltfError(what + " has an unknown componentType or type");
  const auto viewIndex = accessor.find("bufferView");
  // stored stays false here, so a caller must test it before using buffer, offset or stride.
  if (viewIndex == accessor.end()) return MStatus::kSuccess;
  const nlohmann::json& views = document.list("bufferViews");
  if (!viewIndex->is_number_unsigned() || viewIndex->get<std::uint64_t>() >= views.size())
    return gltfError(what + " names no buffer view");
  const nlohmann::json& view = views[viewIndex->get<std::size_t>()];
  const std::string viewWhat = "buffer view " + std::to_string(viewIndex->get<std::uint64_t>());
  if (!view.is_object()) return gltfError(viewWhat + " is no object");
  // A missing buffer index falls back to UINT64_MAX, which the range test below refuses. A missing
  // byteStride falls back to elementSize, elements packed one after another.
  const auto buffer = whole(view, "buffer", UINT64_MAX);
  const auto viewOffset = whole(view, "byteOffset", 0);
  const auto viewLength = whole(view, "byteLength", 0);
  const auto stride = whole(view, "byteStride", span.elementSize);
  const nlohmann::json& buffers = document.list("buffers");
  // A stride that passes is at least elementSize, which is not 0 here, so the division further
  // down has no zero divisor.
  if (!buffer || *buffer >= buffers.size() || !viewOffset || !viewLength || !stride ||
      *stride < span.elementSize)
    return gltfError(viewWhat + " has a buffer, byteOffset, byteLength or byteStride of the "
                                "wrong kind");
  // Dereferenced without a test because checkBuffers has refused any buffer whose byteLength is
  // not a whole number.
  const std::uint64_t bufferLength = *whole(buffers[*buffer], "byteLength", 0);
  // Compared by subtraction because viewOffset + viewLength could wrap around 64 bits and look
  // small.
  if (*viewOffset > bufferLength || *viewLength > bufferLength - *viewOffset)
    return gltfError(viewWhat + " reaches past the end of its buffer");
  // The last element ends at offset + (count - 1) * stride + elementSize.
  if (span.count > 0 &&
      (*offset > *viewLength || span.elementSize > *viewLength - *offset ||
       (span.count - 1) > (*viewLength - *offset - span.elementSize) / *stride))
    return gltfError(what + "'s " + std::to_string(span.count) +
                     " elements reach past the end of " + viewWhat);
  // From here on the elements fit their view. With a view of 48 bytes, accessor offset 0, 12-byte
  // elements and stride 16, (48 - 12) / 16 = 2 lets count be 3, the last element ending at byte
  // 44; a fourth would end at 60 and is refused.
  span.buffer = static_cast<std::size_t>(*buffer);
  span.offset = *viewOffset + *offset;
  span.stride = *stride;
  span.stored = true;
  return MStatus::kSuccess;
}

// Every index of a primitive within its POSITION accessor's count (Assimp drops the faces of
// the others without a word).
MStatus checkIndices(Document& document, std::size_t mesh, const nlohmann::json& primitive) {
  if (!primitive.is_object()) return MStatus::kSuccess;
  // A primitive without indices uses its positions in order, so there is nothing to compare.
  const auto indices = primitive.find("indices");
  const auto attributes = primitive.find("attributes");
  if (indices == primitive.end() || attributes == primitive.end() || !attributes->is_object())
    return MStatus::kSuccess;
  const auto position = attributes->find("POSITION");
  const std::size_t accessors = document.list("accessors").size();
  // Turns a reference into a position in the accessor list, or nullopt when it is no whole number
  // below the list's size, since locateAccessor does not test the index it is given.
  const auto index = [&](const nlohmann::json& value) -> std::optional<std::size_t> {
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() >= accessors)
      return std::nullopt;
    return value.get<std::size_t>();
  };
  if (position == attributes->end() || !index(*position) || !index(*indices))
    return gltfError("a primitive of mesh " + std::to_string(mesh) + " names no accessor");
  Span vertices, corners;
  if (MStatus status = locateAccessor(document, *index(*position), vertices); !status)
    return status;
  if (MStatus status = locateAccessor(document, *index(*indices), corners); !status)
    return status;
  if (!corners.stored) return MStatus::kSuccess;
  const std::optional<std::string>& bytes = document.bytes(corners.buffer);
  const std::uint64_t size = corners.elementSize;
  if (!bytes || (size != 1 && size != 2 && size != 4)) return MStatus::kSuccess;  // Assimp's say
  for (std::uint64_t c = 0; c < corners.count; ++c) {
    const std::uint64_t at = corners.offset + c * corners.stride;
    // locateAccessor compared with the declared byteLength. The GLB's chunk or a decoded data: URI
    // can hold fewer bytes than that, so the real size is tested before each read.
    if (at + size > bytes->size()) {
      return gltfError("accessor " + std::to_string(*index(*indices)) +
                       " reaches past the bytes its buffer holds");
    }
    // One- and two-byte indices fill only the low bytes of value, so the upper ones must be zero
    // before the copy.
    std::uint32_t value = 0;
    std::memcpy(&value, bytes->data() + at, static_cast<std::size_t>(size));  // little-endian
    if (value >= vertices.count) {
      return gltfError("mesh " + std::to_string(mesh) + " uses vertex " + std::to_string(value) +
                       " of " + std::to_string(vertices.count));
    }
  }
  return MStatus::kSuccess;
}

// Enough corners for the primitive's mode: Assimp makes count - 2 faces of a strip or a fan and
// count - 1 of a line strip without looking, so fewer corners than that wrap around to some four
// billion faces. The corners are the indices, or the positions when there are none.
MStatus checkCorners(const Document& document, std::size_t mesh, const nlohmann::json& primitive) {
  if (!primitive.is_object()) return MStatus::kSuccess;
  const auto mode = whole(primitive, "mode", 4);
  if (!mode) return gltfError("a primitive of mesh " + std::to_string(mesh) + " has a bad mode");
  // LINE_LOOP and LINE_STRIP need 2, TRIANGLE_STRIP and TRIANGLE_FAN 3.
  const std::uint64_t least = *mode == 2 || *mode == 3 ? 2 : *mode == 5 || *mode == 6 ? 3 : 0;
  if (least == 0) return MStatus::kSuccess;
  const nlohmann::json& accessors = document.list("accessors");
  // A reference that cannot be followed counts as 0 corners, so a strip or fan with a broken one
  // is refused as having too few.
  const auto countOf = [&](const nlohmann::json& reference) -> std::uint64_t {
    if (!reference.is_number_unsigned() || reference.get<std::uint64_t>() >= accessors.size())
      return 0;
    const nlohmann::json& accessor = accessors[reference.get<std::size_t>()];
    return accessor.is_object() ? whole(accessor, "count", 0).value_or(0) : 0;
  };
  std::uint64_t corners = 0;
  // Indices take precedence: a triangle strip with 10 positions but 2 indices has 2 corners and is
  // refused.
  if (const auto indices = primitive.find("indices"); indices != primitive.end()) {
    corners = countOf(*indices);
  } else if (const auto attributes = primitive.find("attributes");
             attributes != primitive.end() && attributes->is_object()) {
    if (const auto position = attributes->find("POSITION"); position != attributes->end())
      corners = countOf(*position);
  }
  if (corners >= least) return MStatus::kSuccess;
  return gltfError("a primitive of mesh " + std::to_string(mesh) + " of mode " +
                   std::to_string(*mode) + " needs at least " + std::to_string(least) +
                   " corners and has " + std::to_string(corners));
}

// The node hierarchy, which Assimp descends by recursion: no node its own descendant, and no
// chain of children longer than kMaxNesting. A depth-first walk with a stack of its own.
MStatus checkNodes(const nlohmann::json& root) {
  const auto found = root.find("nodes");
  if (found == root.end() || !found->is_array()) return MStatus::kSuccess;
  const nlohmann::json& nodes = *found;
  const std::size_t n = nodes.size();
  // kOnPath marks the nodes now on `path`, so meeting one again closes a cycle. kDone nodes have
  // their final height and are not walked again, so a child shared by several parents costs one
  // descent.
  enum : std::uint8_t { kNew, kOnPath, kDone };
  std::vector<std::uint8_t> state(n, kNew);
  std::vector<std::size_t> height(n, 0);  // of each node done: the longest chain from it
  const auto childrenOf = [&](std::size_t v) -> const nlohmann::json* {
    const auto children = nodes[v].is_object() ? nodes[v].find("children") : nodes[v].end();
    return children != nodes[v].end() && children->is_array() ? &*children : nullptr;
  };
  struct Visit {
    std::size_t node, next;
  };
  std::vector<Visit> path;
  for (std::size_t start = 0; start < n; ++start) {
    if (state[start] != kNew) continue;
    path.push_back({start, 0});
    state[start] = kOnPath;
    while (!path.empty()) {
      // top refers into path and dangles after a push_back, so next is advanced before the push
      // and nothing uses top after it.
      Visit& top = path.back();
      const nlohmann::json* children = childrenOf(top.node);
      if (children && top.next < children->size()) {
        const nlohmann::json& child = (*children)[top.next++];
        if (!child.is_number_unsigned() || child.get<std::uint64_t>() >= n) continue;
        const auto c = static_cast<std::size_t>(child.get<std::uint64_t>());
        if (state[c] == kOnPath)
          return gltfError("node " + std::to_string(c) + " is its own descendant");
        if (state[c] == kNew) {
          // Leaves the walk with path non-empty, which the test after the loop takes as the sign
          // of too long a chain.
          if (path.size() >= kMaxNesting) break;
          state[c] = kOnPath;
          path.push_back({c, 0});
        }
        continue;
      }
      // The valid children are all done by now, so their heights are final. A leaf gets height 1.
      std::size_t tallest = 0;
      for (std::size_t k = 0; children && k < children->size(); ++k) {
        const nlohmann::json& child = (*children)[k];
        if (child.is_number_unsigned() && child.get<std::uint64_t>() < n)
          tallest = std::max(tallest, height[static_cast<std::size_t>(child.get<std::uint64_t>())]);
      }
      height[top.node] = tallest + 1;
      state[top.node] = kDone;
      // The length of path alone misses a chain whose lower part was walked earlier. If the limit
      // were 3 and 0 -> 1 -> 2 were done, a later node 3 with child 0 would have a path of one
      // node but a height of 4. The break comes before pop_back so that path stays non-empty.
      if (height[top.node] > kMaxNesting) break;
      path.pop_back();
    }
    if (!path.empty()) {
      return gltfError("node " + std::to_string(path.front().node) +
                       "'s children nest more than " + std::to_string(kMaxNesting) +
                       " levels deep, past what is read");
    }
  }
  return MStatus::kSuccess;
}

MStatus checkJson(const std::string& path, std::string_view text, std::size_t jsonAt,
                  std::string_view binChunk, bool externalBuffers) {
  // Bounded before any parse: both nlohmann's and Assimp's descend the JSON by recursion.
  if (MStatus status = checkNesting(NestingKind::kJson, text); !status) return status;
  nlohmann::json root;
  try {
    root = nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::parse_error& e) {
    // e.byte counts within the JSON text; jsonAt shifts it to a position in the whole file.
    return gltfError("the JSON is broken at byte " + std::to_string(jsonAt + e.byte));
  } catch (const nlohmann::json::out_of_range&) {
    // A number past double's range ("1e400"): no reader can place such a value.
    return gltfError("the JSON holds a number too large for a double");
  }
  if (!root.is_object()) return gltfError("the JSON is not an object");
  // Document::list takes a value that is no array for an empty list, which would skip its checks
  // in silence, so the wrong kind is refused first.
  for (const char* key : {"accessors", "bufferViews", "buffers", "meshes"}) {
    if (root.contains(key) && !root[key].is_array())
      return gltfError(std::string("'") + key + "' is not a list");
  }

  if (MStatus status = checkNodes(root); !status) return status;
  Document document(path, root, binChunk, externalBuffers);
  if (MStatus status = document.checkBuffers(); !status) return status;
  for (std::size_t i = 0; i < document.list("accessors").size(); ++i) {
    Span span;
    if (MStatus status = locateAccessor(document, i, span); !status) return status;
  }
  const nlohmann::json& meshes = document.list("meshes");
  for (std::size_t m = 0; m < meshes.size(); ++m) {
    if (!meshes[m].is_object() || !meshes[m].contains("primitives") ||
        !meshes[m]["primitives"].is_array())
      continue;
    for (const nlohmann::json& primitive : meshes[m]["primitives"]) {
      if (MStatus status = checkCorners(document, m, primitive); !status) return status;
      if (MStatus status = checkIndices(document, m, primitive); !status) return status;
    }
  }
  return MStatus::kSuccess;
}

}  // namespace

bool looksLikeGlb(std::string_view bytes) { return bytes.starts_with("glTF"); }

MStatus checkGltf(const std::string& path, std::string_view bytes, bool externalBuffers) {
  if (!looksLikeGlb(bytes)) return checkJson(path, bytes, 0, {}, externalBuffers);

  // 12 bytes of header (magic, version, length), then chunks of length, type and data.
  if (bytes.size() < 20) return gltfError("the GLB header is cut short");
  // The 20 bytes asked for above are the 12 of the header and the 8 that open the first chunk, so
  // the total at byte 8 can be read.
  const std::uint32_t total = word(bytes, 8);
  if (total > bytes.size()) {
    return gltfError("the GLB header declares " + std::to_string(total) + " bytes; the file has " +
                     std::to_string(bytes.size()));
  }
  std::size_t at = 12;
  std::string_view json, bin;
  std::size_t jsonAt = 0;
  // Inside the loop total - at does not wrap, because a chunk longer than what is left is refused
  // before at moves past it. With a total of 100 and a first chunk of 40 bytes, the JSON is bytes
  // 20 to 59 and the next chunk starts at 60.
  while (at < total) {
    if (total - at < 8)
      return gltfError("the chunk at byte " + std::to_string(at) + " is cut short");
    const std::uint32_t length = word(bytes, at), type = word(bytes, at + 4);
    if (length > total - at - 8) {
      return gltfError("the chunk at byte " + std::to_string(at) + " declares " +
                       std::to_string(length) + " bytes; " + std::to_string(total - at - 8) +
                       " are left");
    }
    if (at == 12) {
      if (type != kJsonChunk) return gltfError("the first chunk is not JSON");
      json = bytes.substr(at + 8, length);
      jsonAt = at + 8;
    } else if (type == kBinChunk && bin.empty()) {
      bin = bytes.substr(at + 8, length);
    }
    at += 8 + static_cast<std::size_t>(length);
  }
  // jsonAt is 20 once a first chunk was read; 0 means that the declared total ended at or before
  // byte 12.
  if (jsonAt == 0) return gltfError("the GLB holds no chunk");
  return checkJson(path, json, jsonAt, bin, externalBuffers);
}

}  // namespace meshfill
