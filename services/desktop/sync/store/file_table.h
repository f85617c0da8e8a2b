// The record table of one folder: path -> FileState, kept compact for
// folders of millions of files. The paths live in one buffer of bytes, the
// records in one vector sorted by the paths' bytes (the order the state
// file is written in), so a record costs its path's bytes and 56 more,
// without a heap block of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sync/store/file_state.h"

namespace kavra {

class FileTable {
 public:
  static constexpr size_t npos = static_cast<size_t>(-1);

  // One row as iteration gives it: the path and its record.
  struct Row {
    std::string_view first;
    const FileState& second;
  };

  class const_iterator {
   public:
    using value_type = Row;
    using reference = Row;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::forward_iterator_tag;

    struct Arrow {
      Row row;
      const Row* operator->() const { return &row; }
    };

    const_iterator() = default;
    const_iterator(const FileTable* t, size_t i) : t_(t), i_(i) {}
    Row operator*() const { return {t_->path(i_), t_->state(i_)}; }
    Arrow operator->() const { return {**this}; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++i_;
      return old;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.i_ == b.i_;
    }

   private:
    const FileTable* t_ = nullptr;
    size_t i_ = 0;
  };
  using iterator = const_iterator;
  using value_type = Row;

  FileTable() = default;
  // Rows in any order; a path given again later wins.
  FileTable(std::initializer_list<std::pair<std::string_view, FileState>> rows);

  size_t size() const { return recs_.size(); }
  bool empty() const { return recs_.empty(); }
  void clear();
  // Room for `records` more rows whose paths hold `pathBytes` bytes in all.
  void reserve(size_t records, size_t pathBytes);
  // The bytes of all paths held (those of replaced rows included).
  size_t pathBytes() const { return paths_.size(); }

  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, recs_.size()}; }

  std::string_view path(size_t i) const { return {paths_.data() + recs_[i].off, recs_[i].len}; }
  const FileState& state(size_t i) const { return recs_[i].state; }
  FileState& state(size_t i) { return recs_[i].state; }

  // The index of `path`, or npos. `hint`, when given, is tried first.
  size_t indexOf(std::string_view path, size_t hint = npos) const;
  // Whether row `i` has the path prefix + name.
  bool pathIs(size_t i, std::string_view prefix, std::string_view name) const;
  size_t count(std::string_view path) const { return indexOf(path) == npos ? 0 : 1; }
  const FileState* find(std::string_view path) const;
  FileState* find(std::string_view path);
  // The record of `path`, inserted empty at its place when absent (cheap
  // only at the end: for tables built by hand).
  FileState& operator[](std::string_view path);

  // Building in any order: add() appends a row as it comes; sortByPath()
  // then puts the rows in byte order of the paths, a path added again
  // later replacing the earlier row. Until then the table is only a list
  // (size, path, state and keepIf work; lookups and iteration order do not).
  void add(std::string_view path, const FileState& state);
  void add(std::string_view prefix, std::string_view name, const FileState& state);
  void sortByPath();
  // Keeps the rows for which keep(path, state) holds, in their order.
  template <typename Keep>
  void keepIf(Keep keep) {
    size_t out = 0;
    for (size_t i = 0; i < recs_.size(); ++i) {
      if (!keep(path(i), std::as_const(recs_[i].state))) continue;
      if (out != i) recs_[out] = recs_[i];
      ++out;
    }
    recs_.resize(out);
  }

  friend bool operator==(const FileTable& a, const FileTable& b);

 private:
  struct Rec {
    uint64_t off = 0;  // in paths_
    uint32_t len = 0;
    FileState state;
  };
  size_t lowerBound(std::string_view path) const;
  void noteAdded();

  std::string paths_;
  std::vector<Rec> recs_;
  bool ordered_ = true;  // rows in strict byte order of their paths
};

}  // namespace kavra
