// Nodes, plugs, data blocks and the evaluation engine: push-dirty / pull-compute.
//
// Marking and computing are kept apart. An edit (a value set on a plug, a connection made or
// broken) marks dirty, breadth-first over a work list, every plug that depends on the edited
// one: the attributes its node declared it affects, and the destinations of its connections,
// and so on from those, skipping plugs that are dirty already (their dependents were marked
// when they were). Nothing is evaluated then. A read of a dirty plug evaluates just that plug:
// a connected input evaluates its source and takes a duplicate of the source's value, any
// other plug is handed to its node's compute, which reads what it needs through the data
// block (and so evaluates further plugs, depth-first, on demand).

#include "graph/Node.h"

#include "graph/Data.h"

#include <common/Check.h>
#include <host/GLContext.h>
#include <host/Interrupt.h>
#include <host/Progress.h>
#include <host/Scene.h>
#include <maya/MDGContext.h>
#include <maya/MDGModifier.h>
#include <maya/MDataBlock.h>
#include <maya/MDataHandle.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MPlug.h>
#include <maya/MPxNode.h>
#include <maya/MPxSurfaceShape.h>
#include <maya/MPxSurfaceShapeUI.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <deque>
#include <iostream>
#include <new>
#include <set>
#include <sstream>

MDGContext MDGContext::fsNormal;

namespace host {
namespace {

// Raised by reportViolation and read by computeContractViolations. Nothing here resets it, so the
// count covers the whole life of the process.
std::size_t violationCount = 0;

// Works because createNode lays out a node's slots in the order of its type's attributes: slot i
// and attribute i belong together, and one index serves for both.
const MObject& attributeHandle(const Slot& slot) {
  return slot.node->type->attributes[slot.index];
}

std::string quoted(const MString& text) { return "\"" + text.str() + "\""; }

// Calls `f` on every world-space slot of the DAG nodes below `node`.
template <typename F>
void forEachWorldSpaceSlot(NodeObject& node, F&& f) {
  for (NodeObject* child : node.children) {
    for (unsigned int index : child->type->worldSpaceAttributes) f(child->slots[index]);
    forEachWorldSpaceSlot(*child, f);
  }
}

// Calls `f` on every plug that depends directly on `slot`: the attributes of its node that it
// affects, the destinations of its connections, and, for a transform, the world-space plugs
// of everything below it (its values place them).
template <typename F>
void forEachDependent(Slot& slot, F&& f) {
  NodeObject& node = *slot.node;
  for (unsigned int affected : node.type->affected[slot.index]) f(node.slots[affected]);
  for (const auto& [destination, index] : slot.destinations) f(destination->slots[index]);
  if (node.type->transform) forEachWorldSpaceSlot(node, f);
}

// Marks `slot` dirty and then what depends on it, stopping at plugs already dirty.
void markDirty(Slot& start) {
  std::deque<Slot*> work;
  auto push = [&](Slot& slot) {
    // A plug is marked at the moment it is queued, not when it is taken off the list, so it enters
    // the list at most once per call. Two paths that meet at one plug cost a single visit, and a
    // loop of dependencies would still end.
    if (slot.dirty) return;
    slot.dirty = true;
    work.push_back(&slot);
  };
  // A start that is dirty already ends the call before any dependent is looked at. Callers that
  // need the walk to happen regardless clear the flag first, as connect and propagateDirty do.
  if (start.dirty) return;
  start.dirty = true;
  forEachDependent(start, push);
  while (!work.empty()) {
    Slot* slot = work.front();
    work.pop_front();
    forEachDependent(*slot, push);
  }
}

// Whether `target` depends on `start`, directly or through other plugs: whether an edit of
// `start` would mark it dirty.
bool dependsOn(Slot& target, Slot& start) {
  // The walk keeps its own set of visited plugs instead of using the dirty flags: it must go
  // through plugs that are dirty already, and it must leave the graph unchanged, since connect
  // asks before it has decided to make the connection.
  std::set<const Slot*> seen;
  std::deque<Slot*> work;
  bool found = false;
  auto visit = [&](Slot& slot) {
    // `start` itself is tested only if the walk comes back to it, so a plug does not count as
    // depending on itself. That is why connect refuses a plug connected to itself in a separate
    // check.
    if (&slot == &target) found = true;
    if (found || !seen.insert(&slot).second) return;
    work.push_back(&slot);
  };
  forEachDependent(start, visit);
  while (!found && !work.empty()) {
    Slot* slot = work.front();
    work.pop_front();
    forEachDependent(*slot, visit);
  }
  return found;
}

// A connected input takes its source's value: numbers clamped into the input's limits, data
// as a duplicate the input owns.
void transfer(const Slot& source, Slot& destination) {
  // Numbers pass through double, so the kinds on the two ends may differ: a source of 2.6 arrives
  // in an integer input as 3 when its limits allow that. The component counts agree because
  // connect compared them.
  if (destination.isNumeric()) {
    const unsigned int n = destination.attribute->components();
    for (unsigned int i = 0; i < n; ++i)
      destination.setComponent(i, destination.attribute->clamp(i, source.component(i)));
    return;
  }
  // A source without data leaves the input with a null object, replacing whatever it held before.
  auto* data = objectAs<DataObject>(source.data);
  destination.data = data ? MObject(data->duplicate()) : MObject();
}

// Flags a plug as being evaluated for the length of a scope, which is how evaluate notices that a
// plug needs itself. The destructor clears the flag on every way out, an exception from a compute
// included. Copying is forbidden because the first copy destroyed would clear the flag while the
// evaluation still runs.
struct EvaluatingGuard {
  explicit EvaluatingGuard(Slot& s) : slot(s) { slot.evaluating = true; }
  ~EvaluatingGuard() { slot.evaluating = false; }
  EvaluatingGuard(const EvaluatingGuard&) = delete;
  EvaluatingGuard& operator=(const EvaluatingGuard&) = delete;
  Slot& slot;
};

// Counts and prints a compute that returned success and left its plug dirty. It changes nothing on
// the slot: evaluate clears the flag afterwards, because a plug left dirty would be computed again
// on each read.
void reportViolation(const Slot& slot) {
  ++violationCount;
  const NodeType& type = *slot.node->type;
  std::cerr << "host: compute of \"" << type.name << "\" for \"" << slot.attribute->name
            << "\" returned success without marking the plug clean; the host treats it as clean"
            << std::endl;
}

// Lowers the first letter of the type name and appends the first free number, counting from 1. For
// a type "Blur" with "blur1" and "blur3" in the scene, the result is "blur2". Deleted nodes are
// out of sceneNodes, so their names can be used again.
MString uniqueName(const MString& typeName) {
  std::string base = typeName.str();
  // std::tolower takes an int that must be representable as unsigned char; a negative char passed
  // directly would be undefined behavior.
  if (!base.empty())
    base[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(base[0])));
  std::set<std::string> taken;
  for (const auto& node : sceneNodes()) taken.insert(node->name.str());
  for (unsigned int k = 1;; ++k) {
    std::string name = base + std::to_string(k);
    if (!taken.count(name)) return MString(name);
  }
}

// Breaks the connection into `destination`, keeping the value it last had.
void breakIncoming(Slot& destination) {
  NodeObject* source = destination.sourceNode;
  if (!source) return;
  // A connection is recorded at both ends: the input's sourceNode and sourceIndex, and the pair
  // (node, index) in the source's destinations. Both records have to go together, or the source
  // would go on marking, and deleteNode would go on visiting, an input that no longer belongs to
  // it.
  auto& outgoing = source->slots[destination.sourceIndex].destinations;
  outgoing.erase(std::remove(outgoing.begin(), outgoing.end(),
                             std::make_pair(destination.node, destination.index)),
                 outgoing.end());
  destination.sourceNode = nullptr;
  destination.sourceIndex = 0;
  // No source to pull from any more: the input holds its last value, and what depends on it
  // sees an edit.
  destination.dirty = false;
  // The input was just set clean and propagateDirty restores that flag, so only its dependents
  // become dirty. No pull happens here: an input that was dirty settles on the value of its last
  // read, not on the source's current one.
  propagateDirty(destination);
}

}  // namespace

