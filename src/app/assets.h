// The page files compiled into the program, Brotli-compressed, and the hashes of
// their scripts. Read-only; `get` may run on any thread at once with others.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/asset_table.h"

namespace murmo::app {

// A content-security-policy source for one script: "'sha256-…'".
struct CspHash {
  enum class Kind { Script };
  Kind kind = Kind::Script;
  std::string_view text;
  bool operator==(const CspHash&) const = default;
};

class PageAssets {
 public:
  PageAssets(AssetTable table, std::span<const std::string_view> script_hashes)
      : table_(table), script_hashes_(script_hashes) {}

  // The table the build embedded from the page build.
  static PageAssets embedded();

  // The file's bytes, decompressed afresh on every call; none when the key is
  // not stored exactly so or its data does not decompress.
  std::optional<std::string> get(std::string_view key) const;

  // Every key with its stored (compressed) bytes, in slot order.
  std::vector<std::pair<std::string_view, std::span<const unsigned char>>> list() const;

  // Hashes of every script, in the case-insensitive order of their keys. No page
  // carries inline scripts, so `page` adds nothing.
  std::vector<CspHash> script_hashes(std::string_view page) const;

  std::size_t size() const { return table_.slots.size(); }

 private:
  AssetTable table_;
  std::span<const std::string_view> script_hashes_;
};

}  // namespace murmo::app
