/*
 * Wraps the number as a comparable value, so identifiers can be tested for equality and used as
 * ordered keys.
 */
#pragma once
// A registered type's 32-bit identifier.

#include <cstdint>
#include <iosfwd>

class MTypeId {
public:
  MTypeId() = default;
  explicit MTypeId(unsigned int id) : id_(id) {}
  // Only the low byte of id counts: prefix 0x831 with id 0x00 gives 0x83100.
  MTypeId(unsigned int prefix, unsigned int id) : id_((prefix << 8) | (id & 0xffu)) {}

  unsigned int id() const { return id_; }
  bool operator==(const MTypeId& other) const { return id_ == other.id_; }
  bool operator!=(const MTypeId& other) const { return id_ != other.id_; }
  bool operator<(const MTypeId& other) const { return id_ < other.id_; }

private:
  unsigned int id_ = 0;
};

std::ostream& operator<<(std::ostream& os, const MTypeId& id);  // "0x83100"