std::size_t computeContractViolations() { return violationCount; }

// Decides which plugs start dirty in createNode. A writable attribute counts as an output too once
// another attribute of the type affects it.
bool isOutput(const Slot& slot) {
  return !slot.attribute->writable || slot.node->type->isAffected[slot.index];
}

// Rounds to the nearest integer, halves away from zero: 2.5 gives 3 and -2.5 gives -3. NaN gives
// 0, and values beyond the range of int stop at its ends, so 3e9 becomes INT_MAX.
int toIntValue(double value) {
  if (std::isnan(value)) return 0;
  // The clamp comes before the conversion because lround has no defined result for a value that
  // long cannot hold, and neither has the cast for one outside int.
  value = std::clamp(value, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX));
  return static_cast<int>(std::lround(value));
}

// ---- slots

namespace {

// Reads one component from the storage of the given kind as a double. Each kind has its own member
// in the slot: one bool, three ints, three floats or four doubles. An index beyond that storage
// reads as 0, so callers can loop over the attribute's component count whichever kind they ask
// for.
double load(const Slot& slot, NumericKind kind, unsigned int i) {
  switch (kind) {
    case NumericKind::kBool: return i == 0 && slot.boolean ? 1.0 : 0.0;
    case NumericKind::kInt: return i < 3 ? slot.ints[i] : 0.0;
    case NumericKind::kFloat: return i < 3 ? static_cast<double>(slot.floats[i]) : 0.0;
    case NumericKind::kDouble: return i < 4 ? slot.doubles[i] : 0.0;
    case NumericKind::kNone: break;
  }
  return 0.0;
}

// The counterpart of load: converts from double to the given kind and ignores an index the kind
// has no room for. Conversion can lose information: 0.5 becomes true in a bool, 3 in an int when
// given 2.6, and the nearest float in a float.
void store(Slot& slot, NumericKind kind, unsigned int i, double value) {
  switch (kind) {
    case NumericKind::kBool:
      if (i == 0) slot.boolean = value != 0.0;
      break;
    case NumericKind::kInt:
      if (i < 3) slot.ints[i] = toIntValue(value);
      break;
    case NumericKind::kFloat:
      if (i < 3) slot.floats[i] = static_cast<float>(value);
      break;
    case NumericKind::kDouble:
      if (i < 4) slot.doubles[i] = value;
      break;
    case NumericKind::kNone: break;
  }
}

// Takes over what was written through a view of another kind, and closes the view.
void closeView(Slot& slot) {
  if (slot.viewKind == NumericKind::kNone) return;
  for (unsigned int i = 0; i < slot.attribute->components(); ++i) {
    const double v = load(slot, slot.viewKind, i);
    // Only components that differ from the snapshot taken by viewAs are copied back. Copying the
    // rest would damage values the view merely rounded: a double 2.6 seen through an int view
    // reads 3, and closing the view without a write must leave 2.6.
    if (v != slot.viewed[i]) store(slot, slot.nativeKind, i, v);
  }
  slot.viewKind = NumericKind::kNone;
}

}  // namespace

// Gives the current value even while a view is open, without closing it, as the method is const. A
// component changed through the view is read from the view, the others from the native storage
// with their full precision.
double Slot::component(unsigned int i) const {
  if (viewKind != NumericKind::kNone) {
    const double v = load(*this, viewKind, i);
    if (v != viewed[i]) return v;  // written through the view
  }
  return load(*this, nativeKind, i);
}

void Slot::setComponent(unsigned int i, double value) {
  // The open view is closed first. Otherwise a component written earlier through the view would
  // still differ from its snapshot and would hide the value stored here.
  closeView(*this);
  store(*this, nativeKind, i, value);
}

// Lets a caller work on the slot through a reference of another kind than its own. The native
// values are converted into that kind's storage and remembered in `viewed`, by which component and
// closeView later detect writes. With a native double of 2.6, an int view shows 3; writing 5
// through it makes the component 5, while writing 3 counts as no change.
void Slot::viewAs(NumericKind kind) {
  // At most one view is open at a time. Opening another first takes over what was written through
  // the old one; a reference kept from the old view is no longer watched after that.
  closeView(*this);
  // No view is needed for the slot's own kind: the caller's reference then points straight into
  // the native storage. A slot without a numeric kind has nothing to convert.
  if (kind == nativeKind || nativeKind == NumericKind::kNone) return;
  for (unsigned int i = 0; i < attribute->components(); ++i) {
    store(*this, kind, i, load(*this, nativeKind, i));
    // The snapshot is read back from the view instead of using the native value, so that it
    // includes the rounding. Comparing with the unrounded 2.6 would make an untouched 3 look like
    // a write.
    viewed[i] = load(*this, kind, i);
  }
  viewKind = kind;
}

// ---- nodes

NodeObject::NodeObject(std::shared_ptr<const NodeType> nodeType, const MString& nodeName)
    : type(std::move(nodeType)), name(nodeName) {}

NodeObject::~NodeObject() = default;

// The order of the tests matters: a type flagged as mesh or transform reports that even when its
// kind is kSurfaceShape or it is built in. The last line separates what is left into host and
// plug-in nodes.
MFn::Type NodeObject::apiType() const {
  if (type->mesh) return MFn::kMesh;
  if (type->transform) return MFn::kTransform;
  if (type->kind == MPxNode::kSurfaceShape) return MFn::kPluginShape;
  return type->builtin ? MFn::kDependencyNode : MFn::kPluginDependNode;
}

Slot* NodeObject::slot(const AttributeObject* attribute) {
  // A deleted node has no plugs: its slots remain in memory with their data released, and refusing
  // them here makes each lookup by attribute fail once the node is gone.
  if (!attribute || !alive) return nullptr;
  // An index means something only within the type that owns the attribute. Without the owner
  // check, an attribute of another type would silently pick whichever slot has the same number. An
  // owner that no longer exists locks to null and is refused as well.
  if (attribute->owner.lock() != type || attribute->index >= slots.size()) return nullptr;
  return &slots[attribute->index];
}

Slot* NodeObject::slot(const MObject& attribute) {
  return slot(objectAs<AttributeObject>(attribute));
}

