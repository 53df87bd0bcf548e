/*
 * Gives the words that messages use for a request's method and mesh.
 */
#include "run/FillRequest.h"

namespace meshfill {

const char* methodName(Method method) {
  switch (method) {
    case Method::kRay: return "ray";
    case Method::kVoxel: return "voxel";
    case Method::kUniform: return "uniform";
    case Method::kSurface: return "surface";
    case Method::kOccupancy: return "occupancy";
  }
  return "";
}

const std::string& MeshSource::name() const {
  // Static, so the reference returned for a mesh of arrays outlives the call.
  static const std::string arrays = "(vertices, faces)";
  return path.empty() ? arrays : path;
}

}  // namespace meshfill
