// The extension `meshfill._meshfill`: the program's fills and `info` for Python, through the
// same typed runs as the program (runFill, runInfo: the same host, graph and module). Python
// builds a MeshSource and a FillRequest, each value checked as the program checks it, and gets
// a result object: the points, the voxels, the messages (the program's warnings and the
// module's own lines, as data) and the count asked. The package's __init__.py turns its
// callers' meshes into a path or two contiguous arrays and gives the public functions.
//
// Threads: the host's graph and its process-wide generator serve one fill at a time, so every
// call runs on one host thread of the extension's own, in order. The calling thread waits for
// it without the interpreter's lock, taking the lock back every 50 ms to let Python handle a
// signal. When that raises (Ctrl-C), the call's job is cancelled: a job not started yet never
// runs, a running one gets the host's interrupt request (host/Interrupt.h), on which the filler
// stops at its next poll and drops what it made. The call waits for that (a bounded time, so a
// stage that cannot stop half-way, such as the ray index's build, cannot hold it), then raises
// KeyboardInterrupt, and the next call starts at once.
//
// Points: the node's output array shares its storage with the copy the result keeps, and once
// the scene is cleared that copy is the storage's only owner. The NumPy array is made of that
// storage, owned by a capsule that deletes it: the node's threads wrote the points there, and
// they are packed in place from the host's 32 bytes (x, y, z, w) to x, y, z, so that the array
// is C-contiguous (N, 3) float64 without a copy.

#include "commands/InfoCommand.h"
#include "commands/PointSetCommand.h"
#include "commands/QueryCommand.h"
#include "run/FillRequest.h"
#include "run/FillResult.h"
#include "run/FillRun.h"
#include "run/RequestValues.h"

#include <common/Check.h>
#include <host/Interrupt.h>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <dlfcn.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#ifndef MESHFILL_PYTHON_MODULE_RELPATH
#error "MESHFILL_PYTHON_MODULE_RELPATH must be defined by the build"
#endif

namespace py = pybind11;

namespace meshfill {
namespace {

// The module's path: MESHFILL_PYTHON_MODULE_RELPATH from this extension's directory, which
// holds in the build tree and in an installed prefix alike.
std::string extensionModulePath() {
  Dl_info info{};
  std::string directory = ".";
  if (::dladdr(reinterpret_cast<const void*>(&extensionModulePath), &info) != 0 &&
      info.dli_fname) {
    const std::string path = info.dli_fname;
    const std::size_t slash = path.find_last_of('/');
    if (slash != std::string::npos) directory = path.substr(0, slash);
  }
  return directory + "/" + MESHFILL_PYTHON_MODULE_RELPATH;
}

// One call's work for the host thread, and what it left.
struct Job {
  std::function<void()> work;
  std::exception_ptr failure;
  bool done = false;
  std::mutex mutex;
  std::condition_variable finished;

  void finish() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      done = true;
    }
    finished.notify_all();
  }

  // Whether the job finished within `wait`.
  bool waitFor(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex);
    return finished.wait_for(lock, wait, [this] { return done; });
  }
};

// The thread every host call runs on, one job after another.
class HostThread {
public:
  HostThread() : thread_([this] { serve(); }) {}
  ~HostThread() { stop(); }

  // Queues `job`; false once the thread is stopping.
  bool submit(std::shared_ptr<Job> job) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return false;
      jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
    return true;
  }

  // Cancels `job`: one still queued is taken off the queue and finished unrun, one running is
  // asked to stop.
  void cancel(const std::shared_ptr<Job>& job) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_ == job) {
      host::requestInterrupt();
      return;
    }
    const auto queued = std::find(jobs_.begin(), jobs_.end(), job);
    if (queued == jobs_.end()) return;  // finished already
    jobs_.erase(queued);
    job->finish();
  }

  // Around a fork: the lock held across it, so that the child's copy of the queue is whole.
  void lockForFork() { mutex_.lock(); }
  void unlockAfterFork() { mutex_.unlock(); }
  // In the child of a fork (the lock held, the thread gone): whether a job was running, which
  // leaves the host's graph and generator half-way through it in the child's copy.
  bool runningAtFork() const { return running_ != nullptr; }

  // Ends the thread (at the interpreter's exit, before the host's statics go): the jobs queued
  // are finished unrun and the running one is asked to stop, so that the exit waits at most
  // for its next poll, not for the whole fill.
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
      for (const std::shared_ptr<Job>& job : jobs_) {
        job->failure = std::make_exception_ptr(
            std::runtime_error("the meshfill host has shut down with the interpreter"));
        job->finish();
      }
      jobs_.clear();
      if (running_) host::requestInterrupt();
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

