// The host's headless OpenGL context through EGL (see GLContext.h for the choices).

#include <host/GLContext.h>

#include "gl/GLInternal.h"

#include <GL/glew.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <dlfcn.h>
#include <link.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace host {
namespace {

struct ContextState {
  bool tried = false;
  bool available = false;
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  EGLSurface surface = EGL_NO_SURFACE;  // a pbuffer only where surfaceless contexts are missing
  std::string description;
  bool released = false;       // releaseGLCurrent asked for no current context
  unsigned int generation = 0;  // counts the contexts made, so names of old ones are known
};

std::mutex& stateMutex() {
  static std::mutex mutex;
  return mutex;
}

ContextState& state() {
  static ContextState s;
  return s;
}

const char* eglErrorName(EGLint code) {
  switch (code) {
    case EGL_SUCCESS: return "EGL_SUCCESS";
    case EGL_NOT_INITIALIZED: return "EGL_NOT_INITIALIZED";
    case EGL_BAD_ACCESS: return "EGL_BAD_ACCESS";
    case EGL_BAD_ALLOC: return "EGL_BAD_ALLOC";
    case EGL_BAD_ATTRIBUTE: return "EGL_BAD_ATTRIBUTE";
    case EGL_BAD_CONTEXT: return "EGL_BAD_CONTEXT";
    case EGL_BAD_CONFIG: return "EGL_BAD_CONFIG";
    case EGL_BAD_CURRENT_SURFACE: return "EGL_BAD_CURRENT_SURFACE";
    case EGL_BAD_DISPLAY: return "EGL_BAD_DISPLAY";
    case EGL_BAD_SURFACE: return "EGL_BAD_SURFACE";
    case EGL_BAD_MATCH: return "EGL_BAD_MATCH";
    case EGL_BAD_PARAMETER: return "EGL_BAD_PARAMETER";
    case EGL_BAD_NATIVE_PIXMAP: return "EGL_BAD_NATIVE_PIXMAP";
    case EGL_BAD_NATIVE_WINDOW: return "EGL_BAD_NATIVE_WINDOW";
    case EGL_CONTEXT_LOST: return "EGL_CONTEXT_LOST";
    default: return "unknown EGL error";
  }
}

std::string eglFailure(const char* call) {
  return std::string(call) + " failed: " + eglErrorName(eglGetError());
}

// Whether `name` is one of the blank-separated words of `list`.
bool hasExtension(const char* list, const char* name) {
  if (list == nullptr) return false;
  const std::size_t length = std::strlen(name);
  for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += length) {
    const bool startsWord = p == list || p[-1] == ' ';
    const bool endsWord = p[length] == ' ' || p[length] == '\0';
    if (startsWord && endsWord) return true;
  }
  return false;
}

bool forcedOff() {
  const char* value = std::getenv("MESHFILL_NO_GL");
  return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

// The candidate displays in order of preference; each is tried until one initialises.
std::vector<EGLDisplay> candidateDisplays() {
  std::vector<EGLDisplay> displays;
  const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (getPlatformDisplay != nullptr) {
    if (hasExtension(clientExtensions, "EGL_MESA_platform_surfaceless")) {
      EGLDisplay d = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY,
                                        nullptr);
      if (d != EGL_NO_DISPLAY) displays.push_back(d);
    }
    auto queryDevices =
        reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
    if (hasExtension(clientExtensions, "EGL_EXT_platform_device") && queryDevices != nullptr) {
      EGLDeviceEXT device = nullptr;
      EGLint count = 0;
      if (queryDevices(1, &device, &count) == EGL_TRUE && count > 0) {
        EGLDisplay d = getPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, device, nullptr);
        if (d != EGL_NO_DISPLAY) displays.push_back(d);
      }
    }
  }
  EGLDisplay d = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  if (d != EGL_NO_DISPLAY) displays.push_back(d);
  return displays;
}