// Accepts the long or the short name and returns the first match in attribute order.
Slot* NodeObject::slot(const MString& attributeName) {
  if (!alive) return nullptr;
  for (Slot& s : slots)
    if (s.attribute->name == attributeName || s.attribute->shortName == attributeName) return &s;
  return nullptr;
}

MString NodeObject::plugText(const Slot& s) const {
  return MString(name.str() + "." + s.attribute->name.str());
}

std::vector<std::shared_ptr<NodeObject>>& sceneNodes() {
  // Allocated once and not freed, so the nodes still in the scene are not destroyed along with the
  // static objects when the process exits.
  static auto* nodes = new std::vector<std::shared_ptr<NodeObject>>;
  return *nodes;
}

// Turns a handle into a node that may be used, or null with a status that tells a wrong object
// from a deleted node. On success the status is set too, so callers that go on to a further check
// overwrite it only when that check fails.
NodeObject* liveNode(const MObject& handle, MStatus* status, const char* action) {
  auto* node = objectAs<NodeObject>(handle);
  if (!node) {
    setStatus(status, MStatus(MStatus::kInvalidParameter,
                              std::string(action) + ": " +
                                  (handle.isNull() ? "the null object"
                                                   : std::string("a ") + handle.apiTypeStr()) +
                                  " is not a node"));
    return nullptr;
  }
  if (!node->alive) {
    setStatus(status, MStatus(MStatus::kInvalidParameter,
                              std::string(action) + ": node " + quoted(node->name) +
                                  " was deleted"));
    return nullptr;
  }
  setStatus(status, MStatus::kSuccess);
  return node;
}

// Builds a node in a fixed order: the plug-in object, the host node around it, the slots with
// their defaults, the entry in the scene, the drawing class, and last postConstructor. A creator
// that returns null fails before anything was added to the scene.
MStatus createNode(const std::shared_ptr<const NodeType>& type, MObject* out) {
  auto* user = static_cast<MPxNode*>(type->creator());
  if (!user)
    return MStatus(MStatus::kFailure,
                   "createNode: the creator of " + quoted(type->name) + " made no node");
  auto node = std::make_shared<NodeObject>(type, uniqueName(type->name));
  node->user.reset(user);
  // The link to the host node is made after the creator has returned. Code in the plug-in's
  // constructor therefore runs before it; work that needs thisMObject or the plugs belongs in
  // postConstructor.
  user->attachHostNode(node.get());

  // The slots get their final number here. Connections, data handles and running evaluations refer
  // to slots by address or index, so resizing the vector later would leave them dangling.
  node->slots.resize(type->attributes.size());
  for (unsigned int i = 0; i < node->slots.size(); ++i) {
    Slot& slot = node->slots[i];
    const auto* attribute = objectAs<AttributeObject>(type->attributes[i]);
    // A type's attribute list must hold attribute objects throughout; the raw pointer stored below
    // stays valid because the node shares ownership of its type.
    MF_CHECK(attribute != nullptr);
    slot.node = node.get();
    slot.attribute = attribute;
    slot.index = i;
    if (attribute->isNumeric()) {
      // The kind has to be set before the defaults, because setComponent stores into the member
      // the native kind selects and drops the value while the kind is kNone.
      slot.nativeKind = numericKind(attribute->numericType);
      for (unsigned int c = 0; c < attribute->components(); ++c)
        slot.setComponent(c, attribute->defaults[c]);
    } else if (auto* data = objectAs<DataObject>(attribute->defaultData)) {
      // Each node owns its value: a duplicate, never the shared default itself.
      slot.data = MObject(data->duplicate());
    }
    // Outputs start dirty so that the first read computes them. Inputs start clean, as their
    // defaults are already the value to use.
    slot.dirty = isOutput(slot);
  }
  sceneNodes().push_back(node);
  if (type->drawingClassCreator) {
    // The drawing class lives beside its shape, from the module's factory.
    node->ui.reset(static_cast<MPxSurfaceShapeUI*>(type->drawingClassCreator()));
    if (node->ui) node->ui->attachSurfaceShape(dynamic_cast<MPxSurfaceShape*>(user));
  }
  // Runs last, when the slots are filled and the node is in the scene, so the plug-in can use its
  // own handle, name and plugs here.
  user->postConstructor();
  if (out) *out = node->handle();
  return MStatus::kSuccess;
}

// Removes the node and everything below it: children first, then the link to the parent, the
// connections in both directions, the scene entry, and finally the plug-in's objects and data. The
// NodeObject itself lives on as long as a handle refers to it, marked not alive.
MStatus deleteNode(NodeObject& node) {
  if (!node.alive)
    return MStatus(MStatus::kInvalidParameter,
                   "deleteNode: node " + quoted(node.name) + " was deleted already");
  // The scene's list may hold the last reference. This one keeps `node` in existence after it is
  // erased there, since the function still works on it until its end.
  std::shared_ptr<NodeObject> keep = node.shared_from_this();
  // A DAG node takes its children with it.
  while (!node.children.empty()) {
    // Deleting a child removes it from this list through its parent pointer, so the loop takes the
    // last element each time instead of iterating. A child already dead would not remove itself
    // and is dropped directly, without which the loop would not end.
    NodeObject* child = node.children.back();
    if (child->alive) {
      deleteNode(*child);
    } else {
      node.children.pop_back();
    }
  }
  if (node.parent) {
    auto& siblings = node.parent->children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), &node), siblings.end());
    node.parent = nullptr;
  }
  for (Slot& slot : node.slots) {
    breakIncoming(slot);
    // A copy, because breakIncoming erases from slot.destinations, which would invalidate the
    // iteration. The inputs on the other side keep their last values.
    const auto outgoing = slot.destinations;
    for (const auto& [destination, index] : outgoing) breakIncoming(destination->slots[index]);
  }
  auto& nodes = sceneNodes();
  nodes.erase(std::remove(nodes.begin(), nodes.end(), keep), nodes.end());
  // Set before the plug-in's objects are destroyed, so code running in their destructors that
  // looks the node up by handle already finds it deleted.
  node.alive = false;
  // The node's code and data go now, while their module is surely loaded; handles to the node
  // stay valid and report it deleted. The drawing class may refer to its shape: it goes first.
  node.ui.reset();
  node.user.reset();
  // Releases the slot's hold on its data. The slots themselves stay, which is why lookups test
  // `alive` and not the slots.
  for (Slot& slot : node.slots) slot.data = MObject();
  return MStatus::kSuccess;
}

MStatus renameNode(NodeObject& node, const MString& newName) {
  const std::string& text = newName.str();
  // The '.' is reserved because plugText joins the node and attribute names with it. The cast to
  // unsigned char is there for std::isspace, which is undefined for negative values.
  const bool wellFormed =
      !text.empty() && std::none_of(text.begin(), text.end(), [](char c) {
        return c == '.' || std::isspace(static_cast<unsigned char>(c));
      });
  if (!wellFormed)
    return MStatus(MStatus::kInvalidParameter, "renameNode " + quoted(node.name) + " to " +
                                                   quoted(newName) +
                                                   ": a name is not empty and has no '.' or spaces");
  // Keeps names unique in the scene, as uniqueName does for new nodes. The node itself is skipped,
  // so renaming it to its present name succeeds.
  for (const auto& other : sceneNodes())
    if (other.get() != &node && other->name == newName)
      return MStatus(MStatus::kInvalidParameter, "renameNode " + quoted(node.name) + " to " +
                                                     quoted(newName) +
                                                     ": another node has that name");
  node.name = newName;
  return MStatus::kSuccess;
}

