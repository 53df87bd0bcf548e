#pragma once
// Evaluation context. The stand-in evaluates in the normal context only.

class MDGContext {
public:
  MDGContext() = default;
  bool isNormal() const { return true; }
  static MDGContext fsNormal;
};
