// The commands. `ray`, `voxel` and `uniform` run a filler node of the module in the host's
// graph, as the host application would: mesh node -> RayFiller or UniformFiller -> pull
// outSamples, or mesh node -> VoxelFiller -> pull outVoxels, then outSamples. The three share
// one run (runFill: checks, import, graph, seed, pull, write, preview, stats); each brings only
// its node, its options and its extra outputs (a FillCommand). fillInMemory runs the same
// commands for callers that take the points in memory, with nothing written. `info` needs no
// module.

#include "Commands.h"

#include "ChildRuns.h"
#include "HostMesh.h"
#include "Memory.h"
#include "MeshBatch.h"
#include "MeshImport.h"
#include "MeshSoundness.h"
#include "Progress.h"
#include "SignalStop.h"
#include "Topology.h"
#include "Writers.h"
#include "io/Binvox.h"
#include "io/Npy.h"

#include <host/Check.h>
#include <host/Crt.h>
#include <host/GLContext.h>
#include <host/Loader.h>
#include <host/Scene.h>
#include <maya/M3dView.h>
#include <maya/MDGModifier.h>
#include <maya/MDagModifier.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnMesh.h>
#include <maya/MFnNumericData.h>
#include <maya/MFnPointArrayData.h>
#include <maya/MPlug.h>

#include <nlohmann/json.hpp>
#include <tbb/global_control.h>
#include <tbb/info.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <ostream>
#include <sstream>
#include <random>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#ifndef MESHFILL_VERSION
#error "MESHFILL_VERSION must be defined by the build"
#endif
#ifndef MESHFILL_MODULE_RELPATH
#error "MESHFILL_MODULE_RELPATH must be defined by the build"
#endif

