#pragma once
// Helpers the host's graph, loader and misuse tests share.

#include <maya/MDGModifier.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnNumericData.h>
#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MStatus.h>

#include <gtest/gtest.h>

#include <string>

namespace hosttest {

// The path of the fixture module `module` (built into the fixture directory).
inline std::string fixture(const std::string& module) {
  return std::string(MESHFILL_FIXTURE_DIR) + "/" + module + ".so";
}

// Whether the status's message contains `text`.
inline bool contains(const MStatus& status, const std::string& text) {
  return status.errorString().str().find(text) != std::string::npos;
}

// The node's plug of that attribute; a failure to find it fails the test.
inline MPlug plug(const MObject& node, const char* attribute) {
  MStatus status;
  MPlug found = MFnDependencyNode(node).findPlug(attribute, &status);
  EXPECT_TRUE(status) << status;
  return found;
}

// Connects the two plugs through a modifier; the status of the queueing or of doIt.
inline MStatus connect(const MPlug& source, const MPlug& destination) {
  MDGModifier modifier;
  if (MStatus queued = modifier.connect(source, destination); !queued) return queued;
  return modifier.doIt();
}

// New numeric data holding three integers.
inline MObject int3Data(int x, int y, int z) {
  MFnNumericData fn;
  MObject data = fn.create(MFnNumericData::k3Int);
  fn.setData(x, y, z);
  return data;
}

}  // namespace hosttest