// Makes a connection after checking that both plugs allow it, that their types match, that the
// destination is free and that no cycle results. The checks precede the first change, so a refusal
// leaves the graph as it was. The indices are not checked: they must come from slots of these
// nodes, as MDGModifier::connect obtains them.
MStatus connect(NodeObject& source, unsigned int sourceIndex, NodeObject& destination,
                unsigned int destinationIndex) {
  Slot& from = source.slots[sourceIndex];
  Slot& to = destination.slots[destinationIndex];
  const std::string what =
      "connect " + source.plugText(from).str() + " to " + destination.plugText(to).str();
  const AttributeObject& a = *from.attribute;
  const AttributeObject& b = *to.attribute;
  if (&from == &to) return MStatus(MStatus::kInvalidParameter, what + ": a plug to itself");
  if (!a.readable || !a.connectable)
    return MStatus(MStatus::kInvalidParameter,
                   what + ": the source is not " + (a.readable ? "connectable" : "readable"));
  if (!b.writable || !b.connectable)
    return MStatus(MStatus::kInvalidParameter,
                   what + ": the destination is not " + (b.writable ? "connectable" : "writable"));
  // Numeric plugs need the same number of components but not the same kind, since transfer
  // converts: three ints can feed three doubles, not a single one. Other plugs must agree in data
  // type and in plug-in type.
  const bool compatible =
      a.isNumeric() == b.isNumeric() &&
      (a.isNumeric() ? a.components() == b.components()
                     : a.dataType == b.dataType && a.pluginType == b.pluginType);
  if (!compatible)
    return MStatus(MStatus::kInvalidParameter, what + ": the source holds " +
                                                   a.typeText().str() + ", the destination " +
                                                   b.typeText().str());
  if (to.sourceNode)
    return MStatus(MStatus::kInvalidParameter,
                   what + ": the destination is connected from " +
                       to.sourceNode->plugText(to.sourceNode->slots[to.sourceIndex]).str());
  // Refused here rather than found at the next read: a pull around a loop has no answer.
  if (dependsOn(from, to))
    return MStatus(MStatus::kInvalidParameter,
                   what + ": it would make a cycle (" + source.plugText(from).str() +
                       " depends on " + destination.plugText(to).str() + ")");
  // Both ends record the connection. evaluate follows sourceNode to pull, markDirty follows
  // destinations to push, and breakIncoming relies on finding the pair stored here.
  to.sourceNode = &source;
  to.sourceIndex = sourceIndex;
  from.destinations.emplace_back(&destination, destinationIndex);
  // The destination takes the source's value on its next read; what depends on it is stale.
  to.dirty = false;
  // The flag was cleared just above because markDirty returns at once on a plug that is dirty
  // already; the call sets it again and goes on to the dependents.
  markDirty(to);
  return MStatus::kSuccess;
}

MStatus disconnect(NodeObject& source, unsigned int sourceIndex, NodeObject& destination,
                   unsigned int destinationIndex) {
  Slot& to = destination.slots[destinationIndex];
  // An input has at most one source, so the destination's own record is enough to tell whether
  // these two plugs are connected.
  if (to.sourceNode != &source || to.sourceIndex != sourceIndex)
    return MStatus(MStatus::kInvalidParameter,
                   "disconnect " + source.plugText(source.slots[sourceIndex]).str() + " from " +
                       destination.plugText(to).str() + ": they are not connected");
  breakIncoming(to);
  return MStatus::kSuccess;
}

bool isDagType(const NodeType& type) {
  return type.transform || type.kind == MPxNode::kSurfaceShape ||
         type.kind == MPxNode::kTransformNode || type.mesh;
}

// Moves a DAG node under a transform, or under the world when `parent` is null. Refusals come
// before any change. Asking for the parent the node already has succeeds without marking anything
// dirty.
MStatus reparent(NodeObject& node, NodeObject* parent) {
  const std::string what = "reparent " + quoted(node.name) + " under " +
                           (parent ? quoted(parent->name) : std::string("the world"));
  if (!isDagType(*node.type))
    return MStatus(MStatus::kInvalidParameter,
                   what + ": a " + quoted(node.type->name) + " node is not a DAG node");
  if (parent) {
    if (!parent->alive)
      return MStatus(MStatus::kInvalidParameter, what + ": the parent was deleted");
    if (!parent->type->transform)
      return MStatus(MStatus::kInvalidParameter,
                     what + ": the parent is a " + quoted(parent->type->name) +
                         " node, not a transform");
    // Climbs from the new parent to the top. Meeting the node on the way means it would end up
    // below itself, and the recursion of forEachWorldSpaceSlot would then not end.
    for (NodeObject* above = parent; above; above = above->parent)
      if (above == &node)
        return MStatus(MStatus::kInvalidParameter,
                       what + ": the parent is " +
                           (above == parent ? std::string("the node itself")
                                            : std::string("below the node")) +
                           " (a cycle)");
  }
  if (node.parent == parent) return MStatus::kSuccess;
  if (node.parent) {
    auto& siblings = node.parent->children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), &node), siblings.end());
  }
  // The parent pointer and the parent's list of children mirror each other and are changed
  // together. Both are plain pointers; the nodes are owned by the scene's list, and deleteNode
  // undoes both links.
  node.parent = parent;
  if (parent) parent->children.push_back(&node);
  // The node and everything below it moved.
  for (unsigned int index : node.type->worldSpaceAttributes) markDirty(node.slots[index]);
  // forEachWorldSpaceSlot covers the descendants but not the node itself, which is why the node's
  // own world-space plugs are marked separately just before.
  forEachWorldSpaceSlot(node, [](Slot& slot) { markDirty(slot); });
  return MStatus::kSuccess;
}

void propagateDirty(Slot& slot) {
  // Mark the dependents as if `slot` had just turned dirty, without marking it.
  const bool wasDirty = slot.dirty;
  // Cleared first because markDirty would otherwise return at once for a dirty slot and skip its
  // dependents. The earlier flag is restored at the end: after setValue, for instance, the edited
  // plug stays clean while what depends on it turns dirty.
  slot.dirty = false;
  markDirty(slot);
  slot.dirty = wasDirty;
}