namespace meshfill {
namespace {

// The fillers' default "sampleCount", used for the memory estimate before the node exists.
constexpr int kDefaultCount = 100;

int fail(std::ostream& err, const std::string& message) {
  err << "meshfill: " << message << '\n';
  return kExitFailure;
}
int fail(std::ostream& err, const MStatus& status) {
  return fail(err, status.errorString().str());
}
int fail(std::ostream& err, const std::string& what, const MStatus& status) {
  return fail(err, what + ": " + status.errorString().str());
}

class Stopwatch {
public:
  // Milliseconds since the last lap (or since construction), and starts the next lap.
  double lap() {
    const auto now = std::chrono::steady_clock::now();
    const double ms = std::chrono::duration<double, std::milli>(now - last_).count();
    last_ = now;
    return ms;
  }

private:
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// Six significant digits, for reading.
std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

std::string oneDecimal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

std::string triple(const MPoint& p) {
  return number(p.x) + ' ' + number(p.y) + ' ' + number(p.z);
}

void warnIfOpen(std::ostream& err, const std::string& path, const TopologyReport& topology) {
  if (topology.closed()) return;
  err << "meshfill: warning: '" << path << "' is not closed (" << topology.openEdges
      << " open edges, " << topology.nonManifoldEdges
      << " non-manifold edges); points may fall outside it or be missing\n";
}

// The graph of a filling run: a mesh node feeding a filler node.
struct FillerGraph {
  MObject meshNode, filler;
  MPlug sampleCount, outSamples;
  MPlug voxelResolution, outVoxels;  // VoxelFiller only
};

MStatus buildFillerGraph(const char* fillerType, const char* meshInput, MObject meshData,
                         FillerGraph& graph) {
  MStatus status;
  MDGModifier modifier;
  graph.meshNode = modifier.createNode("mesh", &status);
  if (!status) return status;
  graph.filler = modifier.createNode(fillerType, &status);
  if (!status) return status;

  MFnDependencyNode meshFn(graph.meshNode, &status);
  if (!status) return status;
  MPlug inMesh = meshFn.findPlug("inMesh", &status);
  if (!status) return status;
  status = inMesh.setValue(meshData);
  if (!status) return status;
  MPlug worldMesh = meshFn.findPlug("worldMesh", &status);
  if (!status) return status;

  MFnDependencyNode fillerFn(graph.filler, &status);
  if (!status) return status;
  MPlug input = fillerFn.findPlug(meshInput, &status);
  if (!status) return status;
  graph.sampleCount = fillerFn.findPlug("sampleCount", &status);
  if (!status) return status;
  graph.outSamples = fillerFn.findPlug("outSamples", &status);
  if (!status) return status;

  status = modifier.connect(worldMesh, input);
  if (!status) return status;
  return modifier.doIt();
}

// Sets the filler's sampleCount when the user gave one, and gives the count it holds.
MStatus applyCount(FillerGraph& graph, const std::optional<int>& count, int& asked) {
  if (count) {
    if (MStatus status = graph.sampleCount.setValue(*count); !status) return status;
  }
  return graph.sampleCount.getValue(asked);
}

// The graph of a run: `mesh` into a mesh node feeding a new `fillerType` node on its
// `meshInput`, with the count set (asked: the count the node holds). `mesh` is released once
// the graph has its own copy.
MStatus buildFillerRun(const char* fillerType, const char* meshInput, ImportedMesh& mesh,
                       const std::optional<int>& count, FillerGraph& graph, int& asked) {
  auto withContext = [](const std::string& what, const MStatus& status) {
    return MStatus(status.statusCode(), what + ": " + status.errorString().str());
  };
  MStatus status;
  {
    MObject meshData = makeMeshData(mesh, &status);
    if (!status) return withContext("cannot make the mesh data", status);
    mesh = ImportedMesh{};
    status = buildFillerGraph(fillerType, meshInput, meshData, graph);
    if (!status) return withContext("cannot build the graph", status);
  }
  status = applyCount(graph, count, asked);
  if (!status) return withContext(std::string("cannot set ") + fillerType + ".sampleCount", status);
  return MStatus::kSuccess;
}

// The run's seed: --seed, or a fresh one from the system's entropy, so that runs without it
// differ (the ray sampler's generator would otherwise start where it always starts, and the
// voxel sampler's clock repeat within a second) and any run can be repeated with its seed.
std::uint32_t runSeed(const std::optional<std::uint32_t>& seed) {
  if (seed) return *seed;
  std::random_device entropy;
  return static_cast<std::uint32_t>(entropy());
}

// Pins what the samplers draw from: the ray sampler draws from the 15-bit generator without
// seeding it; the voxel sampler seeds it from the clock on every call, so the clock is pinned
// too.
void seedRun(std::uint32_t seed) {
  crt::srand(seed);
  ::srandom(seed);
  crt::pinTime(static_cast<std::time_t>(seed));
}

// The count --density asks of `mesh`: the density times the mesh's signed volume, rounded.
MStatus countForDensity(const std::string& meshPath, const ImportedMesh& mesh, double density,
                        int& count) {
  const double volume = signedVolume(mesh.vertices, mesh.triangles);
  if (!(volume > 0.0)) {
    return MStatus(MStatus::kInvalidParameter,
                   "--density needs a mesh that encloses a volume; '" + meshPath +
                       "' has a signed volume of " + std::to_string(volume) +
                       (volume < 0.0 ? " (inside out?)" : "") + "; nothing written");
  }
  const double points = std::round(density * volume);
  if (!(points >= 1.0) || points > static_cast<double>(INT_MAX)) {
    return MStatus(MStatus::kInvalidParameter,
                   "--density " + std::to_string(density) + " over a volume of " +
                       std::to_string(volume) + " gives " + std::to_string(points) +
                       " points; COUNT must be from 1 to 2147483647; nothing written");
  }
  count = static_cast<int>(points);
  return MStatus::kSuccess;
}

// Pulls a point-array output plug and gives the node's own array (valid while the node
// lives and the plug is not computed again).
MStatus pullPoints(const MPlug& plug, const char* name, const MPointArray*& points) {
  MObject data;
  MStatus status = plug.getValue(data);
  if (!status) {
    return MStatus(status.statusCode(),
                   std::string("cannot evaluate ") + name + ": " + status.errorString().str());
  }
  MFnPointArrayData fn(data, &status);
  if (!status) {
    return MStatus(status.statusCode(),
                   std::string(name) + " holds no point array: " + status.errorString().str());
  }
  points = &fn.array();
  return MStatus::kSuccess;
}

// A requested preview, checked before the run: its size and where it goes. A problem found
// here spoils only the picture: the run goes on, writes its other files, and then fails.
struct PreviewRequest {
  std::string path;
  int width = kDefaultPreviewWidth, height = kDefaultPreviewHeight;
  std::array<double, 2> view = {kDefaultViewAzimuth, kDefaultViewElevation};
  MStatus problem = MStatus::kSuccess;
};

std::optional<PreviewRequest> checkPreview(const FillOptions& options) {
  if (!options.preview) return std::nullopt;
  PreviewRequest request;
  request.path = *options.preview;
  request.view = options.view;
  if (options.previewSize) {
    request.problem = parsePreviewSize(*options.previewSize, request.width, request.height);
    if (!request.problem) return request;
  }
  request.problem = checkOutputPath(request.path);
  return request;
}

// A preview shape under a transform of its own, fed from `source` through `input`.
MStatus addPreviewShape(MDagModifier& dag, const char* shapeType, const char* input,
                        const MPlug& source) {
  MStatus status;
  MObject transform = dag.createNode("transform", MObject::kNullObj, &status);
  if (!status) return status;
  MObject shape = dag.createNode(shapeType, transform, &status);
  if (!status) return status;
  MFnDependencyNode shapeFn(shape, &status);
  if (!status) return status;
  MPlug destination = shapeFn.findPlug(input, &status);
  if (!status) return status;
  return dag.connect(source, destination);
}

// Draws the graph's mesh and its filler's outputs through preview shapes (SamplePreview for
// outSamples, VoxelPreview for outVoxels when the graph has it) with a refresh of a new view,
// and saves the view as PNG. The outputs are clean by now: the refresh draws what was written.
MStatus drawPreview(const FillerGraph& graph, const PreviewRequest& request) {
  if (!request.problem) return request.problem;
  if (!host::glAvailable()) return MStatus(MStatus::kFailure, host::glDescription());
  MStatus status;
  MDagModifier dag;
  status = addPreviewShape(dag, "SamplePreview", "sampleData", graph.outSamples);
  if (!status) return status;
  if (!graph.outVoxels.isNull()) {
    status = addPreviewShape(dag, "VoxelPreview", "voxelData", graph.outVoxels);
    if (!status) return status;
  }
  status = dag.doIt();
  if (!status) return status;

  M3dView view(request.width, request.height, &status);
  if (!status) return status;
  // Depth shown by fog and by point sizes, which also grow with the picture.
  status = view.setLook({request.view[0], request.view[1], true});
  if (!status) return status;
  status = view.refresh();
  if (!status) return status;
  // Written as the other outputs are: through links, in place on a device or descriptor.
  OutputFile file;
  status = file.open(request.path);
  if (!status) return status;
  status = view.encodePNG(file.buffer());
  if (!status) return status;
  return file.commit();
}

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

std::string resolutionText(const std::array<int, 3>& r) {
  return std::to_string(r[0]) + "\u00d7" + std::to_string(r[1]) + "\u00d7" + std::to_string(r[2]);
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

// The phases of a run and their times, in the order they ran.
class Phases {
public:
  // Milliseconds since the last lap, without recording them.
  double take() { return clock_.lap(); }
  // Adds the time since the last lap to the phase `name`: to the last phase when it has that
  // name, else as a new one.
  void lap(const char* name) { add(name, take()); }
  void add(const char* name, double ms) {
    if (!phases_.empty() && phases_.back().first == name)
      phases_.back().second += ms;
    else
      phases_.emplace_back(name, ms);
  }
  void print(std::ostream& out) const {
    for (const auto& [name, ms] : phases_) out << name << ": " << oneDecimal(ms) << " ms\n";
  }
  const std::vector<std::pair<std::string, double>>& entries() const { return phases_; }

private:
  Stopwatch clock_;
  std::vector<std::pair<std::string, double>> phases_;
};

// What the node made, and what was written of it: the first `asked`.
unsigned int writtenCount(const MPointArray& samples, int asked) {
  return std::min(samples.length(), static_cast<unsigned int>(asked));
}
std::string pointsLine(const MPointArray& samples, int asked) {
  return "points: " + std::to_string(samples.length()) + " (asked " + std::to_string(asked) +
         ")\nwritten: " + std::to_string(writtenCount(samples, asked)) + '\n';
}

using Json = nlohmann::ordered_json;

// One line of JSON; bytes that are not UTF-8 (a path's) become U+FFFD rather than an error.
std::string jsonLine(const Json& object) {
  return object.dump(-1, ' ', false, Json::error_handler_t::replace) + '\n';
}

Json jsonTriple(const MPoint& p) { return Json::array({p.x, p.y, p.z}); }

// The report of a mesh that failed before its run could say more.
std::string failureJson(const std::string& mesh, const std::string& error) {
  return jsonLine(Json{{"mesh", mesh}, {"ok", false}, {"error", error}});
}

// What a fill run found, for --json: the figures --stats prints.
struct RunReport {
  Phases phases;
  std::optional<std::uint32_t> seed;
  Json counts = Json::object();
  std::vector<std::string> outputs;  // written, in the order written
  bool toErr = false;                // the points went to standard output
};

// Passes everything on to another stream and keeps a copy, for the report's messages.
class KeptText : public std::streambuf {
public:
  explicit KeptText(std::ostream& target) : target_(*target.rdbuf()) {}
  const std::string& text() const { return text_; }

protected:
  int overflow(int c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    text_ += static_cast<char>(c);
    return target_.sputc(static_cast<char>(c));
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    text_.append(s, static_cast<std::size_t>(n));
    return target_.sputn(s, n);
  }
  int sync() override { return target_.pubsync(); }

private:
  std::streambuf& target_;
  std::string text_;
};

// The messages of a run, line by line without "meshfill: ": warnings (and, for a run that
// succeeded, every line) and what made it fail.
void splitMessages(const std::string& text, bool ok, Json& warnings, std::string& error) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("meshfill: ")) line.erase(0, std::strlen("meshfill: "));
    if (line.starts_with("warning: ")) {
      warnings.push_back(line.substr(std::strlen("warning: ")));
    } else if (ok) {
      warnings.push_back(line);
    } else {
      error += (error.empty() ? "" : "; ") + line;
    }
  }
}

// A stream that drops what it is given: the warnings of a --quiet run.
class NullBuffer : public std::streambuf {
protected:
  int overflow(int c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// "512 B", "24.3 kB", "2.4 MB", "1.1 GB".
std::string fileSize(std::uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + " B";
  const auto value = static_cast<double>(bytes);
  if (value < 1e6) return oneDecimal(value / 1e3) + " kB";
  if (value < 1e9) return oneDecimal(value / 1e6) + " MB";
  return oneDecimal(value / 1e9) + " GB";
}

// One written output for the line that ends a run: "100 points to p.ply (binary PLY, 2.4 kB)".
// The size is the file's, read back; an output that is no regular file (standard output, a
// device) has none.
std::string writtenPart(const std::string& what, const std::string& path, const char* format) {
  WriteTarget target;
  std::string where = "'" + path + "'";
  std::string detail = format;
  if (resolveWriteTarget(path, target)) {
    struct stat info {};
    if (target.kind == WriteTarget::Kind::kDescriptor && target.descriptor == 1)
      where = "standard output";
    else if (target.kind == WriteTarget::Kind::kReplace && ::stat(target.path.c_str(), &info) == 0)
      detail += ", " + fileSize(static_cast<std::uint64_t>(info.st_size));
  }
  return what + " to " + where + " (" + detail + ")";
}

const char* pointFormatText(PointFormat format, PointType type) {
  switch (format) {
    case PointFormat::BinaryPly: return "binary PLY";
    case PointFormat::AsciiPly: return "ASCII PLY";
    case PointFormat::Xyz: return "XYZ";
    case PointFormat::Csv: return "CSV";
    case PointFormat::Npy: return type == PointType::kFloat32 ? "NPY float32" : "NPY float64";
  }
  return "?";
}

// "meshfill: wrote A, B and C in 0.42 s".
std::string wroteLine(const std::vector<std::string>& parts, double seconds) {
  std::string line = "meshfill: wrote ";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) line += i + 1 == parts.size() ? " and " : ", ";
    line += parts[i];
  }
  char time[32];
  std::snprintf(time, sizeof time, " in %.2f s", seconds);
  return line + time;
}

// --strict: the parity rule fills only a closed, manifold surface that does not cut through
// itself the way its user expects.
MStatus checkStrict(const std::string& meshPath, const ImportedMesh& mesh,
                    const TopologyReport& topology) {
  std::string why;
  if (topology.openEdges > 0) why = std::to_string(topology.openEdges) + " open edges";
  if (topology.nonManifoldEdges > 0) {
    why += (why.empty() ? "" : ", ") + std::to_string(topology.nonManifoldEdges) +
           " non-manifold edges";
  }
  if (why.empty()) {
    const SoundnessReport soundness = analyzeSoundness(mesh.vertices, mesh.triangles);
    if (soundness.intersectingPairs > 0) {
      why = std::string(soundness.intersectionsCapped ? "at least " : "") +
            std::to_string(soundness.intersectingPairs) + " pairs of triangles cut through each other";
      if (soundness.pairsAcrossShells > 0) {
        why += " (" + std::to_string(soundness.pairsAcrossShells) +
               " of them where shells overlap)";
      }
    }
  }
  if (why.empty()) return MStatus::kSuccess;
  return MStatus(MStatus::kFailure, "'" + meshPath + "' is refused by --strict: " + why +
                                        "; nothing written");
}

// What one fill command brings to runFill: its node, its options and its extra outputs.
class FillCommand {
public:
  virtual ~FillCommand() = default;
  virtual const FillOptions& options() const = 0;
  virtual const char* nodeType() const = 0;
  // The command's name: "ray", "voxel" or "uniform".
  virtual const char* name() const = 0;
  // The filler's mesh input.
  virtual const char* meshInput() const { return "inputMesh"; }
  // Output files beyond the points and the preview, checked before anything runs.
  virtual MStatus checkOutputs() const { return MStatus::kSuccess; }