private:
  void serve() {
    for (;;) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
        // A request left by a cancelled job is withdrawn under the lock that cancel takes (a
        // queued job is cancelled off the queue), so it cannot stop the next job, nor can a
        // cancel of this one be lost.
        host::clearInterrupt();
        running_ = job;
      }
      try {
        job->work();
      } catch (...) {
        job->failure = std::current_exception();
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        running_.reset();
      }
      // What the work captured goes here, on this thread, also when no caller waits any more.
      job->work = nullptr;
      job->finish();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Job>> jobs_;
  std::shared_ptr<Job> running_;
  bool stopping_ = false;
  std::thread thread_;
};

// The host thread of this process, made by the first call; left to the interpreter's exit
// handler to stop and never destroyed while a job may run. A fork copies only the thread that
// forks: the child (os.fork, a multiprocessing pool) gets a copy of the object whose thread
// does not exist, so it drops that copy (never touching its lock) and makes its own on its
// first call.
HostThread* gHostThread = nullptr;
// Set in a child forked while a job ran: the host's state is half-way through that job.
bool gForkedDuringAFill = false;

void beforeFork() {
  if (gHostThread) gHostThread->lockForFork();
}
void afterForkInParent() {
  if (gHostThread) gHostThread->unlockAfterFork();
}
void afterForkInChild() {
  if (!gHostThread) return;
  if (gHostThread->runningAtFork()) gForkedDuringAFill = true;
  gHostThread = nullptr;  // the copy is left as it is: its thread and its lock are the parent's
}

HostThread& hostThread() {
  if (gForkedDuringAFill) {
    throw std::runtime_error(
        "this process was forked while a meshfill call ran in its parent; the host's state "
        "is half-way through that call here: fork before the calls or after they return, or "
        "use multiprocessing's 'spawn' or 'forkserver' start method");
  }
  if (!gHostThread) gHostThread = new HostThread();
  return *gHostThread;
}

// How long a cancelled call waits for its fill to stop before it raises all the same.
constexpr std::chrono::milliseconds kStopWait(1000);

// Runs `work` on the host thread without the interpreter's lock, and rethrows what it threw.
// A signal handler that raises (Ctrl-C) cancels the job, waits until it has stopped (at most
// kStopWait) and then raises its exception; what the work made is dropped.
// Set by the interpreter's exit handler before it stops the host thread.
std::atomic<bool> gExiting{false};

bool interpreterFinalizing() {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing() != 0;
#else
  return _Py_IsFinalizing() != 0;
#endif
}

// A daemon thread's call once the interpreter is being torn down: taking the lock back would
// end the thread by an unwind through this call's destructors, which aborts the process. The
// thread waits here instead until the process exits.
[[noreturn]] void parkUntilExit() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void runOnHost(std::function<void()> work) {
  auto job = std::make_shared<Job>();
  job->work = std::move(work);
  if (!hostThread().submit(job))
    throw std::runtime_error("the meshfill host has shut down with the interpreter");
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  {
    py::gil_scoped_release release;
    while (!job->waitFor(std::chrono::milliseconds(50))) {
      if (interpreterFinalizing()) parkUntilExit();
      {
        py::gil_scoped_acquire acquire;
        if (PyErr_CheckSignals() == 0) continue;
        // Kept aside while the lock is given up again for the wait.
        PyErr_Fetch(&type, &value, &traceback);
      }
      hostThread().cancel(job);
      job->waitFor(kStopWait);
      break;
    }
    // A call that the exit stopped has no caller left to tell.
    if (interpreterFinalizing() || gExiting.load()) parkUntilExit();
  }
  if (type != nullptr) {
    PyErr_Restore(type, value, traceback);
    throw py::error_already_set();
  }
  if (job->failure) std::rethrow_exception(job->failure);
}

// A failed run, raised as the Python exception its kind names.
[[noreturn]] void raise(const RunStatus& status) {
  PyObject* type = PyExc_ValueError;
  if (status.error == RunError::kMissingFile) type = PyExc_FileNotFoundError;
  if (status.error == RunError::kOutOfMemory) type = PyExc_MemoryError;
  PyErr_SetString(type, status.message.c_str());
  throw py::error_already_set();
}

void raiseIfRefused(const MStatus& status) {
  if (!status) raise(RunStatus::from(status));
}

std::string shown(const py::handle& value) { return py::str(value).cast<std::string>(); }

