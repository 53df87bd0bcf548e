// surface and occupancy (commands/PointSetCommand.h): the run's steps around the point sets.

#include "commands/PointSetCommand.h"

#include "Memory.h"
#include "MeshImport.h"
#include "SignalStop.h"
#include "Topology.h"
#include "Writers.h"
#include "io/Npz.h"
#include "io/PointRows.h"
#include "run/FillGraph.h"
#include "run/InsideCheck.h"
#include "run/MeshChecks.h"

#include "sampling/SurfaceDistance.h"

#include <host/Interrupt.h>

#include <maya/MPoint.h>

#include <tbb/global_control.h>
#include <tbb/info.h>

#include <algorithm>
#include <bit>
#include <csignal>
#include <optional>

namespace meshfill {
namespace {

// The mesh as the samplers read it.
struct PlainMesh {
  // Three doubles a vertex: vertex 2 has its x, y and z at 6, 7 and 8.
  std::vector<double> positions;
  // Three vertex indices a triangle, counted in vertices and not in doubles.
  std::vector<int> triangles;
  sampling::TriangleMeshView view() const { return {positions, triangles}; }
};

// Keeps the order of the vertices, so the triangles' indices hold unchanged. Both sizes are known
// beforehand, and reserving them avoids regrowing the vectors on a large mesh.
PlainMesh plain(const ImportedMesh& mesh) {
  PlainMesh out;
  out.positions.reserve(3 * mesh.vertices.size());
  for (const MPoint& p : mesh.vertices) out.positions.insert(out.positions.end(), {p.x, p.y, p.z});
  out.triangles.reserve(3 * mesh.triangles.size());
  for (const auto& t : mesh.triangles) out.triangles.insert(out.triangles.end(), t.begin(), t.end());
  return out;
}

// The threads the work may run on: all the pool allows, at most one per core.
int threadsInUse() {
  const auto allowed =
      tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
  // The pool's limit can be above the core count: 64 allowed on 8 cores gives 8. The figure is
  // only reported, in write, when the request names no thread count.
  return static_cast<int>(
      std::min<std::size_t>(allowed, static_cast<std::size_t>(tbb::info::default_concurrency())));
}

// The bytes a point of the set holds at the peak: surface: the sample and its row; occupancy:
// the stored point, its double twin, its label, and with sdf the distance and its answer.
std::uint64_t bytesPerPoint(const FillRequest& request) {
  if (request.method == Method::kSurface) return sizeof(sampling::SurfaceSample) + 6 * 8 + 32;
  // Three floats, three doubles and a label byte make 37 bytes a point, so 100000 points take 3.7
  // MB before the distances.
  std::uint64_t bytes = 3 * 4 + 3 * 8 + 1;
  if (request.pointSet.sdf) bytes += 4 + sizeof(sampling::SurfacePoint);
  return bytes;
}

// One run of a point set, used once: the steps share their state through the members, and a step
// that fails leaves its reason in out_.run.status. The request and the observer are held by
// reference and must outlive the run.
class PointSetRun {
public:
  PointSetRun(const FillRequest& request, RunObserver& observer)
      : request_(request), observer_(observer) {}

  // Each step runs only if the one before returned true. The result of make is not looked at,
  // because the status and the stopped() below decide whether anything is written.
  PointSetResult run() {
    {
      // From the mesh's reading on: a signal then stops the run at its next poll.
      std::optional<StopOnSignal> stopOnSignal;
      if (request_.stopBy == StopBy::kSignal) stopOnSignal.emplace();
      if (checkOutput() && importAndCheck() && !stopped()) make();
    }
    // This second look is needed: make returns false on an interrupt without setting a status, and
    // stopped() is what turns that into kStopped.
    if (out_.run.status.ok() && !stopped()) write();
    // Taken on failure too, so the result holds the phases that were finished.
    out_.run.phases = phases_.entries();
    // A member is not moved implicitly on return; without the move, the whole point set would be
    // copied. The object is spent afterwards.
    return std::move(out_);
  }

private:
  // Returns false like the overload it calls, so a step can record its error and end in one return
  // statement.
  bool failed(const MStatus& status) { return failed(RunStatus::from(status)); }
  bool failed(RunStatus status) {
    out_.run.status = std::move(status);
    return false;
  }
  void warn(std::string text) {
    // The observer is told first, since the next line moves the text away.
    observer_.warning(text);
    out_.run.messages.push_back({RunMessage::Kind::kWarning, std::move(text)});
  }
  // Dereferences the optional output, so it may be called only when writes() is true.
  const std::string& outputPath() const {
    return request_.method == Method::kOccupancy ? *request_.outputs.npz
                                                 : request_.outputs.points->path;
  }
  // A run without an output file is valid: the set is still made and handed back in the result.
  bool writes() const {
    return request_.method == Method::kOccupancy ? request_.outputs.npz.has_value()
                                                 : request_.outputs.points.has_value();
  }

