// ray: the RayFiller node, which says itself when it gives up before the count.

#include "commands/FillCommand.h"

namespace meshfill {
namespace {

class RayCommand : public FillCommand {
public:
  const char* nodeType() const override { return "RayFiller"; }
  MStatus checkMemory(const MemoryNeed& need) const override {
    return checkRayMemory(need.count, need.vertices, need.triangles, need.extents, need.available,
                          need.preview);
  }
};

}  // namespace

std::unique_ptr<FillCommand> makeRayCommand(const FillRequest&) {
  return std::make_unique<RayCommand>();
}

}  // namespace meshfill
