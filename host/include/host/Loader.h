#pragma once
// Loading and unloading of plug-in modules.
//
// Load: dlopen the module (RTLD_NOW | RTLD_LOCAL: an unresolved symbol fails the load), check
// that it exports the API version text the host supports ("MApiVersion") and an
// initializePlugin, then call initializePlugin with the module's object. When initializePlugin
// fails the module stays loaded with the types it registered before the failure. Unload:
// delete the nodes of the module's types and reset plug values holding its data, call its
// uninitializePlugin (a failure is reported and the unload goes on), remove the types it still
// has registered, and dlclose. Every failure returns a status whose message names the module
// and its path and gives the reason (the dlerror text, the missing symbol, the version found,
// or the failing status), as in
//   cannot load module "broken" (/path/broken.so): <reason>
//
// Types registered by the program itself (test nodes, the host's built-ins) belong to a static
// module: an object from createStaticPlugin, used with MFnPlugin like a loaded module's.

#include <maya/MFnPlugin.h>
#include <maya/MObject.h>
#include <maya/MStatus.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>

#include <optional>
#include <vector>

namespace host {

// The name of a module: its file name without directory and extension.
MString moduleName(const MString& path);

MStatus loadPlugin(const MString& path, MObject* pluginObject = nullptr);
MStatus unloadPlugin(const MString& nameOrPath);
// Modules loaded from files (static modules are not listed), in load order.
bool isPluginLoaded(const MString& nameOrPath);
std::vector<MString> loadedPlugins();

// What a module said of itself through MFnPlugin at its initialization: vendor, version and
// the API version it requires ("Unknown", "Unknown" and "Any" until it says otherwise).
struct ModuleInfo {
  MString name;
  MString path;  // as given to loadPlugin; empty for a static module
  MString vendor;
  MString version;
  MString requiredApiVersion;
};
// The module loaded from a file by this name or path, else the static module of this name.
std::optional<ModuleInfo> moduleInfo(const MString& nameOrPath);

// The static module of this name, made when there is none; the null object when a module of
// that name was loaded from a file.
MObject createStaticPlugin(const MString& name);
// Deletes the nodes of the static module's types and removes its types and the module.
MStatus releaseStaticPlugin(const MString& name);

// A registered type, as the registry records it.
struct TypeInfo {
  MString name;
  MTypeId id;
  bool isData = false;
  int kind = 0;           // MPxNode::Type of a node type, MPxData::Type of a data type
  MString module;         // the module that registered it
  MCreatorFunction drawingClassCreator = nullptr;  // shapes: makes the drawing class
};
// Every registered type, node and data types together, in registration order.
std::vector<TypeInfo> registeredTypes();

}  // namespace host