// Brings one plug up to date and returns at once when it is clean. On failure the plug normally
// stays dirty, so the next read tries again, and the status carries the whole chain, such as
// "cannot pull b.in from a.out: compute of a.out failed: ...".
MStatus evaluate(Slot& slot) {
  if (!slot.dirty) return MStatus::kSuccess;
  NodeObject& node = *slot.node;
  // The plug's name only for the failures: a pull of a dirty plug builds no text.
  const auto plugName = [&] { return node.plugText(slot).str(); };
  if (!node.alive)
    return MStatus(MStatus::kFailure, "cannot evaluate " + plugName() + ": the node was deleted");
  // Reached when the evaluation of this plug, further up the call stack, asks for it again, for
  // example when a compute reads its own dirty output with inputValue. connect refuses loops of
  // declared dependencies; this catches those a compute makes by what it reads.
  if (slot.evaluating)
    return MStatus(MStatus::kFailure, "cannot evaluate " + plugName() +
                                          ": its evaluation needs its own value (a cycle)");
  EvaluatingGuard guard(slot);

  if (slot.sourceNode) {
    Slot& source = slot.sourceNode->slots[slot.sourceIndex];
    // Recursion goes upstream one connection at a time. The input's own node is not computed here:
    // a connected input gets its value from the source alone.
    const MStatus pulled = evaluate(source);
    if (!pulled)
      return MStatus(pulled.statusCode(), "cannot pull " + plugName() + " from " +
                                              slot.sourceNode->plugText(source).str() + ": " +
                                              pulled.errorString().str());
    try {
      transfer(source, slot);
    } catch (const std::bad_alloc&) {
      return MStatus(MStatus::kInsufficientMemory,
                     "cannot pull " + plugName() + " from " +
                         slot.sourceNode->plugText(source).str() + ": out of memory");
    }
    slot.dirty = false;
    return MStatus::kSuccess;
  }

  // A stop was asked: no compute starts, and the plug stays dirty for the next evaluation.
  if (interruptRequested())
    return MStatus(MStatus::kFailure, "compute of " + plugName() + " not started: interrupted");

  // The compute receives the requested plug and a block over its node. It answers by writing
  // through outputValue and calling setClean, which is what the check for a plug still dirty looks
  // at afterwards.
  MPlug plug(node.handle(), attributeHandle(slot));
  MDataBlock block(&node);
  // Computes may draw (the voxelization, display lists): the host's context is current.
  ensureGLCurrent();
  // A compute that cannot get memory fails like any other: one status, not the process.
  MStatus computed;
  try {
    const ComputeProgress progress(plugName());
    // A node without a plug-in object is answered like one whose compute does not know the plug:
    // with kUnknownParameter, which becomes a failure below.
    computed = node.user ? node.user->compute(plug, block) : MStatus(MStatus::kUnknownParameter);
  } catch (const std::bad_alloc&) {
    computed = MStatus(MStatus::kInsufficientMemory, "out of memory");
  }
  if (!computed)
    return MStatus(computed.statusCode(),
                   "compute of " + plugName() + " failed: " + computed.errorString().str());
  if (slot.dirty) {
    reportViolation(slot);
    slot.dirty = false;
  }
  return MStatus::kSuccess;
}

// Copies a value into a slot after checking that it fits. The dirty flag is left to the caller:
// MPlug::setValue clears it and marks the dependents, while a compute writing through a data
// handle sets its plug clean itself.
MStatus storeValue(Slot& slot, const MObject& data, const char* action) {
  const AttributeObject& attribute = *slot.attribute;
  const std::string what = std::string(action) + " " + slot.node->plugText(slot).str();
  if (!slot.isNumeric()) {
    if (!attribute.acceptsData(data))
      return MStatus(MStatus::kInvalidParameter, what + " to " + objectText(data).str() +
                                                     ": it holds " + attribute.typeText().str());
    auto* value = objectAs<DataObject>(data);
    // The slot gets a duplicate, so later changes to the caller's object do not reach the node
    // behind the back of the dirty marking.
    slot.data = value ? MObject(value->duplicate()) : MObject();
    return MStatus::kSuccess;
  }
  auto* numeric = objectAs<NumericData>(data);
  // The component counts must be equal; the kinds may differ. Three ints fit an attribute of three
  // doubles, a pair of them does not.
  if (!numeric || MFnNumericData::componentCount(numeric->type) != attribute.components())
    return MStatus(MStatus::kInvalidParameter, what + " to " + objectText(data).str() +
                                                   ": it holds " + attribute.typeText().str());
  for (unsigned int i = 0; i < attribute.components(); ++i)
    slot.setComponent(i, attribute.clamp(i, numeric->values[i]));
  return MStatus::kSuccess;
}

}  // namespace host

// ---- MPlug

namespace {

using host::NodeObject;
using host::Slot;

// The slot behind a plug, or null with a failing status that says why.
Slot* plugSlot(const MObject& node, const MObject& attribute, MStatus* status,
               const char* action) {
  // liveNode reports a bad or deleted node and sets success otherwise, so only an attribute that
  // does not belong to the node has to be reported below.
  NodeObject* n = host::liveNode(node, status, action);
  if (!n) return nullptr;
  Slot* slot = n->slot(attribute);
  if (!slot) {
    auto* a = host::objectAs<host::AttributeObject>(attribute);
    setStatus(status, MStatus(MStatus::kInvalidParameter,
                              std::string(action) + ": " +
                                  (a ? "\"" + a->name.str() + "\" is not an attribute of \"" +
                                           n->name.str() + "\""
                                     : std::string("the plug has no attribute"))));
  }
  return slot;
}

// Checks that a value may be set on the plug: writable and not driven by a connection.
MStatus checkSettable(const Slot& slot) {
  const MString plug = slot.node->plugText(slot);
  if (!slot.attribute->writable)
    return MStatus(MStatus::kInvalidParameter,
                   "cannot set " + plug.str() + ": the attribute is not writable");
  if (slot.sourceNode)
    return MStatus(MStatus::kInvalidParameter,
                   "cannot set " + plug.str() + ": it is connected from " +
                       slot.sourceNode->plugText(slot.sourceNode->slots[slot.sourceIndex]).str());
  return MStatus::kSuccess;
}

// Sets a single number; kInvalidParameter, with what the plug holds, when it is not one.
MStatus setNumber(const MObject& node, const MObject& attribute, double value,
                  const char* given) {
  MStatus status;
  Slot* slot = plugSlot(node, attribute, &status, "setValue");
  if (!slot) return status;
  if (MStatus settable = checkSettable(*slot); !settable) return settable;
  const MString plug = slot->node->plugText(*slot);
  if (!slot->isNumeric() || slot->attribute->components() != 1)
    return MStatus(MStatus::kInvalidParameter,
                   "cannot set " + plug.str() + " to " + given + ": it holds " +
                       slot->attribute->typeText().str() +
                       (slot->isNumeric() ? " (set it with numeric data)" : ""));
  slot->setComponent(0, slot->attribute->clamp(0, value));
  // The value just set is the current one. If the plug stayed dirty, the next read would compute
  // it and overwrite the setting.
  slot->dirty = false;
  host::propagateDirty(*slot);
  return MStatus::kSuccess;
}

// Evaluates the plug and gives its single number.
MStatus getNumber(const MObject& node, const MObject& attribute, double& value) {
  MStatus status;
  Slot* slot = plugSlot(node, attribute, &status, "getValue");
  if (!slot) return status;
  if (!slot->isNumeric() || slot->attribute->components() != 1)
    return MStatus(MStatus::kInvalidParameter,
                   "cannot read " + slot->node->plugText(*slot).str() + " as a number: it holds " +
                       slot->attribute->typeText().str() +
                       (slot->isNumeric() ? " (read it as numeric data)" : ""));
  if (MStatus evaluated = host::evaluate(*slot); !evaluated) return evaluated;
  value = slot->component(0);
  return MStatus::kSuccess;
}

}  // namespace

