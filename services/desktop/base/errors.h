// Error values: a text, an optional wrapped cause and an optional typed detail.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <typeinfo>
#include <utility>
#include <vector>

namespace kavra {

// A cheap, immutable error value. A default-constructed Error means "no error".
// Identity matters: copies of one error compare equal under errorIs, two errors
// with the same text do not.
class [[nodiscard]] Error {
 public:
  Error() = default;

  explicit operator bool() const { return node_ != nullptr; }
  bool ok() const { return node_ == nullptr; }

  // The full text, as a user sees it. Empty for no error.
  const std::string& text() const;
  // The wrapped cause, or no error.
  Error cause() const;

  // Makes a new error. `detail` is an optional typed payload found by errorAs.
  static Error make(std::string text, Error cause = {}, std::shared_ptr<const void> detail = {},
                    const std::type_info* detailType = nullptr);

  bool sameAs(const Error& other) const { return node_ == other.node_; }

 private:
  struct Node {
    std::string text;
    std::shared_ptr<const Node> cause;
    std::shared_ptr<const void> detail;
    const std::type_info* detailType = nullptr;
  };
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;

  template <class T>
  friend const T* errorAs(const Error& err);
};

// A plain error with a fixed text.
Error newError(std::string text);

// Whether `err` is `target` or wraps it somewhere down its chain of causes.
bool errorIs(const Error& err, const Error& target);

// The first typed detail of type T along the chain, or nullptr.
template <class T>
const T* errorAs(const Error& err) {
  for (auto n = err.node_; n; n = n->cause) {
    if (n->detailType && *n->detailType == typeid(T)) return static_cast<const T*>(n->detail.get());
  }
  return nullptr;
}

// Makes an error carrying a typed detail.
template <class T>
Error errorWith(std::string text, T detail, Error cause = {}) {
  auto p = std::make_shared<const T>(std::move(detail));
  return Error::make(std::move(text), std::move(cause), p, &typeid(T));
}

// One argument of a Go-style format. Holds texts, integers, booleans and errors.
class FmtArg {
 public:
  enum class Kind { Text, Int, Bool, Error };
  FmtArg(std::string_view s) : kind_(Kind::Text), text_(s) {}
  FmtArg(const std::string& s) : kind_(Kind::Text), text_(s) {}
  FmtArg(const char* s) : kind_(Kind::Text), text_(s) {}
  FmtArg(int v) : kind_(Kind::Int), int_(v) {}
  FmtArg(long v) : kind_(Kind::Int), int_(v) {}
  FmtArg(long long v) : kind_(Kind::Int), int_(v) {}
  FmtArg(unsigned v) : kind_(Kind::Int), int_(v) {}
  FmtArg(unsigned long v) : kind_(Kind::Int), int_(static_cast<int64_t>(v)) {}
  FmtArg(bool v) : kind_(Kind::Bool), int_(v) {}
  FmtArg(const Error& e) : kind_(Kind::Error), text_(e.text()), err_(e) {}

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  int64_t integer() const { return int_; }
  const Error& error() const { return err_; }

 private:
  Kind kind_;
  std::string text_;
  int64_t int_ = 0;
  Error err_;
};

// Formats with the verbs %s %d %v %q %x %w and %%. %w formats like %v.
std::string goFormat(std::string_view format, const std::vector<FmtArg>& args);

// A text in double quotes with Go's escapes for quotes, backslashes and
// unprintable characters; printable non-ASCII characters stay as they are.
std::string quote(std::string_view s);

// errorf("klasör okunamadı: %w", err): the text formatted, and the first %w
// argument recorded as the cause.
template <class... Args>
Error errorf(std::string_view format, const Args&... args) {
  std::vector<FmtArg> list{FmtArg(args)...};
  Error cause;
  size_t argi = 0;
  for (size_t i = 0; i + 1 < format.size(); ++i) {
    if (format[i] != '%') continue;
    char verb = format[++i];
    if (verb == '%') continue;
    if (verb == 'w' && argi < list.size() && list[argi].kind() == FmtArg::Kind::Error && !cause) {
      cause = list[argi].error();
    }
    ++argi;
  }
  return Error::make(goFormat(format, list), cause);
}

// A value beside an error: `value` is meaningful only when `err` is unset.
template <class T>
struct [[nodiscard]] Expected {
  T value{};
  Error err;
};

// A value beside an error where work done before a failure still counts:
// `value` holds what was done whether or not `err` is set.
template <class T>
struct [[nodiscard]] Partial {
  T value{};
  Error err;
};

// --- Operating-system errors ---------------------------------------------

// The detail of an operating-system error: the failed operation, the path
// and the errno value.
struct OsError {
  std::string op;
  std::string path;
  int code = 0;
};

// "op path: reason", e.g. "open /x/y: no such file or directory".
Error osError(std::string_view op, std::string_view path, int code);
Error osError(std::string_view op, std::string_view path, const std::error_code& ec);

// Whether the error (or a cause) is an operating-system "does not exist".
bool isNotExist(const Error& err);

}  // namespace kavra
