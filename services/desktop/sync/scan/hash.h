// Hashing for the scanners: the message digests, the pool of workers that
// hashes open files, and the rule that tells a failure of the moment from a
// file that cannot be read.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "sync/store/records.h"

namespace kavra {

class Progress;

// One message digest of OpenSSL ("MD5", "SHA1"), fetched once and reused
// for many inputs.
class Digest {
 public:
  explicit Digest(const char* name);
  ~Digest();
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;

  void begin();
  void update(const void* p, size_t n);
  // The digest of everything given since begin(), as lower-case hex digits.
  std::string hex();
  // The digest of an "MD5" Digest as its 16 bytes.
  Md5Sum md5Sum();

 private:
  EVP_MD* md_;
  EVP_MD_CTX* ctx_;
};

// Whether a failed open, status read, listing or read says only that the
// system was short of something at that moment (open files, memory, an
// interruption), not that the file cannot be read.
bool transient(int code);

// The error that ends a scan cut short by a transient failure of `op` on
// `path`: the next pass tries again.
Error scanCutShort(std::string_view op, const std::string& path, int code);

// Hashes open files on a small pool of worker threads. At most a fixed
// number of files are open at once, whatever the number of workers.
class FileHasher {
 public:
  struct Result {
    size_t index;  // as given to add()
    Md5Sum md5;    // unknown when the file could not be read
    int code = 0;  // the read error when md5 is empty
  };

  // Tells `progress` (when given) of each file hashed.
  explicit FileHasher(Progress* progress = nullptr);
  ~FileHasher();
  FileHasher(const FileHasher&) = delete;
  FileHasher& operator=(const FileHasher&) = delete;

  // Waits until one more file may be opened; call before opening the file
  // given to add(), so that the number of open files stays bounded.
  void makeRoom();
  // Takes ownership of `fd`, a regular file of about `size` bytes.
  void add(size_t index, int fd, int64_t size);
  // Waits for every file added; one result per file, in no set order.
  std::vector<Result> finish();

 private:
  class Pool;
  std::unique_ptr<Pool> pool_;
};

// The MD5 of a file's content as 32 lower-case hex digits, read streaming.
Expected<std::string> fileMD5(const std::string& path);

}  // namespace kavra