MPlug::MPlug(const MObject& node, const MObject& attribute) : node_(node), attribute_(attribute) {}

// Also true for a plug of a deleted node, whose slots can no longer be looked up, although node()
// still returns the handle. The status reports success either way, since being null is an answer
// here and not an error.
bool MPlug::isNull(MStatus* status) const {
  setStatus(status, MStatus::kSuccess);
  auto* node = host::objectAs<NodeObject>(node_);
  return !node || !node->slot(attribute_);
}

MObject MPlug::node(MStatus* status) const {
  setStatus(status, node_.isNull() ? MStatus(MStatus::kInvalidParameter, "the plug is null")
                                   : MStatus(MStatus::kSuccess));
  return node_;
}

MObject MPlug::attribute(MStatus* status) const {
  setStatus(status, attribute_.isNull() ? MStatus(MStatus::kInvalidParameter, "the plug is null")
                                        : MStatus(MStatus::kSuccess));
  return attribute_;
}

MString MPlug::name(MStatus* status) const {
  Slot* slot = plugSlot(node_, attribute_, status, "MPlug::name");
  return slot ? slot->node->plugText(*slot) : MString();
}

MString MPlug::partialName(MStatus* status) const {
  Slot* slot = plugSlot(node_, attribute_, status, "MPlug::partialName");
  return slot ? MString(slot->node->name.str() + "." + slot->attribute->shortName.str())
              : MString();
}

bool MPlug::operator==(const MPlug& other) const {
  return node_ == other.node_ && attribute_ == other.attribute_;
}

bool MPlug::operator==(const MObject& attribute) const { return attribute_ == attribute; }

MStatus MPlug::setValue(int value) {
  return setNumber(node_, attribute_, value, ("the integer " + std::to_string(value)).c_str());
}

MStatus MPlug::setValue(double value) {
  std::ostringstream given;
  given << "the number " << value;
  return setNumber(node_, attribute_, value, given.str().c_str());
}

// Accepts numeric or other data according to what the plug holds. storeValue does the checking and
// the copying; the dirty marking happens only once the value is in place.
MStatus MPlug::setValue(const MObject& data) {
  MStatus status;
  Slot* slot = plugSlot(node_, attribute_, &status, "setValue");
  if (!slot) return status;
  if (MStatus settable = checkSettable(*slot); !settable) return settable;
  if (MStatus stored = host::storeValue(*slot, data, "cannot set"); !stored) return stored;
  slot->dirty = false;
  host::propagateDirty(*slot);
  return MStatus::kSuccess;
}

// Reads as double and then rounds, so a plug holding 2.5 gives 3. `value` keeps what it had when
// the read fails.
MStatus MPlug::getValue(int& value) const {
  double number = 0.0;
  MStatus status = getNumber(node_, attribute_, number);
  if (status) value = host::toIntValue(number);
  return status;
}

MStatus MPlug::getValue(double& value) const { return getNumber(node_, attribute_, value); }

MStatus MPlug::getValue(MObject& data) const {
  MStatus status;
  Slot* slot = plugSlot(node_, attribute_, &status, "getValue");
  if (!slot) return status;
  if (MStatus evaluated = host::evaluate(*slot); !evaluated) return evaluated;
  if (!slot->isNumeric()) {
    data = slot->data;  // the node's own data object
    return MStatus::kSuccess;
  }
  // Numbers have no data object in the slot, so each call builds a new one from the components.
  // Changing it afterwards has no effect on the plug, unlike the shared object returned above for
  // other data.
  auto numeric = std::make_shared<host::NumericData>(slot->attribute->numericType);
  for (unsigned int i = 0; i < slot->attribute->components(); ++i)
    numeric->values[i] = slot->component(i);
  data = MObject(std::move(numeric));
  return MStatus::kSuccess;
}

int MPlug::asInt(MStatus* status) const {
  int value = 0;
  setStatus(status, getValue(value));
  return value;
}

double MPlug::asDouble(MStatus* status) const {
  double value = 0.0;
  setStatus(status, getValue(value));
  return value;
}

MObject MPlug::asMObject(MStatus* status) const {
  MObject value;
  setStatus(status, getValue(value));
  return value;
}

bool MPlug::isConnected(MStatus* status) const {
  // The first call reports whether the plug resolves. The second looks up the same slot, so its
  // status would say nothing new.
  return isDestination(status) || isSource(nullptr);
}

bool MPlug::isDestination(MStatus* status) const {
  Slot* slot = plugSlot(node_, attribute_, status, "isDestination");
  return slot && slot->sourceNode;
}

bool MPlug::isSource(MStatus* status) const {
  Slot* slot = plugSlot(node_, attribute_, status, "isSource");
  return slot && !slot->destinations.empty();
}

// Returns a null plug both when nothing is connected and when this plug does not resolve; the
// status tells the two apart.
MPlug MPlug::source(MStatus* status) const {
  Slot* slot = plugSlot(node_, attribute_, status, "source");
  if (!slot || !slot->sourceNode) return MPlug();
  NodeObject* source = slot->sourceNode;
  return MPlug(source->handle(), source->type->attributes[slot->sourceIndex]);
}

// Looks at the flag without evaluating anything. A plug that does not resolve gives false as well.
bool MPlug::isDirty() const {
  Slot* slot = plugSlot(node_, attribute_, nullptr, "isDirty");
  return slot && slot->dirty;
}

// ---- MDataHandle

int& MDataHandle::asInt() {
  MF_CHECK(slot_ && slot_->isNumeric());
  slot_->viewAs(host::NumericKind::kInt);
  return slot_->ints[0];
}

// Gives the whole array of three ints under the same rules as asInt; each component is compared
// with its snapshot on its own.
int3& MDataHandle::asInt3() {
  MF_CHECK(slot_ && slot_->isNumeric());
  slot_->viewAs(host::NumericKind::kInt);
  return slot_->ints;
}

double& MDataHandle::asDouble() {
  MF_CHECK(slot_ && slot_->isNumeric());
  slot_->viewAs(host::NumericKind::kDouble);
  return slot_->doubles[0];
}

float& MDataHandle::asFloat() {
  MF_CHECK(slot_ && slot_->isNumeric());
  slot_->viewAs(host::NumericKind::kFloat);
  return slot_->floats[0];
}

bool& MDataHandle::asBool() {
  MF_CHECK(slot_ && slot_->isNumeric());
  slot_->viewAs(host::NumericKind::kBool);
  return slot_->boolean;
}

// Gives null for data of another type instead of failing, so the caller has to test the result.
MObject MDataHandle::asMesh() const {
  MF_CHECK(slot_);
  return slot_->data.apiType() == MFn::kMeshData ? slot_->data : MObject();
}

MObject MDataHandle::data() const {
  MF_CHECK(slot_);
  return slot_->data;
}

