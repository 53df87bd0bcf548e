// The type registry: node and data types with the module that registered each, the attribute
// declarations made during a node type's initialize, and the module function set MFnPlugin.

#include "graph/Registry.h"

#include "graph/Attribute.h"
#include "graph/Data.h"
#include "graph/Node.h"

#include <maya/MFnPlugin.h>
#include <maya/MTypes.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace host {
namespace {

// Types live here from a successful registration until they are removed. The order of the lists is
// the order in which lookups and name checks walk them.
struct Registry {
  std::vector<std::shared_ptr<NodeType>> nodes;  // in registration order
  std::vector<DataType> data;            // in registration order
  // Non-null only while registerNodeType runs an initialize. MPxNode::addAttribute and
  // attributeAffects take no type argument and find their target here.
  std::shared_ptr<NodeType> initializing;  // the type whose initialize runs
  // Shared by both lists, so the sequence numbers order node types and data types against each
  // other. Removing a type does not lower it.
  unsigned long registrations = 0;         // node and data types registered so far
};

// Never destroyed: module code may still release handles while the process exits.
Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

std::string describe(const char* action, const MString& name, const MTypeId& id) {
  std::ostringstream text;
  text << action << " \"" << name << "\" (" << id << ")";
  return text.str();
}

std::string moduleText(const PluginObject* module) {
  return module ? "module \"" + module->name.str() + "\"" : std::string("no module");
}

// Why `name` / `id` cannot be registered, or an empty text when both are free.
std::string takenReason(const MString& name, const MTypeId& id) {
  // Names and ids are each one space across both lists: a data type cannot reuse the name or the
  // id of a node type, nor the other way round. Where an entry matches in both, the name is
  // reported.
  auto& r = registry();
  for (const auto& t : r.nodes) {
    std::ostringstream text;
    if (t->name == name)
      text << "the name is taken by node type \"" << t->name << "\" (" << t->id << ") of "
           << moduleText(t->module);
    else if (t->id == id)
      text << "the id is taken by node type \"" << t->name << "\" of " << moduleText(t->module);
    if (!text.str().empty()) return text.str();
  }
  for (const auto& d : r.data) {
    std::ostringstream text;
    if (d.name == name)
      text << "the name is taken by data type \"" << d.name << "\" (" << d.id << ") of "
           << moduleText(d.module);
    else if (d.id == id)
      text << "the id is taken by data type \"" << d.name << "\" of " << moduleText(d.module);
    if (!text.str().empty()) return text.str();
  }
  return {};
}

// Resets every plug value holding plug-in data of type `id` to its attribute's default, then
// releases every remaining instance of the type (its code is about to go).
void resetDataOfType(const MTypeId& id) {
  // False for a null handle and for data that is not plug-in data, so only slots with values of
  // this very type are touched.
  auto holds = [&](const MObject& data) {
    auto* plugin = objectAs<PluginDataObject>(data);
    return plugin && plugin->typeId() == id;
  };
  for (const auto& node : sceneNodes()) {
    for (Slot& slot : node->slots) {
      if (!holds(slot.data)) continue;
      const MObject& fallback = slot.attribute->defaultData;
      // Empties the slot first, so it stays null when the attribute has no default or when the
      // default is itself of the type going away. Otherwise the slot gets its own duplicate and
      // never shares the attribute's default object.
      slot.data = MObject();
      if (!fallback.isNull() && !holds(fallback)) {
        auto* data = objectAs<DataObject>(fallback);
        if (data) slot.data = MObject(data->duplicate());
      }
      // An output recomputes, a connected input pulls again, on the next read.
      slot.dirty = isOutput(slot) || slot.sourceNode != nullptr;
      // Needed because storing straight into the slot marks nothing: whatever was computed from
      // the old value must be evaluated again.
      propagateDirty(slot);
    }
  }
  // Comes last, once no slot holds an instance any more. Instances held elsewhere, such as in an
  // attribute's default, are left for this call.
  PluginDataObject::releaseAll(id);
}

// The copied list holds shared pointers, so each node object outlives its own deletion until the
// loop is done with it.
void deleteNodesOfType(const NodeType* type) {
  // Copy: deleting edits the scene's list.
  const auto nodes = sceneNodes();
  for (const auto& node : nodes)
    if (node->type.get() == type) deleteNode(*node);
}

// Both return the position after the removed type.
std::vector<std::shared_ptr<NodeType>>::iterator removeNodeType(
    std::vector<std::shared_ptr<NodeType>>::iterator it) {
  // The nodes go while their type is still registered; erasing comes second. The iterator stays
  // valid in between as long as the deletions do not change the list of types.
  deleteNodesOfType(it->get());
  return registry().nodes.erase(it);
}

std::vector<DataType>::iterator removeDataType(std::vector<DataType>::iterator it) {
  const MTypeId id = it->id;
  // Must precede the erase, so that the values are gone before the type can no longer be found.
  resetDataOfType(id);
  return registry().data.erase(it);
}

}  // namespace

