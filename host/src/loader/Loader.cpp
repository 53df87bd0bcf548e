// The module loader: dlopen, the API version check, the entry points, and unloading in the
// order that keeps no host object pointing into a module's code after dlclose.

#include <host/Loader.h>

#include "graph/Node.h"
#include "graph/Registry.h"

#include <maya/MTypes.h>

#include <dlfcn.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace host {
namespace {

using EntryPoint = MStatus (*)(MObject);

// The list keeps modules in the order they were recorded. As it is never freed, code that runs
// during program exit can still reach it.
std::vector<std::shared_ptr<PluginObject>>& modules() {
  static auto* list = new std::vector<std::shared_ptr<PluginObject>>;  // never destroyed
  return *list;
}

// realpath fails for a file that does not exist. The text is then used as given, so such paths
// match only when spelled alike.
std::string canonicalPath(const MString& path) {
  char resolved[PATH_MAX];
  return realpath(path.asChar(), resolved) ? std::string(resolved) : path.str();
}

MStatus loadFailure(MStatus::MStatusCode code, const MString& name, const MString& path,
                    const std::string& reason) {
  return MStatus(code, "cannot load module \"" + name.str() + "\" (" + path.str() + "): " + reason);
}

// A module loaded from a file, by name or path.
std::vector<std::shared_ptr<PluginObject>>::iterator findLoaded(const MString& nameOrPath) {
  auto& list = modules();
  const std::string canonical = canonicalPath(nameOrPath);
  for (auto it = list.begin(); it != list.end(); ++it) {
    const PluginObject& m = **it;
    // Static modules have no dlopen handle, so they must not be found here: unloadPlugin passes
    // the handle of what it finds to dlsym and dlclose.
    if (m.isStatic) continue;
    if (m.name == nameOrPath || m.path == nameOrPath || canonicalPath(m.path) == canonical)
      return it;
  }
  return list.end();
}

std::shared_ptr<PluginObject> findStatic(const MString& name) {
  for (const auto& m : modules())
    if (m->isStatic && m->name == name) return m;
  return nullptr;
}

EntryPoint entryPoint(void* handle, const char* symbol) {
  void* address = dlsym(handle, symbol);
  return address ? reinterpret_cast<EntryPoint>(address) : nullptr;
}

void eraseModule(const PluginObject* module) {
  auto& list = modules();
  for (auto it = list.begin(); it != list.end(); ++it)
    if (it->get() == module) {
      // Erasing invalidates the loop's iterator, so the function returns at once. The list's share
      // of ownership ends here, and a caller that still needs the object must hold its own.
      list.erase(it);
      return;
    }
}

}  // namespace

// Drops the directories and then the last extension: "/a/foo.bar.so" becomes "foo.bar". A name
// whose only dot comes first, such as ".so", is kept whole.
MString moduleName(const MString& path) {
  std::string name = path.str();
  if (const auto slash = name.find_last_of('/'); slash != std::string::npos)
    name = name.substr(slash + 1);
  if (const auto dot = name.find_last_of('.'); dot != std::string::npos && dot > 0)
    name = name.substr(0, dot);
  return MString(name);
}

