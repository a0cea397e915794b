/*
 * Reads random bytes from getrandom(2), falling back to std::random_device only when that call
 * fails with an error other than EINTR, and formats sixteen such bytes as a version 4 UUID.
 */
#include "base/random.h"

#include <sys/random.h>

#include <cerrno>
#include <random>

namespace murmo::base {

void fill_random(unsigned char* out, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    // Partial reads carry on from `got`, and interrupted calls are retried.
    ssize_t r = ::getrandom(out + got, n - got, 0);
    if (r > 0) {
      got += static_cast<std::size_t>(r);
    } else if (r < 0 && errno != EINTR) {
      break;
    }
  }
  if (got == n) return;
  // Kernels without getrandom(2): the library's device source.
  std::random_device device;
  for (; got < n; ++got) out[got] = static_cast<unsigned char>(device());
}

std::string random_uuid() {
  unsigned char b[16];
  fill_random(b, sizeof b);
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping of hex digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 0x0f];
  }
  return out;
}

}  // namespace murmo::base
