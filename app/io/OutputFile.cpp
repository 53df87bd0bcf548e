// The output file behind every writer: where a path leads, and the write through a temporary
// file renamed into place.

#include "io/OutputFile.h"

#include <common/Check.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace meshfill {
namespace {

// The temporary file of the write in progress, for the signal handler: a fixed buffer, since
// the handler may touch nothing else.
char gActiveTemp[4096];
// Set only after gActiveTemp holds a complete, terminated path, so the handler does not read a
// half-copied name.
volatile std::sig_atomic_t gHasActiveTemp = 0;

// Restoring the default action before raising the signal again lets the process end by that
// signal, so its parent sees the real cause and not a normal exit.
extern "C" void removeTempAndReraise(int signal) {
  if (gHasActiveTemp) ::unlink(gActiveTemp);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// "a/b.npy" gives "a", "/b.npy" gives "/" and a bare "b.npy" gives ".", so the result can always
// be passed to stat or joined with a name.
std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The text promises that nothing was written, so it fits only failures that leave the target
// untouched. commit words its own message for direct writes, where some bytes may already be out.
MStatus writeError(const std::string& path, int error) {
  return MStatus(MStatus::kFailure,
                 "cannot write '" + path + "': " + std::strerror(error) + " (nothing written)");
}

// A descriptor of this process named by a path: /dev/stdin, /dev/stdout, /dev/stderr, or
// N under /dev/fd/, /proc/self/fd/, /proc/thread-self/fd/ or /proc/<our pid>/fd/.
std::optional<int> ownDescriptor(const std::string& path) {
  if (path == "/dev/stdin") return 0;
  if (path == "/dev/stdout") return 1;
  if (path == "/dev/stderr") return 2;
  const std::string pid = "/proc/" + std::to_string(::getpid()) + "/fd/";
  for (const std::string& prefix :
       {std::string("/dev/fd/"), std::string("/proc/self/fd/"),
        std::string("/proc/thread-self/fd/"), pid}) {
    if (!path.starts_with(prefix)) continue;
    const std::string_view number = std::string_view(path).substr(prefix.size());
    int fd = -1;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), fd);
    // The whole rest of the path must be one number: "/dev/fd/3" gives 3, while "/dev/fd/3x" and
    // "/dev/fd/-1" match nothing here.
    if (error == std::errc() && end == number.data() + number.size() && fd >= 0) return fd;
  }
  return std::nullopt;
}

// Another process's descriptor, which can only be opened anew.
bool otherDescriptorPath(const std::string& path) {
  if (!path.starts_with("/proc/")) return false;
  const std::size_t fd = path.find("/fd/");
  // Position 6 is just past "/proc/". In "/proc/123/fd/4" the digits end at 9, where "/fd/"
  // starts, so it matches; "/proc/self/fd/4" does not. The last test refuses an empty process
  // number, as in "/proc//fd/4".
  return fd != std::string::npos &&
         path.find_first_not_of("0123456789", 6) == fd && fd > 6;
}

// The longest file name the directory takes; the temporary name must fit in it.
std::size_t nameLimit(const std::string& directory) {
  const long limit = ::pathconf(directory.c_str(), _PC_NAME_MAX);
  // pathconf gives -1 both on an error and when there is no fixed limit; 255 stands in for either.
  return limit > 0 ? static_cast<std::size_t>(limit) : 255;
}

}  // namespace