  // Whether the peak memory of the run fits in `available`, for a mesh of that size and those
  // extents.
  virtual MStatus checkMemory(int count, std::size_t vertices, std::size_t triangles,
                              const MPoint& extents, std::optional<std::uint64_t> available,
                              PreviewCost preview) const = 0;
  // A look at the imported mesh before it goes into the graph.
  virtual void inspect(const ImportedMesh&) {}
  // Whether the run needs OpenGL beyond what a preview needs.
  virtual bool needsGL() const { return false; }
  // Sets the filler's own attributes, once the graph stands; `seed` is the run's.
  virtual MStatus configure(FillerGraph&, std::uint32_t /*seed*/) { return MStatus::kSuccess; }
  // The phase the graph's building counts to.
  virtual const char* graphPhase() const { return "graph"; }
  // Pulls the filler's outputs, each in a phase of its own; gives outSamples.
  virtual MStatus pull(FillerGraph& graph, Phases& phases, const MPointArray*& samples) {
    const MStatus status =
        pullPoints(graph.outSamples, (std::string(nodeType()) + ".outSamples").c_str(), samples);
    phases.lap("fill");
    return status;
  }
  // Writes the outputs beyond the points, adding each file written to `written`; warnings go
  // to `err`.
  virtual MStatus writeExtra(std::ostream&, std::vector<std::string>& /*written*/) {
    return MStatus::kSuccess;
  }
  // What writeExtra wrote, for the line that ends the run (writtenPart each).
  virtual void describeExtra(std::vector<std::string>&) const {}
  // The --stats lines after the phases.
  virtual void printCounts(std::ostream& out, const TopologyReport& topology,
                           const MPointArray& samples, int asked) const {
    out << "triangles: " << topology.triangles << '\n' << pointsLine(samples, asked);
  }
  // The same figures for --json.
  virtual void reportCounts(Json& report, const TopologyReport& topology,
                            const MPointArray& samples, int asked) const {
    report["triangles"] = topology.triangles;
    report["asked"] = asked;
    report["made"] = samples.length();
    report["written"] = writtenCount(samples, asked);
  }
  // Says why fewer points than asked were made, when the node has not said so itself.
  virtual void reportShortfall(std::ostream&, const MPointArray&, int) const {}
};

// The checks of an imported mesh before its run: --strict, or the warning of an open mesh; the
// count (--density's, or COUNT); the memory the run needs; the command's look. Gives the mesh's
// topology and the count to set (none: the node's default).
MStatus checkMesh(const std::string& meshPath, const ImportedMesh& mesh, FillCommand& command,
                  bool preview, std::ostream& err, TopologyReport& topology,
                  std::optional<int>& count) {
  const FillOptions& options = command.options();
  topology = analyzeTopology(mesh.vertices.size(), mesh.triangles);
  if (options.strict) {
    if (MStatus status = checkStrict(meshPath, mesh, topology); !status) return status;
  } else {
    warnIfOpen(err, meshPath, topology);
  }
  count = options.count;
  if (options.density) {
    int fromDensity = 0;
    if (MStatus status = countForDensity(meshPath, mesh, *options.density, fromDensity); !status)
      return status;
    count = fromDensity;
  }
  if (MStatus status =
          command.checkMemory(count.value_or(kDefaultCount), mesh.vertices.size(),
                              mesh.triangles.size(), computeBounds(mesh.vertices).extents(),
                              availableMemoryBytes(), preview ? PreviewCost::kDrawn : PreviewCost::kNone);
      !status)
    return status;
  command.inspect(mesh);
  return MStatus::kSuccess;
}

// The run's graph built and configured (its phase lapped), the samplers seeded with `seed` and
// the outputs pulled; `samples` is the node's own array. `mesh` is released into the graph.
MStatus fillGraph(FillCommand& command, ImportedMesh& mesh, const std::optional<int>& count,
                  std::uint32_t seed, FillerGraph& graph, int& asked, Phases& phases,
                  const MPointArray*& samples) {
  MStatus status =
      buildFillerRun(command.nodeType(), command.meshInput(), mesh, count, graph, asked);
  if (!status) return status;
  status = command.configure(graph, seed);
  if (!status) return status;
  phases.lap(command.graphPhase());
  seedRun(seed);
  return command.pull(graph, phases, samples);
}

// One fill run: check the outputs, import and check the mesh, load the module, build the
// graph, seed, pull, write, draw the preview, print the stats. Errors return at once with
// their line; a node that made fewer points than asked fails the run after its files are
// written. What --json reports is kept in `report`.
int fillRun(const std::string& meshPath, FillCommand& command, std::ostream& out,
            std::ostream& errStream, bool terminal, RunReport& report) {
  const FillOptions& options = command.options();
  const auto started = std::chrono::steady_clock::now();
  // On a terminal, the progress line; every message of the run goes through it.
  ProgressLine progress(terminal && !options.quiet, errStream);
  std::ostream& err = progress.stream();
  NullBuffer dropped;
  std::ostream quietStream(&dropped);
  std::ostream& warn = options.quiet ? quietStream : err;
  // The parser has refused an extension without a format.
  const PointFormat format =
      options.format.value_or(pointFormatForPath(options.output).value_or(PointFormat::BinaryPly));
  if (MStatus status = checkOutputPath(options.output); !status) return fail(err, status);
  if (MStatus status = command.checkOutputs(); !status) return fail(err, status);
  const std::optional<PreviewRequest> preview = checkPreview(options);
  // Points on standard output leave it to them: the statistics go to the error stream.
  WriteTarget pointsTarget;
  const bool pointsOnStdout = resolveWriteTarget(options.output, pointsTarget) &&
                              pointsTarget.kind == WriteTarget::Kind::kDescriptor &&
                              pointsTarget.descriptor == 1;
  std::ostream& statsOut = pointsOnStdout ? err : out;
  report.toErr = pointsOnStdout;

  Phases& phases = report.phases;
  ImportedMesh mesh;
  progress.step("reading " + meshPath);
  if (MStatus status = importMesh(meshPath, mesh); !status) return fail(err, status);
  TopologyReport topology;
  std::optional<int> count;
  progress.step("checking " + meshPath);
  if (MStatus status =
          checkMesh(meshPath, mesh, command, preview.has_value(), warn, topology, count);
      !status)
    return fail(err, status);
  const std::uint32_t seed = runSeed(options.seed);
  report.seed = seed;

  progress.step("loading the module");
  host::initialize();
  // Without a context (it says why, unless quiet) a run that needs one computes on the CPU;
  // only a picture needs it otherwise.
  if (command.needsGL() || (preview && preview->problem)) host::initGL(!options.quiet);
  const std::string module = modulePath();
  if (MStatus status = host::loadPlugin(module.c_str()); !status) return fail(err, status);
  phases.lap("load");

  int exitStatus = kExitOk;
  {
    FillerGraph graph;
    int asked = 0;
    const MPointArray* samples = nullptr;
    MStatus status;
    {
      const StopOnSignal stopOnSignal;
      status = fillGraph(command, mesh, count, seed, graph, asked, phases, samples);
    }
    // Stopped by a signal, whatever the pull gave: the caller ends the process by it.
    if (const int signal = stopSignal(); signal != 0) {
      return fail(err, std::string("stopped by ") + (signal == SIGINT ? "SIGINT" : "SIGTERM") +
                           " during the fill; nothing written");
    }
    if (!status) return fail(err, status);

    // Exactly the count asked: the first points the node made (the ray sampler may overshoot
    // by the hits of its last chord).
    progress.step("writing " + options.output);
    const std::span<const MPoint> made = samples->items();
    const std::span<const MPoint> written =
        made.first(std::min(made.size(), static_cast<std::size_t>(asked)));
    status = writePoints(options.output, written, format, {}, options.dtype);
    if (!status) return fail(err, status);
    report.outputs.push_back(options.output);
    status = command.writeExtra(warn, report.outputs);
    if (!status) return fail(err, status);
    phases.lap("write");

    progress.step("drawing the preview");
    const MStatus previewStatus = preview ? drawPreview(graph, *preview) : MStatus::kSuccess;
    const double previewMs = phases.take();
    if (preview && previewStatus) {
      phases.add("preview", previewMs);
      report.outputs.push_back(preview->path);
    }
    command.reportCounts(report.counts, topology, *samples, asked);
    progress.stop();

    if (options.stats) {
      phases.print(statsOut);
      statsOut << "seed: " << seed << '\n';
      command.printCounts(statsOut, topology, *samples, asked);
    }
    if (samples->length() < static_cast<unsigned int>(asked)) {
      exitStatus = kExitFailure;
      command.reportShortfall(err, *samples, asked);
    }
    if (!previewStatus) exitStatus = fail(err, "no preview drawn", previewStatus);
    // Without --stats, one line of what was written, on the error stream so that standard
    // output keeps only data.
    if (exitStatus == kExitOk && !options.stats && !options.json && !options.quiet) {
      std::vector<std::string> parts = {
          writtenPart(std::to_string(written.size()) + " points", options.output,
                      pointFormatText(format, options.dtype))};
      command.describeExtra(parts);
      if (preview) parts.push_back(writtenPart("the preview", preview->path, "PNG"));
      err << wroteLine(parts, std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                                           started)
                                  .count())
          << '\n';
    }
  }

