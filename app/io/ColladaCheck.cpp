// Collada checks: one scan over the start tags of the arrays and accessors, without an XML
// parse (the nesting is bounded before, see io/Nesting.h).

#include "io/ColladaCheck.h"

#include "io/Quoted.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace meshfill {
namespace {

MStatus colladaError(const std::string& message) {
  return MStatus(MStatus::kFailure, "Collada: " + message);
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The value of attribute `name` in a start tag's text (between '<' and '>').
std::optional<std::string_view> attribute(std::string_view tag, std::string_view name) {
  for (std::size_t at = tag.find(name); at != std::string_view::npos;
       at = tag.find(name, at + 1)) {
    if (at == 0 || !isSpace(tag[at - 1])) continue;
    std::size_t i = at + name.size();
    while (i < tag.size() && isSpace(tag[i])) ++i;
    if (i >= tag.size() || tag[i] != '=') continue;
    ++i;
    while (i < tag.size() && isSpace(tag[i])) ++i;
    if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\'')) continue;
    const std::size_t end = tag.find(tag[i], i + 1);
    if (end == std::string_view::npos) return std::nullopt;
    return tag.substr(i + 1, end - i - 1);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> wholeAttribute(std::string_view tag, std::string_view name) {
  const auto text = attribute(tag, name);
  if (!text) return std::nullopt;
  std::uint64_t value = 0;
  const auto result = std::from_chars(text->data(), text->data() + text->size(), value);
  if (result.ec != std::errc() || result.ptr != text->data() + text->size()) return std::nullopt;
  return value;
}

std::string quotedId(std::string_view tag) {
  constexpr std::size_t kLongest = 40;
  const std::string_view id = attribute(tag, "id").value_or("");
  return quotedWord(id, kLongest);
}

std::uint64_t countValues(std::string_view text) {
  std::uint64_t values = 0;
  for (std::size_t i = 0; i < text.size();) {
    while (i < text.size() && isSpace(text[i])) ++i;
    if (i >= text.size()) break;
    ++values;
    while (i < text.size() && !isSpace(text[i])) ++i;
  }
  return values;
}

// The array elements whose counts Assimp reads by.
bool isArrayTag(std::string_view name) {
  return name == "float_array" || name == "int_array" || name == "Name_array" ||
         name == "IDREF_array" || name == "bool_array";
}

// The values of the text that follows a start tag ending at `close`, up to the next tag.
std::string_view textAfter(std::string_view bytes, std::size_t close) {
  const std::size_t end = std::min(bytes.find('<', close), bytes.size());
  return bytes.substr(close + 1, end - close - 1);
}

// How a primitive element's count relates to its index lists. Assimp sizes its lists by the
// count before it reads them: a count far beyond the indices asks for gigabytes, and a missing
// or extra <p> makes it abort.
struct PrimitiveRule {
  std::string_view name;
  int indicesEach;  // indices of one primitive in its one <p>; 0: one <p> per primitive;
                    // -1: as many as the <vcount> says
};
constexpr PrimitiveRule kPrimitives[] = {
    {"triangles", 3}, {"lines", 2},     {"polylist", -1},  {"polygons", 0},
    {"tristrips", 0}, {"trifans", 0},   {"linestrips", 0},
};

const PrimitiveRule* primitiveRule(std::string_view name) {
  for (const PrimitiveRule& rule : kPrimitives)
    if (rule.name == name) return &rule;
  return nullptr;
}

// What the body of a primitive element holds.
struct PrimitiveBody {
  std::uint64_t lists = 0;       // <p> and <ph> elements
  std::uint64_t indices = 0;     // values in them
  std::uint64_t offsets = 1;     // the highest input offset + 1: indices per vertex
  std::uint64_t vcounts = 0;     // values in <vcount>
  std::uint64_t vcountSum = 0;   // their sum (saturating)
};

PrimitiveBody readPrimitiveBody(std::string_view body) {
  PrimitiveBody result;
  for (std::size_t at = body.find('<'); at != std::string_view::npos; at = body.find('<', at)) {
    ++at;
    if (body.substr(at).starts_with("!--")) {
      at = body.find("-->", at);
      continue;
    }
    const std::size_t close = body.find('>', at);
    if (close == std::string_view::npos) break;
    const std::string_view tag = body.substr(at, close - at);
    const std::string_view name = tag.substr(0, tag.find_first_of(" \t\r\n/"));
    if (name == "input") {
      const auto offset = wholeAttribute(tag, "offset");
      if (offset && *offset < (std::uint64_t(1) << 32)) {
        result.offsets = std::max(result.offsets, *offset + 1);
      }
    } else if (name == "p" || name == "ph") {
      ++result.lists;
      if (!tag.ends_with("/")) result.indices += countValues(textAfter(body, close));
    } else if (name == "vcount" && !tag.ends_with("/")) {
      const std::string_view text = textAfter(body, close);
      for (std::size_t i = 0; i < text.size();) {
        while (i < text.size() && isSpace(text[i])) ++i;
        if (i >= text.size()) break;
        std::uint64_t value = 0;
        const auto parsed = std::from_chars(text.data() + i, text.data() + text.size(), value);
        if (parsed.ec != std::errc()) value = UINT64_MAX;  // the digit check refuses junk
        ++result.vcounts;
        result.vcountSum = value > UINT64_MAX - result.vcountSum ? UINT64_MAX
                                                                  : result.vcountSum + value;
        while (i < text.size() && !isSpace(text[i])) ++i;
      }
    }
  }
  return result;
}

std::uint64_t product(std::uint64_t a, std::uint64_t b) {
  std::uint64_t result = 0;
  return __builtin_mul_overflow(a, b, &result) ? UINT64_MAX : result;
}

// Checks a primitive element whose start tag's text is `tag` and whose body is `body`.
MStatus checkPrimitive(const PrimitiveRule& rule, std::string_view tag, std::string_view body) {
  const PrimitiveBody held = readPrimitiveBody(body);
  const std::string what = "a <" + std::string(rule.name) + "> element";
  if (rule.indicesEach != 0 && held.lists > 1) {
    return colladaError(what + " has " + std::to_string(held.lists) +
                        " index lists (<p>) where one belongs");
  }
  if (!attribute(tag, "count")) return MStatus::kSuccess;  // Assimp counts the indices itself
  const auto count = wholeAttribute(tag, "count");
  if (!count) return colladaError(what + " has a count that is not a whole number");
  const std::string declares = what + " declares " + std::to_string(*count) + " primitives";
  if (rule.indicesEach == 0) {
    if (held.lists == *count) return MStatus::kSuccess;
    return colladaError(declares + " and holds " + std::to_string(held.lists) +
                        " index lists (<p>), one each");
  }
  std::uint64_t perVertex = held.offsets;
  if (rule.indicesEach < 0) {
    if (held.vcounts != *count) {
      return colladaError(declares + " and its <vcount> holds " + std::to_string(held.vcounts));
    }
  }
  const std::uint64_t vertices = rule.indicesEach < 0
                                     ? held.vcountSum
                                     : product(*count, std::uint64_t(rule.indicesEach));
  const std::uint64_t expected = product(vertices, perVertex);
  if (held.indices == expected) return MStatus::kSuccess;
  return colladaError(declares + ": " + std::to_string(vertices) + " vertices of " +
                      std::to_string(perVertex) + " indices (its inputs' offsets), and its <p> "
                      "holds " + std::to_string(held.indices) + " indices");
}

}  // namespace

bool isCollada(std::string_view extension, std::string_view bytes) {
  return extension == "dae" || bytes.find("<COLLADA") != std::string_view::npos;
}

MStatus checkCollada(std::string_view bytes) {
  std::unordered_map<std::string_view, std::uint64_t> arrayCounts;  // by id
  std::vector<std::string_view> accessors;  // their start tags' text
  // Checked after the scan, so that a stray byte among the indices is named as such.
  struct Primitive {
    const PrimitiveRule* rule;
    std::string_view tag, body;
  };
  std::vector<Primitive> primitives;
  for (std::size_t at = bytes.find('<'); at != std::string_view::npos; at = bytes.find('<', at)) {
    ++at;
    if (bytes.substr(at).starts_with("!--")) {
      at = bytes.find("-->", at);
      continue;
    }
    std::size_t nameEnd = at;
    while (nameEnd < bytes.size() && !isSpace(bytes[nameEnd]) && bytes[nameEnd] != '>' &&
           bytes[nameEnd] != '/')
      ++nameEnd;
    const std::string_view name = bytes.substr(at, nameEnd - at);
    const bool indices = name == "p" || name == "vcount" || name == "v";
    const PrimitiveRule* primitive = primitiveRule(name);
    if (name != "accessor" && !indices && !primitive && !isArrayTag(name)) continue;
    const std::size_t close = bytes.find('>', nameEnd);
    if (close == std::string_view::npos) break;  // cut short: Assimp's parser says so
    const std::string_view tag = bytes.substr(nameEnd, close - nameEnd);
    if (primitive) {
      // Primitives don't nest: the body runs to the element's end tag. The scan goes on
      // inside it, so its <p> elements get the digit check.
      if (tag.ends_with("/")) continue;
      const std::size_t end = bytes.find("</" + std::string(name), close);
      if (end == std::string_view::npos) break;
      primitives.push_back({primitive, tag, bytes.substr(close + 1, end - close - 1)});
      continue;
    }
    if (indices) {
      // Assimp sizes its index lists from a count that a stray character throws off (a
      // "2x3" asks for gigabytes): indices are digits between blanks.
      const std::string_view text = textAfter(bytes, close);
      const auto stray = std::find_if(text.begin(), text.end(), [](char c) {
        return !isSpace(c) && (c < '0' || c > '9');
      });
      if (stray != text.end()) {
        return colladaError("a <" + std::string(name) + "> element holds byte " +
                            std::to_string(static_cast<unsigned char>(*stray)) +
                            " where indices belong");
      }
      continue;
    }
    if (name == "accessor") {
      accessors.push_back(tag);
      continue;
    }
    const auto count = wholeAttribute(tag, "count");
    if (!count) {
      return colladaError(std::string(name) + " " + quotedId(tag) +
                          " has no count that is a whole number");
    }
    std::uint64_t values = 0;
    if (!tag.ends_with("/")) {
      const std::size_t end = bytes.find('<', close);
      const std::size_t last = end == std::string_view::npos ? bytes.size() : end;
      values = countValues(bytes.substr(close + 1, last - close - 1));
    }
    if (values != *count) {
      return colladaError(std::string(name) + " " + quotedId(tag) + " declares " +
                          std::to_string(*count) + " values and holds " + std::to_string(values));
    }
    if (const auto id = attribute(tag, "id")) arrayCounts[*id] = *count;
  }
  for (const Primitive& primitive : primitives) {
    const MStatus status = checkPrimitive(*primitive.rule, primitive.tag, primitive.body);
    if (!status) return status;
  }
  for (const std::string_view accessor : accessors) {
    const auto source = attribute(accessor, "source");
    if (!source || !source->starts_with("#")) continue;
    const auto array = arrayCounts.find(source->substr(1));
    if (array == arrayCounts.end()) continue;  // not an array of this file: Assimp says so
    const auto count = wholeAttribute(accessor, "count");
    const auto stride = attribute(accessor, "stride") ? wholeAttribute(accessor, "stride")
                                                      : std::optional<std::uint64_t>(1);
    const auto offset = attribute(accessor, "offset") ? wholeAttribute(accessor, "offset")
                                                      : std::optional<std::uint64_t>(0);
    const std::string what = "the accessor of '" + std::string(source->substr(1, 40)) + "'";
    if (!count || !stride || !offset || *stride == 0) {
      return colladaError(what +
                          " has a count, stride or offset that is not a whole number (or a "
                          "stride of 0)");
    }
    const std::uint64_t size = array->second;
    if (*offset > size || *count > (size - *offset) / *stride) {
      return colladaError(what + " reads " + std::to_string(*count) + " x " +
                          std::to_string(*stride) + " values from " + std::to_string(*offset) +
                          "; its array holds " + std::to_string(size));
    }
  }
  return MStatus::kSuccess;
}

}  // namespace meshfill
