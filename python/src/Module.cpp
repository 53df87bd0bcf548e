// The extension `meshfill._meshfill`: the program's fills and `info` for Python, through the
// same host, graph and module (fillInMemory, reportMeshInfo). The package's __init__.py turns
// its callers' meshes into a path or two contiguous arrays and gives the public functions.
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
// the scene is cleared that copy is the storage's only owner. The NumPy array is a view of that
// storage (x, y, z of each 32-byte point; the host's points also hold w) owned by a capsule
// that deletes the array: no point is copied.

#include "Args.h"
#include "Commands.h"
#include "MeshImport.h"

#include <host/Check.h>
#include <host/Interrupt.h>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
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

// A failure of a call, raised in Python as the exception its kind names.
struct CallError {
  enum class Kind { kValue, kFileNotFound, kMemory } kind;
  std::string message;
};

CallError callError(const MStatus& status, bool missingFile = false) {
  CallError error{CallError::Kind::kValue, status.errorString().str()};
  if (status.statusCode() == MStatus::kInsufficientMemory) error.kind = CallError::Kind::kMemory;
  if (missingFile) error.kind = CallError::Kind::kFileNotFound;
  return error;
}

// Raises `error` as its Python exception.
[[noreturn]] void raise(const CallError& error) {
  switch (error.kind) {
    case CallError::Kind::kFileNotFound:
      PyErr_SetString(PyExc_FileNotFoundError, error.message.c_str());
      break;
    case CallError::Kind::kMemory: PyErr_SetString(PyExc_MemoryError, error.message.c_str()); break;
    case CallError::Kind::kValue: PyErr_SetString(PyExc_ValueError, error.message.c_str()); break;
  }
  throw py::error_already_set();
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

  // Finishes the jobs queued and ends the thread (at the interpreter's exit, before the host's
  // statics go).
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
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

HostThread& hostThread() {
  // Left to the interpreter's exit handler to stop; never destroyed while a job may run.
  static HostThread* thread = new HostThread();
  return *thread;
}

// How long a cancelled call waits for its fill to stop before it raises all the same.
constexpr std::chrono::milliseconds kStopWait(1000);

// Runs `work` on the host thread without the interpreter's lock, and rethrows what it threw.
// A signal handler that raises (Ctrl-C) cancels the job, waits until it has stopped (at most
// kStopWait) and then raises its exception; what the work made is dropped.
void runOnHost(std::function<void()> work) {
  auto job = std::make_shared<Job>();
  job->work = std::move(work);
  if (!hostThread().submit(job))
    throw std::runtime_error("the meshfill host has shut down with the interpreter");
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  {
    py::gil_scoped_release release;
    while (!job->waitFor(std::chrono::milliseconds(50))) {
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
  }
  if (type != nullptr) {
    PyErr_Restore(type, value, traceback);
    throw py::error_already_set();
  }
  if (job->failure) std::rethrow_exception(job->failure);
}

// Standard error, caught for the length of a call: the lines the program prints there.
class CaughtErrors {
public:
  CaughtErrors() : previous_(std::cerr.rdbuf(text_.rdbuf())) {}
  ~CaughtErrors() { std::cerr.rdbuf(previous_); }
  CaughtErrors(const CaughtErrors&) = delete;
  CaughtErrors& operator=(const CaughtErrors&) = delete;
  std::ostream& stream() { return text_; }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(text_.str());
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("meshfill: ", 0) == 0) line.erase(0, 10);
      if (!line.empty()) out.push_back(line);
    }
    return out;
  }

private:
  std::ostringstream text_;
  std::streambuf* previous_;
};

// The mesh of a call: a path, or the arrays __init__.py made contiguous (float64 (V, 3),
// int64 (F, 3)), copied here while the interpreter's lock is held.
struct MeshSource {
  std::string path;  // empty: the arrays
  std::vector<std::array<double, 3>> positions;
  std::vector<std::array<std::int64_t, 3>> triangles;
};

constexpr const char* kArraysName = "(vertices, faces)";

MeshSource meshSource(const py::object& path,
                      const py::array_t<double, py::array::c_style>& vertices,
                      const py::array_t<std::int64_t, py::array::c_style>& faces) {
  MeshSource source;
  if (!path.is_none()) {
    source.path = py::cast<std::string>(path);
    return source;
  }
  MF_CHECK(vertices.ndim() == 2 && vertices.shape(1) == 3);
  MF_CHECK(faces.ndim() == 2 && faces.shape(1) == 3);
  const auto* v = reinterpret_cast<const std::array<double, 3>*>(vertices.data());
  const auto* f = reinterpret_cast<const std::array<std::int64_t, 3>*>(faces.data());
  source.positions.assign(v, v + vertices.shape(0));
  source.triangles.assign(f, f + faces.shape(0));
  return source;
}

