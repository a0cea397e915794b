// Layout of the embedded page table and its perfect-hash lookup. Shared by the
// program and by tools/embed-assets, which generates the table; so this module
// uses nothing of the program beyond base/result.h. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace murmo::app {

struct AssetEntry {
  std::string_view key;       // "/index.html"
  const unsigned char* data;  // Brotli stream
  std::size_t size;           // compressed bytes
  std::size_t original_size;  // bytes after decompression
};

struct Displacement {
  std::uint32_t d1;
  std::uint32_t d2;
};

// Hash-and-displace map: a key's hash picks a displacement pair, the pair picks
// its slot. The slots hold exactly the table's entries (minimal, no gaps).
struct AssetTable {
  std::uint64_t seed = 0;
  std::span<const Displacement> displacements;
  std::span<const AssetEntry> slots;
};

// The slot a key would occupy; the caller still compares the key.
std::size_t asset_slot(std::string_view key, std::uint64_t seed, std::span<const Displacement> displacements,
                       std::size_t slot_count);

// The entry stored under exactly `key`, or null.
const AssetEntry* find_asset(const AssetTable& table, std::string_view key);

struct PerfectHash {
  std::uint64_t seed = 0;
  std::vector<Displacement> displacements;
  std::vector<std::size_t> slot_of_key;  // slot_of_key[i] = slot of keys[i]
};

// A perfect hash for distinct keys; none when the keys are not distinct.
std::optional<PerfectHash> build_perfect_hash(const std::vector<std::string>& keys);

// Scripts are the ".js" files; their hashes are listed in this key order.
bool is_script_key(std::string_view key);
bool less_ignoring_case(std::string_view a, std::string_view b);

// "'sha256-<base64 of the SHA-256 digest>'".
std::string script_hash_text(std::span<const unsigned char> bytes);

std::string base64_encode(std::span<const unsigned char> bytes);

}  // namespace murmo::app
