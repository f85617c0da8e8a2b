// Every server reply: the input scripts a run of replies (status and body)
// that a fake transport hands to one of the four calls. Whatever comes back,
// the call ends without crashing, with the error the status calls for, and
// an upload never sends a byte outside the scanned size or beyond a chunk.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "sync/net/client.h"
#include "sync/net/http.h"

using kavra::fuzz::check;

namespace {

constexpr int64_t kFileSize = 100;

// Plays the replies in order, one per request, and checks each request as it arrives. The target
// sets chunkBytes and entrySize before the call, and they are the limits a PUT is held to.
struct Scripted : kavra::HttpClient {
  struct Reply {
    int status;
    std::string body;
  };
  std::vector<Reply> replies;
  size_t next = 0;
  int64_t chunkBytes = 0;
  int64_t entrySize = 0;
  int requests = 0;

  kavra::HttpReply roundTrip(const kavra::HttpRequest& req) override {
    ++requests;
    // Read the body the way a transport would, to its end.
    int64_t sent = 0;
    // The body is drained before a reply is chosen, so a request that is about to get a connection
    // error is checked too. A read error just ends the body; only sending more than bodyLength
    // fails.
    if (req.read) {
      char buf[64];
      for (;;) {
        auto got = req.read(buf, sizeof buf);
        if (got.err || got.value == 0) break;
        sent += static_cast<int64_t>(got.value);
        check(sent <= req.bodyLength, "body longer than announced");
      }
    }
    if (req.method == "PUT") {
      check(req.bodyLength >= 0 && req.bodyLength <= chunkBytes, "chunk above the chunk size");
      size_t at = req.url.find("offset=");
      check(at != std::string::npos, "upload without offset");
      // stoll stops at the first character that is not a digit, so further query parameters after
      // the number do no harm.
      long long offset = std::stoll(req.url.substr(at + 7));
      // An empty body sends no bytes, so its offset is not held to the range. With entrySize 130,
      // two bytes at offset 128 pass and three fail.
      if (req.bodyLength > 0) {
        check(offset >= 0 && offset + req.bodyLength <= entrySize,
              "upload outside the scanned size: " + req.url);
      }
    }
    // Once the script runs out, every further request fails in the transport, with status 0.
    if (next >= replies.size()) return {0, "", kavra::newError("connection reset by peer")};
    const Reply& r = replies[next++];
    kavra::HttpReply out;
    out.status = r.status;
    out.body = r.body.substr(0, req.maxReplyBody);
    return out;
  }
};

// Made once per process: a second mkdir of the same folder would fail its check. All inputs share
// the one 100-byte file.
const std::string& root() {
  static const std::string dir = [] {
    std::string d = kavra::fuzz::scratchDir() + "/folder";
    check(::mkdir(d.c_str(), 0700) == 0, "mkdir folder");
    kavra::fuzz::putFile(d + "/a.txt", std::string(kFileSize, 'x'));
    return d;
  }();
  return dir;
}

const int kStatuses[] = {200, 201, 204, 299, 300, 302, 400, 401, 403, 404, 409, 413, 500, 503};

// Says nothing about an error after 409 or any status below 300, including the 0 that stands for
// an empty script. A 302, for example, must give an apiError whose Status is 302.
void checkStatusError(int status, const kavra::Error& err) {
  if (status == 401) {
    check(kavra::errorIs(err, kavra::errRevoked()), "401 is not the revocation");
  } else if (status >= 300 && status != 409) {
    const kavra::apiError* api = kavra::errorAs<kavra::apiError>(err);
    check(api != nullptr && api->Status == status, "refusal without apiError");
    check(err.text() == api->Error(), "apiError text differs");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  auto http = std::make_shared<Scripted>();
  // The order of these draws is the input format; changing it gives saved inputs another meaning.
  int call = in.ConsumeIntegralInRange(0, 3);
  http->chunkBytes = in.ConsumeIntegralInRange<int64_t>(1, 64);
  // Up to twice the real size, so the scanned size may be smaller or larger than what a.txt holds.
  http->entrySize = in.ConsumeIntegralInRange<int64_t>(0, 2 * kFileSize);
  while (in.remaining_bytes() > 0 && http->replies.size() < 32) {
    int status =
        in.ConsumeBool() ? in.PickValueInArray(kStatuses) : in.ConsumeIntegralInRange(100, 599);
    http->replies.push_back({status, in.ConsumeRandomLengthString(4096)});
  }
  int firstStatus = http->replies.empty() ? 0 : http->replies[0].status;

  kavra::Client c{"http://127.0.0.1:1", "tok-secret", http};
  switch (call) {
    case 0: {
      auto r = kavra::Client{"http://127.0.0.1:1", "", http}.Pair("K-1", "id", "name", "host");
      if (r.err) checkStatusError(firstStatus, r.err);
      break;
    }
    case 1: {
      kavra::Entry e{"a.txt", kFileSize, std::string(32, '0'), "2025-01-01T00:00:00Z", {}};
      auto r = c.Manifest({e});
      // Holds when the call failed as well.
      check(r.value.ChunkBytes >= 1, "chunk size below 1");
      if (r.err) checkStatusError(firstStatus, r.err);
      break;
    }
    case 2: {
      kavra::Entry e{"a.txt", http->entrySize, std::string(32, '0'), "2025-01-01T00:00:00Z", {}};
      kavra::Error err = c.Upload(root(), http->chunkBytes, e);
      check(http->requests <= kavra::kMaxUploadRequests, "too many requests");
      // An upload can make several requests, so its error need not come from the first reply and
      // is not compared with firstStatus.
      if (err) check(!err.text().empty(), "an error without text");
      break;
    }
    default: {
      kavra::Error err = c.Sync();
      if (err) checkStatusError(firstStatus, err);
      break;
    }
  }
  return 0;
}
