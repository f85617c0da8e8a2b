// A minimal Kavra desktop API on 127.0.0.1 for upload benchmarks: it speaks
// the four calls (pair, manifest, files, sync), remembers what each
// manifest listed, and throws every uploaded byte away, so that a
// benchmark measures the sender and not the server.
//
//   kavra_bench_sink [--port N] [--want changed|all|none]
//
// Prints "listening on http://127.0.0.1:PORT" once it accepts connections.
// --want: which paths a manifest reply asks for: those whose size or MD5
// differ from the last manifest that listed them (default), all, or none.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

enum class Want { Changed, All, None };

// The defaults matter: a path seen for the first time gets size 0 and an empty MD5, so it counts
// as changed unless its manifest entry has exactly those values.
struct Known {
  int64_t size = 0;
  std::string md5;
};

// Guards `known`, which the threads of all connections share. It is held for a whole manifest but
// only for the lookup during an upload.
std::mutex mu;
std::map<std::string, Known> known;  // raw path -> what the last manifest said
// Set by main before the first connection thread starts and only read afterwards.
Want want = Want::Changed;

// One connection's buffered reader.
class Conn {
 public:
  explicit Conn(int fd) : fd_(fd), buf_(1 << 20) {}

  // Reads up to the end of the headers; false at the connection's end.
  bool readHead(std::string& head) {
    // The view is rebuilt on every turn because fill() may move the bytes inside the buffer. Bytes
    // after the blank line stay buffered for the body readers. A head that fills the whole 1 MiB
    // buffer without ending makes fill() fail, which ends the connection.
    for (;;) {
      std::string_view have(buf_.data() + start_, end_ - start_);
      size_t at = have.find("\r\n\r\n");
      if (at != std::string_view::npos) {
        head.assign(have.substr(0, at + 4));
        start_ += at + 4;
        return true;
      }
      if (!fill()) return false;
    }
  }
  // Reads `n` body bytes into `out` (when given) or throws them away.
  bool readBody(int64_t n, std::string* out) {
    // Bytes left over from reading the head are used up before the socket is read again. False
    // means the connection ended early; `out` then holds the part that did arrive.
    while (n > 0) {
      if (start_ == end_ && !fill()) return false;
      size_t take = static_cast<size_t>(std::min<int64_t>(n, static_cast<int64_t>(end_ - start_)));
      if (out) out->append(buf_.data() + start_, take);
      start_ += take;
      n -= static_cast<int64_t>(take);
    }
    return true;
  }
  // Reads one line and drops its CRLF; used for the size lines of a chunked body and for the CRLF
  // that closes each chunk.
  bool readLine(std::string& line) {
    for (;;) {
      std::string_view have(buf_.data() + start_, end_ - start_);
      size_t at = have.find("\r\n");
      if (at != std::string_view::npos) {
        line.assign(have.substr(0, at));
        start_ += at + 2;
        return true;
      }
      if (!fill()) return false;
    }
  }
  bool send(const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
      // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a peer that has
      // gone away into an error return; otherwise SIGPIPE would end the whole process and every
      // other connection with it.
      ssize_t n = ::send(fd_, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }

 private:
  // Appends whatever one recv delivers. An empty buffer starts again at the front for free; unread
  // bytes are moved down only when the end is reached. Returns false at the end of the stream, on
  // an error, or when unread bytes fill the buffer, since recv is then asked for 0 bytes.
  bool fill() {
    if (start_ == end_) start_ = end_ = 0;
    if (end_ == buf_.size()) {
      std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
      end_ -= start_;
      start_ = 0;
    }
    ssize_t n = ::recv(fd_, buf_.data() + end_, buf_.size() - end_, 0);
    if (n <= 0) return false;
    end_ += static_cast<size_t>(n);
    return true;
  }

  int fd_;
  std::vector<char> buf_;
  // The unread bytes are [start_, end_), with start_ <= end_ <= buf_.size().
  size_t start_ = 0, end_ = 0;
};

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// `name` must be given in lower case. The search runs on a lowered copy, but the value is cut from
// `head` at the same offsets and so keeps its case. The leading CRLF ties the match to the start
// of a line, so "x-expect" is not taken for "expect". A missing header gives "".
std::string header(const std::string& head, const std::string& name) {
  std::string l = lower(head);
  size_t at = l.find("\r\n" + name + ":");
  if (at == std::string::npos) return "";
  at += name.size() + 3;
  size_t end = head.find("\r\n", at);
  std::string v = head.substr(at, end - at);
  while (!v.empty() && v.front() == ' ') v.erase(0, 1);
  return v;
}

std::string urlDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // An escape needs two more characters; a cut-off one at the end is copied as it stands. For
    // example, "a%2Fb+c" becomes "a/b c".
    if (s[i] == '%' && i + 2 < s.size()) {
      out.push_back(
          static_cast<char>(std::strtol(std::string(s.substr(i + 1, 2)).c_str(), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i] == '+' ? ' ' : s[i]);
    }
  }
  return out;
}

