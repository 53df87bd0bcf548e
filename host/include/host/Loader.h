#pragma once
// Loading and unloading of plug-in modules.
//
// load: dlopen the module, check that it exports the API version text the host supports
// ("MApiVersion"), then call its initializePlugin with the module's object. Unload: call
// uninitializePlugin, delete the nodes of the module's types, and dlclose. Every failure
// returns a status whose message names the module's path and the reason (the dlerror text, the
// missing symbol, the version found, or the failing status).

#include <maya/MObject.h>
#include <maya/MStatus.h>
#include <maya/MString.h>

#include <vector>

namespace host {

// The name of a module: its file name without directory and extension.
MString moduleName(const MString& path);

MStatus loadPlugin(const MString& path, MObject* pluginObject = nullptr);
MStatus unloadPlugin(const MString& nameOrPath);
bool isPluginLoaded(const MString& nameOrPath);
std::vector<MString> loadedPlugins();

}  // namespace host