MStatus loadPlugin(const MString& path, MObject* pluginObject) {
  const MString name = moduleName(path);
  // Conflicts are looked for before dlopen, so a refusal here has run none of the file's code and
  // leaves nothing to close.
  for (const auto& m : modules()) {
    if (m->isStatic && m->name == name)
      return loadFailure(MStatus::kFailure, name, path,
                         "the program has registered a module of that name");
    if (!m->isStatic && m->name == name)
      return loadFailure(MStatus::kFailure, name, path,
                         "a module of that name is already loaded (from " + m->path.str() + ")");
    // dlopen would hand back the loaded module, whose initializePlugin has run already.
    if (!m->isStatic && canonicalPath(m->path) == canonicalPath(path))
      return loadFailure(MStatus::kFailure, name, path,
                         "the same file is already loaded as module \"" + m->name.str() +
                             "\" (from " + m->path.str() + ")");
  }

  // Clears any earlier error, so that the text read after a failed dlopen belongs to this call.
  dlerror();
  // RTLD_NOW makes an unresolved symbol fail here instead of at its first use. RTLD_LOCAL keeps
  // one module's symbols from serving to resolve those of modules loaded later, which matters as
  // they export the same entry point names.
  void* handle = dlopen(path.asChar(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* error = dlerror();
    return loadFailure(MStatus::kFailure, name, path, error ? error : "dlopen failed");
  }
  // For refusals between dlopen and the recording of the module: the handle has no other owner
  // yet, so it must be closed here.
  auto refuse = [&](const std::string& reason) {
    dlclose(handle);
    return loadFailure(MStatus::kFailure, name, path, reason);
  };
  const void* version = dlsym(handle, "MApiVersion");
  if (!version) return refuse("it does not export \"MApiVersion\"");
  // A short text: read no further than the host's version text could reach.
  const auto* text = static_cast<const char*>(version);
  // This is a copy, so the refusal message can still quote it after dlclose has unmapped the
  // module's own text.
  const std::string found(text, strnlen(text, 16));
  if (found != kHostApiVersion)
    return refuse("it is built for API version \"" + found + "\", the host loads \"" +
                  kHostApiVersion + "\"");
  const EntryPoint initialize = entryPoint(handle, "initializePlugin");
  if (!initialize) return refuse("it does not export \"initializePlugin\"");

  auto module = std::make_shared<PluginObject>();
  module->name = name;
  module->path = path;
  module->handle = handle;
  // The module is recorded and handed to the caller before its code runs. If initializePlugin
  // fails, it can therefore still be found and unloaded by name, and the caller's object is set
  // despite the failing status.
  modules().push_back(module);
  if (pluginObject) *pluginObject = MObject(module);

  const MStatus status = initialize(MObject(module));
  if (!status)
    // The module stays loaded, with what it registered before the failure.
    return loadFailure(status.statusCode(), name, path,
                       "initializePlugin failed: " + status.errorString().str());
  return MStatus::kSuccess;
}

// The order matters: objects made by the module go first, then its own cleanup runs, then its
// remaining types are removed, and only then is the code closed and the record erased.
MStatus unloadPlugin(const MString& nameOrPath) {
  auto it = findLoaded(nameOrPath);
  if (it == modules().end()) {
    if (findStatic(nameOrPath))
      return MStatus(MStatus::kFailure,
                     "cannot unload module \"" + nameOrPath.str() +
                         "\": it was registered by the program, not loaded from a file");
    return MStatus(MStatus::kFailure,
                   "cannot unload module \"" + nameOrPath.str() + "\": it is not loaded");
  }
  // This share keeps the object alive past eraseModule. The iterator is not used after this line,
  // as the module's code run below could change the list and invalidate it.
  std::shared_ptr<PluginObject> module = *it;
  const std::string what = "module \"" + module->name.str() + "\" (" + module->path.str() + ")";

  // Nothing of the module's may be left in the graph when its code goes.
  releaseModuleObjects(*module);
  std::string problems;
  // A missing uninitializePlugin is no error, and a failing one does not stop the unload. Its text
  // is kept for the final status.
  if (const EntryPoint uninitialize = entryPoint(module->handle, "uninitializePlugin")) {
    const MStatus status = uninitialize(MObject(module));
    if (!status) problems = "its uninitializePlugin failed: " + status.errorString().str();
  }
  // Catches the types that uninitializePlugin did not deregister. Their creator functions lie in
  // the module's code and their module pointers lead to this object, so they must go before
  // dlclose and eraseModule.
  removeModuleTypes(*module);
  // A failing dlclose is only noted. The record is erased all the same, so the name becomes free
  // for another load.
  if (dlclose(module->handle) != 0) {
    const char* error = dlerror();
    problems += (problems.empty() ? "" : "; ") + std::string("dlclose failed: ") +
                (error ? error : "unknown error");
  }
  module->handle = nullptr;
  eraseModule(module.get());
  // A failing status here does not mean that the module is still loaded: it has left the list, and
  // a retry would report that it is not loaded.
  if (!problems.empty())
    return MStatus(MStatus::kFailure, what + " was unloaded, but " + problems);
  return MStatus::kSuccess;
}

bool isPluginLoaded(const MString& nameOrPath) { return findLoaded(nameOrPath) != modules().end(); }

std::vector<MString> loadedPlugins() {
  std::vector<MString> names;
  for (const auto& m : modules())
    if (!m->isStatic) names.push_back(m->name);
  return names;
}

std::optional<ModuleInfo> moduleInfo(const MString& nameOrPath) {
  auto it = findLoaded(nameOrPath);
  // A module loaded from a file is preferred, matched by name or path; a static one is found by
  // its name alone.
  const std::shared_ptr<PluginObject> module =
      it != modules().end() ? *it : findStatic(nameOrPath);
  if (!module) return std::nullopt;
  return ModuleInfo{module->name, module->path, module->vendor, module->version,
                    module->requiredApiVersion};
}

// Asking again for a static name gives the same module back. If a module loaded from a file holds
// the name, the result is a null object, which the caller must test for.
MObject createStaticPlugin(const MString& name) {
  for (const auto& m : modules())
    if (m->name == name) return m->isStatic ? MObject(m) : MObject();
  auto module = std::make_shared<PluginObject>();
  module->name = name;
  module->isStatic = true;
  modules().push_back(module);
  return MObject(module);
}

MStatus releaseStaticPlugin(const MString& name) {
  std::shared_ptr<PluginObject> module = findStatic(name);
  if (!module)
    return MStatus(MStatus::kFailure,
                   "releaseStaticPlugin: no static module \"" + name.str() + "\"");
  removeModuleTypes(*module);  // deletes the module's nodes and resets its data with its types
  // The types hold plain pointers to the module, so they are removed before its record is erased.
  eraseModule(module.get());
  return MStatus::kSuccess;
}

// Pairs each type with its sequence number, sorts on that number and then strips it. Node types
// numbered 1 and 4 and a data type numbered 2 come out in the order 1, 2, 4.
std::vector<TypeInfo> registeredTypes() {
  std::vector<std::pair<unsigned long, TypeInfo>> types;
  for (const auto& t : nodeTypes()) {
    TypeInfo info;
    info.name = t->name;
    info.id = t->id;
    info.kind = t->kind;
    // A type may have no module, in which case the name is left empty.
    info.module = t->module ? t->module->name : MString();
    info.drawingClassCreator = t->drawingClassCreator;
    types.emplace_back(t->sequence, info);
  }
  for (const auto& d : dataTypes()) {
    TypeInfo info;
    info.name = d.name;
    info.id = d.id;
    info.isData = true;
    info.kind = d.kind;
    info.module = d.module ? d.module->name : MString();
    types.emplace_back(d.sequence, info);
  }
  std::sort(types.begin(), types.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<TypeInfo> ordered;
  for (auto& entry : types) ordered.push_back(std::move(entry.second));
  return ordered;
}

}  // namespace host
