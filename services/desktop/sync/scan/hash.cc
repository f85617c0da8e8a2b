// Hashing for the scanners. Files opened by a walker wait in batches and are
// hashed by a few worker threads; the walker learns their results when it
// has finished walking.
#include "sync/scan/hash.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <system_error>
#include <thread>

#include "base/fd.h"
#include "base/mutex.h"
#include "platform/system.h"
#include "sync/store/progress.h"

namespace kavra {
namespace {

constexpr size_t kReadBlock = 1 << 20;
// Files opened by the walker wait in batches of at most kBatchFiles files or
// about kBatchBytes bytes; at most kMaxBatches wait. Whatever the number of
// workers, no more than kMaxOpenFiles files are open at once (besides the
// directories on the walk's path, at most kMaxDirDepth + 1).
constexpr size_t kBatchFiles = 8;
constexpr int64_t kBatchBytes = 1 << 20;
constexpr size_t kMaxBatches = 3;
constexpr size_t kMaxOpenFiles = 32;

std::string hexOf(const unsigned char* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s(2 * n, '0');
  for (size_t i = 0; i < n; ++i) {
    s[2 * i] = kDigits[p[i] >> 4];
    s[2 * i + 1] = kDigits[p[i] & 15];
  }
  return s;
}

// The MD5 of everything readable from `fd`, or unknown with errno set on a read
// error. `buf` is scratch space of kReadBlock bytes. `regular` means `fd` is
// known to be a regular file of about `size` bytes: a short read then marks
// its end, which saves a read per small file.
Md5Sum md5OfFd(int fd, Digest& md5, std::vector<unsigned char>& buf, bool regular, int64_t size) {
  if (!regular || size > static_cast<int64_t>(buf.size())) {
    (void)posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  md5.begin();
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n > 0) md5.update(buf.data(), static_cast<size_t>(n));
    if (n == 0 || (n > 0 && regular && static_cast<size_t>(n) < buf.size())) return md5.md5Sum();
    if (n < 0 && errno != EINTR) return Md5Sum();
  }
}

}  // namespace

Digest::Digest(const char* name)
    : md_(EVP_MD_fetch(nullptr, name, nullptr)), ctx_(EVP_MD_CTX_new()) {}

Digest::~Digest() {
  EVP_MD_CTX_free(ctx_);
  EVP_MD_free(md_);
}

void Digest::begin() { EVP_DigestInit_ex(ctx_, md_, nullptr); }
void Digest::update(const void* p, size_t n) { EVP_DigestUpdate(ctx_, p, n); }

std::string Digest::hex() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx_, out, &n);
  return hexOf(out, n);
}

Md5Sum Digest::md5Sum() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx_, out, &n);
  if (n != 16) return Md5Sum();
  unsigned char raw[16];
  std::copy(out, out + 16, raw);
  return Md5Sum::of(raw);
}

bool transient(int code) {
  return code == EMFILE || code == ENFILE || code == ENOMEM || code == ENOBUFS || code == EINTR ||
         code == EAGAIN || code == EWOULDBLOCK;
}

Error scanCutShort(std::string_view op, const std::string& path, int code) {
  return errorf("tarama yarıda kaldı, sonraki turda yinelenecek: %w", osError(op, path, code));
}

// The workers. Each result is keyed by the index the walker gave; an empty
// MD5 means the file could not be read, with the system's reason beside it.
// Files travel in batches so that small files do not cost a wake-up each.
// The walker's own side (filling_ and the threads) is touched by the walker
// only; what the workers share with it is guarded by mu_.
class FileHasher::Pool {
 public:
  explicit Pool(Progress* progress) : progress_(progress) {}
  ~Pool() { (void)finish(); }

  void makeRoom() EXCLUDES(mu_);
  void add(size_t index, int fd, int64_t size) EXCLUDES(mu_);
  std::vector<Result> finish() EXCLUDES(mu_);

 private:
  struct Job {
    size_t index;
    int fd;
    int64_t size;
  };
  using Batch = std::vector<Job>;

  void start();
  void flush() EXCLUDES(mu_);
  void work() EXCLUDES(mu_);
  static void hashAll(const Batch& batch, std::vector<Result>& out, Progress* progress);
  void closed(size_t n) EXCLUDES(mu_);
  void keep(std::vector<Result>& results) EXCLUDES(mu_);

  Progress* const progress_;  // may be absent
  Batch filling_;
  int64_t fillingBytes_ = 0;
  bool started_ = false;
  std::vector<std::thread> threads_;