const std::string& meshName(const MeshSource& source) {
  static const std::string arrays = kArraysName;
  return source.path.empty() ? arrays : source.path;
}

// Imports the mesh on the host thread; throws a CallError on failure.
ImportedMesh importSource(const MeshSource& source) {
  ImportedMesh mesh;
  if (source.path.empty()) {
    if (MStatus status = importArrays(kArraysName, source.positions, source.triangles, mesh);
        !status)
      throw callError(status);
    return mesh;
  }
  if (MStatus status = importMesh(source.path, mesh); !status) {
    struct stat info {};
    const bool missing = ::stat(source.path.c_str(), &info) != 0 && errno == ENOENT;
    throw callError(status, missing);
  }
  return mesh;
}

// A parsed number, with the message the program gives for the same text.
template <typename T>
T parsed(MStatus (*parse)(std::string_view, T&), const py::handle& value) {
  if (!py::isinstance<py::int_>(value) || py::isinstance<py::bool_>(value))
    throw py::type_error("expected an int, got " + py::repr(value).cast<std::string>());
  T out{};
  const std::string text = py::str(value).cast<std::string>();
  if (MStatus status = parse(text, out); !status) raise(callError(status));
  return out;
}

// A density as the program reads --density, from the number's text (an int's digits, a
// float's shortest repr), with the program's message for what it refuses (not positive, not
// finite).
double parsedDensity(const py::handle& value) {
  if (!(py::isinstance<py::float_>(value) || py::isinstance<py::int_>(value)) ||
      py::isinstance<py::bool_>(value))
    throw py::type_error("expected a number, got " + py::repr(value).cast<std::string>());
  const std::string text = py::repr(value).cast<std::string>();
  double density = 0.0;
  if (MStatus status = parseDensity(text, density); !status) raise(callError(status));
  return density;
}

std::array<int, 3> parsedResolution(const py::handle& value) {
  std::string text;
  if (py::isinstance<py::int_>(value) && !py::isinstance<py::bool_>(value)) {
    text = py::str(value).cast<std::string>();
  } else {
    const auto parts = py::cast<std::vector<py::object>>(value);
    if (parts.size() != 3) throw py::value_error("resolution must be an int or three ints");
    for (std::size_t k = 0; k < 3; ++k) {
      if (!py::isinstance<py::int_>(parts[k]) || py::isinstance<py::bool_>(parts[k]))
        throw py::type_error("resolution must be an int or three ints");
      text += (k ? "," : "") + py::str(parts[k]).cast<std::string>();
    }
  }
  std::array<int, 3> resolution{};
  if (MStatus status = parseResolution(text, resolution); !status) raise(callError(status));
  return resolution;
}

// A NumPy view (count, rows, 3) of x, y, z of the first `rows` x `count` points of `points`
// (all of them when `limit` is none), which the capsule owns. Precondition: `points` owns its
// storage alone.
py::array pointView(MPointArray&& points, py::ssize_t rows,
                    std::optional<std::size_t> limit = std::nullopt) {
  const std::size_t length = std::min<std::size_t>(points.length(), limit.value_or(SIZE_MAX));
  const py::ssize_t count = static_cast<py::ssize_t>(length) / rows;
  std::vector<py::ssize_t> shape{count, 3}, strides{rows * 32, 8};
  if (rows > 1) {
    shape.insert(shape.begin() + 1, rows);
    strides.insert(strides.begin() + 1, 32);
  }
  if (length == 0) return py::array(py::dtype::of<double>(), shape);
  auto* owner = new MPointArray(std::move(points));
  const MPoint* shared = std::as_const(*owner).items().data();
  // The writable storage must be the same: a different one would be a copy.
  MPoint* own = owner->items().data();
  MF_CHECK_EQ(static_cast<const void*>(shared), static_cast<const void*>(own));
  static_assert(sizeof(MPoint) == 32, "the strides assume x, y, z, w doubles");
  py::capsule capsule(owner, [](void* p) { delete static_cast<MPointArray*>(p); });
  return py::array(py::dtype::of<double>(), shape, strides, &own->x, capsule);
}