// Makes the context on an initialised display; on failure returns the reason and leaves
// nothing behind on `s` except the display.
bool createContext(ContextState& s, std::string& why) {
  const char* extensions = eglQueryString(s.display, EGL_EXTENSIONS);
  const bool surfaceless = hasExtension(extensions, "EGL_KHR_surfaceless_context");
  const bool configless = hasExtension(extensions, "EGL_KHR_no_config_context") ||
                          hasExtension(extensions, "EGL_MESA_configless_context");

  if (eglBindAPI(EGL_OPENGL_API) != EGL_TRUE) {
    why = eglFailure("eglBindAPI(EGL_OPENGL_API)");
    return false;
  }

  EGLConfig config = nullptr;  // EGL_NO_CONFIG_KHR
  if (!surfaceless || !configless) {
    const EGLint configAttributes[] = {EGL_SURFACE_TYPE, surfaceless ? 0 : EGL_PBUFFER_BIT,
                                       EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLint count = 0;
    if (eglChooseConfig(s.display, configAttributes, &config, 1, &count) != EGL_TRUE ||
        count < 1) {
      why = "no EGL configuration renders OpenGL";
      return false;
    }
  }

  // The compatibility profile: the module draws with the fixed-function matrix stacks,
  // client vertex arrays, display lists and immediate mode.
  std::vector<EGLint> contextAttributes;
  if (hasExtension(extensions, "EGL_KHR_create_context")) {
    contextAttributes = {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                         EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT};
  }
  contextAttributes.push_back(EGL_NONE);
  s.context = eglCreateContext(s.display, config, EGL_NO_CONTEXT, contextAttributes.data());
  if (s.context == EGL_NO_CONTEXT) {
    why = eglFailure("eglCreateContext");
    return false;
  }

  if (!surfaceless) {
    const EGLint pbufferAttributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    s.surface = eglCreatePbufferSurface(s.display, config, pbufferAttributes);
    if (s.surface == EGL_NO_SURFACE) {
      why = eglFailure("eglCreatePbufferSurface");
      eglDestroyContext(s.display, s.context);
      s.context = EGL_NO_CONTEXT;
      return false;
    }
  }
  if (eglMakeCurrent(s.display, s.surface, s.surface, s.context) != EGL_TRUE) {
    why = eglFailure("eglMakeCurrent");
    if (s.surface != EGL_NO_SURFACE) eglDestroySurface(s.display, s.surface);
    eglDestroyContext(s.display, s.context);
    s.surface = EGL_NO_SURFACE;
    s.context = EGL_NO_CONTEXT;
    return false;
  }
  return true;
}

// Loads the entry points and checks that those the module calls are there. glewInit's own
// result is not the test: a GLX build of GLEW returns GLEW_ERROR_NO_GLX_DISPLAY here after
// loading everything else.
bool loadEntryPoints(std::string& why) {
  glewExperimental = GL_TRUE;
  const GLenum result = glewInit();
  struct EntryPoint {
    const char* name;
    const void* address;
  };
  const EntryPoint needed[] = {
      {"glGenFramebuffers", reinterpret_cast<const void*>(glGenFramebuffers)},
      {"glFramebufferTexture2D", reinterpret_cast<const void*>(glFramebufferTexture2D)},
      {"glGenRenderbuffers", reinterpret_cast<const void*>(glGenRenderbuffers)},
      {"glGenBuffers", reinterpret_cast<const void*>(glGenBuffers)},
      {"glMapBuffer", reinterpret_cast<const void*>(glMapBuffer)},
      {"glCreateShader", reinterpret_cast<const void*>(glCreateShader)},
      {"glCreateProgram", reinterpret_cast<const void*>(glCreateProgram)},
      {"glUniform1f", reinterpret_cast<const void*>(glUniform1f)},
      {"glActiveTexture", reinterpret_cast<const void*>(glActiveTexture)},
      {"glClampColorARB", reinterpret_cast<const void*>(glClampColorARB)},
  };
  for (const EntryPoint& entry : needed) {
    if (entry.address == nullptr) {
      why = std::string("glewInit left ") + entry.name + " unloaded (glewInit: " +
            reinterpret_cast<const char*>(glewGetErrorString(result)) + ")";
      return false;
    }
  }
  return true;
}

void releaseLocked(ContextState& s) {
  if (s.display != EGL_NO_DISPLAY) {
    eglMakeCurrent(s.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (s.surface != EGL_NO_SURFACE) eglDestroySurface(s.display, s.surface);
    if (s.context != EGL_NO_CONTEXT) eglDestroyContext(s.display, s.context);
    eglTerminate(s.display);
  }
  s.display = EGL_NO_DISPLAY;
  s.context = EGL_NO_CONTEXT;
  s.surface = EGL_NO_SURFACE;
  s.available = false;
}

// Address space the software driver (llvmpipe) needs beyond what the process has mapped: its
// threads and code generator map about 2.5 GB, and where an address-space limit (RLIMIT_AS)
// denies that, it does not fail but crashes while compiling a shader. Measured on the knot
// with the voxel pass and a preview: a limit of 2.5 GB crashes, 3 GB works.
constexpr std::uint64_t kDriverAddressSpace = 3ull << 30;

// Whether an address-space limit leaves the driver too little room; says how much it leaves.
bool addressSpaceTooTight(std::string& why) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
  std::uint64_t pages = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%" SCNu64, &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  const std::uint64_t mapped = pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  const std::uint64_t left = limit.rlim_cur > mapped ? limit.rlim_cur - mapped : 0;
  if (left >= kDriverAddressSpace) return false;
  why = "the address-space limit leaves " + std::to_string(left >> 20) +
        " MiB; the OpenGL driver needs about " + std::to_string(kDriverAddressSpace >> 20) +
        " MiB";
  return true;
}

bool initLocked(ContextState& s, std::string& why) {
  if (forcedOff()) {
    why = "MESHFILL_NO_GL is set";
    return false;
  }
  if (addressSpaceTooTight(why)) return false;
  why = "no EGL display";
  for (EGLDisplay candidate : candidateDisplays()) {
    EGLint major = 0, minor = 0;
    if (eglInitialize(candidate, &major, &minor) != EGL_TRUE) {
      why = eglFailure("eglInitialize");
      continue;
    }
    s.display = candidate;
    if (createContext(s, why)) break;
    eglTerminate(candidate);
    s.display = EGL_NO_DISPLAY;
  }
  if (s.context == EGL_NO_CONTEXT) return false;
  if (!loadEntryPoints(why)) {
    releaseLocked(s);
    return false;
  }
  const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  s.description = std::string(renderer != nullptr ? renderer : "unknown renderer") +
                  ", OpenGL " + (version != nullptr ? version : "unknown version");
  return true;
}

// The driver keeps allocations for the life of the process, and when the last context goes it
// is unloaded, before the leak checker of a sanitizer build looks at the heap: its blocks are
// then reported with stacks that name no module, which no suppression can tell from ours. An
// extra reference to each of the driver's libraries (the DRI module and the Gallium and LLVM
// libraries it brings) keeps them mapped until exit, so that tests/lsan.supp can name them.
void keepDriverLoaded() {
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void*) {
        const char* name = info->dlpi_name;
        if (name != nullptr && (std::strstr(name, "/dri/") != nullptr ||
                                std::strstr(name, "libgallium") != nullptr ||
                                std::strstr(name, "libLLVM") != nullptr))
          (void)dlopen(name, RTLD_LAZY | RTLD_NOLOAD);
        return 0;
      },
      nullptr);
}

}  // namespace