  Mutex mu_;
  std::condition_variable_any ready_;         // a batch waits or the pool closes
  std::condition_variable_any room_;          // the queue shrank or files were closed
  std::deque<Batch> queue_ GUARDED_BY(mu_);   // batches no worker has taken
  size_t open_ GUARDED_BY(mu_) = 0;           // files added and not yet closed
  std::vector<Result> done_ GUARDED_BY(mu_);  // results of every batch hashed
  bool closing_ GUARDED_BY(mu_) = false;      // no batch comes any more
};

void FileHasher::Pool::start() {
  started_ = true;
  unsigned n = std::max(1u, std::thread::hardware_concurrency());
  try {
    for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
    // Fewer threads than wished; flush() hashes inline when there are none.
  }
}

void FileHasher::Pool::makeRoom() {
  {
    MutexLock lock(mu_);
    if (open_ < kMaxOpenFiles) return;
  }
  flush();  // the files waiting here must reach a worker to be closed
  MutexLock lock(mu_);
  while (open_ >= kMaxOpenFiles) room_.wait(mu_);
}

void FileHasher::Pool::closed(size_t n) {
  {
    MutexLock lock(mu_);
    open_ -= n;
  }
  room_.notify_all();
}

void FileHasher::Pool::keep(std::vector<Result>& results) {
  MutexLock lock(mu_);
  done_.insert(done_.end(), std::make_move_iterator(results.begin()),
               std::make_move_iterator(results.end()));
  results.clear();
}

void FileHasher::Pool::add(size_t index, int fd, int64_t size) {
  {
    MutexLock lock(mu_);
    ++open_;
  }
  filling_.push_back({index, fd, size});
  fillingBytes_ += size;
  if (filling_.size() >= kBatchFiles || fillingBytes_ >= kBatchBytes) flush();
}

void FileHasher::Pool::flush() {
  if (filling_.empty()) return;
  if (!started_) start();
  if (threads_.empty()) {
    std::vector<Result> mine;
    hashAll(filling_, mine, progress_);
    keep(mine);
    closed(filling_.size());
  } else {
    MutexLock lock(mu_);
    while (queue_.size() >= kMaxBatches) room_.wait(mu_);
    queue_.push_back(std::move(filling_));
    ready_.notify_one();
  }
  filling_.clear();
  fillingBytes_ = 0;
}

std::vector<FileHasher::Result> FileHasher::Pool::finish() {
  flush();
  {
    MutexLock lock(mu_);
    closing_ = true;
  }
  ready_.notify_all();
  for (auto& t : threads_) t.join();
  threads_.clear();
  std::vector<Result> out;
  MutexLock lock(mu_);
  out.swap(done_);
  return out;
}

void FileHasher::Pool::work() {
  std::vector<Result> mine;
  for (;;) {
    Batch batch;
    {
      MutexLock lock(mu_);
      while (!closing_ && queue_.empty()) ready_.wait(mu_);
      if (queue_.empty()) break;
      batch = std::move(queue_.front());
      queue_.pop_front();
    }
    room_.notify_all();
    hashAll(batch, mine, progress_);
    closed(batch.size());
  }
  keep(mine);
}

void FileHasher::Pool::hashAll(const Batch& batch, std::vector<Result>& out, Progress* progress) {
  thread_local Digest md5("MD5");
  thread_local std::vector<unsigned char> buf(kReadBlock);
  for (const Job& job : batch) {
    Md5Sum sum = md5OfFd(job.fd, md5, buf, true, job.size);
    int code = sum.empty() ? errno : 0;
    // Would-block comes from something put in the file's place (a pipe),
    // which is no file to list; from a regular file it is transient.
    struct stat st;
    if (code == EAGAIN && ::fstat(job.fd, &st) == 0 && !S_ISREG(st.st_mode)) code = EIO;
    out.push_back({job.index, sum, code});
    ::close(job.fd);
    if (progress) progress->addHashed(job.size);
  }
}

FileHasher::FileHasher(Progress* progress) : pool_(std::make_unique<Pool>(progress)) {}
FileHasher::~FileHasher() = default;

void FileHasher::makeRoom() { pool_->makeRoom(); }
void FileHasher::add(size_t index, int fd, int64_t size) { pool_->add(index, fd, size); }
std::vector<FileHasher::Result> FileHasher::finish() { return pool_->finish(); }

Expected<std::string> fileMD5(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return {{}, osError("open", path, errno)};
  Digest md5("MD5");
  std::vector<unsigned char> buf(kReadBlock);
  Md5Sum sum = md5OfFd(fd.get(), md5, buf, false, 0);
  int code = errno;
  fd.reset();
  if (sum.empty()) return {{}, osError("read", path, code)};
  return {sum.hex(), {}};
}

}  // namespace kavra