bool isBool(const py::handle& value) {
  if (PyBool_Check(value.ptr())) return true;
  // NumPy's bool is no int, whatever its __index__ says.
  static const py::handle numpyBool =
      py::object(py::module_::import("numpy").attr("bool_")).release();
  return py::isinstance(value, numpyBool);
}

// Whether `value` is an integer as operator.index takes it (a Python int, a NumPy integer),
// not a bool.
bool isWhole(const py::handle& value) { return PyIndex_Check(value.ptr()) && !isBool(value); }

// An integer (isWhole), or the nearest 64-bit number when it does not fit in one, which every
// check refuses.
std::int64_t wholeNumber(const py::handle& value) {
  if (!isWhole(value))
    throw py::type_error("expected an int, got " + py::repr(value).cast<std::string>());
  const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!index) throw py::error_already_set();
  int overflow = 0;
  const long long number = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (overflow != 0) {
    return overflow > 0 ? std::numeric_limits<std::int64_t>::max()
                        : std::numeric_limits<std::int64_t>::min();
  }
  return number;
}

// A whole number checked as the request takes it, with its message for one it refuses.
template <typename T>
T checked(MStatus (*check)(std::int64_t, std::string_view, T&), const py::handle& value) {
  T out{};
  raiseIfRefused(check(wholeNumber(value), shown(value), out));
  return out;
}

// A density: a real number (an int, a float, a NumPy number), shown in messages as its repr.
double checkedDensity(const py::handle& value) {
  const py::object real = py::module_::import("numbers").attr("Real");
  if (!py::isinstance(value, real) || isBool(value))
    throw py::type_error("expected a number, got " + py::repr(value).cast<std::string>());
  double number = PyFloat_AsDouble(value.ptr());
  if (number == -1.0 && PyErr_Occurred()) {
    // An int beyond any double: no finite density.
    PyErr_Clear();
    number = std::numeric_limits<double>::infinity();
  }
  double density = 0.0;
  raiseIfRefused(checkDensity(number, py::repr(value).cast<std::string>(), density));
  return density;
}

// A resolution: one int, or a sequence of three, shown in messages as "X,Y,Z".
std::array<int, 3> checkedResolution(const py::handle& value) {
  std::vector<std::int64_t> values;
  std::string text;
  const auto refused = [&value] {
    return py::type_error("resolution must be an int or three ints, not " +
                          py::repr(value).cast<std::string>());
  };
  if (isWhole(value)) {
    values.push_back(wholeNumber(value));
    text = shown(value);
  } else {
    // A text is a sequence too, of letters.
    if (py::isinstance<py::str>(value) || py::isinstance<py::bytes>(value) ||
        !py::isinstance<py::sequence>(value))
      throw refused();
    const auto parts = py::reinterpret_borrow<py::sequence>(value);
    if (parts.size() != 3) throw py::value_error("resolution must be an int or three ints");
    for (std::size_t k = 0; k < 3; ++k) {
      const py::object part = parts[k];
      if (!isWhole(part)) throw refused();
      values.push_back(wholeNumber(part));
      text += (k ? "," : "") + shown(part);
    }
  }
  std::array<int, 3> resolution{};
  raiseIfRefused(checkResolution(values, text, resolution));
  return resolution;
}

// A mesh for a call: a path, or the arrays __init__.py made contiguous (float64 (V, 3), int64
// (F, 3)), copied while the interpreter's lock is held.
MeshSource pathSource(const std::string& path) {
  // The file system would read the name only up to the NUL: another file.
  if (path.find('\0') != std::string::npos)
    throw py::value_error("the mesh path holds a NUL byte: " +
                          py::repr(py::str(path)).cast<std::string>());
  return MeshSource{path, {}, {}};
}

std::string shapeText(const py::array& array) {
  std::string text = "(";
  for (py::ssize_t k = 0; k < array.ndim(); ++k)
    text += (k ? ", " : "") + std::to_string(array.shape(k));
  return text + (array.ndim() == 1 ? ",)" : ")");
}

MeshSource arraySource(const py::array_t<double, py::array::c_style>& vertices,
                       const py::array_t<std::int64_t, py::array::c_style>& faces) {
  if (vertices.ndim() != 2 || vertices.shape(1) != 3)
    throw py::value_error("vertices must be of shape (V, 3), not " + shapeText(vertices));
  if (faces.ndim() != 2 || faces.shape(1) != 3)
    throw py::value_error("faces must be of shape (F, 3), not " + shapeText(faces));
  MeshSource source;
  const auto* v = reinterpret_cast<const std::array<double, 3>*>(vertices.data());
  const auto* f = reinterpret_cast<const std::array<std::int64_t, 3>*>(faces.data());
  source.positions.assign(v, v + vertices.shape(0));
  source.triangles.assign(f, f + faces.shape(0));
  return source;
}

