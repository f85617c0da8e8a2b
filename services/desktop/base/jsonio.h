// The JSON writer (exact escaping and layout) and small helpers for reading with simdjson.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"

namespace kavra {

// Appends `s` as a JSON string literal: <, > and & as \u003c, \u003e and
// \u0026, U+2028 and U+2029 escaped, each invalid UTF-8 byte as \ufffd.
void appendJsonString(std::string& out, std::string_view s);
// The same as a string of its own: `s` as a JSON string literal.
std::string jsonString(std::string_view s);

// Streams one JSON value. Compact by default; with `indent` each key or
// element stands on its own line, two spaces per level, empty containers as
// [] and {}, and no final newline.
class JsonWriter {
 public:
  explicit JsonWriter(bool indent = false) : indent_(indent) {}

  JsonWriter& beginObject();
  JsonWriter& endObject();
  JsonWriter& beginArray();
  JsonWriter& endArray();
  JsonWriter& key(std::string_view k);
  JsonWriter& string(std::string_view s);
  JsonWriter& integer(int64_t v);
  JsonWriter& boolean(bool v);
  JsonWriter& null();
  // A value that is JSON text already, written as it is.
  JsonWriter& raw(std::string_view json);

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }
  // The text written since the last clear; clearing between values lets a
  // long document leave in pieces while the layout carries on.
  void clear() { out_.clear(); }

 private:
  void beforeValue();
  void open(char c);
  void close(char c);

  bool indent_;
  std::string out_;
  // One entry per open container: whether it holds an element yet.
  std::vector<bool> hasElems_;
  bool afterKey_ = false;
};

}  // namespace kavra