// The result shares ownership, so a caller can keep using the type object after it has been
// deregistered. Names are compared exactly, and an unknown one gives null.
std::shared_ptr<const NodeType> findNodeType(const MString& name) {
  for (const auto& t : registry().nodes)
    if (t->name == name) return t;
  return nullptr;
}

std::shared_ptr<const NodeType> findNodeType(const MTypeId& id) {
  for (const auto& t : registry().nodes)
    if (t->id == id) return t;
  return nullptr;
}

// Writes the status only on failure; on success the caller's status keeps the value it had.
std::shared_ptr<const NodeType> typeToCreate(const MString& name, MStatus* status) {
  auto type = findNodeType(name);
  if (!type)
    setStatus(status, MStatus(MStatus::kInvalidParameter,
                              "createNode: no node type \"" + name.str() + "\" is registered"));
  return type;
}

std::shared_ptr<const NodeType> typeToCreate(const MTypeId& id, MStatus* status) {
  auto type = findNodeType(id);
  if (!type) {
    std::ostringstream text;
    text << "createNode: no node type of id " << id << " is registered";
    setStatus(status, MStatus(MStatus::kInvalidParameter, text.str()));
  }
  return type;
}

// Points into the registry's vector, so the result holds only until the next data type is
// registered or removed. Look it up again rather than storing it.
const DataType* findDataType(const MTypeId& id) {
  for (const auto& d : registry().data)
    if (d.id == id) return &d;
  return nullptr;
}

// A snapshot: the list is copied, so the caller may register or remove types while walking it,
// though the type objects themselves are shared.
std::vector<std::shared_ptr<const NodeType>> nodeTypes() {
  return {registry().nodes.begin(), registry().nodes.end()};
}

std::vector<DataType> dataTypes() { return registry().data; }

NodeType* typeBeingInitialized() { return registry().initializing.get(); }

// Checks the type, runs its initialize, and publishes it only if that succeeds. Until then lookups
// do not find it, so a failed initialize leaves no entry behind.
MStatus registerNodeType(const PluginObject& module, NodeType type, const char* kindText) {
  auto& r = registry();
  const std::string what = describe(kindText, type.name, type.id);
  // There is room for one type being initialized. A nested registration would redirect the outer
  // type's remaining addAttribute calls to the wrong type, so it is refused before anything
  // changes.
  if (r.initializing)
    return MStatus(MStatus::kFailure, what + ": called during the initialize of \"" +
                                          r.initializing->name.str() + "\"");
  // The creator is required, but initialize may be null: such a type is registered without
  // attributes.
  if (type.name.isEmpty() || !type.creator)
    return MStatus(MStatus::kInvalidParameter, what + ": a type needs a name and a creator");
  if (const std::string taken = takenReason(type.name, type.id); !taken.empty())
    return MStatus(MStatus::kFailure, what + ": " + taken);

  auto registered = std::make_shared<NodeType>(std::move(type));
  // Kept as a plain pointer and later compared by address to decide who may deregister the type,
  // so the module object must outlive its registrations and stay in place.
  registered->module = &module;
  // Set before the call, since the declarations made inside initialize look the type up here.
  r.initializing = registered;
  const MStatus status = registered->initialize ? registered->initialize()
                                                : MStatus(MStatus::kSuccess);
  // Cleared before the status is looked at, so a failed initialize does not block later
  // registrations.
  r.initializing.reset();
  if (!status)
    return MStatus(status.statusCode(),
                   what + ": its initialize failed: " + status.errorString().str());
  // Counted only on success, starting at 1. Registering a node type, a data type and another node
  // type gives 1, 2 and 3; a refused one in between uses no number.
  registered->sequence = ++r.registrations;
  r.nodes.push_back(std::move(registered));
  return MStatus::kSuccess;
}

// Unlike a node type, a data type has no initialize step, so once the checks pass it is stored at
// once. The creator is only kept here, not called.
MStatus registerDataType(const PluginObject& module, DataType type) {
  auto& r = registry();
  const std::string what = describe("registerData", type.name, type.id);
  if (type.name.isEmpty() || !type.creator)
    return MStatus(MStatus::kInvalidParameter, what + ": a type needs a name and a creator");
  if (const std::string taken = takenReason(type.name, type.id); !taken.empty())
    return MStatus(MStatus::kFailure, what + ": " + taken);
  type.module = &module;
  type.sequence = ++r.registrations;
  r.data.push_back(std::move(type));
  return MStatus::kSuccess;
}