// Each round looks at one name and either settles the target or replaces the name with what its
// link holds. checkOutputPath, OutputFile::open and outputFileKey all resolve through here, so
// they agree on where a path leads.
MStatus resolveWriteTarget(const std::string& path, WriteTarget& target) {
  if (path == "-") {
    target = {WriteTarget::Kind::kDescriptor, path, 1};
    return MStatus::kSuccess;
  }
  std::string at = path;
  for (int hop = 0;; ++hop) {
    // Descriptor names are tested before lstat on every hop, because under /proc they are links
    // themselves and their text, such as "pipe:[123]", need not be a path that can be opened. This
    // also catches an ordinary link that leads to /dev/stdout.
    if (const std::optional<int> fd = ownDescriptor(at)) {
      target = {WriteTarget::Kind::kDescriptor, at, *fd};
      return MStatus::kSuccess;
    }
    if (otherDescriptorPath(at)) {
      target = {WriteTarget::Kind::kInPlace, at, -1};
      return MStatus::kSuccess;
    }
    struct stat info {};
    if (::lstat(at.c_str(), &info) != 0) {
      // Nothing there yet (or a dangling link's end): a new file is made at `at`.
      target = {WriteTarget::Kind::kReplace, at, -1};
      return MStatus::kSuccess;
    }
    if (S_ISLNK(info.st_mode)) {
      // hop counts the links already followed, so 40 are followed and the 41st is refused. A loop
      // of links ends here too.
      if (hop == 40) return writeError(path, ELOOP);
      std::string link(static_cast<std::size_t>(PATH_MAX), '\0');
      const ssize_t n = ::readlink(at.c_str(), link.data(), link.size());
      if (n < 0) return writeError(path, errno);
      link.resize(static_cast<std::size_t>(n));
      // A relative link counts from the directory that holds it: "/a/b" holding "../c" becomes
      // "/a/../c".
      at = link.starts_with('/') ? link : directoryOf(at) + "/" + link;
      continue;
    }
    // A directory is classed as replaceable only so that resolving succeeds; checkOutputPath then
    // refuses it with a clear message.
    const bool replace = S_ISREG(info.st_mode) || S_ISDIR(info.st_mode);
    target = {replace ? WriteTarget::Kind::kReplace : WriteTarget::Kind::kInPlace, at, -1};
    return MStatus::kSuccess;
  }
}

// Tries the strongest identity first: descriptor number, then device and inode of an existing
// file, then directory identity plus name, then the spelling. The prefixes keep keys of different
// kinds from colliding.
std::string outputFileKey(const std::string& path) {
  const auto spelled = [](const std::string& name) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(name, error);
    return "name:" + (error ? std::filesystem::path(name) : absolute).lexically_normal().string();
  };
  WriteTarget target;
  if (!resolveWriteTarget(path, target)) return spelled(path);
  if (target.kind == WriteTarget::Kind::kDescriptor)
    return "descriptor:" + std::to_string(target.descriptor);
  // The same existing file, or the same name in the same directory.
  struct stat info {};
  // Two hard links to one file share an inode and therefore a key.
  if (::stat(target.path.c_str(), &info) == 0)
    return "file:" + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
  if (::stat(directoryOf(target.path).c_str(), &info) == 0) {
    return "in:" + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + "/" +
           baseNameOf(target.path);
  }
  return spelled(target.path);
}

bool sameOutputFile(const std::string& a, const std::string& b) {
  // Equal spellings are settled without touching the file system.
  if (std::filesystem::path(a).lexically_normal() == std::filesystem::path(b).lexically_normal())
    return true;
  return outputFileKey(a) == outputFileKey(b);
}

// stat follows links, so a link to a device counts as special; a missing path does not.
bool isSpecialFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