// A fill request as the module runs it: on the host thread, with the module staying loaded,
// the host's lines kept as messages and a stop by the host's interrupt request. The mesh's
// arrays move into the request (no second copy of a large mesh); `mesh` is left empty.
FillRequest makeFillRequest(const std::string& method, MeshSource& mesh) {
  FillRequest request;
  if (method == "ray") {
    request.method = Method::kRay;
  } else if (method == "voxel") {
    request.method = Method::kVoxel;
  } else if (method == "uniform") {
    request.method = Method::kUniform;
  } else {
    throw py::value_error("unknown method '" + method + "' (ray, voxel or uniform)");
  }
  request.mesh = std::move(mesh);
  request.hostMessages = HostMessages::kKeep;
  request.stopBy = StopBy::kHostRequest;
  request.moduleAfterRun = ModuleAfterRun::kKeepLoaded;
  request.modulePath = extensionModulePath();
  return request;
}

// The count: n points, or density points per unit of volume; exactly one of them.
void setCount(FillRequest& request, const py::object& n, const py::object& density) {
  if (n.is_none() == density.is_none()) {
    throw py::value_error(n.is_none() ? "give the count: n or density"
                                      : "n and density both give the count; give one");
  }
  request.count.reset();
  request.density.reset();
  if (!n.is_none()) request.count = checked(checkCount, n);
  if (!density.is_none()) request.density = checkedDensity(density);
}

template <typename T>
std::optional<T> checkedOrNone(MStatus (*check)(std::int64_t, std::string_view, T&),
                               const py::object& value) {
  if (value.is_none()) return std::nullopt;
  return checked(check, value);
}

py::list messageLines(const std::vector<RunMessage>& messages) {
  py::list lines;
  for (const RunMessage& message : messages) lines.append(message.line());
  return lines;
}

// Moves x, y, z of each of the first `count` 32-byte points to 24 bytes apart, in place, from
// the start: point i from byte 32i to 24i. A point's new place lies below its old one, so
// points taken in order never overwrite one not yet moved; and with all points before s moved,
// those of [s, 4s/3) go to [24s, 32s), below every point still to move, so that each such wave
// moves on all threads at once (about 40 waves for 10^8 points).
void packInPlace(MPoint* points, std::size_t count) {
  auto* bytes = reinterpret_cast<char*>(points);
  const auto moveRange = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) std::memmove(bytes + 24 * i, bytes + 32 * i, 24);
  };
  constexpr std::size_t kFirstWave = 4096;
  std::size_t done = std::min(count, kFirstWave);
  moveRange(1, done);  // point 0 is in place
  while (done < count) {
    const std::size_t end = std::min(count, done + done / 3);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(done, end, 4096),
                      [&](const auto& r) { moveRange(r.begin(), r.end()); });
    done = end;
  }
}

// A C-contiguous NumPy array (count, rows, 3) of x, y, z of the first `rows` x `count` points
// of `points` (all of them when `limit` is none), made of their own storage: the points are
// packed in place to 24 bytes each and the capsule owns the storage (its last quarter unused).
// No point is copied to a new array. Precondition: `points` owns its storage alone.
py::array pointArray(MPointArray&& points, py::ssize_t rows,
                     std::optional<std::size_t> limit = std::nullopt) {
  const std::size_t length = std::min<std::size_t>(points.length(), limit.value_or(SIZE_MAX));
  const py::ssize_t count = static_cast<py::ssize_t>(length) / rows;
  std::vector<py::ssize_t> shape{count, 3}, strides{rows * 24, 8};
  if (rows > 1) {
    shape.insert(shape.begin() + 1, rows);
    strides.insert(strides.begin() + 1, 24);
  }
  if (length == 0) return py::array(py::dtype::of<double>(), shape);
  auto* owner = new MPointArray(std::move(points));
  const MPoint* shared = std::as_const(*owner).items().data();
  // The writable storage must be the same: a different one would be a copy.
  MPoint* own = owner->items().data();
  MF_CHECK_EQ(static_cast<const void*>(shared), static_cast<const void*>(own));
  static_assert(sizeof(MPoint) == 32, "the packing assumes x, y, z, w doubles");
  py::capsule capsule(owner, [](void* p) { delete static_cast<MPointArray*>(p); });
  {
    py::gil_scoped_release unlocked;
    packInPlace(own, static_cast<std::size_t>(count * rows));
  }
  return py::array(py::dtype::of<double>(), shape, strides, &own->x, capsule);
}

