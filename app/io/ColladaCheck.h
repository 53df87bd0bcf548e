#pragma once
// Checks of a Collada file before Assimp reads it. Assimp 5.2 takes the counts of a Collada
// file on trust: a float_array of count 0 makes it write through a null pointer, one whose
// count is short of its values leaves the rest unread (a mesh of other vertices, silently),
// and an accessor whose count, stride and offset reach past its array reads past it (the
// coordinates are whatever memory follows), and a stray byte among the indices of a <p> makes
// it allocate gigabytes, as does a primitive count beyond the indices given (a missing or
// extra <p> makes it abort). Here every array's count must be the number of values it holds,
// every accessor must lie within the array it names, index lists hold digits only, and each
// primitive element holds the indices its count and inputs call for.

#include <maya/MStatus.h>

#include <string_view>

namespace meshfill {

// Whether the bytes of a file named with `extension` (lower case, no dot) are Collada for
// Assimp: the extension, or a COLLADA element.
bool isCollada(std::string_view extension, std::string_view bytes);

// Checks the whole file's bytes. On failure the message names the array or accessor and the
// numbers, without the file's name.
MStatus checkCollada(std::string_view bytes);

}  // namespace meshfill