  host::clearScene();
  if (MStatus status = host::unloadPlugin(module.c_str()); !status) return fail(err, status);
  return exitStatus;
}

// fillRun, and with --json its report as one JSON object on the stream --stats would use. The
// messages still go to `err` as they come; the report holds them too.
int runFill(const std::string& meshPath, FillCommand& command, std::ostream& out,
            std::ostream& err, bool terminal) {
  RunReport report;
  if (!command.options().json) return fillRun(meshPath, command, out, err, terminal, report);
  // The messages are kept for the report, so no progress line goes among them.
  KeptText kept(err);
  std::ostream keptErr(&kept);
  const int status = fillRun(meshPath, command, out, keptErr, false, report);
  keptErr.flush();

  Json warnings = Json::array();
  std::string error;
  splitMessages(kept.text(), status == kExitOk, warnings, error);
  Json json{{"mesh", meshPath}, {"command", command.name()}, {"ok", status == kExitOk}};
  // The node says itself why it made fewer points than asked, on the process's own stream.
  if (error.empty() && report.counts.contains("made")) {
    error = "made " + report.counts["made"].dump() + " of the " + report.counts["asked"].dump() +
            " points asked";
  }
  if (status != kExitOk) json["error"] = error.empty() ? "failed" : error;
  json["seed"] = report.seed ? Json(*report.seed) : Json();
  Json phases = Json::object();
  for (const auto& [name, ms] : report.phases.entries()) phases[name] = ms;
  json["phases_ms"] = phases;
  json.update(report.counts);
  json["outputs"] = report.outputs;
  json["warnings"] = warnings;
  (report.toErr ? err : out) << jsonLine(json);
  return status;
}

