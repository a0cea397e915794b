/*
 * Builds and queries a minimal perfect hash over the embedded page keys. hash_key turns a key and
 * a seed into three 32-bit values. g chooses a bucket and with it a Displacement pair, and f1 and
 * f2 combine with that pair in slot_for to give the slot. build_perfect_hash searches seeds and
 * pairs until every key has its own slot, with exactly as many slots as keys. asset_slot and
 * find_asset repeat the same arithmetic at lookup, so hash_key and slot_for must stay identical
 * for both sides. The remaining helpers produce the script hash texts.
 */
#include "app/asset_table.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <numeric>

namespace murmo::app {
namespace {

// Spreads each input bit over the whole word; it is applied to the seed and then twice to the key
// hash.
std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

struct KeyHash {
  std::uint32_t g, f1, f2;
};

KeyHash hash_key(std::string_view key, std::uint64_t seed) {
  // The seed enters before any byte, so each seed gives the builder a different set of hashes to
  // try.
  std::uint64_t h = 0xcbf29ce484222325ULL ^ mix(seed);
  for (unsigned char c : key) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  std::uint64_t a = mix(h);
  std::uint64_t b = mix(a ^ 0x9e3779b97f4a7c15ULL);
  // g is the top half of a, f1 its bottom half, and f2 the bottom half of a second mix.
  return {static_cast<std::uint32_t>(a >> 32), static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b)};
}

std::size_t slot_for(const KeyHash& h, Displacement d, std::size_t slot_count) {
  // Example: f1 = 5, f2 = 7, pair {2, 3} and 4 slots give 5·2 + 7 + 3 = 20, and 20 % 4 gives slot
  // 0.
  std::uint32_t v = h.f1 * d.d1 + h.f2 + d.d2;  // wraps at 32 bits by design
  return v % slot_count;
}

}  // namespace

std::size_t asset_slot(std::string_view key, std::uint64_t seed, std::span<const Displacement> displacements,
                       std::size_t slot_count) {
  KeyHash h = hash_key(key, seed);
  // displacements must not be empty, or the modulo divides by zero; find_asset checks that before
  // calling.
  return slot_for(h, displacements[h.g % displacements.size()], slot_count);
}

const AssetEntry* find_asset(const AssetTable& table, std::string_view key) {
  if (table.slots.empty() || table.displacements.empty()) return nullptr;
  const AssetEntry& entry = table.slots[asset_slot(key, table.seed, table.displacements, table.slots.size())];
  // Any string lands in some slot, so comparing the stored key decides whether the lookup is a
  // hit.
  return entry.key == key ? &entry : nullptr;
}

std::optional<PerfectHash> build_perfect_hash(const std::vector<std::string>& keys) {
  const std::size_t n = keys.size();
  if (n == 0) return PerfectHash{};
  // About five keys per bucket, rounded up: 12 keys give 3 buckets, and 1 key gives 1.
  const std::size_t bucket_count = std::max<std::size_t>(1, (n + 4) / 5);

  for (std::uint64_t seed = 0; seed < 10000; ++seed) {
    std::vector<KeyHash> hashes;
    hashes.reserve(n);
    for (const auto& k : keys) hashes.push_back(hash_key(k, seed));

    std::vector<std::vector<std::size_t>> buckets(bucket_count);
    for (std::size_t i = 0; i < n; ++i) buckets[hashes[i].g % bucket_count].push_back(i);
    std::vector<std::size_t> order(bucket_count);
    std::iota(order.begin(), order.end(), 0);
    // The largest buckets are placed first, while most slots are still free; the stable sort keeps
    // equal sizes in index order, so the result is the same on every run.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

    PerfectHash result;
    result.seed = seed;
    result.displacements.assign(bucket_count, Displacement{0, 0});
    result.slot_of_key.assign(n, 0);
    std::vector<bool> taken(n, false);
    bool ok = true;
    for (std::size_t b : order) {
      const auto& members = buckets[b];
      if (members.empty()) continue;
      bool placed = false;
      std::vector<std::size_t> slots(members.size());
      // Pairs are tried with d1 in the outer loop and d2 in the inner one, each below n, so the
      // first pair that fits is the smallest in that order.
      for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
        for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
          bool fits = true;
          for (std::size_t m = 0; m < members.size() && fits; ++m) {
            slots[m] = slot_for(hashes[members[m]], {d1, d2}, n);
            if (taken[slots[m]]) fits = false;
            // Members of one bucket must also differ from each other, not only from slots that are
            // already taken.
            for (std::size_t p = 0; p < m && fits; ++p) fits = slots[p] != slots[m];
          }
          if (!fits) continue;
          for (std::size_t m = 0; m < members.size(); ++m) {
            taken[slots[m]] = true;
            result.slot_of_key[members[m]] = slots[m];
          }
          // The bucket index equals g % bucket_count, which matches the lookup's g %
          // displacements.size(); empty buckets keep {0, 0}.
          result.displacements[b] = {d1, d2};
          placed = true;
        }
      }
      if (!placed) {
        ok = false;
        break;
      }
    }
    if (ok) return result;
  }
  return std::nullopt;  // only identical keys defeat every seed
}

bool is_script_key(std::string_view key) {
  // The test is case-sensitive and the key must be longer than ".js", so "app.js" counts while
  // ".js" and "app.JS" do not.
  return key.size() > 3 && key.substr(key.size() - 3) == ".js";
}

bool less_ignoring_case(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
    return std::tolower(x) < std::tolower(y);
  });
}

std::string base64_encode(std::span<const unsigned char> bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each started group of three bytes.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // Example: the single byte 0x4d gives "TQ==".
  if (i + 1 == bytes.size()) {
    std::uint32_t v = bytes[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string script_hash_text(std::span<const unsigned char> bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  // EVP_Digest sets length to the SHA-256 digest size, so only the digest's bytes are encoded.
  return "'sha256-" + base64_encode({digest, length}) + "'";
}

}  // namespace murmo::app
