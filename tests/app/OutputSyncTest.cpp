// An output file reaches the disk before it takes its name: the writers sync the temporary file
// and only then rename it over the target, so that a crash after the rename never leaves a
// name on a file whose data is not yet written. The calls are seen where the program makes
// them: this executable is linked with fsync and rename wrapped (-Wl,--wrap), and the wrappers
// below record each call (with the synced file's name and size) before making it, or fail it
// with a chosen error.

#include "AppTestFiles.h"
#include "Writers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct Call {
  std::string what;  // "fsync" or "rename"
  std::string path;  // the synced file, or the renamed one
  std::string to;    // where it was renamed to
  long long size = -1;  // of the synced file
};

std::mutex gMutex;
bool gRecording = false;
std::vector<Call> gCalls;
int gFailFsync = 0;   // an errno to fail fsync with, or 0
int gFailRename = 0;  // likewise for rename

// Records the calls, and fails the ones asked for, while it lives.
class Recording {
public:
  explicit Recording(int failFsync = 0, int failRename = 0) {
    std::lock_guard lock(gMutex);
    gCalls.clear();
    gFailFsync = failFsync;
    gFailRename = failRename;
    gRecording = true;
  }
  ~Recording() {
    std::lock_guard lock(gMutex);
    gRecording = false;
    gFailFsync = gFailRename = 0;
  }
  std::vector<Call> calls() const {
    std::lock_guard lock(gMutex);
    return gCalls;
  }
};

}  // namespace

extern "C" {
int __real_fsync(int fd);
int __real_rename(const char* from, const char* to);

int __wrap_fsync(int fd) {
  {
    std::lock_guard lock(gMutex);
    if (gRecording) {
      Call call{"fsync", "", "", -1};
      char path[PATH_MAX];
      const std::string link = "/proc/self/fd/" + std::to_string(fd);
      const ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
      if (n > 0) call.path.assign(path, static_cast<std::size_t>(n));
      struct stat info {};
      if (::fstat(fd, &info) == 0) call.size = static_cast<long long>(info.st_size);
      gCalls.push_back(call);
      if (gFailFsync) {
        errno = gFailFsync;
        return -1;
      }
    }
  }
  return __real_fsync(fd);
}

int __wrap_rename(const char* from, const char* to) {
  {
    std::lock_guard lock(gMutex);
    if (gRecording) {
      gCalls.push_back({"rename", from, to, -1});
      if (gFailRename) {
        errno = gFailRename;
        return -1;
      }
    }
  }
  return __real_rename(from, to);
}
}

namespace {

const std::vector<MPoint> kPoints = {MPoint(0.5, 1.5, 2.5), MPoint(-1.0, 0.0, 1e-3),
                                     MPoint(3.0, 2.0, 1.0), MPoint(4.0, 5.0, 6.0)};

struct WriterCase {
  const char* name;
  const char* file;
  std::function<MStatus(const std::string&)> write;
};
void PrintTo(const WriterCase& c, std::ostream* os) { *os << c.name; }

class OutputSync : public testing::TestWithParam<WriterCase> {};

// Every writer: one sync, of the temporary file with all its bytes, then one rename of that
// file onto the target; nothing after.
TEST_P(OutputSync, TheWholeFileIsSyncedBeforeItIsRenamedIntoPlace) {
  const WriterCase& c = GetParam();
  apptest::TempDir dir;
  const std::string target = dir / c.file;
  std::vector<Call> calls;
  {
    Recording recording;
    const MStatus status = c.write(target);
    ASSERT_TRUE(status) << status;
    calls = recording.calls();
  }
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].what, "fsync");
  EXPECT_EQ(calls[1].what, "rename");
  EXPECT_EQ(calls[1].to, target);
  EXPECT_EQ(calls[0].path, calls[1].path) << "the file synced is not the one renamed";
  EXPECT_EQ(calls[1].path.rfind(dir / ("." + std::string(c.file) + ".tmp-"), 0), 0u)
      << calls[1].path;
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(calls[0].size, static_cast<long long>(info.st_size));
  EXPECT_EQ(dir.entries(), std::vector<std::string>{c.file});
}

INSTANTIATE_TEST_SUITE_P(
    Writers, OutputSync,
    testing::Values(
        WriterCase{"BinaryPly", "points.ply",
                   [](const std::string& p) {
                     return meshfill::writePoints(p, kPoints, meshfill::PointFormat::BinaryPly);
                   }},
        WriterCase{"Xyz", "points.xyz",
                   [](const std::string& p) {
                     return meshfill::writePoints(p, kPoints, meshfill::PointFormat::Xyz);
                   }},
        WriterCase{"Npy", "points.npy",
                   [](const std::string& p) {
                     return meshfill::writePoints(p, kPoints, meshfill::PointFormat::Npy);
                   }},
        WriterCase{"VoxelBoxesObj", "voxels.obj",
                   [](const std::string& p) { return meshfill::writeVoxelBoxesObj(p, kPoints); }}),
    [](const testing::TestParamInfo<WriterCase>& p) { return std::string(p.param.name); });

// A sync or rename that fails fails the write with its reason; the earlier file stays as it
// was, the temporary file is gone, and a failed sync is not followed by a rename.
TEST(OutputSync, AFailedSyncOrRenameKeepsTheEarlierFile) {
  struct Case {
    const char* name;
    int failFsync, failRename;
    const char* reason;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"sync", EIO, 0, "Input/output error", {"fsync"}},
      {"rename", 0, EXDEV, "Invalid cross-device link", {"fsync", "rename"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    apptest::TempDir dir;
    const std::string target = dir / "points.xyz";
    apptest::writeFile(target, "earlier\n");
    MStatus status;
    std::vector<std::string> calls;
    {
      Recording recording(c.failFsync, c.failRename);
      status = meshfill::writePoints(target, kPoints, meshfill::PointFormat::Xyz);
      for (const Call& call : recording.calls()) calls.push_back(call.what);
    }
    EXPECT_EQ(status.errorString().str(),
              "cannot write '" + target + "': " + c.reason + " (nothing written)");
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(apptest::readFile(target), "earlier\n");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"points.xyz"});
  }
}

}  // namespace
