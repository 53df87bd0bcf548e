#pragma once
// Edits of the dependency graph: node creation and deletion, connections. Operations are
// queued and carried out, in order, by doIt; doIt empties the queue, stops at the first that
// fails and returns its status. A new node is named after its type, first letter lower-cased,
// with the smallest free number ("rayFiller1"). A connection needs a readable source and a
// writable destination of the same value type with no other source; the destination takes
// the source's value on its next read. A deleted node's connections are broken (destinations
// keep their last value) and its handles report it deleted.

#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MStatus.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>

#include <functional>
#include <vector>

class MDGModifier {
public:
  MDGModifier() = default;
  MDGModifier(const MDGModifier&) = delete;
  MDGModifier& operator=(const MDGModifier&) = delete;

  // Creates the node at once (the handle is usable before doIt); fails, with a message, for a
  // type that is not registered.
  MObject createNode(const MString& typeName, MStatus* status = nullptr);
  MObject createNode(const MTypeId& typeId, MStatus* status = nullptr);
  MStatus deleteNode(const MObject& node);
  MStatus connect(const MPlug& source, const MPlug& destination);
  MStatus disconnect(const MPlug& source, const MPlug& destination);
  MStatus renameNode(const MObject& node, const MString& newName);
  MStatus doIt();

protected:
  // Adds an operation for doIt to carry out in turn.
  void enqueue(std::function<MStatus()> operation) { pending_.push_back(std::move(operation)); }

private:
  std::vector<std::function<MStatus()>> pending_;
};