// What a call's work reads and leaves on the host thread. The call and its job own it
// together: a call interrupted while its job runs leaves the job what it uses, and the host
// thread frees it when the job ends.
struct CallState {
  MeshSource source;
  std::vector<std::string> messages;  // the lines the program prints on standard error
  std::optional<CallError> error;
};

// Runs `body(state, err)` on the host thread with standard error caught, and raises the
// call's error.
template <typename State, typename Body>
void runCall(const std::shared_ptr<State>& state, Body body) {
  runOnHost([state, body] {
    CaughtErrors caught;
    try {
      body(*state, caught.stream());
    } catch (const CallError& e) {
      state->error = e;
    }
    state->messages = caught.lines();
  });
  if (state->error) raise(*state->error);
}

struct FillState : CallState {
  InMemoryFill request;
  InMemoryResult result;
};

py::tuple fill(const std::string& method, const py::object& path,
               const py::array_t<double, py::array::c_style>& vertices,
               const py::array_t<std::int64_t, py::array::c_style>& faces, const py::object& n,
               const py::object& density, const py::object& seed, const py::object& resolution,
               const py::object& threads, bool strict) {
  auto state = std::make_shared<FillState>();
  InMemoryFill& request = state->request;
  if (method == "ray") {
    request.command = Command::Ray;
  } else if (method == "voxel") {
    request.command = Command::Voxel;
  } else if (method == "uniform") {
    request.command = Command::Uniform;
  } else {
    throw py::value_error("unknown method '" + method + "' (ray, voxel or uniform)");
  }
  if (n.is_none() == density.is_none()) {
    throw py::value_error(n.is_none() ? "give the count: n or density"
                                      : "n and density both give the count; give one");
  }
  if (!n.is_none()) request.count = parsed(parseCount, n);
  if (!density.is_none()) request.density = parsedDensity(density);
  if (!seed.is_none()) request.seed = parsed(parseSeed, seed);
  if (!resolution.is_none()) request.resolution = parsedResolution(resolution);
  if (!threads.is_none()) request.threads = parsed(parseThreads, threads);
  request.strict = strict;
  request.modulePath = extensionModulePath();
  state->source = meshSource(path, vertices, faces);

  runCall(state, [](FillState& call, std::ostream& err) {
    ImportedMesh mesh = importSource(call.source);
    if (MStatus status = fillInMemory(meshName(call.source), mesh, call.request, call.result, err);
        !status)
      call.error = callError(status);
  });
  py::object voxels = py::none();
  if (request.command == Command::Voxel) voxels = pointView(std::move(state->result.voxels), 2);
  // The count asked, as the program writes: the ray sampler may overshoot by its last chord.
  const int asked = state->result.asked;
  py::array points =
      pointView(std::move(state->result.samples), 1, static_cast<std::size_t>(asked));
  return py::make_tuple(points, voxels, state->messages, asked, state->result.seed);
}

struct InfoState : CallState {
  std::string json;
};

py::tuple info(const py::object& path, const py::array_t<double, py::array::c_style>& vertices,
               const py::array_t<std::int64_t, py::array::c_style>& faces) {
  auto state = std::make_shared<InfoState>();
  state->source = meshSource(path, vertices, faces);
  runCall(state, [](InfoState& call, std::ostream& err) {
    const ImportedMesh mesh = importSource(call.source);
    std::ostringstream out;
    reportMeshInfo(meshName(call.source), mesh, true, out, err);
    call.json = out.str();
  });
  return py::make_tuple(state->json, state->messages);
}

}  // namespace
}  // namespace meshfill

PYBIND11_MODULE(_meshfill, m) {
  m.doc() = "The meshfill host and module for Python; use the functions of the meshfill package.";
  m.def("_fill", &meshfill::fill, py::arg("method"), py::arg("path"), py::arg("vertices"),
        py::arg("faces"), py::arg("n"), py::arg("density"), py::arg("seed"), py::arg("resolution"),
        py::arg("threads"), py::arg("strict"),
        "Runs one fill; gives (points, voxels or None, messages, count asked).");
  m.def("_info", &meshfill::info, py::arg("path"), py::arg("vertices"), py::arg("faces"),
        "Gives (the info report as JSON text, messages).");
  m.def("_module_path", &meshfill::extensionModulePath, "The path of the module the fills load.");
  // The host thread ends before the interpreter and the host's statics do.
  py::module_::import("atexit").attr("register")(py::cpp_function([] {
    py::gil_scoped_release release;
    meshfill::hostThread().stop();
  }));
}