// ray: RayFiller, which says itself when it gives up before the count.
class RayCommand : public FillCommand {
public:
  explicit RayCommand(const RayOptions& options) : options_(options) {}
  const FillOptions& options() const override { return options_; }
  const char* nodeType() const override { return "RayFiller"; }
  const char* name() const override { return "ray"; }
  MStatus checkMemory(int count, std::size_t vertices, std::size_t triangles,
                      const MPoint& extents, std::optional<std::uint64_t> available,
                      PreviewCost preview) const override {
    return checkRayMemory(count, vertices, triangles, extents, available, preview);
  }

private:
  const RayOptions& options_;
};

// voxel: VoxelFiller at the resolution asked, its voxel list pulled first (so that pulling
// outSamples, which reads it, only samples) and written on request.
class VoxelCommand : public FillCommand {
public:
  explicit VoxelCommand(const VoxelOptions& options) : options_(options) {}
  const FillOptions& options() const override { return options_; }
  const char* nodeType() const override { return "VoxelFiller"; }
  const char* name() const override { return "voxel"; }
  MStatus checkOutputs() const override {
    if (!options_.voxels) return MStatus::kSuccess;
    if (MStatus status = checkOutputPath(*options_.voxels); !status) return status;
    const bool npyGrid = voxelFormatForPath(*options_.voxels)->format == VoxelFormat::kNpyGrid;
    if (npyGrid && io::npyGridHasSideFile(*options_.voxels))
      return checkOutputPath(io::npyGridSidePath(*options_.voxels));
    return MStatus::kSuccess;
  }