// What a fill gives Python: the points (the count asked, as the program writes them), the
// voxel list (voxel only), the messages to warn of, the count asked and the seed.
struct PyFillResult {
  py::object points, voxels = py::none();
  py::list messages;
  int asked = 0;
  std::uint32_t seed = 0;
};

// Runs `request`, which moves into the job (it is left empty).
PyFillResult fill(FillRequest& request) {
  // The request and the result are the job's as much as the call's: a call interrupted while
  // its job runs leaves the job what it uses, and the host thread frees it when the job ends.
  struct Call {
    FillRequest request;
    FillResult result;
  };
  auto call = std::make_shared<Call>(Call{std::move(request), {}});
  runOnHost([call] { call->result = runFill(call->request); });
  FillResult& result = call->result;
  if (!result.status.ok()) raise(result.status);
  PyFillResult out;
  if (call->request.method == Method::kVoxel) out.voxels = pointArray(std::move(result.voxels), 2);
  // The count asked, as the program writes: the ray sampler may overshoot by its last chord.
  out.asked = result.counts ? result.counts->asked : 0;
  out.points = pointArray(std::move(result.samples), 1, static_cast<std::size_t>(out.asked));
  out.messages = messageLines(result.messages);
  out.seed = result.seed.value_or(0);
  return out;
}

py::object infoValue(const InfoValue& value) {
  return std::visit(
      [](const auto& v) -> py::object {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::array<double, 3>>) {
          return py::list(py::make_tuple(v[0], v[1], v[2]));
        } else {
          return py::cast(v);
        }
      },
      value);
}

// What info gives Python: the report as a dict (the keys and values of info --json) and the
// messages to warn of.
struct PyInfoResult {
  py::dict report;
  py::list messages;
};

// Examines `mesh`, which moves into the job (it is left empty).
PyInfoResult info(MeshSource& mesh) {
  struct Call {
    MeshSource mesh;
    InfoResult result;
  };
  auto call = std::make_shared<Call>(Call{std::move(mesh), {}});
  runOnHost([call] { call->result = runInfo(call->mesh, HostMessages::kKeep); });
  const InfoResult& result = call->result;
  if (!result.status.ok()) raise(result.status);
  PyInfoResult out;
  for (const auto& [name, value] : infoFields(*result.report)) out.report[name] = infoValue(value);
  out.messages = messageLines(result.messages);
  return out;
}

// The points of a query: the C-contiguous float64 (N, 3) array __init__.py made, copied while
// the interpreter's lock is held.
std::vector<double> queryPoints(const py::array_t<double, py::array::c_style>& points) {
  if (points.ndim() != 2 || points.shape(1) != 3)
    throw py::value_error("points must be of shape (N, 3), not " + shapeText(points));
  return std::vector<double>(points.data(), points.data() + 3 * points.shape(0));
}

// Runs a query of `mesh` (whose arrays move into it, leaving it empty) on the host thread, the
// host's interrupt request stopping it; raises as fill does.
std::shared_ptr<QueryResult> query(QueryRequest request) {
  request.stopBy = StopBy::kHostRequest;
  struct Call {
    QueryRequest request;
    QueryResult result;
  };
  auto call = std::make_shared<Call>(Call{std::move(request), {}});
  runOnHost([call] {
    RunObserver quiet;
    call->result = runQuery(call->request, quiet);
  });
  if (!call->result.status.ok()) raise(call->result.status);
  return std::shared_ptr<QueryResult>(call, &call->result);
}

sampling::InsideOption insideOption(const py::object& value) {
  sampling::InsideOption option{};
  if (!py::isinstance<py::str>(value))
    throw py::type_error("inside must be 'auto', 'parity' or 'winding', not " +
                         py::repr(value).cast<std::string>());
  raiseIfRefused(checkInside(value.cast<std::string>(), option));
  return option;
}

// contains: the labels as bool (N,), and the messages to warn of.
py::tuple containsPoints(MeshSource& mesh, const py::array_t<double, py::array::c_style>& points,
                   const py::object& inside, const py::object& threads) {
  QueryRequest request;
  request.kind = QueryKind::kInside;
  request.points = queryPoints(points);
  request.inside = insideOption(inside);
  request.threads = checkedOrNone(checkThreads, threads);
  request.mesh = std::move(mesh);
  const std::shared_ptr<QueryResult> result = query(std::move(request));
  py::array_t<bool> labels(static_cast<py::ssize_t>(result->labels.size()));
  std::copy(result->labels.begin(), result->labels.end(), labels.mutable_data());
  return py::make_tuple(labels, messageLines(result->messages));
}

