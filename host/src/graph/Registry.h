#pragma once
// The type registry: node types (with their attributes and declared dependencies) and data
// types, each recorded with the module that registered it; and the module objects themselves.

#include "graph/Object.h"

#include <maya/MFnPlugin.h>
#include <maya/MObject.h>
#include <maya/MPxData.h>
#include <maya/MPxNode.h>
#include <maya/MStatus.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>

#include <memory>
#include <utility>
#include <vector>

namespace host {

// A module: loaded from a file (handle set), or static (types registered by the program).
class PluginObject final : public Object {
public:
  MFn::Type apiType() const override { return MFn::kPlugin; }

  MString name;
  MString path;  // as given to loadPlugin; empty for a static module
  // As the module's MFnPlugin sets gave them (see MFnPlugin's constructor).
  MString vendor = "Unknown";
  MString version = "Unknown";
  MString requiredApiVersion = "Any";
  void* handle = nullptr;  // dlopen handle
  bool isStatic = false;
};

struct NodeType {
  MString name;
  MTypeId id;
  MCreatorFunction creator = nullptr;
  MInitializeFunction initialize = nullptr;
  MPxNode::Type kind = MPxNode::kDependNode;
  MCreatorFunction drawingClassCreator = nullptr;  // shapes only
  bool builtin = false;                           // the host's own (userNode gives null)
  bool transform = false;                         // the built-in transform
  bool mesh = false;                              // the built-in mesh
  // Attributes whose value depends on the node's place in the world (its inclusive matrix):
  // an edit of a transform above marks them dirty.
  std::vector<unsigned int> worldSpaceAttributes;
  const PluginObject* module = nullptr;
  unsigned long sequence = 0;  // place in the registration order shared with data types

  std::vector<MObject> attributes;  // in the order added
  // Declared attributeAffects pairs (attribute indices), in the order declared.
  std::vector<std::pair<unsigned int, unsigned int>> affects;
  // Per attribute: the attributes it directly affects; and whether anything affects it.
  std::vector<std::vector<unsigned int>> affected;
  std::vector<bool> isAffected;
};

struct DataType {
  MString name;
  MTypeId id;
  MCreatorFunction creator = nullptr;
  MPxData::Type kind = MPxData::kData;
  const PluginObject* module = nullptr;
  unsigned long sequence = 0;  // place in the registration order shared with node types
};

std::shared_ptr<const NodeType> findNodeType(const MString& name);
std::shared_ptr<const NodeType> findNodeType(const MTypeId& id);
// The type createNode asked for; null, with a failing status that names what was asked, when
// none is registered under that name or id.
std::shared_ptr<const NodeType> typeToCreate(const MString& name, MStatus* status);
std::shared_ptr<const NodeType> typeToCreate(const MTypeId& id, MStatus* status);
const DataType* findDataType(const MTypeId& id);
// Each in registration order; `sequence` orders the two lists together.
std::vector<std::shared_ptr<const NodeType>> nodeTypes();
std::vector<DataType> dataTypes();

// Registration. `kindText` ("registerNode", "registerShape") starts the messages.
MStatus registerNodeType(const PluginObject& module, NodeType type, const char* kindText);
MStatus registerDataType(const PluginObject& module, DataType type);
MStatus deregisterNodeType(const PluginObject& module, const MTypeId& id);
MStatus deregisterDataType(const PluginObject& module, const MTypeId& id);
// Removes every type `module` still has registered.
void removeModuleTypes(const PluginObject& module);
// Deletes the nodes of `module`'s node types, and resets every plug value that holds data of
// one of its data types.
void releaseModuleObjects(const PluginObject& module);

// The node type whose initialize is running (attributes are added to it), or null.
NodeType* typeBeingInitialized();

}  // namespace host