std::string lowerExtension(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  // The directory part is cut off first, so "v1.2/mesh" has no extension, while "mesh.OBJ" gives
  // "obj".
  const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = base.find_last_of('.');
  if (dot == std::string_view::npos) return {};
  std::string extension(base.substr(dot + 1));
  // The lambda takes unsigned char because tolower is undefined for negative values other than
  // EOF, which a plain char can hold for non-ASCII bytes.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

MStatus checkOutputPath(const std::string& path) {
  if (path.empty()) return MStatus(MStatus::kInvalidParameter, "the output path is empty");
  if (path.back() == '/')
    return MStatus(MStatus::kInvalidParameter, "the output path '" + path + "' is a directory");
  WriteTarget target;
  if (MStatus status = resolveWriteTarget(path, target); !status) {
    return MStatus(MStatus::kInvalidParameter, status.errorString());
  }
  switch (target.kind) {
    case WriteTarget::Kind::kDescriptor:
      if (::fcntl(target.descriptor, F_GETFD) < 0) {
        return MStatus(MStatus::kInvalidParameter,
                       "cannot write '" + path + "': " + std::strerror(errno));
      }
      return MStatus::kSuccess;
    case WriteTarget::Kind::kInPlace:
      if (::access(target.path.c_str(), W_OK) == 0) return MStatus::kSuccess;
      return MStatus(MStatus::kInvalidParameter,
                     "cannot write '" + path + "': " + std::strerror(errno));
    case WriteTarget::Kind::kReplace:
      break;
  }
  const std::string directory = directoryOf(target.path);
  struct stat info {};
  if (::stat(directory.c_str(), &info) != 0) {
    return MStatus(MStatus::kInvalidParameter,
                   "cannot write '" + path + "': directory '" + directory + "': " +
                       std::strerror(errno));
  }
  if (!S_ISDIR(info.st_mode)) {
    return MStatus(MStatus::kInvalidParameter,
                   "cannot write '" + path + "': '" + directory + "' is not a directory");
  }
  if (::access(directory.c_str(), W_OK) != 0) {
    return MStatus(MStatus::kInvalidParameter,
                   "cannot write '" + path + "': directory '" + directory + "': " +
                       std::strerror(errno));
  }
  if (::stat(target.path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    return MStatus(MStatus::kInvalidParameter, "the output path '" + path + "' is a directory");
  // In an append-only directory the temporary file could be made but neither renamed into
  // place nor removed.
  int flags = 0;
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool appendOnly =
      fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL) != 0;
  if (fd >= 0) ::close(fd);
  if (appendOnly) {
    return MStatus(MStatus::kInvalidParameter, "cannot write '" + path + "': directory '" +
                                                   directory + "' is append-only");
  }
  return MStatus::kSuccess;
}

MStatus OutputFile::open(const std::string& path) {
  MStatus status = checkOutputPath(path);
  if (!status) return status;
  WriteTarget target;
  status = resolveWriteTarget(path, target);
  if (!status) return status;
  target_ = path;
  switch (target.kind) {
    case WriteTarget::Kind::kDescriptor:
      // Our own descriptor keeps its offset and its append mode; closing the copy leaves
      // it open.
      direct_ = true;
      // The copy takes the lowest free number from 3 up, so it cannot land on a standard stream
      // that happens to be closed.
      fd_ = ::fcntl(target.descriptor, F_DUPFD_CLOEXEC, 3);
      return fd_ >= 0 ? MStatus(MStatus::kSuccess) : writeError(target_, errno);
    case WriteTarget::Kind::kInPlace:
      direct_ = true;
      // Neither O_CREAT nor O_TRUNC is given, as the target already exists and is no regular file.
      // Opening a FIFO waits until a reader has it open.
      fd_ = ::open(target.path.c_str(), O_WRONLY | O_CLOEXEC);
      return fd_ >= 0 ? MStatus(MStatus::kSuccess) : writeError(target_, errno);
    case WriteTarget::Kind::kReplace:
      break;
  }
  final_ = target.path;
  // ".name.tmp-PID-N" beside the file the name leads to, so that the rename replaces that
  // file and not a link to it; a long name is shortened to fit the directory's limit.
  const std::string directory = directoryOf(final_);
  const std::string suffix = ".tmp-" + std::to_string(::getpid()) + "-";
  std::string base = baseNameOf(final_);
  const std::size_t room = nameLimit(directory);
  // For process 1234 the suffix ".tmp-1234-" has 10 characters, so 13 are fixed and a limit of 255
  // leaves 242 for the base name. Two digits suffice because attempts stop at 99.
  const std::size_t fixed = 1 + suffix.size() + 2;  // dot, suffix, up to two digits
  if (base.size() + fixed > room) base.resize(room > fixed ? room - fixed : 0);
  const std::string stem = directory + "/." + base + suffix;
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    temp_ = stem + std::to_string(attempt);
    // The strict comparison leaves room for the terminating zero. The name is registered before
    // the file is created, so a signal right after creation still finds it.
    if (temp_.size() < sizeof gActiveTemp) {
      std::memcpy(gActiveTemp, temp_.c_str(), temp_.size() + 1);
      gHasActiveTemp = 1;
    }
    // 0666 less the umask: the permissions a plainly created file would get.
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0) return MStatus::kSuccess;
    gHasActiveTemp = 0;
    // Only a name already taken is worth another attempt; any other error would meet the next name
    // as well.
    if (errno != EEXIST) return writeError(target_, errno);
  }
  return writeError(target_, EEXIST);
}