// Finds the type by id and removes it only for the module that registered it. Both refusals come
// before any node is deleted, so a failed call changes nothing.
MStatus deregisterNodeType(const PluginObject& module, const MTypeId& id) {
  auto& nodes = registry().nodes;
  auto it = std::find_if(nodes.begin(), nodes.end(), [&](const auto& t) { return t->id == id; });
  std::ostringstream text;
  if (it == nodes.end()) {
    text << "deregisterNode " << id << ": no node type of that id is registered";
    return MStatus(MStatus::kFailure, text.str());
  }
  // Compares addresses, not names: two module objects with the same name still count as different
  // owners.
  if ((*it)->module != &module) {
    text << "deregisterNode " << id << " (\"" << (*it)->name << "\"): registered by "
         << moduleText((*it)->module) << ", not by " << moduleText(&module);
    return MStatus(MStatus::kFailure, text.str());
  }
  removeNodeType(it);
  return MStatus::kSuccess;
}

// The same checks as for node types. Success also resets the plugs that hold such data, in nodes
// of any type, and releases the remaining instances.
MStatus deregisterDataType(const PluginObject& module, const MTypeId& id) {
  auto& data = registry().data;
  auto it = std::find_if(data.begin(), data.end(), [&](const DataType& d) { return d.id == id; });
  std::ostringstream text;
  if (it == data.end()) {
    text << "deregisterData " << id << ": no data type of that id is registered";
    return MStatus(MStatus::kFailure, text.str());
  }
  if (it->module != &module) {
    text << "deregisterData " << id << " (\"" << it->name << "\"): registered by "
         << moduleText(it->module) << ", not by " << moduleText(&module);
    return MStatus(MStatus::kFailure, text.str());
  }
  removeDataType(it);
  return MStatus::kSuccess;
}

// Deletes the module's nodes and resets its data but erases no type, so lookups still find them
// afterwards. removeModuleTypes does the erasing, and repeats this clean-up for whatever was made
// in between.
void releaseModuleObjects(const PluginObject& module) {
  for (const auto& t : registry().nodes)
    if (t->module == &module) deleteNodesOfType(t.get());
  for (const auto& d : registry().data)
    if (d.module == &module) resetDataOfType(d.id);
}

// Each removal returns the position after the erased entry, so the loops advance by hand. With
// types A, B, C where A and C belong to the module, A is erased, B is stepped over and C is
// erased. Node types go before data types.
void removeModuleTypes(const PluginObject& module) {
  auto& r = registry();
  for (auto it = r.nodes.begin(); it != r.nodes.end();)
    it = (*it)->module == &module ? removeNodeType(it) : it + 1;
  for (auto it = r.data.begin(); it != r.data.end();)
    it = it->module == &module ? removeDataType(it) : it + 1;
}

}  // namespace host

// ---- declarations during initialize

MStatus MPxNode::addAttribute(const MObject& attribute) {
  const std::shared_ptr<host::NodeType>& type = host::registry().initializing;
  if (!type)
    return MStatus(MStatus::kFailure,
                   "addAttribute: attributes are added only during a node type's initialize");
  auto* added = host::objectAs<host::AttributeObject>(attribute);
  if (!added)
    return MStatus(MStatus::kInvalidParameter,
                   "addAttribute to \"" + type->name.str() + "\": " +
                       (attribute.isNull() ? std::string("the null object")
                                           : std::string("a ") + attribute.apiTypeStr()) +
                       " is not an attribute");
  // The owner is a weak reference. An attribute already added, even to this same type, is refused,
  // while one whose type was dropped after a failed initialize has no owner left and can be added
  // again.
  if (auto owner = added->owner.lock())
    return MStatus(MStatus::kFailure, "addAttribute \"" + added->name.str() + "\" to \"" +
                                          type->name.str() + "\": already an attribute of \"" +
                                          owner->name.str() + "\"");
  // Long and short names share one space within a type, so both new names are compared with both
  // existing ones. With "radius" / "r" present, adding "rotate" / "r" is refused over "r". All
  // checks come before the first change.
  for (const MObject& existing : type->attributes) {
    auto* other = host::objectAs<host::AttributeObject>(existing);
    for (const MString& name : {added->name, added->shortName})
      if (name == other->name || name == other->shortName)
        return MStatus(MStatus::kFailure, "addAttribute \"" + added->name.str() + "\" (\"" +
                                              added->shortName.str() + "\") to \"" +
                                              type->name.str() + "\": the name \"" + name.str() +
                                              "\" is taken by \"" + other->name.str() + "\"");
  }
  added->owner = type;
  // The index is the position in `attributes`, taken before the push: the third attribute gets 2.
  // `affected` and `isAffected` grow in step, so one index serves all three lists; adding to one
  // alone would break attributeAffects.
  added->index = static_cast<unsigned int>(type->attributes.size());
  type->attributes.push_back(attribute);
  type->affected.emplace_back();
  type->isAffected.push_back(false);
  return MStatus::kSuccess;
}