// The first match wins, and only its value is decoded, after splitting, so an escaped '&' or '='
// inside a path does not break it. A missing name gives "", which the caller's strtoll reads as
// offset 0.
std::string queryParam(std::string_view query, const std::string& name) {
  size_t pos = 0;
  while (pos <= query.size()) {
    size_t amp = query.find('&', pos);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view kv = query.substr(pos, amp - pos);
    size_t eq = kv.find('=');
    if (eq != std::string_view::npos && kv.substr(0, eq) == name)
      return urlDecode(kv.substr(eq + 1));
    pos = amp + 1;
  }
  return "";
}

// A JSON string starting at s[i] (the opening quote); advances i past it.
std::string jsonString(const std::string& s, size_t& i) {
  std::string out;
  for (++i; i < s.size() && s[i] != '"'; ++i) {
    if (s[i] != '\\') {
      out.push_back(s[i]);
      continue;
    }
    char c = s[++i];
    if (c == 'u') {
      unsigned v = static_cast<unsigned>(std::strtoul(s.substr(i + 1, 4).c_str(), nullptr, 16));
      i += 4;
      if (v < 0x80) {
        out.push_back(static_cast<char>(v));
      } else if (v < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (v >> 6)));
        out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
      } else {
        out.push_back(static_cast<char>(0xE0 | (v >> 12)));
        out.push_back(static_cast<char>(0x80 | ((v >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
      }
    } else {
      out.push_back(c == 'n'   ? '\n'
                    : c == 't' ? '\t'
                    : c == 'r' ? '\r'
                    : c == 'b' ? '\b'
                    : c == 'f' ? '\f'
                               : c);
    }
  }
  ++i;
  return out;
}

std::string jsonQuote(const std::string& s) {
  std::string out = "\"";
  // The unsigned type keeps bytes from 0x80 up out of the `< 0x20` branch, so UTF-8 text passes
  // through unchanged.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      out += b;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

// The manifest's entries: objects with "path", "size" and "md5", in the
// fixed key order the agent writes.
std::string manifestReply(const std::string& body) {
  std::vector<std::string> wanted;
  size_t i = 0;
  // Held for the whole body, so that two manifests arriving together cannot mix their comparisons
  // and updates.
  std::lock_guard lock(mu);
  while ((i = body.find("{\"path\":", i)) != std::string::npos) {
    // Skips the 8 characters of {"path": and lands on the opening quote that jsonString expects,
    // so there must be no space after the colon. The 7 and 6 below do the same for "size": and
    // "md5":.
    i += 8;
    std::string path = jsonString(body, i);
    size_t s = body.find("\"size\":", i);
    if (s == std::string::npos) break;
    int64_t size = std::strtoll(body.c_str() + s + 7, nullptr, 10);
    size_t m = body.find("\"md5\":", s);
    if (m == std::string::npos) break;
    i = m + 6;
    std::string md5 = jsonString(body, i);
    Known& k = known[path];
    bool changed = k.size != size || k.md5 != md5;
    // Recorded when listed, not when uploaded: under Want::Changed, a second identical manifest
    // asks for nothing.
    k.size = size;
    k.md5 = md5;
    if (want == Want::All || (want == Want::Changed && changed)) wanted.push_back(path);
  }
  std::string out = "{\"wanted\":[";
  for (size_t w = 0; w < wanted.size(); ++w) {
    if (w) out += ",";
    out += jsonQuote(wanted[w]);
  }
  out += "],\"chunk_bytes\":4194304,\"status\":\"ok\",\"note\":\"\",\"last_synced_at\":\"\"}";
  return out;
}

// Runs on its own thread, owns `fd` and closes it at the end. It answers requests one after
// another on the same connection, so each body must be read completely before the reply; leftover
// bytes would be taken for the next head.
void serve(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  Conn c(fd);
  std::string head;
  while (c.readHead(head)) {
    size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
    std::string method = head.substr(0, sp1), target = head.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t q = target.find('?');
    std::string path = target.substr(0, q);
    std::string query = q == std::string::npos ? "" : target.substr(q + 1);
    const bool upload = method == "PUT" && path == "/api/desktop/files";
    std::string body;
    int64_t length = 0;
    // curl asks before sending a body; the agent never does.
    if (lower(header(head, "expect")) == "100-continue" &&
        !c.send("HTTP/1.1 100 Continue\r\n\r\n")) {
      break;
    }
    if (lower(header(head, "transfer-encoding")).find("chunked") != std::string::npos) {
      std::string line;
      for (;;) {
        if (!c.readLine(line)) goto done;
        // Chunk sizes are hexadecimal: "400000" is 4194304 bytes. A size of 0 ends the body and is
        // followed by an empty line.
        int64_t n = std::strtoll(line.c_str(), nullptr, 16);
        if (n == 0) {
          if (!c.readLine(line)) goto done;
          break;
        }
        if (!c.readBody(n, upload ? nullptr : &body) || !c.readLine(line)) goto done;
        length += n;
      }
    } else {
      // Without a Content-Length header this is 0, and no body is read.
      length = std::strtoll(header(head, "content-length").c_str(), nullptr, 10);
      if (!c.readBody(length, upload ? nullptr : &body)) goto done;
    }
    {
      std::string reply;
      if (method == "POST" && path == "/api/desktop/pair") {
        reply = "{\"token\":\"sink-token\",\"source_id\":\"sink\",\"company\":\"Sink\"}";
      } else if (method == "POST" && path == "/api/desktop/manifest") {
        reply = manifestReply(body);
      } else if (upload) {
        int64_t offset = std::strtoll(queryParam(query, "offset").c_str(), nullptr, 10);
        std::string file = queryParam(query, "path");
        int64_t size = 0;
        {
          std::lock_guard lock(mu);
          auto it = known.find(file);
          // A path no manifest has listed counts as complete after any chunk. Otherwise the listed
          // size decides: for 10485760 bytes in 4 MiB chunks, offset 4194304 gives 8388608
          // received and false, and offset 8388608 with the last 2097152 bytes gives true.
          size = it == known.end() ? offset + length : it->second.size;
        }
        int64_t received = offset + length;
        reply = "{\"received\":" + std::to_string(received) +
                ",\"complete\":" + (received >= size ? "true" : "false") + "}";
      } else if (method == "POST" && path == "/api/desktop/sync") {
        reply = "{}";
      } else {
        // The body has already been consumed and the reply states a length of 0, so the connection
        // can carry the next request.
        c.send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        continue;
      }
      std::string res = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(reply.size()) + "\r\n\r\n" + reply;
      if (!c.send(res)) break;
    }
  }
done:
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  // Port 0 lets the kernel choose a free one; getsockname below finds out which.
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (a == "--want" && i + 1 < argc) {
      std::string w = argv[++i];
      want = w == "all" ? Want::All : w == "none" ? Want::None : Want::Changed;
    } else {
      std::fprintf(stderr, "usage: kavra_bench_sink [--port N] [--want changed|all|none]\n");
      return 2;
    }
  }
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 64) != 0) {
    std::perror("kavra_bench_sink");
    return 1;
  }
  socklen_t len = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  std::printf("listening on http://127.0.0.1:%d\n", ntohs(addr.sin_port));
  // Standard output into a pipe is fully buffered and the loop below never ends, so without the
  // flush a waiting script would not see the address.
  std::fflush(stdout);
  for (;;) {
    int fd = ::accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::thread(serve, fd).detach();
  }
}