  bool checkOutput();
  bool importAndCheck();
  bool make();
  bool stopped();
  void write();

  const FillRequest& request_;
  RunObserver& observer_;
  PointSetResult out_;
  Phases phases_;
  ImportedMesh mesh_;
  PlainMesh plain_;
  TopologyReport topology_;
  int count_ = 0;
};

// Runs before the mesh is read, so an unusable path is reported before any long work.
bool PointSetRun::checkOutput() {
  if (!writes()) return true;
  if (MStatus status = checkOutputPath(outputPath()); !status) return failed(status);
  return true;
}

// The mesh read and checked (--strict, the open mesh's warning for labels), the count, the
// memory the set needs, the seed.
bool PointSetRun::importAndCheck() {
  const std::string& name = request_.mesh.name();
  observer_.step("reading " + name);
  if (RunStatus status = importMeshSource(request_.mesh, mesh_); !status.ok())
    return failed(std::move(status));
  observer_.step("checking " + name);
  topology_ = analyzeTopology(mesh_.vertices.size(), mesh_.triangles);
  if (request_.strict) {
    if (MStatus status = checkStrict(name, mesh_, topology_); !status) return failed(status);
  }
  count_ = request_.count.value_or(kDefaultPointSetCount);
  // For occupancy the uniform filler's estimate is added to the bytes of the points, because the
  // labelling needs memory that grows with the mesh as well. The count is widened first, so the
  // product is not computed in int.
  const std::uint64_t peak =
      static_cast<std::uint64_t>(count_) * bytesPerPoint(request_) +
      (request_.method == Method::kOccupancy
           ? estimateUniformPeakBytes(static_cast<std::uint64_t>(count_), mesh_.vertices.size(),
                                      mesh_.triangles.size())
           : 0);
  // Where the available memory cannot be told, the run goes on without this check.
  if (const auto available = availableMemoryBytes(); available && peak > *available) {
    return failed(MStatus(MStatus::kInsufficientMemory,
                          "COUNT " + std::to_string(count_) + " needs about " + formatGiB(peak) +
                              "; " + formatGiB(*available) + " available"));
  }
  // A strict run has already been through checkStrict, and a closed mesh needs no such warning, so
  // the shells are analysed only in the remaining case.
  if (request_.method == Method::kOccupancy && !request_.strict && !topology_.closed()) {
    const sampling::MeshAnalysis shells = analyzeShells(mesh_);
    // Labelled by the uniform filler's rule, and said so as for its fill.
    if (auto warning = openMeshWarning(name, topology_, Method::kOccupancy,
                                       sampling::InsideOption::kAuto, &shells))
      warn(std::move(*warning));
  }
  // Has to be set before make, which dereferences it; it is kept in the result, so a drawn seed
  // can be reported.
  out_.run.seed = runSeed(request_.seed);
  // The samplers' copy is made only after every check has passed; mesh_ stays in memory beside it.
  plain_ = plain(mesh_);
  phases_.lap("read");
  return true;
}

// A stop asked for (by a signal, or the host's request), which ends the run unwritten.
bool PointSetRun::stopped() {
  // A stop already recorded keeps its first message.
  if (out_.run.status.error == RunError::kStopped) return true;
  if (!host::interruptRequested()) return false;
  const int signal = request_.stopBy == StopBy::kSignal ? stopSignal() : 0;
  const std::string by = signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "a request";
  // failed() returns false after setting the status; the negation turns that into the true that
  // means stopped.
  return !failed({RunError::kStopped, "stopped by " + by + " during the sampling; nothing written"});
}

bool PointSetRun::make() {
  // An unset thread count goes to the samplers as 0.
  const int threads = request_.threads.value_or(0);
  const std::uint64_t seed = *out_.run.seed;
  sampling::SampleFailure failure;
  if (request_.method == Method::kSurface) {
    observer_.step("sampling the surface");
    // This call is given no stop callback, so a request made while it samples is noticed only when
    // it returns.
    failure = sampling::sampleSurface(plain_.view(), static_cast<std::size_t>(count_), seed,
                                      threads, out_.surface);
  } else {
    observer_.step("sampling and labelling");
    const PointSetOptions& options = request_.pointSet;
    OccupancyPlan plan;
    plan.count = static_cast<std::size_t>(count_);
    plan.sigmas = options.sigmas;
    plan.padding = options.padding;
    plan.uniformShare = options.uniformShare.value_or(kDefaultUniformShare);
    plan.sdf = options.sdf;
    // The callback lets the work stop half-way; makeOccupancySet then returns a failure and an
    // emptied set.
    failure = makeOccupancySet(plain_.view(), plan, seed, threads, out_.occupancy,
                               [] { return host::interruptRequested(); });
  }
  phases_.lap("sample");
  // Must come before the failure check: a stopped occupancy set also comes back as a failure,
  // which would otherwise be reported as kInvalidInput.
  if (host::interruptRequested()) return false;  // the run says so
  if (failure) {
    return failed({RunError::kInvalidInput,
                   "'" + request_.mesh.name() + "': " + failure.message + "; nothing written"});
  }
  if (request_.method == Method::kOccupancy) {
    // The analysis is the one the labels were made with, so it is available only after the
    // sampling; an empty text means there is nothing to warn of.
    if (std::string warning = sampling::insideWarning(out_.occupancy.analysis); !warning.empty())
      warn(std::move(warning));
  }
  return true;
}

MStatus writeSurface(const PointsOutput& output, const std::vector<sampling::SurfaceSample>& samples,
                     bool normals) {
  // Without normals the samples become plain points and take the writer for points alone.
  if (!normals) {
    std::vector<MPoint> points;
    points.reserve(samples.size());
    for (const auto& s : samples) points.emplace_back(s.position[0], s.position[1], s.position[2]);
    return writePoints(output.path, points, output.format, {}, output.type);
  }
  std::vector<double> rows;
  // Six doubles a sample, position then normal, so sample i starts at 6 * i.
  rows.reserve(6 * samples.size());
  for (const auto& s : samples) {
    rows.insert(rows.end(), {s.position[0], s.position[1], s.position[2], s.normal[0],
                             s.normal[1], s.normal[2]});
  }
  return io::writePointNormalRows(output.path, rows, output.format, output.type);
}

// Also called when no file is asked for, as the counts are filled in here.
void PointSetRun::write() {
  FillCounts counts;
  counts.triangles = topology_.triangles;
  counts.asked = count_;
  // Reached only after a successful make, which gives exactly the count asked for, so no shortfall
  // has to be counted.
  counts.made = static_cast<unsigned int>(count_);
  counts.written = writes() ? counts.made : 0;
  counts.threads = request_.threads ? *request_.threads : threadsInUse();
  if (request_.method == Method::kOccupancy) {
    const OccupancySet& set = out_.occupancy;
    counts.occupancy = OccupancyCounts{set.split.uniform, set.split.nearSurface, set.inside};
  }
  if (writes()) {
    observer_.step("writing " + outputPath());
    const MStatus status =
        request_.method == Method::kOccupancy
            ? writeOccupancyNpz(outputPath(), out_.occupancy, request_.pointSet)
            : writeSurface(*request_.outputs.points, out_.surface, request_.pointSet.normals);
    // Leaves before the output and the counts are recorded, so a failed write lists no file and
    // carries no counts.
    if (!status) return void(failed(status));
    out_.run.outputs.push_back(outputPath());
    phases_.lap("write");
  }
  out_.run.counts = counts;
}

}  // namespace

// Expects a set whose arrays agree in length: three floats in points for each label and, with
// options.sdf, one distance for each. The run meets this by taking the plan's sdf from the same
// options.
MStatus writeOccupancyNpz(const std::string& path, const OccupancySet& set,
                          const PointSetOptions& options) {
  // The type strings below declare little-endian data ("<f4", "<f8") and the bytes are not
  // swapped, so a big-endian build has to fail here.
  static_assert(std::endian::native == std::endian::little, "the arrays go out as they are held");
  // np.packbits of the labels: eight to a byte, the first in the highest bit.
  std::vector<std::uint8_t> packed((set.occupancies.size() + 7) / 8, 0);
  // Label 10 goes to byte 1 with mask 0x80 >> 2 = 0x20. Ten labels take (10 + 7) / 8 = 2 bytes,
  // and the last six bits stay zero; a reader takes the true count from the shape of points.
  for (std::size_t i = 0; i < set.occupancies.size(); ++i)
    if (set.occupancies[i]) packed[i / 8] |= static_cast<std::uint8_t>(0x80u >> (i % 8));
  const std::size_t n = set.occupancies.size();
  // The entries describe memory owned by `set` and `packed`, both of which live until the file is
  // written. The scale has an empty shape, making it a zero-dimensional array, hence the span of
  // one value.
  std::vector<io::NpzArray> arrays = {
      {"points", "<f4", {n, 3}, io::bytesOf(std::span<const float>(set.points))},
      {"occupancies", "|u1", {packed.size()}, io::bytesOf(std::span<const std::uint8_t>(packed))},
      {"loc", "<f8", {3}, io::bytesOf(std::span<const double>(set.loc))},
      {"scale", "<f8", {}, io::bytesOf(std::span<const double>(&set.scale, 1))}};
  if (options.sdf)
    arrays.push_back({"sdf", "<f4", {n}, io::bytesOf(std::span<const float>(set.sdf))});
  io::NpzOptions npz;
  if (options.compress) npz.compression = io::NpzCompression::kDeflated;
  return io::writeNpz(path, arrays, npz);
}

PointSetResult runPointSet(const FillRequest& request, RunObserver& observer) {
  return PointSetRun(request, observer).run();
}

}  // namespace meshfill