  MStatus checkMemory(int count, std::size_t vertices, std::size_t triangles, const MPoint&,
                      std::optional<std::uint64_t> available, PreviewCost preview) const override {
    return checkVoxelMemory(count, vertices, triangles, available, preview);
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
    status = applyResolution(graph, options_.resolution, resolution_);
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
  MStatus writeExtra(std::ostream& err, std::vector<std::string>& written) override {
    if (!options_.voxels) return MStatus::kSuccess;
    const std::string& path = *options_.voxels;
    if (voxelFormatForPath(path)->format == VoxelFormat::kBinvox) {
      const io::Occupancy grid = io::occupancyFromList(lattice_, {});
      if (!io::binvoxPlacementExact(grid)) {
        err << "meshfill: warning: binvox voxels are cubes; '" << path << "' places the "
            << number(grid.voxel[0]) << " x " << number(grid.voxel[1]) << " x "
            << number(grid.voxel[2]) << " voxels in a cube of side "
            << number(std::max({grid.counts[0] * grid.voxel[0], grid.counts[1] * grid.voxel[1],
                                grid.counts[2] * grid.voxel[2]}))
            << " (the occupancy is exact)\n";
      }
    }
    MStatus status = writeVoxelFile(path, voxels_->items(), &lattice_);
    if (status) {
      written.push_back(path);
      if (voxelFormatForPath(path)->format == VoxelFormat::kNpyGrid && io::npyGridHasSideFile(path))
        written.push_back(io::npyGridSidePath(path));
    }
    return status;
  }
  void describeExtra(std::vector<std::string>& parts) const override {
    if (!options_.voxels) return;
    const VoxelFileKind kind = *voxelFormatForPath(*options_.voxels);
    std::string format;
    switch (kind.format) {
      case VoxelFormat::kCorners:
        format = std::string("corners as ") + pointFormatText(kind.corners, PointType::kFloat64);
        break;
      case VoxelFormat::kObjBoxes: format = "OBJ boxes"; break;
      case VoxelFormat::kNpyGrid: format = "NPY grid"; break;
      case VoxelFormat::kBinvox: format = "binvox"; break;
      case VoxelFormat::kVdb: format = "OpenVDB"; break;
    }
    parts.push_back(writtenPart(std::to_string(voxels_->length() / 2) + " voxels",
                                *options_.voxels, format.c_str()));
  }
  void printCounts(std::ostream& out, const TopologyReport& topology, const MPointArray& samples,
                   int asked) const override {
    out << "triangles: " << topology.triangles << '\n'
        << "resolution: " << resolutionText(resolution_) << '\n'
        << "voxelizer: " << (host::glAvailable() ? host::glDescription() : "CPU") << '\n'
        << "voxels: " << voxels_->length() / 2 << '\n';
    const io::Occupancy grid = io::occupancyFromList(lattice_, {});
    out << "grid: " << triple(grid.boxMin()) << " to " << triple(grid.boxMax()) << '\n'
        << "voxel size: " << number(grid.voxel[0]) << ' ' << number(grid.voxel[1]) << ' '
        << number(grid.voxel[2]) << '\n'
        << pointsLine(samples, asked);
  }
  void reportCounts(Json& report, const TopologyReport& topology, const MPointArray& samples,
                    int asked) const override {
    report["resolution"] = resolution_;
    report["voxelizer"] = host::glAvailable() ? host::glDescription() : "CPU";
    report["voxels"] = voxels_->length() / 2;
    FillCommand::reportCounts(report, topology, samples, asked);
  }
  // No solid voxel: the (empty) files are written. The voxelization has said why for a flat
  // box; a mesh too thin for the grid gets the line here.
  void reportShortfall(std::ostream& err, const MPointArray& samples, int asked) const override {
    if (flat_) return;
    err << "meshfill: no solid voxel at resolution " << resolutionText(resolution_) << "; "
        << samples.length() << " of " << asked << " points made\n";
  }

private:
  const VoxelOptions& options_;
  bool flat_ = false;
  io::VoxelLattice lattice_;
  std::array<int, 3> resolution_{};
  const MPointArray* voxels_ = nullptr;
};

// uniform: UniformFiller with the seed on its own attribute, on the threads the process's
// pool allows (capped here for --threads); the node says itself why it made no points.
class UniformCommand : public FillCommand {
public:
  explicit UniformCommand(const UniformOptions& options) : options_(options) {}
  const FillOptions& options() const override { return options_; }
  const char* nodeType() const override { return "UniformFiller"; }
  const char* name() const override { return "uniform"; }
  const char* meshInput() const override { return "inMesh"; }
  MStatus checkMemory(int count, std::size_t vertices, std::size_t triangles, const MPoint&,
                      std::optional<std::uint64_t> available, PreviewCost preview) const override {
    return checkUniformMemory(count, vertices, triangles, available, preview);
  }
  MStatus configure(FillerGraph& graph, std::uint32_t runSeed) override {
    MStatus status;
    MFnDependencyNode fillerFn(graph.filler, &status);
    if (!status) return status;
    MPlug seed = fillerFn.findPlug("seed", &status);
    if (!status) return status;
    // The node keeps the seed's 32 bits in its integer.
    status = seed.setValue(static_cast<int>(runSeed));
    if (!status) {
      return MStatus(status.statusCode(),
                     "cannot set UniformFiller.seed: " + status.errorString().str());
    }
    return MStatus::kSuccess;
  }
  void printCounts(std::ostream& out, const TopologyReport& topology, const MPointArray& samples,
                   int asked) const override {
    out << "threads: " << threadsInUse() << '\n';
    FillCommand::printCounts(out, topology, samples, asked);
  }
  void reportCounts(Json& report, const TopologyReport& topology, const MPointArray& samples,
                    int asked) const override {
    report["threads"] = threadsInUse();
    FillCommand::reportCounts(report, topology, samples, asked);
  }

