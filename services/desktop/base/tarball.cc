// The ustar layout and gzip through zlib.
#include "base/tarball.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>

namespace kavra {

namespace {

constexpr size_t kBlock = 512;

void octal(char* field, size_t width, uint64_t value) {
  // width - 1 digits and a terminating NUL (the caller keeps values in range).
  field[width - 1] = '\0';
  for (size_t i = width - 1; i-- > 0; value >>= 3) field[i] = static_cast<char>('0' + (value & 7));
}

std::string header(const TarMember& m, int64_t mtime) {
  std::string h(kBlock, '\0');
  char* p = h.data();
  std::memcpy(p, m.name.data(), m.name.size());
  octal(p + 100, 8, 0600);
  octal(p + 108, 8, 0);
  octal(p + 116, 8, 0);
  octal(p + 124, 12, m.data.size());
  octal(p + 136, 12, static_cast<uint64_t>(mtime < 0 ? 0 : mtime));
  std::memset(p + 148, ' ', 8);  // the checksum counts its own field as spaces
  p[156] = '0';
  std::memcpy(p + 257, "ustar", 6);
  std::memcpy(p + 263, "00", 2);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  std::snprintf(p + 148, 8, "%06o", sum);
  return h;
}

Expected<std::string> gzip(const std::string& raw) {
  z_stream z{};
  // 15 window bits, +16 for a gzip wrapper instead of zlib's.
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return {{}, newError("arşiv sıkıştırılamadı")};
  }
  std::string out(deflateBound(&z, raw.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return {{}, newError("arşiv sıkıştırılamadı")};
  return {std::move(out), {}};
}

}  // namespace

Expected<std::string> gzipTar(const std::vector<TarMember>& members, int64_t mtime) {
  std::string raw;
  for (const TarMember& m : members) {
    if (m.name.empty() || m.name.size() >= 100) {
      return {{}, errorf("arşivde geçersiz ad: %q", m.name)};
    }
    raw += header(m, mtime);
    raw += m.data;
    raw.append((kBlock - m.data.size() % kBlock) % kBlock, '\0');
  }
  raw.append(2 * kBlock, '\0');  // the end: two empty blocks
  return gzip(raw);
}

}  // namespace kavra
