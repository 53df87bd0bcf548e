#pragma once
// The requests a drawing class queues in getDrawRequests, drawn in the order added.

#include <maya/MDrawRequest.h>

#include <deque>

class MDrawRequestQueue {
public:
  MDrawRequestQueue() = default;

  // Queues a copy of `request`.
  void add(MDrawRequest& request) { requests_.push_back(request); }
  bool isEmpty() const { return requests_.empty(); }
  unsigned int length() const { return static_cast<unsigned int>(requests_.size()); }
  // Takes the oldest request off the queue. Precondition: the queue is not empty (an empty
  // queue stops the program with a check).
  MDrawRequest remove();
  void clear() { requests_.clear(); }

private:
  std::deque<MDrawRequest> requests_;
};
