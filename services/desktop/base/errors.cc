// Error values and the Go-style message formatter.
#include "base/errors.h"

#include <cerrno>
#include <cstring>

#include "base/utf8.h"

namespace kavra {

// The reference must outlive the call, so no-error answers with one static empty string instead of
// a temporary.
const std::string& Error::text() const {
  static const std::string kEmpty;
  return node_ ? node_->text : kEmpty;
}

Error Error::cause() const { return node_ ? Error(node_->cause) : Error(); }

// The node is filled while still mutable, then held through a pointer to const that copies of the
// error share. Each call allocates a new node, and sameAs compares node addresses, so two errors
// with equal text stay distinct.
Error Error::make(std::string text, Error cause, std::shared_ptr<const void> detail,
                  const std::type_info* detailType) {
  auto node = std::make_shared<Node>();
  node->text = std::move(text);
  node->cause = std::move(cause.node_);
  node->detail = std::move(detail);
  node->detailType = detailType;
  return Error(std::move(node));
}

Error newError(std::string text) { return Error::make(std::move(text)); }

bool errorIs(const Error& err, const Error& target) {
  // The loop stops at a null node before comparing it, so a no-error target needs its own answer:
  // it matches only when `err` is unset too.
  if (!target) return !err;
  for (Error e = err; e; e = e.cause()) {
    if (e.sameAs(target)) return true;
  }
  return false;
}

namespace {

void appendHex(std::string& out, unsigned char c, const char* digits) {
  out += digits[c >> 4];
  out += digits[c & 15];
}

// Decides what quote() copies unchanged. Besides control characters it turns down invisible or
// direction-changing format characters, surrogates, private use and everything from U+F0000 up.
bool isPrintable(char32_t r) {
  if (r < 0x20 || r == 0x7f) return false;
  if (r >= 0x80 && r < 0xa0) return false;
  if (r == 0xad) return false;  // soft hyphen
  if (r >= 0x2028 && r <= 0x202e) return false;
  if (r >= 0x2060 && r <= 0x206f) return false;
  if (r == 0xfeff) return false;
  if (r >= 0xfff9 && r <= 0xfffb) return false;
  if (r >= 0xd800 && r <= 0xdfff) return false;
  if (r >= 0xe000 && r <= 0xf8ff) return false;
  if (r == 0xfffe || r == 0xffff) return false;
  if (r >= 0xf0000) return false;
  return true;
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out = "\"";
  size_t i = 0;
  while (i < s.size()) {
    auto [r, len] = decodeRune(s.substr(i));
    // An undecodable byte comes back as kRuneError with length 1 and is escaped by its raw value,
    // so 0xff gives \xff. A U+FFFD really present in the text takes three bytes and passes on to
    // the switch.
    if (r == kRuneError && len == 1) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(s[i]), "0123456789abcdef");
      i += 1;
      continue;
    }
    switch (r) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (isPrintable(r)) {
          out.append(s.substr(i, len));
        } else if (r < 0x80) {
          out += "\\x";
          appendHex(out, static_cast<unsigned char>(r), "0123456789abcdef");
        } else {
          char buf[16];
          if (r < 0x10000) {
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(r));
          } else {
            std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(r));
          }
          out += buf;
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

// errorf() walks the format by the same rules to find the argument of %w, so a change to how verbs
// consume arguments has to be made in both places.
std::string goFormat(std::string_view format, const std::vector<FmtArg>& args) {
  std::string out;
  out.reserve(format.size() + 32);
  size_t argi = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    // A lone % at the very end has no verb after it and is copied as it stands.
    if (c != '%' || i + 1 == format.size()) {
      out += c;
      continue;
    }
    char verb = format[++i];
    if (verb == '%') {
      out += '%';
      continue;
    }
    // Too few arguments leave a visible mark, such as %!d(MISSING), rather than reading past the
    // list.
    if (argi >= args.size()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const FmtArg& a = args[argi++];
    switch (verb) {
      case 'd':
        out += (a.kind() == FmtArg::Kind::Text || a.kind() == FmtArg::Kind::Error)
                   ? a.text()
                   : std::to_string(a.integer());
        break;
      case 'q':
        out += quote(a.kind() == FmtArg::Kind::Int ? std::to_string(a.integer()) : a.text());
        break;
      case 'x':
        if (a.kind() == FmtArg::Kind::Int) {
          char buf[32];
          // The cast prints a negative number as its 64-bit two's complement, so -1 gives sixteen
          // f digits.
          std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(a.integer()));
          out += buf;
        } else {
          for (unsigned char b : a.text()) appendHex(out, b, "0123456789abcdef");
        }
        break;
      default:  // s, v, w
        switch (a.kind()) {
          case FmtArg::Kind::Int:
            out += std::to_string(a.integer());
            break;
          case FmtArg::Kind::Bool:
            out += a.integer() ? "true" : "false";
            break;
          case FmtArg::Kind::Error:
            out += a.error() ? a.text() : "<nil>";
            break;
          case FmtArg::Kind::Text:
            out += a.text();
            break;
        }
    }
  }
  return out;
}

Error osError(std::string_view op, std::string_view path, int code) {
  std::string text;
  // Measured back from the end, because the path may itself contain a colon and a space.
  text.append(op).append(" ").append(path).append(": ").append(std::strerror(code));
  // Go spells these in lower case; strerror starts with a capital letter.
  size_t reason = text.size() - std::strlen(std::strerror(code));
  if (reason < text.size() && text[reason] >= 'A' && text[reason] <= 'Z') text[reason] += 'a' - 'A';
  return errorWith(std::move(text), OsError{std::string(op), std::string(path), code});
}

Error osError(std::string_view op, std::string_view path, const std::error_code& ec) {
  return osError(op, path, ec.value());
}

// The errno value decides, not the message text. Only the first OsError along the chain is
// consulted, so an outer one with another code hides an inner ENOENT.
bool isNotExist(const Error& err) {
  const OsError* e = errorAs<OsError>(err);
  return e && e->code == ENOENT;
}

}  // namespace kavra
