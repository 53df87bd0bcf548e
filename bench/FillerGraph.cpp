/*
 * Builds a mesh node and a filler node in the constructor, keeps the filler's sampleCount and
 * outSamples plugs, and reads results through them until the destructor removes both the scene and
 * the module. A timed run calls dirty, then pull, whose getValue makes the node compute; points
 * reads the same plug again.
 */
#include "FillerGraph.h"

#include <common/Check.h>
#include <host/Loader.h>
#include <host/Scene.h>
#include <maya/MDGModifier.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnPointArrayData.h>

namespace bench {

FillerGraph::FillerGraph(const testmesh::TriMesh& mesh, const char* module, const char* type,
                         const MTypeId& id, MCreatorFunction creator,
                         MInitializeFunction initialize, const char* meshInput)
    : module_(module) {
  host::initialize();
  MObject plugin = host::createStaticPlugin(module);
  MF_CHECK(MFnPlugin(plugin, "bench", "1", "Any").registerNode(type, id, creator, initialize));
  MDGModifier modifier;
  MFnDependencyNode meshNode(modifier.createNode("mesh"));
  filler_ = modifier.createNode(type);
  MFnDependencyNode filler(filler_);
  meshNode.findPlug("inMesh").setValue(testmesh::toMeshData(mesh));
  modifier.connect(meshNode.findPlug("worldMesh"), filler.findPlug(meshInput));
  // The connection queued above is made only by doIt, so the filler has its mesh before any pull.
  MF_CHECK(modifier.doIt());
  sampleCount_ = filler.findPlug("sampleCount");
  outSamples_ = filler.findPlug("outSamples");
}

FillerGraph::~FillerGraph() {
  // The scene goes first, so that no filler node outlives the module that registered its type.
  host::clearScene();
  host::releaseStaticPlugin(module_.c_str());
}

unsigned FillerGraph::pull() {
  MObject data;
  outSamples_.getValue(data);
  return MFnPointArrayData(data).length();
}

MPointArray FillerGraph::points() {
  MObject data;
  outSamples_.getValue(data);
  return MFnPointArrayData(data).array();
}

MPlug FillerGraph::plug(const char* name) const {
  return MFnDependencyNode(filler_).findPlug(name);
}

}  // namespace bench