// The order matters: the data must reach the disk before the rename, or a crash could leave the
// final name on an incomplete file. Once error_ is set the later steps are skipped, except close,
// and the first error is the one reported.
MStatus OutputFile::commit() {
  flush();
  if (!direct_ && !error_ && ::fsync(fd_) != 0) error_ = errno;
  if (::close(fd_) != 0 && !error_) error_ = errno;
  // Cleared even when close failed, so that discard does not close the same number again.
  fd_ = -1;
  if (!direct_ && !error_ && ::rename(temp_.c_str(), final_.c_str()) != 0) error_ = errno;
  if (error_) {
    discard();
    if (direct_) {
      // What reached a device or pipe cannot be taken back.
      return MStatus(MStatus::kFailure,
                     "cannot write '" + target_ + "': " + std::strerror(error_));
    }
    return writeError(target_, error_);
  }
  gHasActiveTemp = 0;
  // With temp_ empty, the destructor's discard has nothing to unlink.
  temp_.clear();
  return MStatus::kSuccess;
}

void OutputFile::flush() {
  writeAll(buffer_.data(), buffer_.size());
  buffer_.clear();
}

void OutputFile::writeAll(const char* bytes, std::size_t size) {
  std::size_t done = 0;
  while (!error_ && done < size) {
    const ssize_t n = ::write(fd_, bytes + done, size - done);
    if (n < 0) {
      if (errno != EINTR) error_ = errno;
      continue;
    }
    done += static_cast<std::size_t>(n);
  }
  if (direct_ || error_) return;
  // The disk starts on what is written every few MiB, while the rest is encoded and written,
  // so that the sync at the commit waits only for the last of it. Its own failures show in
  // that sync.
  written_ += size;
  if (written_ - writebackFrom_ >= kWritebackStep) {
    ::sync_file_range(fd_, static_cast<off_t>(writebackFrom_),
                      static_cast<off_t>(written_ - writebackFrom_), SYNC_FILE_RANGE_WRITE);
    writebackFrom_ = written_;
  }
}

namespace {

// A block's bytes on their way from its encoder to the file.
struct EncodedBlock {
  std::size_t index = 0;
  std::size_t size = 0;
  std::unique_ptr<char[]> bytes;
};

// The blocks in flight, each taken by the pipeline's first stage and given back by its last;
// no more are ever made than the pipeline lets through at once.
class BlockPool {
public:
  explicit BlockPool(std::size_t capacity) : capacity_(capacity) {}
  EncodedBlock* take() {
    std::lock_guard lock(mutex_);
    if (free_.empty()) {
      all_.push_back(std::make_unique<EncodedBlock>());
      all_.back()->bytes = std::make_unique_for_overwrite<char[]>(capacity_);
      return all_.back().get();
    }
    EncodedBlock* block = free_.back();
    free_.pop_back();
    return block;
  }
  void give(EncodedBlock* block) {
    std::lock_guard lock(mutex_);
    free_.push_back(block);
  }

private:
  std::size_t capacity_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<EncodedBlock>> all_;
  std::vector<EncodedBlock*> free_;
};

}  // namespace