// distance: distance (N,), nearest (N, 3), triangle (N,) int64, barycentric (N, 3), and the
// messages to warn of.
py::tuple surfaceDistance(MeshSource& mesh, const py::array_t<double, py::array::c_style>& points,
                   bool signedDistance, const py::object& inside, const py::object& threads) {
  QueryRequest request;
  request.kind = QueryKind::kDistance;
  request.points = queryPoints(points);
  request.signedDistance = signedDistance;
  request.inside = insideOption(inside);
  request.threads = checkedOrNone(checkThreads, threads);
  request.mesh = std::move(mesh);
  const std::shared_ptr<QueryResult> result = query(std::move(request));
  const auto n = static_cast<py::ssize_t>(result->distances.size());
  py::array_t<double> d(n), nearest({n, py::ssize_t{3}}), weights({n, py::ssize_t{3}});
  py::array_t<std::int64_t> triangle(n);
  double *dp = d.mutable_data(), *np = nearest.mutable_data(), *wp = weights.mutable_data();
  std::int64_t* tp = triangle.mutable_data();
  for (py::ssize_t i = 0; i < n; ++i) {
    const sampling::SurfacePoint& s = result->distances[static_cast<std::size_t>(i)];
    dp[i] = s.distance;
    tp[i] = s.triangle;
    for (int c = 0; c < 3; ++c) {
      np[3 * i + c] = s.point[c];
      wp[3 * i + c] = s.barycentric[c];
    }
  }
  return py::make_tuple(d, nearest, triangle, weights, messageLines(result->messages));
}

// A real number (an int, a float, a NumPy number) for a check, shown in messages as its repr.
double realNumber(const py::handle& value, const char* what) {
  const py::object real = py::module_::import("numbers").attr("Real");
  if (!py::isinstance(value, real) || isBool(value))
    throw py::type_error(std::string(what) + " must be a number, not " +
                         py::repr(value).cast<std::string>());
  const double number = PyFloat_AsDouble(value.ptr());
  if (number == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    return std::numeric_limits<double>::infinity();  // beyond any double: refused by the checks
  }
  return number;
}

// The options of a point set, checked as the program checks them.
struct PointSetArgs {
  py::object n, seed, threads;
  bool strict = false, normals = false, sdf = false;
  py::object nearSurface, padding, uniformShare;
};

FillRequest pointSetRequest(Method method, MeshSource& mesh, const PointSetArgs& args) {
  FillRequest request;
  request.method = method;
  request.count = checked(checkCount, args.n);
  request.seed = checkedOrNone(checkSeed, args.seed);
  request.threads = checkedOrNone(checkThreads, args.threads);
  request.strict = args.strict;
  PointSetOptions& set = request.pointSet;
  set.normals = args.normals;
  set.sdf = args.sdf;
  if (method == Method::kOccupancy) {
    if (py::isinstance<py::str>(args.nearSurface) || !py::isinstance<py::sequence>(args.nearSurface))
      throw py::type_error("near_surface must be a sequence of numbers, not " +
                           py::repr(args.nearSurface).cast<std::string>());
    std::vector<double> sigmas;
    for (const py::handle sigma : args.nearSurface) sigmas.push_back(realNumber(sigma, "a sigma"));
    if (!sigmas.empty())
      raiseIfRefused(checkSigmas(sigmas, shown(args.nearSurface), set.sigmas));
    raiseIfRefused(checkPadding(realNumber(args.padding, "padding"), shown(args.padding),
                                set.padding));
    if (!args.uniformShare.is_none()) {
      if (set.sigmas.empty())
        throw py::value_error("uniform_share needs near_surface sigmas to share the count with");
      double share = 0.0;
      raiseIfRefused(checkUniformShare(realNumber(args.uniformShare, "uniform_share"),
                                       shown(args.uniformShare), share));
      set.uniformShare = share;
    }
  }
  request.mesh = std::move(mesh);
  request.hostMessages = HostMessages::kKeep;
  request.stopBy = StopBy::kHostRequest;
  request.moduleAfterRun = ModuleAfterRun::kKeepLoaded;
  return request;
}

// A NumPy array that owns `values` (moved into its capsule): no copy.
template <typename T>
py::array ownedArray(std::vector<T>&& values, std::vector<py::ssize_t> shape) {
  auto* owner = new std::vector<T>(std::move(values));
  py::capsule capsule(owner, [](void* p) { delete static_cast<std::vector<T>*>(p); });
  return py::array(py::dtype::of<T>(), std::move(shape), {}, owner->data(), capsule);
}

