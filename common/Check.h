#pragma once
// Checks of invariants: a broken one is a bug, not bad input. The check prints the expression,
// both operands and where it failed, then aborts. (Bad input gets an MStatus with a message.)

#include <cstdlib>
#include <iostream>

namespace common::detail {

[[noreturn]] inline void checkFailed(const char* file, int line, const char* expression) {
  std::cerr << file << ':' << line << ": check failed: " << expression << std::endl;
  std::abort();
}

template <typename A, typename B>
[[noreturn]] void checkFailed(const char* file, int line, const char* expression, const A& a,
                              const B& b) {
  std::cerr << file << ':' << line << ": check failed: " << expression << " (" << a << " vs "
            << b << ')' << std::endl;
  std::abort();
}

}  // namespace common::detail

#define MF_CHECK(cond) \
  ((cond) ? static_cast<void>(0) : ::common::detail::checkFailed(__FILE__, __LINE__, #cond))

#define MF_CHECK_OP(a, op, b)                                                          \
  do {                                                                                 \
    const auto& mfCheckA_ = (a);                                                       \
    const auto& mfCheckB_ = (b);                                                       \
    if (!(mfCheckA_ op mfCheckB_))                                                     \
      ::common::detail::checkFailed(__FILE__, __LINE__, #a " " #op " " #b, mfCheckA_, mfCheckB_); \
  } while (0)

#define MF_CHECK_EQ(a, b) MF_CHECK_OP(a, ==, b)
#define MF_CHECK_NE(a, b) MF_CHECK_OP(a, !=, b)
#define MF_CHECK_LT(a, b) MF_CHECK_OP(a, <, b)
#define MF_CHECK_LE(a, b) MF_CHECK_OP(a, <=, b)
#define MF_CHECK_GE(a, b) MF_CHECK_OP(a, >=, b)