void OutputFile::writeBlocks(const BlockPlan& plan, const BlockEncoder& encode) {
  MF_CHECK_GE(fd_, 0);
  MF_CHECK(plan.itemsPerBlock > 0);
  flush();
  if (error_) return;
  const std::size_t blocks = (plan.count + plan.itemsPerBlock - 1) / plan.itemsPerBlock;
  const std::size_t capacity = std::min(plan.count, plan.itemsPerBlock) * plan.maxItemBytes;
  const auto encodeBlock = [&](EncodedBlock& block) {
    const std::size_t first = block.index * plan.itemsPerBlock;
    const std::size_t n = std::min(plan.itemsPerBlock, plan.count - first);
    block.size = encode(first, n, block.bytes.get());
    MF_CHECK_LE(block.size, n * plan.maxItemBytes);
  };
  BlockPool pool(capacity);
  if (blocks <= 1) {  // a small file: no threads to wake
    if (blocks == 0) return;
    EncodedBlock& block = *pool.take();
    encodeBlock(block);
    writeAll(block.bytes.get(), block.size);
    return;
  }
  // Two blocks a thread in flight: one encoding, one waiting for its turn to be written.
  const auto tokens = std::min<std::size_t>(
      blocks, 2 * static_cast<std::size_t>(tbb::this_task_arena::max_concurrency()));
  std::size_t next = 0;
  std::atomic<bool> failed{false};
  const auto hand = [&](tbb::flow_control& control) -> EncodedBlock* {
    if (next == blocks || failed.load(std::memory_order_relaxed)) {
      control.stop();
      return nullptr;
    }
    EncodedBlock* block = pool.take();
    block->index = next++;
    return block;
  };
  const auto encodeOne = [&](EncodedBlock* block) {
    encodeBlock(*block);
    return block;
  };
  const auto writeOne = [&](EncodedBlock* block) {
    writeAll(block->bytes.get(), block->size);
    if (error_) failed.store(true, std::memory_order_relaxed);
    pool.give(block);
  };
  tbb::parallel_pipeline(
      tokens,
      tbb::make_filter<void, EncodedBlock*>(tbb::filter_mode::serial_in_order, hand) &
          tbb::make_filter<EncodedBlock*, EncodedBlock*>(tbb::filter_mode::parallel, encodeOne) &
          tbb::make_filter<EncodedBlock*, void>(tbb::filter_mode::serial_in_order, writeOne));
}

// Resets what it releases, so running it from commit and again from the destructor does nothing
// the second time.
void OutputFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
  gHasActiveTemp = 0;
}

void appendNumber(std::string& out, double value) {
  // The longest finite result has 24 characters: a sign, 17 digits, a point and an exponent such
  // as e-308. to_chars ignores the locale, so the decimal mark stays a point.
  char text[32];
  const auto result =
      std::to_chars(text, text + sizeof text, value, std::chars_format::general, 17);
  MF_CHECK(result.ec == std::errc());
  out.append(text, result.ptr);
}

// bits 0x0102 with bytes = 2 appends 02, then 01. bytes may be at most 8, since a shift by 64 is
// undefined.
void appendLittleEndian(std::string& out, std::uint64_t bits, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((bits >> (8 * i)) & 0xFFu);
}

void installWriteSignalHandling() {
  std::signal(SIGXFSZ, SIG_IGN);
  // A reader that goes away makes the write fail with EPIPE, reported like any other failure.
  std::signal(SIGPIPE, SIG_IGN);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    // The current action is read before anything is installed, because std::signal would overwrite
    // an inherited ignore.
    struct sigaction current {};
    ::sigaction(signal, nullptr, &current);
    if (current.sa_handler == SIG_IGN) continue;  // keep it ignored (nohup)
    std::signal(signal, removeTempAndReraise);
  }
}

}  // namespace meshfill