// What a point set gives Python: its arrays by name, the messages to warn of, the seed.
struct PyPointSetResult {
  py::dict arrays;
  py::list messages;
  std::uint32_t seed = 0;
};

// Runs a point set's request (`mesh` moves into it) on the host thread.
PyPointSetResult pointSet(const std::string& kind, MeshSource& mesh, const PointSetArgs& args) {
  if (kind != "surface" && kind != "occupancy")
    throw py::value_error("unknown point set '" + kind + "' (surface or occupancy)");
  const Method method = kind == "surface" ? Method::kSurface : Method::kOccupancy;
  struct Call {
    FillRequest request;
    PointSetResult result;
  };
  auto call = std::make_shared<Call>(Call{pointSetRequest(method, mesh, args), {}});
  runOnHost([call] {
    RunObserver none;
    call->result = runPointSet(call->request, none);
  });
  PointSetResult& result = call->result;
  if (!result.run.status.ok()) raise(result.run.status);
  PyPointSetResult out;
  out.messages = messageLines(result.run.messages);
  out.seed = result.run.seed.value_or(0);
  if (method == Method::kSurface) {
    // Views of the samples (x, y, z, then the normal, of each), which one capsule owns.
    const auto n = static_cast<py::ssize_t>(result.surface.size());
    auto* owner = new std::vector<sampling::SurfaceSample>(std::move(result.surface));
    py::capsule capsule(owner, [](void* p) {
      delete static_cast<std::vector<sampling::SurfaceSample>*>(p);
    });
    const std::vector<py::ssize_t> shape{n, 3};
    const std::vector<py::ssize_t> strides{sizeof(sampling::SurfaceSample), sizeof(double)};
    sampling::SurfaceSample* first = owner->empty() ? nullptr : owner->data();
    out.arrays["points"] = py::array(py::dtype::of<double>(), shape, strides,
                                     first ? first->position : nullptr, capsule);
    out.arrays["normals"] = py::array(py::dtype::of<double>(), shape, strides,
                                      first ? first->normal : nullptr, capsule);
    return out;
  }
  OccupancySet& set = result.occupancy;
  const auto n = static_cast<py::ssize_t>(set.occupancies.size());
  out.arrays["points"] = ownedArray(std::move(set.points), {n, 3});
  out.arrays["occupancies"] =
      ownedArray(std::move(set.occupancies), {n}).attr("view")(py::dtype::of<bool>());
  out.arrays["loc"] = ownedArray(std::vector<double>(set.loc.begin(), set.loc.end()), {3});
  out.arrays["scale"] = py::module_::import("numpy").attr("float64")(set.scale);
  if (args.sdf) out.arrays["sdf"] = ownedArray(std::move(set.sdf), {n});
  return out;
}

}  // namespace
}  // namespace meshfill