// The pointer is borrowed from the data object in the slot and is null when the slot holds
// something else. It must not be deleted by the caller, and setting new data on the slot may end
// its life.
MPxData* MDataHandle::asPluginData() const {
  MF_CHECK(slot_);
  auto* plugin = host::objectAs<host::PluginDataObject>(slot_->data);
  return plugin ? plugin->data() : nullptr;
}

// Stores the number as given, without the limits that MPlug::setValue and storeValue apply, and
// leaves the plug's dirty flag alone.
void MDataHandle::set(int value) {
  MF_CHECK(slot_ && slot_->isNumeric());
  slot_->setComponent(0, value);
}

void MDataHandle::set(int x, int y, int z) {
  MF_CHECK(slot_ && slot_->isNumeric());
  slot_->setComponent(0, x);
  slot_->setComponent(1, y);
  slot_->setComponent(2, z);
}

void MDataHandle::set(double value) {
  MF_CHECK(slot_ && slot_->isNumeric());
  slot_->setComponent(0, value);
}

// Numeric slots copy and clamp the value through storeValue. Other slots take the object itself
// without a duplicate, so a compute can hand over large data without copying it; connected inputs
// still get their own duplicate in transfer.
MStatus MDataHandle::set(const MObject& data) {
  if (!slot_) return MStatus(MStatus::kInvalidParameter, "MDataHandle::set: the handle is null");
  if (slot_->isNumeric()) return host::storeValue(*slot_, data, "MDataHandle::set");
  if (!slot_->attribute->acceptsData(data))
    return MStatus(MStatus::kInvalidParameter,
                   "MDataHandle::set " + slot_->node->plugText(*slot_).str() + " to " +
                       host::objectText(data).str() + ": it holds " +
                       slot_->attribute->typeText().str());
  slot_->data = data;  // the object itself: the data block now holds it
  return MStatus::kSuccess;
}

MStatus MDataHandle::set(MPxData* data) {
  if (!data) return MStatus(MStatus::kInvalidParameter, "MDataHandle::set: no data given");
  // The id is read while the data still exists, because the failure message below needs it after
  // the delete.
  const MTypeId id = data->typeId();
  const host::DataType* type = host::findDataType(id);
  // The data belongs to this method from the call on, also when it fails: here it is deleted, and
  // the caller must not touch it after either outcome.
  if (!type || !slot_) {
    delete data;  // ownership was handed over
    std::ostringstream text;
    text << "MDataHandle::set: " << (slot_ ? "no data type of id " : "null handle for data ")
         << id << (slot_ ? " is registered" : "");
    return MStatus(MStatus::kInvalidParameter, text.str());
  }
  MObject object(std::make_shared<host::PluginDataObject>(
      data, id, type->kind == MPxData::kGeometryData));
  return set(object);
}

void MDataHandle::setClean() {
  MF_CHECK(slot_);
  slot_->dirty = false;
}

// ---- MDataBlock

namespace {

// The same lookup as plugSlot, but starting from the node pointer a data block carries instead of
// a handle. The block may outlive the node's deletion, hence the test of `alive`.
Slot* blockSlot(host::NodeObject* node, const MObject& attribute, MStatus* status,
                const char* action) {
  if (!node || !node->alive) {
    setStatus(status, MStatus(MStatus::kInvalidParameter,
                              std::string(action) + ": the data block has no live node"));
    return nullptr;
  }
  Slot* slot = node->slot(attribute);
  if (!slot) {
    auto* a = host::objectAs<host::AttributeObject>(attribute);
    setStatus(status, MStatus(MStatus::kInvalidParameter,
                              std::string(action) + ": " +
                                  (a ? "\"" + a->name.str() + "\"" : std::string("the object")) +
                                  " is not an attribute of \"" + node->name.str() + "\""));
    return nullptr;
  }
  setStatus(status, MStatus::kSuccess);
  return slot;
}

}  // namespace

MDataHandle MDataBlock::inputValue(const MPlug& plug, MStatus* status) {
  return inputValue(plug.attribute(), status);
}

MDataHandle MDataBlock::inputValue(const MObject& attribute, MStatus* status) {
  Slot* slot = blockSlot(node_, attribute, status, "inputValue");
  if (!slot) return MDataHandle();
  // Reading an input is what drives the evaluation upstream. The handle is returned even when that
  // fails, and then shows the value the slot had before, so a compute must check the status before
  // using it.
  setStatus(status, host::evaluate(*slot));
  return MDataHandle(slot);
}

MDataHandle MDataBlock::outputValue(const MPlug& plug, MStatus* status) {
  return outputValue(plug.attribute(), status);
}

// Gives the slot without evaluating it. During a compute the output is still dirty and being
// evaluated, so going through inputValue instead would be reported as a cycle.
MDataHandle MDataBlock::outputValue(const MObject& attribute, MStatus* status) {
  Slot* slot = blockSlot(node_, attribute, status, "outputValue");
  return slot ? MDataHandle(slot) : MDataHandle();
}

MStatus MDataBlock::setClean(const MPlug& plug) { return setClean(plug.attribute()); }

// Affects this one plug and marks no dependents. A compute that fills several outputs has to set
// each of them clean, or the others are computed again when they are read.
MStatus MDataBlock::setClean(const MObject& attribute) {
  MStatus status;
  Slot* slot = blockSlot(node_, attribute, &status, "setClean");
  if (slot) slot->dirty = false;
  return status;
}

bool MDataBlock::isClean(const MObject& attribute, MStatus* status) {
  Slot* slot = blockSlot(node_, attribute, status, "isClean");
  return slot && !slot->dirty;
}

// ---- MPxNode

MStatus MPxNode::compute(const MPlug& /*plug*/, MDataBlock& /*dataBlock*/) {
  // Nodes that do not recognize a plug end up here or return the same code; evaluate reports it as
  // a failed compute.
  return MStatus::kUnknownParameter;
}

bool MPxNode::isPassiveOutput(const MPlug& /*plug*/) const { return false; }

MObject MPxNode::thisMObject() const { return node_ ? node_->handle() : MObject(); }

MString MPxNode::name() const { return node_ ? node_->name : MString(); }

MTypeId MPxNode::typeId() const { return node_ ? node_->type->id : MTypeId(); }

MString MPxNode::typeName() const { return node_ ? node_->type->name : MString(); }

// Only wraps the node: nothing is evaluated until inputValue is called on the block. The context
// is not used.
MDataBlock MPxNode::forceCache(MDGContext& /*context*/) { return MDataBlock(node_); }

// ---- MFnDependencyNode

MFnDependencyNode::MFnDependencyNode(const MObject& node, MStatus* status) {
  setStatus(status, setObject(node));
}

bool MFnDependencyNode::accepts(const MObject& object) const {
  return object.hasFn(MFn::kDependencyNode);
}

// Works for a deleted node too, as it asks for a node object and not for a live one, and the name
// outlives the deletion. Looking up an attribute by name or calling userNode, in contrast,
// requires the node to be alive.
MString MFnDependencyNode::name(MStatus* status) const {
  auto* node = host::objectAs<NodeObject>(object_);
  setStatus(status, node ? MStatus(MStatus::kSuccess)
                         : MStatus(MStatus::kInvalidParameter, "MFnDependencyNode is not attached"));
  return node ? node->name : MString();
}