// Records only the direct pair. Both attributes must have been added to this type first, because
// their indices are assigned by addAttribute.
MStatus MPxNode::attributeAffects(const MObject& whenChanges, const MObject& isAffected) {
  const std::shared_ptr<host::NodeType>& type = host::registry().initializing;
  if (!type)
    return MStatus(MStatus::kFailure,
                   "attributeAffects: dependencies are declared only during a node type's "
                   "initialize");
  auto* from = host::objectAs<host::AttributeObject>(whenChanges);
  auto* to = host::objectAs<host::AttributeObject>(isAffected);
  // Also false for a null pointer, which is what a null handle or an object of another kind gives.
  auto ownedHere = [&](const host::AttributeObject* a) {
    return a && a->owner.lock() == type;
  };
  if (!ownedHere(from) || !ownedHere(to)) {
    // Blames the second attribute when the first is fine, otherwise the first, even if both are
    // wrong.
    const host::AttributeObject* stray = ownedHere(from) ? to : from;
    return MStatus(MStatus::kInvalidParameter,
                   "attributeAffects on \"" + type->name.str() + "\": " +
                       (stray ? "\"" + stray->name.str() + "\" is not an attribute added to it"
                              : std::string("the null object is not an attribute")));
  }
  if (from == to)
    return MStatus(MStatus::kInvalidParameter, "attributeAffects on \"" + type->name.str() +
                                                   "\": \"" + from->name.str() +
                                                   "\" cannot affect itself");
  // For attributes 0 and 2, `affects` gains the pair (0, 2), `affected[0]` gains 2 and
  // `isAffected[2]` becomes true. The three must agree, as they are views of the same declaration.
  const std::pair<unsigned int, unsigned int> pair{from->index, to->index};
  if (std::find(type->affects.begin(), type->affects.end(), pair) != type->affects.end())
    return MStatus::kSuccess;  // declared before: nothing to add
  type->affects.push_back(pair);
  type->affected[from->index].push_back(to->index);
  type->isAffected[to->index] = true;
  return MStatus::kSuccess;
}

// ---- MFnPlugin

namespace {

// Null when the handle is null or holds something other than a module; the methods below turn that
// into a failing status or an empty result.
host::PluginObject* moduleOf(const MObject& object) {
  return host::objectAs<host::PluginObject>(object);
}

MStatus notAttached(const char* action) {
  return MStatus(MStatus::kInvalidParameter,
                 std::string(action) + ": MFnPlugin is not attached to a module object");
}

}  // namespace

MFnPlugin::MFnPlugin(MObject& object, const char* vendor, const char* version,
                     const char* requiredApiVersion, MStatus* status) {
  // On failure the constructor stops here, before any module field is written.
  MStatus attached = setObject(object);
  if (!attached) {
    setStatus(status, attached);
    return;
  }
  host::PluginObject* module = moduleOf(object_);
  // "Unknown" is the placeholder of a set made only to deregister: it does not overwrite
  // what the module said at initialization.
  if (vendor && std::string_view(vendor) != "Unknown") module->vendor = vendor;
  if (version && std::string_view(version) != "Unknown") module->version = version;
  // Fills the placeholder in only where nothing was stored before, so both fields end up
  // non-empty.
  if (module->vendor.isEmpty()) module->vendor = "Unknown";
  if (module->version.isEmpty()) module->version = "Unknown";

  // A null pointer is read as "Any", since a string_view must not be built from null.
  const std::string_view required = requiredApiVersion ? requiredApiVersion : "Any";
  // "Any", the default, is likewise the placeholder.
  if (required != "Any") module->requiredApiVersion = MString(required);
  // Only a requirement above the host's version fails; an equal one passes. Text that does not
  // start with a number reads as 0 and passes too. The vendor, version and requirement are already
  // stored by the time this fails.
  if (required != "Any" && std::atol(std::string(required).c_str()) > MAYA_API_VERSION) {
    setStatus(status, MStatus(MStatus::kFailure, "module \"" + module->name.str() +
                                                     "\" requires API version " +
                                                     std::string(required) + ", the host has " +
                                                     kHostApiVersion));
    return;
  }
  setStatus(status, MStatus::kSuccess);
}