PYBIND11_MODULE(_meshfill, m) {
  using namespace meshfill;
  m.doc() = "The meshfill host and module for Python; use the functions of the meshfill package.";
  py::class_<MeshSource>(m, "MeshSource", "The mesh of a call: a file, or (vertices, faces).")
      .def_static("from_path", &pathSource, py::arg("path"), "The mesh in the file at `path`.")
      .def_static("from_arrays", &arraySource, py::arg("vertices"), py::arg("faces"),
                  "The mesh of float64 (V, 3) vertices and int64 (F, 3) faces, C-contiguous.")
      .def_property_readonly("name", &MeshSource::name, "The mesh's name in messages.");
  py::class_<FillRequest>(m, "FillRequest",
                          "One fill: FillRequest(method, mesh), then its count and options; "
                          "each value is checked as it is set, with the program's message.")
      .def(py::init(&makeFillRequest), py::arg("method"), py::arg("mesh"),
           "method: 'ray', 'voxel' or 'uniform'; mesh: a MeshSource, whose arrays move into "
           "the request.")
      .def("set_count", &setCount, py::arg("n"), py::arg("density"),
           "n points, or density points per unit of the mesh's signed volume: one of them.")
      .def_property(
          "seed", [](const FillRequest& r) { return r.seed; },
          [](FillRequest& r, const py::object& v) { r.seed = checkedOrNone(checkSeed, v); },
          "0 to 2^32 - 1, or None for a fresh seed.")
      .def_property(
          "resolution", [](const FillRequest& r) { return r.resolution; },
          [](FillRequest& r, const py::object& v) {
            r.resolution = v.is_none() ? std::nullopt : std::optional(checkedResolution(v));
          },
          "voxel: one int or three, each 1 to 32; None for the node's default.")
      .def_property(
          "threads", [](const FillRequest& r) { return r.threads; },
          [](FillRequest& r, const py::object& v) { r.threads = checkedOrNone(checkThreads, v); },
          "uniform: 1 to 1024 threads, or None for every core.")
      .def_property(
          "inside",
          [](const FillRequest& r) { return std::string(sampling::insideOptionName(r.inside)); },
          [](FillRequest& r, const py::object& v) {
            if (!py::isinstance<py::str>(v))
              throw py::type_error("inside must be 'auto', 'parity' or 'winding', not " +
                                   py::repr(v).cast<std::string>());
            raiseIfRefused(checkInside(v.cast<std::string>(), r.inside));
          },
          "uniform: 'auto', 'parity' or 'winding', the rule of the mesh's inside.")
      .def_readwrite("strict", &FillRequest::strict,
                     "Refuse a mesh that is open, not manifold or cuts through itself.");
  py::class_<PyFillResult>(m, "FillResult", "What a fill gives.")
      .def_readonly("points", &PyFillResult::points,
                    "float64 (N, 3), a view of the node's points: the first `asked`.")
      .def_readonly("voxels", &PyFillResult::voxels,
                    "voxel: float64 (P, 2, 3), each voxel's minimum and maximum corner; else None.")
      .def_readonly("messages", &PyFillResult::messages,
                    "The lines the program would print: warnings, the module's own lines, why "
                    "fewer points than asked were made.")
      .def_readonly("asked", &PyFillResult::asked, "The count the node held.")
      .def_readonly("seed", &PyFillResult::seed,
                    "The run's seed: the one asked for, or the fresh one.");
  py::class_<PyInfoResult>(m, "InfoResult", "What info gives.")
      .def_readonly("report", &PyInfoResult::report, "The keys and values of info --json, a dict.")
      .def_readonly("messages", &PyInfoResult::messages, "The module's and the host's lines.");
  m.def("fill", &fill, py::arg("request"),
        "Runs one fill (the request moves into it); gives a FillResult. Raises ValueError, "
        "FileNotFoundError or MemoryError with the program's message.");
  m.def("info", &info, py::arg("mesh"),
        "Examines a MeshSource (which moves into it); gives an InfoResult. Raises as fill does.");
  m.def("contains", &containsPoints, py::arg("mesh"), py::arg("points"), py::arg("inside"),
        py::arg("threads"),
        "Labels float64 (N, 3) points inside a MeshSource (which moves into it) by uniform's "
        "rule; gives (bool (N,), messages). Raises as fill does.");
  m.def("distance", &surfaceDistance, py::arg("mesh"), py::arg("points"), py::arg("signed"),
        py::arg("inside"), py::arg("threads"),
        "The nearest surface point of each of float64 (N, 3) points; gives (distance, nearest, "
        "triangle, barycentric, messages). Raises as fill does.");
  py::class_<PointSetArgs>(m, "PointSetArgs", "A point set's options, checked when it runs.")
      .def(py::init<>())
      .def_readwrite("n", &PointSetArgs::n)
      .def_readwrite("seed", &PointSetArgs::seed)
      .def_readwrite("threads", &PointSetArgs::threads)
      .def_readwrite("strict", &PointSetArgs::strict)
      .def_readwrite("normals", &PointSetArgs::normals)
      .def_readwrite("sdf", &PointSetArgs::sdf)
      .def_readwrite("near_surface", &PointSetArgs::nearSurface)
      .def_readwrite("padding", &PointSetArgs::padding)
      .def_readwrite("uniform_share", &PointSetArgs::uniformShare);
  py::class_<PyPointSetResult>(m, "PointSetResult", "What a point set gives.")
      .def_readonly("arrays", &PyPointSetResult::arrays, "The set's arrays by name, a dict.")
      .def_readonly("messages", &PyPointSetResult::messages, "The warnings to issue.")
      .def_readonly("seed", &PyPointSetResult::seed, "The run's seed.");
  m.def("point_set", &pointSet, py::arg("kind"), py::arg("mesh"), py::arg("args"),
        "Makes the 'surface' or 'occupancy' set of a MeshSource (which moves into it); gives a "
        "PointSetResult. Raises as fill does.");
  m.def("_module_path", &extensionModulePath, "The path of the module the fills load.");
  // The host thread ends before the interpreter and the host's statics do.
  py::module_::import("atexit").attr("register")(py::cpp_function([] {
    py::gil_scoped_release release;
    gExiting = true;
    if (gHostThread) gHostThread->stop();
  }));
  ::pthread_atfork(beforeFork, afterForkInParent, afterForkInChild);
}
