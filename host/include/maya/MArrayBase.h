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

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <utility>
#include <vector>

#include <maya/MStatus.h>

namespace host {

template <typename T>
class ArrayBase {
public:
  ArrayBase() = default;
  ArrayBase(unsigned int count, const T& value)
      : shared_(new Shared(std::vector<T>(count, value))) {}
  ArrayBase(std::initializer_list<T> items) : shared_(new Shared(std::vector<T>(items))) {}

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
  MStatus append(const T& item) {
    std::vector<T>& items = own();
    if (items.size() == items.capacity()) [[unlikely]]
      grow(items);
    items.push_back(item);
    return MStatus::kSuccess;
  }
  MStatus insert(const T& item, unsigned int index) {
    if (index > length()) return MStatus::kInvalidParameter;
    std::vector<T>& items = own();
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(index), item);
    return MStatus::kSuccess;
  }
  MStatus remove(unsigned int index) {
    if (index >= length()) return MStatus::kInvalidParameter;
    std::vector<T>& items = own();
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(index));
    return MStatus::kSuccess;
  }
  MStatus clear() {
    if (shared_ && shared_->copies.load(std::memory_order_acquire) != 1) {
      // Shared: the others keep the elements; this array takes empty storage of the same
      // capacity (untouched memory costs nothing until it is written).
      const std::size_t capacity = shared_->items.capacity();
      release();
      shared_ = new Shared(std::vector<T>());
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
  std::vector<T>& items() { return own(); }
  const std::vector<T>& items() const { return view(); }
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
    explicit Shared(std::vector<T> initial) : items(std::move(initial)) {}
    std::atomic<unsigned long> copies{1};
    std::vector<T> items;
  };

  const std::vector<T>& view() const {
    static const std::vector<T> empty;
    return shared_ ? shared_->items : empty;
  }
  // The storage, this array's alone: a copy of the shared one when others read it too. The
  // acquire pairs with the release of the last other copy, whose reads then happened before
  // this array writes.
  std::vector<T>& own() {
    if (shared_ && shared_->copies.load(std::memory_order_acquire) == 1) [[likely]]
      return shared_->items;
    return ownAfresh();
  }
  std::vector<T>& ownAfresh() {
    Shared* mine = new Shared(shared_ ? shared_->items : std::vector<T>());
    release();
    shared_ = mine;
    return shared_->items;
  }
  void grow(std::vector<T>& items) const {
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
