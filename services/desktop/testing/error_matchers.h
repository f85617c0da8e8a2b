// Checks on errors that show the error's text when they fail: EXPECT_OK and
// ASSERT_OK for an Error, an Expected<T> or a Partial<T>, and HasError for
// an error whose text holds a given part.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "base/errors.h"

namespace kavra {

// How gtest shows errors and results in its messages: the error's text.
inline void PrintTo(const Error& err, std::ostream* os) {
  *os << (err ? "error \"" + err.text() + "\"" : std::string("no error"));
}
template <class T>
void PrintTo(const Expected<T>& r, std::ostream* os) {
  *os << "a result with ";
  PrintTo(r.err, os);
}
template <class T>
void PrintTo(const Partial<T>& r, std::ostream* os) {
  *os << "a partial result with ";
  PrintTo(r.err, os);
}

namespace testing {

inline const Error& errorOf(const Error& err) { return err; }
template <class T>
const Error& errorOf(const Expected<T>& r) {
  return r.err;
}
template <class T>
const Error& errorOf(const Partial<T>& r) {
  return r.err;
}

// The predicate of EXPECT_OK: no error, or a failure naming the expression
// and the error's text.
template <class T>
::testing::AssertionResult succeeded(const char* expr, const T& result) {
  const Error& err = errorOf(result);
  if (!err) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << expr << " failed: " << err.text();
}

// An Error, Expected<T> or Partial<T> whose error's text contains `part`.
MATCHER_P(HasError, part, "has an error whose text contains \"" + std::string(part) + "\"") {
  const Error& err = ::kavra::testing::errorOf(arg);
  if (!err) {
    *result_listener << "which has no error";
    return false;
  }
  *result_listener << "whose error is \"" << err.text() << "\"";
  return err.text().find(part) != std::string::npos;
}

}  // namespace testing
}  // namespace kavra

#define EXPECT_OK(...) EXPECT_PRED_FORMAT1(::kavra::testing::succeeded, (__VA_ARGS__))
#define ASSERT_OK(...) ASSERT_PRED_FORMAT1(::kavra::testing::succeeded, (__VA_ARGS__))
