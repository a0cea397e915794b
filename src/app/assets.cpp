/*
 * Serves the embedded table. get finds an entry through find_asset and decompresses it into a
 * fresh string, list exposes the stored compressed bytes, and script_hashes wraps the prebuilt
 * hash texts.
 */
#include "app/assets.h"

#include <brotli/decode.h>

namespace murmo::app {

std::optional<std::string> PageAssets::get(std::string_view key) const {
  const AssetEntry* entry = find_asset(table_, key);
  if (entry == nullptr) return std::nullopt;
  std::string out(entry->original_size, '\0');
  std::size_t decoded = out.size();
  // A buffer of exactly the recorded size: longer output fails the call too.
  auto status = BrotliDecoderDecompress(entry->size, entry->data, &decoded, reinterpret_cast<uint8_t*>(out.data()));
  // A shorter stream is rejected as well, so any returned string has exactly the recorded original
  // size.
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != out.size()) return std::nullopt;
  return out;
}

std::vector<std::pair<std::string_view, std::span<const unsigned char>>> PageAssets::list() const {
  std::vector<std::pair<std::string_view, std::span<const unsigned char>>> out;
  out.reserve(table_.slots.size());
  for (const AssetEntry& e : table_.slots) out.emplace_back(e.key, std::span<const unsigned char>(e.data, e.size));
  return out;
}

std::vector<CspHash> PageAssets::script_hashes(std::string_view /*page*/) const {
  std::vector<CspHash> out;
  out.reserve(script_hashes_.size());
  // The views point into the storage behind script_hashes_, not into copies.
  for (std::string_view h : script_hashes_) out.push_back({CspHash::Kind::Script, h});
  return out;
}

}  // namespace murmo::app
