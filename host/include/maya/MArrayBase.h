#pragma once
// The growable array behind the host's array classes (MPointArray, MIntArray, ...).
//
// Copies share their storage until one of them changes (copy on write, with an atomic count
// of the copies): a sample list handed across a connection, into a preview or out of a plug
// costs nothing until someone writes to it. Every changing call (append, set, setLength,
// insert, remove, clear, and the non-const operator[], begin, end and items) first gives the
// array storage of its own when others share it; reading through a const array never copies.
// As with any shared container, a reference or pointer into the elements must not be used to
// write after the array has been copied.
//
// clear() keeps the storage (or, when it is shared, takes storage of the same capacity), so
// an array refilled on every evaluation stops allocating. setSizeIncrement(n), n > 0, makes
// each growth add room for n more elements; 0, the default, grows geometrically.
//
// Host extension: setLengthForOverwrite(n) sizes an array whose allocator is OverwriteAllocator
// (MPointArray's) without setting the elements it adds, so that threads which then write them
// all are the first to touch their pages, in parallel, instead of one thread setting every
// element before they start. Any other array, and every other call, sets new elements as
// setLength does.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include <maya/MStatus.h>

namespace host {
namespace detail {
// True on a thread while it runs ArrayBase::setLengthForOverwrite.
inline thread_local bool tSizingForOverwrite = false;
}  // namespace detail

// std::allocator's storage, with one difference: an element made without a value while its
// thread runs setLengthForOverwrite is left as the memory was, when the type allows that (it
// is trivially copyable and destructible, so the storage holds one as soon as it is written).
template <typename T>
struct OverwriteAllocator {
  using value_type = T;

  OverwriteAllocator() = default;
  template <typename U>
  OverwriteAllocator(const OverwriteAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept { std::allocator<T>().deallocate(p, n); }

  template <typename U>
  void construct(U* p) {
    constexpr bool unsetAllowed =
        std::is_trivially_copyable_v<U> && std::is_trivially_destructible_v<U>;
    if (!unsetAllowed || !detail::tSizingForOverwrite) ::new (static_cast<void*>(p)) U();
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }

  friend bool operator==(const OverwriteAllocator&, const OverwriteAllocator&) { return true; }
};

template <typename T, typename Allocator = std::allocator<T>>
class ArrayBase {
public:
  using Storage = std::vector<T, Allocator>;

  ArrayBase() = default;
  ArrayBase(unsigned int count, const T& value) : shared_(new Shared(Storage(count, value))) {}
  ArrayBase(std::initializer_list<T> items) : shared_(new Shared(Storage(items))) {}

  ArrayBase(const ArrayBase& other) : shared_(other.shared_), increment_(other.increment_) {
    if (shared_) shared_->copies.fetch_add(1, std::memory_order_relaxed);
  }
  ArrayBase(ArrayBase&& other) noexcept
      : shared_(std::exchange(other.shared_, nullptr)), increment_(other.increment_) {}
  ArrayBase& operator=(const ArrayBase& other) {
    if (other.shared_ != shared_) {
      if (other.shared_) other.shared_->copies.fetch_add(1, std::memory_order_relaxed);
      release();
      shared_ = other.shared_;
    }
    increment_ = other.increment_;
    return *this;
  }
  ArrayBase& operator=(ArrayBase&& other) noexcept {
    if (this != &other) {
      release();
      shared_ = std::exchange(other.shared_, nullptr);
      increment_ = other.increment_;
    }
    return *this;
  }
  ~ArrayBase() { release(); }

  unsigned int length() const { return static_cast<unsigned int>(view().size()); }
  MStatus setLength(unsigned int length) {
    own().resize(length);
    return MStatus::kSuccess;
  }
  // Host extension (see above): as setLength, but the elements it adds may be left unset; each
  // must be written before it is read.
  MStatus setLengthForOverwrite(unsigned int length) {
    Storage& items = own();
    struct Sizing {
      Sizing() { detail::tSizingForOverwrite = true; }
      ~Sizing() { detail::tSizingForOverwrite = false; }
    } sizing;
    items.resize(length);
    return MStatus::kSuccess;
  }
  MStatus append(const T& item) {
    Storage& items = own();
    if (items.size() == items.capacity()) [[unlikely]]
      grow(items);
    items.push_back(item);
    return MStatus::kSuccess;
  }
  MStatus insert(const T& item, unsigned int index) {
    if (index > length()) return MStatus::kInvalidParameter;
    Storage& items = own();
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(index), item);
    return MStatus::kSuccess;
  }
  MStatus remove(unsigned int index) {
    if (index >= length()) return MStatus::kInvalidParameter;
    Storage& items = own();
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(index));
    return MStatus::kSuccess;
  }
  MStatus clear() {
    if (shared_ && shared_->copies.load(std::memory_order_acquire) != 1) {
      // Shared: the others keep the elements; this array takes empty storage of the same
      // capacity (untouched memory costs nothing until it is written).
      const std::size_t capacity = shared_->items.capacity();
      release();
      shared_ = new Shared(Storage());
      shared_->items.reserve(capacity);
    } else if (shared_) {
      shared_->items.clear();
    }
    return MStatus::kSuccess;
  }
  MStatus set(const T& item, unsigned int index) {
    if (index >= length()) return MStatus::kInvalidParameter;
    own()[index] = item;
    return MStatus::kSuccess;
  }
  void setSizeIncrement(unsigned int increment) { increment_ = increment; }
  unsigned int sizeIncrement() const { return increment_; }

  T& operator[](unsigned int index) { return own()[index]; }
  const T& operator[](unsigned int index) const { return view()[index]; }
  bool operator==(const ArrayBase& other) const {
    return shared_ == other.shared_ || view() == other.view();
  }

  // Host side: the storage itself (the non-const form is a changing call, see above).
  Storage& items() { return own(); }
  const Storage& items() const { return view(); }
  auto begin() { return own().begin(); }
  auto end() { return own().end(); }
  auto begin() const { return view().begin(); }
  auto end() const { return view().end(); }
  // Whether this array and `other` read the same storage (host side, for tests).
  bool sharesStorageWith(const ArrayBase& other) const {
    return shared_ != nullptr && shared_ == other.shared_;
  }

private:
  struct Shared {
    explicit Shared(Storage initial) : items(std::move(initial)) {}
    std::atomic<unsigned long> copies{1};
    Storage items;
  };

  const Storage& view() const {
    static const Storage empty;
    return shared_ ? shared_->items : empty;
  }
  // The storage, this array's alone: a copy of the shared one when others read it too. The
  // acquire pairs with the release of the last other copy, whose reads then happened before
  // this array writes.
  Storage& own() {
    if (shared_ && shared_->copies.load(std::memory_order_acquire) == 1) [[likely]]
      return shared_->items;
    return ownAfresh();
  }
  Storage& ownAfresh() {
    Shared* mine = new Shared(shared_ ? shared_->items : Storage());
    release();
    shared_ = mine;
    return shared_->items;
  }
  void grow(Storage& items) const {
    const std::size_t capacity = items.capacity();
    items.reserve(increment_ > 0 ? capacity + increment_ : std::max<std::size_t>(2 * capacity, 1));
  }
  void release() {
    if (shared_ && shared_->copies.fetch_sub(1, std::memory_order_acq_rel) == 1) delete shared_;
    shared_ = nullptr;
  }

  Shared* shared_ = nullptr;  // null: empty, no storage
  unsigned int increment_ = 0;
};

}  // namespace host
