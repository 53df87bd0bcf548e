// The commands. `ray` runs the RayFiller node of the module in the host's graph, as the host
// application would: mesh node -> RayFiller -> pull outSamples. `info` needs no module.

#include "Commands.h"

#include "HostMesh.h"
#include "Memory.h"
#include "MeshImport.h"
#include "Topology.h"
#include "Writers.h"

#include <host/Crt.h>
#include <host/Loader.h>
#include <host/Scene.h>
#include <maya/MDGModifier.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnMesh.h>
#include <maya/MFnPointArrayData.h>
#include <maya/MPlug.h>

#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ostream>

#ifndef MESHFILL_VERSION
#error "MESHFILL_VERSION must be defined by the build"
#endif
#ifndef MESHFILL_MODULE_RELPATH
#error "MESHFILL_MODULE_RELPATH must be defined by the build"
#endif

namespace meshfill {
namespace {

// RayFiller's default "sampleCount", used for the memory estimate before the node exists.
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

// The graph of a ray run: a mesh node feeding a RayFiller.
struct RayGraph {
  MObject meshNode, filler;
  MPlug sampleCount, outSamples;
};

MStatus buildRayGraph(MObject meshData, RayGraph& graph) {
  MStatus status;
  MDGModifier modifier;
  graph.meshNode = modifier.createNode("mesh", &status);
  if (!status) return status;
  graph.filler = modifier.createNode("RayFiller", &status);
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
  MPlug inputMesh = fillerFn.findPlug("inputMesh", &status);
  if (!status) return status;
  graph.sampleCount = fillerFn.findPlug("sampleCount", &status);
  if (!status) return status;
  graph.outSamples = fillerFn.findPlug("outSamples", &status);
  if (!status) return status;

  status = modifier.connect(worldMesh, inputMesh);
  if (!status) return status;
  return modifier.doIt();
}

int runRay(const std::string& meshPath, const RayOptions& options, std::ostream& out,
           std::ostream& err) {
  const PointFormat format = options.format.value_or(pointFormatForPath(options.output));
  if (MStatus status = checkOutputPath(options.output); !status) return fail(err, status);

  Stopwatch clock;
  ImportedMesh mesh;
  if (MStatus status = importMesh(meshPath, mesh); !status) return fail(err, status);
  const TopologyReport topology = analyzeTopology(mesh.vertices.size(), mesh.triangles);
  warnIfOpen(err, meshPath, topology);
  if (MStatus status = checkRayMemory(options.count.value_or(kDefaultCount), mesh.vertices.size(),
                                      mesh.triangles.size(), availableMemoryBytes());
      !status)
    return fail(err, status);

  host::initialize();
  const std::string module = modulePath();
  if (MStatus status = host::loadPlugin(module.c_str()); !status) return fail(err, status);
  const double loadMs = clock.lap();

  int exitStatus = kExitOk;
  {
    MStatus status;
    RayGraph graph;
    {
      MObject meshData = makeMeshData(mesh, &status);
      if (!status) return fail(err, "cannot make the mesh data", status);
      mesh = ImportedMesh{};  // the graph has its own copy now
      status = buildRayGraph(meshData, graph);
      if (!status) return fail(err, "cannot build the graph", status);
    }
    if (options.count) {
      status = graph.sampleCount.setValue(*options.count);
      if (!status) return fail(err, "cannot set RayFiller.sampleCount", status);
    }
    int asked = 0;
    status = graph.sampleCount.getValue(asked);
    if (!status) return fail(err, "cannot read RayFiller.sampleCount", status);
    const double graphMs = clock.lap();

    if (options.seed) {
      crt::srand(*options.seed);
      ::srandom(*options.seed);
      crt::pinTime(static_cast<std::time_t>(*options.seed));
    }
    MObject samplesData;
    status = graph.outSamples.getValue(samplesData);
    if (!status) return fail(err, "cannot evaluate RayFiller.outSamples", status);
    MFnPointArrayData samplesFn(samplesData, &status);
    if (!status) return fail(err, "RayFiller.outSamples holds no point array", status);
    const MPointArray& samples = samplesFn.array();
    const double fillMs = clock.lap();

    status = writePoints(options.output, samples.items(), format);
    if (!status) return fail(err, status);
    const double writeMs = clock.lap();

    if (options.stats) {
      out << "load: " << oneDecimal(loadMs) << " ms\n"
          << "graph: " << oneDecimal(graphMs) << " ms\n"
          << "fill: " << oneDecimal(fillMs) << " ms\n"
          << "write: " << oneDecimal(writeMs) << " ms\n"
          << "triangles: " << topology.triangles << '\n'
          << "points: " << samples.length() << " (asked " << asked << ")\n";
    }
    // The sampler has said on stderr that it gave up early; the points it found are written.
    if (samples.length() < static_cast<unsigned int>(asked)) exitStatus = kExitFailure;
  }

  host::clearScene();
  if (MStatus status = host::unloadPlugin(module.c_str()); !status) return fail(err, status);
  return exitStatus;
}

int runInfo(const std::string& meshPath, std::ostream& out, std::ostream& err) {
  ImportedMesh mesh;
  if (MStatus status = importMesh(meshPath, mesh); !status) return fail(err, status);
  const TopologyReport topology = analyzeTopology(mesh.vertices.size(), mesh.triangles);
  const Bounds bounds = computeBounds(mesh.vertices);

  host::initialize();
  MStatus status;
  MObject data = makeMeshData(mesh, &status);
  if (!status) return fail(err, "cannot make the mesh data", status);
  MFnMesh meshFn(data, &status);
  if (!status) return fail(err, "cannot read the mesh data", status);
  const ChordParity parity = measureChordParity(meshFn, bounds);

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
      << oneDecimal(100.0 * parity.share()) << "%)\n";
  return kExitOk;
}

}  // namespace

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

int runProgram(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
  Invocation invocation;
  if (MStatus status = parseArguments(args, invocation); !status) {
    err << "meshfill: " << status.errorString() << '\n';
    return kExitUsage;
  }
  switch (invocation.command) {
    case Command::Help: out << helpText(invocation.helpTopic); return kExitOk;
    case Command::Version: out << "meshfill " << MESHFILL_VERSION << '\n'; return kExitOk;
    case Command::Ray: return runRay(invocation.mesh, invocation.ray, out, err);
    case Command::Info: return runInfo(invocation.mesh, out, err);
  }
  return kExitFailure;
}

}  // namespace meshfill