MString MFnDependencyNode::typeName(MStatus* status) const {
  auto* node = host::objectAs<NodeObject>(object_);
  setStatus(status, node ? MStatus(MStatus::kSuccess)
                         : MStatus(MStatus::kInvalidParameter, "MFnDependencyNode is not attached"));
  return node ? node->type->name : MString();
}

MTypeId MFnDependencyNode::typeId(MStatus* status) const {
  auto* node = host::objectAs<NodeObject>(object_);
  setStatus(status, node ? MStatus(MStatus::kSuccess)
                         : MStatus(MStatus::kInvalidParameter, "MFnDependencyNode is not attached"));
  return node ? node->type->id : MTypeId();
}

MPlug MFnDependencyNode::findPlug(const MString& attributeName, MStatus* status) const {
  MObject attribute = this->attribute(attributeName, status);
  // The status set by the attribute lookup is passed on unchanged; a name that is not found gives
  // a null plug.
  return attribute.isNull() ? MPlug() : MPlug(object_, attribute);
}

MObject MFnDependencyNode::attribute(const MString& attributeName, MStatus* status) const {
  NodeObject* node = host::liveNode(object_, status, "findPlug");
  if (!node) return MObject();
  Slot* slot = node->slot(attributeName);
  if (!slot) {
    setStatus(status, MStatus(MStatus::kInvalidParameter,
                              "node \"" + node->name.str() + "\" (" + node->type->name.str() +
                                  ") has no attribute \"" + attributeName.str() + "\""));
    return MObject();
  }
  return node->type->attributes[slot->index];
}

unsigned int MFnDependencyNode::attributeCount(MStatus* status) const {
  auto* node = host::objectAs<NodeObject>(object_);
  setStatus(status, node ? MStatus(MStatus::kSuccess)
                         : MStatus(MStatus::kInvalidParameter, "MFnDependencyNode is not attached"));
  return node ? static_cast<unsigned int>(node->type->attributes.size()) : 0u;
}

MObject MFnDependencyNode::attribute(unsigned int index, MStatus* status) const {
  auto* node = host::objectAs<NodeObject>(object_);
  // The bounds check and the missing node share one failure; the message is chosen by which of the
  // two applies.
  if (!node || index >= node->type->attributes.size()) {
    setStatus(status, MStatus(MStatus::kInvalidParameter,
                              "attribute " + std::to_string(index) + ": " +
                                  (node ? "the node has " +
                                              std::to_string(node->type->attributes.size()) +
                                              " attributes"
                                        : std::string("MFnDependencyNode is not attached"))));
    return MObject();
  }
  setStatus(status, MStatus::kSuccess);
  return node->type->attributes[index];
}

MPxNode* MFnDependencyNode::userNode(MStatus* status) const {
  NodeObject* node = host::liveNode(object_, status, "userNode");
  // A built-in node gives null with a successful status, since liveNode found nothing wrong with
  // it. Callers need to test the pointer as well as the status.
  if (!node || node->type->builtin) return nullptr;
  return node->user.get();
}

// ---- MDGModifier

MObject MDGModifier::createNode(const MString& typeName, MStatus* status) {
  auto type = host::typeToCreate(typeName, status);
  if (!type) return MObject();
  MObject node;
  setStatus(status, host::createNode(type, &node));
  return node;
}

MObject MDGModifier::createNode(const MTypeId& typeId, MStatus* status) {
  auto type = host::typeToCreate(typeId, status);
  if (!type) return MObject();
  MObject node;
  setStatus(status, host::createNode(type, &node));
  return node;
}

MStatus MDGModifier::deleteNode(const MObject& node) {
  MStatus status;
  if (!host::liveNode(node, &status, "deleteNode")) return status;
  // The operation keeps the handle, not the node pointer, and looks the node up again when it
  // runs: an operation queued earlier may have deleted it, or its parent, by then.
  pending_.emplace_back([node]() -> MStatus {
    MStatus live;
    NodeObject* n = host::liveNode(node, &live, "deleteNode");
    return n ? host::deleteNode(*n) : live;
  });
  return MStatus::kSuccess;
}

namespace {

// Resolves both ends of a connection edit, or says which one is not a plug.
MStatus connectionEnds(const MPlug& source, const MPlug& destination, const char* action,
                       Slot*& from, Slot*& to) {
  MStatus status;
  from = plugSlot(source.node(), source.attribute(), &status, action);
  if (!from) return status;
  to = plugSlot(destination.node(), destination.attribute(), &status, action);
  return to ? MStatus(MStatus::kSuccess) : status;
}

}  // namespace

MStatus MDGModifier::connect(const MPlug& source, const MPlug& destination) {
  Slot* from = nullptr;
  Slot* to = nullptr;
  // Checks at this point only that both plugs exist. Whether they are compatible, the destination
  // is free and no cycle results is decided in doIt, after the edits queued before this one have
  // changed the graph.
  if (MStatus ends = connectionEnds(source, destination, "connect", from, to); !ends) return ends;
  pending_.emplace_back([source, destination]() -> MStatus {
    Slot* a = nullptr;
    Slot* b = nullptr;
    // Resolved afresh from the plugs when the operation runs, as the slots found while queueing
    // may belong to a node deleted since.
    if (MStatus ends = connectionEnds(source, destination, "connect", a, b); !ends) return ends;
    return host::connect(*a->node, a->index, *b->node, b->index);
  });
  return MStatus::kSuccess;
}

MStatus MDGModifier::disconnect(const MPlug& source, const MPlug& destination) {
  Slot* from = nullptr;
  Slot* to = nullptr;
  if (MStatus ends = connectionEnds(source, destination, "disconnect", from, to); !ends)
    return ends;
  // Whether the two plugs are connected is tested when this runs, so a disconnect may be queued
  // right after the connect it undoes.
  pending_.emplace_back([source, destination]() -> MStatus {
    Slot* a = nullptr;
    Slot* b = nullptr;
    if (MStatus ends = connectionEnds(source, destination, "disconnect", a, b); !ends)
      return ends;
    return host::disconnect(*a->node, a->index, *b->node, b->index);
  });
  return MStatus::kSuccess;
}

MStatus MDGModifier::renameNode(const MObject& node, const MString& newName) {
  MStatus status;
  if (!host::liveNode(node, &status, "renameNode")) return status;
  // The name is checked when the operation runs. It may therefore be one that a node loses through
  // an edit queued earlier, while a malformed name is reported by doIt and not here.
  pending_.emplace_back([node, newName]() -> MStatus {
    MStatus live;
    NodeObject* n = host::liveNode(node, &live, "renameNode");
    return n ? host::renameNode(*n, newName) : live;
  });
  return MStatus::kSuccess;
}

MStatus MDGModifier::doIt() {
  // Carried out in order; the queue is emptied whatever happens, and the first failure stops
  // the rest.
  auto operations = std::move(pending_);
  // A moved-from vector is valid but its content is unspecified, so it is cleared explicitly. The
  // loop runs over the local list, and a second doIt does not repeat these edits.
  pending_.clear();
  for (auto& operation : operations)
    if (MStatus status = operation(); !status) return status;
  return MStatus::kSuccess;
}