  // The threads the node's work may run on: all the pool allows, at most one per core.
  static int threadsInUse() {
    const auto allowed =
        tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
    return static_cast<int>(
        std::min<std::size_t>(allowed, static_cast<std::size_t>(tbb::info::default_concurrency())));
  }

private:
  const UniformOptions& options_;
};

int runUniform(const std::string& meshPath, const UniformOptions& options, std::ostream& out,
               std::ostream& err, bool terminal) {
  // The process's thread pool, which the module's parallel work draws from, capped for the run.
  std::optional<tbb::global_control> threads;
  if (options.threads) {
    threads.emplace(tbb::global_control::max_allowed_parallelism,
                    static_cast<std::size_t>(*options.threads));
  }
  UniformCommand command(options);
  return runFill(meshPath, command, out, err, terminal);
}

int runInfo(const std::string& meshPath, bool json, std::ostream& out, std::ostream& err) {
  ImportedMesh mesh;
  if (MStatus status = importMesh(meshPath, mesh); !status) {
    if (json) out << failureJson(meshPath, status.errorString().str());
    return fail(err, status);
  }
  return reportMeshInfo(meshPath, mesh, json, out, err);
}

}  // namespace

int reportMeshInfo(const std::string& meshPath, const ImportedMesh& mesh, bool json,
                   std::ostream& out, std::ostream& err) {
  const TopologyReport topology = analyzeTopology(mesh.vertices.size(), mesh.triangles);
  const Bounds bounds = computeBounds(mesh.vertices);
  const SoundnessReport soundness = analyzeSoundness(mesh.vertices, mesh.triangles);

  host::initialize();
  MStatus status;
  MObject data = makeMeshData(mesh, &status);
  if (!status) return fail(err, "cannot make the mesh data", status);
  MFnMesh meshFn(data, &status);
  if (!status) return fail(err, "cannot read the mesh data", status);
  const ChordParity parity = measureChordParity(meshFn, bounds);
  const bool insideOut = topology.closed() && soundness.signedVolume < 0.0;
  const std::string intersecting = (soundness.intersectionsCapped ? "at least " : "") +
                                   std::to_string(soundness.intersectingPairs);

  if (json) {
    out << jsonLine(Json{{"mesh", meshPath},
                         {"vertices", mesh.vertices.size()},
                         {"triangles", mesh.triangles.size()},
                         {"collapsed_triangles_dropped", mesh.droppedTriangles},
                         {"bounds_min", jsonTriple(bounds.min)},
                         {"bounds_max", jsonTriple(bounds.max)},
                         {"extents", jsonTriple(bounds.extents())},
                         {"open_edges", topology.openEdges},
                         {"non_manifold_edges", topology.nonManifoldEdges},
                         {"misoriented_edges", topology.misorientedEdges},
                         {"closed", topology.closed()},
                         {"shells", soundness.shells},
                         {"signed_volume", soundness.signedVolume},
                         {"inside_out", insideOut},
                         {"intersecting_triangle_pairs", soundness.intersectingPairs},
                         {"intersections_capped", soundness.intersectionsCapped},
                         {"pairs_across_shells", soundness.pairsAcrossShells},
                         {"odd_chords", parity.odd},
                         {"chords", parity.chords}});
    return kExitOk;
  }
  out << "mesh: " << meshPath << '\n'
      << "vertices: " << mesh.vertices.size() << '\n'
      << "triangles: " << mesh.triangles.size() << '\n';
  if (mesh.droppedTriangles)
    out << "collapsed triangles dropped: " << mesh.droppedTriangles << '\n';
  out << "bounds min: " << triple(bounds.min) << '\n'
      << "bounds max: " << triple(bounds.max) << '\n'
      << "extents: " << triple(bounds.extents()) << '\n'
      << "open edges: " << topology.openEdges << '\n'
      << "non-manifold edges: " << topology.nonManifoldEdges << '\n'
      << "misoriented edges: " << topology.misorientedEdges << '\n'
      << "closed: " << (topology.closed() ? "yes" : "no") << '\n'
      << "odd chords: " << parity.odd << " of " << parity.chords << " ("
      << oneDecimal(100.0 * parity.share()) << "%)\n"
      << "shells: " << soundness.shells << '\n'
      << "signed volume: " << number(soundness.signedVolume)
      << (insideOut ? " (inside out)" : "") << '\n'
      << "intersecting triangle pairs: " << intersecting;
  if (soundness.pairsAcrossShells > 0)
    out << " (" << soundness.pairsAcrossShells << " where shells overlap)";
  out << '\n';
  return kExitOk;
}

