#pragma once
// The program's JSON: objects with their keys in the order set, one line each.

#include <nlohmann/json.hpp>

#include <string>

namespace meshfill {

using Json = nlohmann::ordered_json;

// One line of JSON; bytes that are not UTF-8 (a path's) become U+FFFD rather than an error.
inline std::string jsonLine(const Json& object) {
  return object.dump(-1, ' ', false, Json::error_handler_t::replace) + '\n';
}

}  // namespace meshfill