bool initGL(bool announce) {
  std::lock_guard<std::mutex> lock(stateMutex());
  ContextState& s = state();
  if (s.tried) return s.available;
  s.tried = true;
  std::string why;
  s.available = initLocked(s, why);
  if (s.available) keepDriverLoaded();
  if (s.available) ++s.generation;
  s.released = false;
  if (!s.available) {
    s.description = "no OpenGL context (" + why + ")";
    if (announce) {
      std::fprintf(stderr, "meshfill: %s; continuing without OpenGL\n", s.description.c_str());
      std::fflush(stderr);
    }
  }
  return s.available;
}

bool glAvailable() {
  std::lock_guard<std::mutex> lock(stateMutex());
  return state().available;
}

namespace {

// Binding the context again may flush its work; the host calls this before every compute, so
// it asks first.
void makeCurrentLocked(ContextState& s) {
  if (eglGetCurrentContext() != s.context)
    eglMakeCurrent(s.display, s.surface, s.surface, s.context);
}

}  // namespace

void makeGLCurrent() {
  std::lock_guard<std::mutex> lock(stateMutex());
  ContextState& s = state();
  if (!s.available) return;
  s.released = false;
  makeCurrentLocked(s);
}

void ensureGLCurrent() {
  {
    std::lock_guard<std::mutex> lock(stateMutex());
    ContextState& s = state();
    if (!s.available || s.released) return;
    makeCurrentLocked(s);
  }
  flushDisplayListDeletes();
}

bool glCurrent() {
  std::lock_guard<std::mutex> lock(stateMutex());
  const ContextState& s = state();
  return s.available && eglGetCurrentContext() == s.context;
}

unsigned int glContextGeneration() {
  std::lock_guard<std::mutex> lock(stateMutex());
  const ContextState& s = state();
  return s.available ? s.generation : 0u;
}

void releaseGLCurrent() {
  std::lock_guard<std::mutex> lock(stateMutex());
  ContextState& s = state();
  if (!s.available) return;
  s.released = true;
  eglMakeCurrent(s.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

void shutdownGL() {
  std::lock_guard<std::mutex> lock(stateMutex());
  ContextState& s = state();
  releaseLocked(s);
  s.tried = false;
  s.description.clear();
}

std::string glDescription() {
  std::lock_guard<std::mutex> lock(stateMutex());
  return state().description;
}

}  // namespace host