std::string modulePath() {
  char exe[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string directory = ".";
  if (n > 0) {
    const std::string path(exe, static_cast<std::size_t>(n));
    const std::size_t slash = path.find_last_of('/');
    if (slash != std::string::npos) directory = path.substr(0, slash);
  }
  return directory + "/" + MESHFILL_MODULE_RELPATH;
}

namespace {

// One mesh's run of a command, in this process: its outputs' directories made, then the
// command.
int runMesh(const MeshRun& run, std::ostream& out, std::ostream& err, bool terminal) {
  const Invocation& invocation = run.invocation;
  if (MStatus status = makeDirectories(run.directories); !status) {
    if (const FillOptions* fill = fillOptions(invocation); fill && fill->json)
      out << failureJson(run.mesh, status.errorString().str());
    return fail(err, status);
  }
  switch (invocation.command) {
    case Command::Ray: {
      RayCommand command(invocation.ray);
      return runFill(invocation.mesh, command, out, err, terminal);
    }
    case Command::Voxel: {
      VoxelCommand command(invocation.voxel);
      return runFill(invocation.mesh, command, out, err, terminal);
    }
    case Command::Uniform:
      return runUniform(invocation.mesh, invocation.uniform, out, err, terminal);
    case Command::Info: return runInfo(invocation.mesh, invocation.infoJson, out, err);
    default: return kExitFailure;
  }
}

// Many meshes: each in a child process (the host holds one graph per process), -j at once,
// each mesh's output printed whole in the order of the meshes, its messages naming it. A
// failure is the mesh's own; the others go on.
int runMeshes(const Invocation& invocation, const std::vector<MeshRun>& runs, std::ostream& out,
              std::ostream& err) {
  const bool json = invocation.command == Command::Info ? invocation.infoJson
                                                        : fillOptions(invocation)->json;
  std::vector<ChildTask> tasks;
  for (const MeshRun& run : runs)
    // A child's standard error is a pipe: no progress line.
    tasks.push_back({[&run] { return runMesh(run, std::cout, std::cerr, false); }});
  std::vector<std::string> failed;
  runInChildren(tasks, invocation.jobs, [&](std::size_t i, const ChildResult& result) {
    const std::string& mesh = runs[i].mesh;
    std::istringstream lines(result.err);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("meshfill: ")) line.erase(0, std::strlen("meshfill: "));
      err << "meshfill: " << mesh << ": " << line << '\n';
    }
    std::string ended;
    if (result.signal) {
      ended = std::string("ended by signal ") + std::to_string(result.signal) + " (" +
              ::strsignal(result.signal) + ")";
    } else if (result.exitCode != kExitOk && result.exitCode != kExitFailure) {
      ended = "ended with status " + std::to_string(result.exitCode);
    }
    if (!ended.empty()) err << "meshfill: " << mesh << ": " << ended << '\n';
    // A mesh's --stats lines under its name; info's report and JSON name it themselves.
    if (!json && invocation.command != Command::Info && !result.out.empty())
      out << "mesh: " << mesh << '\n';
    out << result.out;
    if (json && result.out.empty()) out << failureJson(mesh, ended.empty() ? "failed" : ended);
    if (!result.ok()) failed.push_back(mesh);
    out.flush();
    err.flush();
  });
  if (failed.empty()) return kExitOk;
  std::string names;
  for (const std::string& mesh : failed) names += (names.empty() ? "'" : ", '") + mesh + "'";
  err << "meshfill: " << failed.size() << " of " << runs.size() << " meshes failed: " << names
      << '\n';
  return kExitFailure;
}

const char* commandName(Command command) {
  switch (command) {
    case Command::Ray: return "ray";
    case Command::Voxel: return "voxel";
    case Command::Uniform: return "uniform";
    case Command::Info: return "info";
    default: return "";
  }
}

}  // namespace

int runProgram(std::span<const std::string_view> args, std::ostream& out, std::ostream& err,
               bool errIsTerminal) {
  Invocation invocation;
  if (MStatus status = parseArguments(args, invocation); !status) {
    err << "meshfill: " << status.errorString() << '\n';
    return kExitUsage;
  }
  switch (invocation.command) {
    case Command::Help: out << helpText(invocation.helpTopic); return kExitOk;
    case Command::Version: out << "meshfill " << MESHFILL_VERSION << '\n'; return kExitOk;
    default: break;
  }
  std::vector<MeshRun> runs;
  if (MStatus status = planMeshRuns(invocation, runs); !status) {
    err << "meshfill: " << status.errorString() << " (see 'meshfill "
        << commandName(invocation.command) << " --help')\n";
    return kExitUsage;
  }
  if (runs.size() == 1) return runMesh(runs.front(), out, err, errIsTerminal);
  return runMeshes(invocation, runs, out, err);
}

MStatus fillInMemory(const std::string& meshName, ImportedMesh& mesh,
                     const InMemoryFill& request, InMemoryResult& result, std::ostream& err) {
  RayOptions ray;
  VoxelOptions voxel;
  UniformOptions uniform;
  for (FillOptions* options : {static_cast<FillOptions*>(&ray), static_cast<FillOptions*>(&voxel),
                               static_cast<FillOptions*>(&uniform)}) {
    options->count = request.count;
    options->density = request.density;
    options->seed = request.seed;
    options->strict = request.strict;
  }
  voxel.resolution = request.resolution;
  uniform.threads = request.threads;
  std::optional<RayCommand> rayCommand;
  std::optional<VoxelCommand> voxelCommand;
  std::optional<UniformCommand> uniformCommand;
  std::optional<tbb::global_control> threads;
  FillCommand* command = nullptr;
  switch (request.command) {
    case Command::Ray: command = &rayCommand.emplace(ray); break;
    case Command::Voxel: command = &voxelCommand.emplace(voxel); break;
    case Command::Uniform:
      if (request.threads) {
        threads.emplace(tbb::global_control::max_allowed_parallelism,
                        static_cast<std::size_t>(*request.threads));
      }
      command = &uniformCommand.emplace(uniform);
      break;
    default: return MStatus(MStatus::kInvalidParameter, "not a fill command");
  }
  TopologyReport topology;
  std::optional<int> count;
  if (MStatus status = checkMesh(meshName, mesh, *command, false, err, topology, count); !status)
    return status;
  result.seed = runSeed(request.seed);

  host::initialize();
  if (command->needsGL()) host::initGL();
  const std::string module = request.modulePath.empty() ? modulePath() : request.modulePath;
  if (!host::isPluginLoaded(module.c_str())) {
    if (MStatus status = host::loadPlugin(module.c_str()); !status) return status;
  }

  MStatus status;
  {
    FillerGraph graph;
    Phases phases;
    const MPointArray* samples = nullptr;
    status = fillGraph(*command, mesh, count, result.seed, graph, result.asked, phases, samples);
    if (status) {
      // Copies share the node's storage: the result keeps it once the graph is gone.
      result.samples = *samples;
      if (!graph.outVoxels.isNull()) {
        const MPointArray* voxels = nullptr;
        status = pullPoints(graph.outVoxels, "VoxelFiller.outVoxels", voxels);
        if (status) result.voxels = *voxels;
      }
      if (status && result.samples.length() < static_cast<unsigned int>(result.asked))
        command->reportShortfall(err, result.samples, result.asked);
    }
  }
  host::clearScene();
  return status;
}

}  // namespace meshfill
