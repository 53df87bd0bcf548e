// voxel: the VoxelFiller node at the resolution asked, its voxel list pulled first (so that
// pulling outSamples, which reads it, only samples) and written on request.

#include "commands/FillCommand.h"

#include "Topology.h"
#include "Writers.h"
#include "io/Binvox.h"
#include "io/Npy.h"
#include "run/RequestValues.h"
#include "run/Text.h"

#include <common/Check.h>
#include <host/GLContext.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnNumericData.h>

#include <algorithm>

namespace meshfill {
namespace {

// Whether the voxelization will find the mesh's box flat, and so say so itself: it boxes the
// vertices as the single-precision points the mesh hands out, so a box thinner than float
// rounding along an axis is flat to it. Rounding keeps order, so that box is the double box
// rounded.
bool flatForVoxelization(const std::vector<MPoint>& vertices) {
  const Bounds bounds = computeBounds(vertices);
  if (bounds.empty) return true;
  const auto single = [](double value) { return static_cast<float>(value); };
  return !(single(bounds.max.x) > single(bounds.min.x) &&
           single(bounds.max.y) > single(bounds.min.y) &&
           single(bounds.max.z) > single(bounds.min.z));
}

MStatus setResolution(MPlug& plug, const std::array<int, 3>& resolution) {
  MStatus status;
  MFnNumericData fn;
  MObject value = fn.create(MFnNumericData::k3Int, &status);
  if (!status) return status;
  status = fn.setData(resolution[0], resolution[1], resolution[2]);
  if (!status) return status;
  return plug.setValue(value);
}

MStatus getResolution(const MPlug& plug, std::array<int, 3>& resolution) {
  MObject value;
  MStatus status = plug.getValue(value);
  if (!status) return status;
  MFnNumericData fn(value, &status);
  if (!status) return status;
  return fn.getData(resolution[0], resolution[1], resolution[2]);
}

// Sets voxelResolution when the user gave one, and gives what the node holds. The host
// clamps into the attribute's limits without a word; the parser has refused what they would
// change, so a difference here means the module's limits are not the ones the program knows.
MStatus applyResolution(FillerGraph& graph, const std::optional<std::array<int, 3>>& wanted,
                        std::array<int, 3>& resolution) {
  if (wanted) {
    if (MStatus status = setResolution(graph.voxelResolution, *wanted); !status) return status;
  }
  if (MStatus status = getResolution(graph.voxelResolution, resolution); !status) return status;
  if (wanted && resolution != *wanted) {
    return MStatus(MStatus::kInvalidParameter,
                   "VoxelFiller.voxelResolution took " + resolutionText(resolution) +
                       " for the requested " + resolutionText(*wanted) +
                       "; the module's limits differ from this program's (" +
                       std::to_string(kMinResolution) + " to " + std::to_string(kMaxResolution) +
                       ")");
  }
  return MStatus::kSuccess;
}

// Binvox voxels are cubes: the warning for a grid of other voxels, or nothing.
std::optional<std::string> binvoxPlacementWarning(const std::string& path,
                                                  const io::Occupancy& grid) {
  if (io::binvoxPlacementExact(grid)) return std::nullopt;
  const double side = std::max({grid.counts[0] * grid.voxel[0], grid.counts[1] * grid.voxel[1],
                                grid.counts[2] * grid.voxel[2]});
  return "binvox voxels are cubes; '" + path + "' places the " + number(grid.voxel[0]) + " x " +
         number(grid.voxel[1]) + " x " + number(grid.voxel[2]) + " voxels in a cube of side " +
         number(side) + " (the occupancy is exact)";
}

class VoxelCommand : public FillCommand {
public:
  explicit VoxelCommand(const FillRequest& request) : request_(request) {}
  const char* nodeType() const override { return "VoxelFiller"; }
  MStatus checkOutputs() const override {
    const std::optional<std::string>& voxels = request_.outputs.voxels;
    if (!voxels) return MStatus::kSuccess;
    if (MStatus status = checkOutputPath(*voxels); !status) return status;
    const bool npyGrid = voxelFormatForPath(*voxels)->format == VoxelFormat::kNpyGrid;
    if (npyGrid && io::npyGridHasSideFile(*voxels))
      return checkOutputPath(io::npyGridSidePath(*voxels));
    return MStatus::kSuccess;
  }
  MStatus checkMemory(const MemoryNeed& need) const override {
    return checkVoxelMemory(need.count, need.vertices, need.triangles, need.available,
                            need.preview);
  }
  void inspect(const ImportedMesh& mesh) override {
    flat_ = flatForVoxelization(mesh.vertices);
    lattice_ = io::latticeFor(mesh.vertices, {1, 1, 1});
  }
  // Without a context (it says why) the voxelization computes the same list on the CPU.
  bool needsGL() const override { return true; }
  MStatus configure(FillerGraph& graph, std::uint32_t) override {
    MStatus status;
    MFnDependencyNode fillerFn(graph.filler, &status);
    if (!status) return status;
    graph.voxelResolution = fillerFn.findPlug("voxelResolution", &status);
    if (!status) return status;
    graph.outVoxels = fillerFn.findPlug("outVoxels", &status);
    if (!status) return status;
    status = applyResolution(graph, request_.resolution, resolution_);
    lattice_.counts = resolution_;
    return status;
  }
  const char* graphPhase() const override { return "load"; }
  MStatus pull(FillerGraph& graph, Phases& phases, const MPointArray*& samples) override {
    MStatus status = pullPoints(graph.outVoxels, "VoxelFiller.outVoxels", voxels_);
    if (!status) return status;
    MF_CHECK_EQ(voxels_->length() % 2, 0u);
    phases.lap("voxelize");
    status = pullPoints(graph.outSamples, "VoxelFiller.outSamples", samples);
    phases.lap("sample");
    return status;
  }
  MStatus writeExtra(WarningSink& warnings, std::vector<std::string>& written) override;
  void addCounts(FillCounts& counts) const override {
    const io::Occupancy grid = io::occupancyFromList(lattice_, {});
    counts.voxel = VoxelCounts{resolution_,
                               host::glAvailable() ? host::glDescription() : "CPU",
                               voxels_->length() / 2,
                               grid.boxMin(),
                               grid.boxMax(),
                               {grid.voxel[0], grid.voxel[1], grid.voxel[2]}};
  }
  // No solid voxel: the (empty) files are written. The voxelization has said why for a flat
  // box; a mesh too thin for the grid gets the line here.
  std::optional<std::string> shortfallNote(const MPointArray& samples, int asked) const override {
    if (flat_) return std::nullopt;
    return "no solid voxel at resolution " + resolutionText(resolution_) + "; " +
           std::to_string(samples.length()) + " of " + std::to_string(asked) + " points made";
  }

private:
  const FillRequest& request_;
  bool flat_ = false;
  io::VoxelLattice lattice_;
  std::array<int, 3> resolution_{};
  const MPointArray* voxels_ = nullptr;
};

MStatus VoxelCommand::writeExtra(WarningSink& warnings, std::vector<std::string>& written) {
  if (!request_.outputs.voxels) return MStatus::kSuccess;
  const std::string& path = *request_.outputs.voxels;
  const VoxelFormat format = voxelFormatForPath(path)->format;
  if (format == VoxelFormat::kBinvox) {
    if (auto warning = binvoxPlacementWarning(path, io::occupancyFromList(lattice_, {})))
      warnings.warning(std::move(*warning));
  }
  MStatus status = writeVoxelFile(path, voxels_->items(), &lattice_);
  if (status) {
    written.push_back(path);
    if (format == VoxelFormat::kNpyGrid && io::npyGridHasSideFile(path))
      written.push_back(io::npyGridSidePath(path));
  }
  return status;
}

}  // namespace

std::unique_ptr<FillCommand> makeVoxelCommand(const FillRequest& request) {
  return std::make_unique<VoxelCommand>(request);
}

}  // namespace meshfill