bool MFnPlugin::accepts(const MObject& object) const { return object.hasFn(MFn::kPlugin); }

// Without a module the result is an empty string and the status fails, so the status tells a
// missing module from an empty text. The other getters work the same way.
MString MFnPlugin::vendor(MStatus* status) const {
  host::PluginObject* module = moduleOf(object_);
  setStatus(status, module ? MStatus(MStatus::kSuccess) : notAttached("MFnPlugin::vendor"));
  return module ? module->vendor : MString();
}

MString MFnPlugin::version(MStatus* status) const {
  host::PluginObject* module = moduleOf(object_);
  setStatus(status, module ? MStatus(MStatus::kSuccess) : notAttached("MFnPlugin::version"));
  return module ? module->version : MString();
}

MString MFnPlugin::name(MStatus* status) const {
  host::PluginObject* module = moduleOf(object_);
  setStatus(status, module ? MStatus(MStatus::kSuccess) : notAttached("MFnPlugin::name"));
  return module ? module->name : MString();
}

MString MFnPlugin::loadPath(MStatus* status) const {
  host::PluginObject* module = moduleOf(object_);
  setStatus(status, module ? MStatus(MStatus::kSuccess) : notAttached("MFnPlugin::loadPath"));
  if (!module) return MString();
  // The directory the module was loaded from, as the host reports it.
  const std::string& path = module->path.str();
  // Cuts at the last forward slash: "plugins/shapes/a.so" gives "plugins/shapes", and a bare
  // "a.so" gives ".".
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? MString(".") : MString(path.substr(0, slash));
}

// Gathers the arguments into a NodeType and leaves all checks to registerNodeType. The
// classification is accepted but not used.
MStatus MFnPlugin::registerNode(const MString& typeName, const MTypeId& typeId,
                                MCreatorFunction creatorFunction,
                                MInitializeFunction initFunction, MPxNode::Type type,
                                const MString* /*classification*/) {
  host::PluginObject* module = moduleOf(object_);
  if (!module) return notAttached("registerNode");
  host::NodeType t;
  t.name = typeName;
  t.id = typeId;
  t.creator = creatorFunction;
  t.initialize = initFunction;
  t.kind = type;
  return host::registerNodeType(*module, std::move(t), "registerNode");
}

MStatus MFnPlugin::registerShape(const MString& typeName, const MTypeId& typeId,
                                 MCreatorFunction creatorFunction,
                                 MInitializeFunction initFunction,
                                 MCreatorFunction uiCreatorFunction,
                                 const MString* /*classification*/) {
  host::PluginObject* module = moduleOf(object_);
  if (!module) return notAttached("registerShape");
  // Checked here because registerNodeType tests only the node creator and would accept a shape
  // without a drawing class.
  if (!uiCreatorFunction) {
    std::ostringstream text;
    text << "registerShape \"" << typeName << "\" (" << typeId
         << "): a shape needs a drawing-class creator";
    return MStatus(MStatus::kInvalidParameter, text.str());
  }
  host::NodeType t;
  t.name = typeName;
  t.id = typeId;
  t.creator = creatorFunction;
  t.initialize = initFunction;
  // A shape is an ordinary node type with this fixed kind and a drawing-class creator. It lands in
  // the same list, so deregisterNode removes it too.
  t.kind = MPxNode::kSurfaceShape;
  t.drawingClassCreator = uiCreatorFunction;
  return host::registerNodeType(*module, std::move(t), "registerShape");
}

MStatus MFnPlugin::registerData(const MString& typeName, const MTypeId& typeId,
                                MCreatorFunction creatorFunction, MPxData::Type type) {
  host::PluginObject* module = moduleOf(object_);
  if (!module) return notAttached("registerData");
  host::DataType d;
  d.name = typeName;
  d.id = typeId;
  d.creator = creatorFunction;
  d.kind = type;
  return host::registerDataType(*module, std::move(d));
}

// Works for any MFnPlugin set attached to the registering module object, not just the one used to
// register, because ownership is kept on the module.
MStatus MFnPlugin::deregisterNode(const MTypeId& typeId) {
  host::PluginObject* module = moduleOf(object_);
  if (!module) return notAttached("deregisterNode");
  return host::deregisterNodeType(*module, typeId);
}

MStatus MFnPlugin::deregisterData(const MTypeId& typeId) {
  host::PluginObject* module = moduleOf(object_);
  if (!module) return notAttached("deregisterData");
  return host::deregisterDataType(*module, typeId);
}
