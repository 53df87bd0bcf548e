#pragma once
// Basic types, enumerations and the API version of the host stand-in.

#include <cstdint>

#define MAYA_API_VERSION 201103

// The host API version text the stand-in loads modules for.
inline constexpr const char* kHostApiVersion = "201103";

typedef int int3[3];
typedef float float3[3];
typedef double double3[3];

class MStatus;
class MString;
class MObject;
class MTypeId;
class MPlug;
class MDataBlock;
class MDataHandle;
class MPxNode;
class MPxData;

// Coordinate spaces, numbered as the host numbers them.
class MSpace {
public:
  enum Space {
    kInvalid = 0,
    kTransform = 1,
    kPreTransform = 2,
    kPostTransform = 3,
    kWorld = 4,
    kLast = 5,
    kObject = kPreTransform,
  };
};

// Marks the module's entry points and version text as exported by their plain names.
#define MLL_EXPORT extern "C" __attribute__((visibility("default")))
