#pragma once
// The growable array behind the host's array classes (MPointArray, MIntArray, ...).
// clear() keeps the storage, so an array refilled on every evaluation stops allocating.

#include <cstddef>
#include <initializer_list>
#include <vector>

#include <maya/MStatus.h>

namespace host {

template <typename T>
class ArrayBase {
public:
  ArrayBase() = default;
  ArrayBase(unsigned int count, const T& value) : items_(count, value) {}
  ArrayBase(std::initializer_list<T> items) : items_(items) {}

  unsigned int length() const { return static_cast<unsigned int>(items_.size()); }
  MStatus setLength(unsigned int length) {
    items_.resize(length);
    return MStatus::kSuccess;
  }
  MStatus append(const T& item) {
    items_.push_back(item);
    return MStatus::kSuccess;
  }
  MStatus insert(const T& item, unsigned int index) {
    if (index > items_.size()) return MStatus::kInvalidParameter;
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(index), item);
    return MStatus::kSuccess;
  }
  MStatus remove(unsigned int index) {
    if (index >= items_.size()) return MStatus::kInvalidParameter;
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
    return MStatus::kSuccess;
  }
  MStatus clear() {
    items_.clear();
    return MStatus::kSuccess;
  }
  MStatus set(const T& item, unsigned int index) {
    if (index >= items_.size()) return MStatus::kInvalidParameter;
    items_[index] = item;
    return MStatus::kSuccess;
  }
  void setSizeIncrement(unsigned int) {}  // growth is geometric; kept for the host's interface

  T& operator[](unsigned int index) { return items_[index]; }
  const T& operator[](unsigned int index) const { return items_[index]; }
  bool operator==(const ArrayBase& other) const { return items_ == other.items_; }

  // Host side: the storage itself.
  std::vector<T>& items() { return items_; }
  const std::vector<T>& items() const { return items_; }
  auto begin() { return items_.begin(); }
  auto end() { return items_.end(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

private:
  std::vector<T> items_;
};

}  // namespace host
