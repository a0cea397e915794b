/*
 * Tests the embedded page asset table: every file of the page build is served byte-identical under
 * its exact key, script hashes match the served scripts, and entries that fail to decompress
 * correctly are refused. LocalTable builds a table from chosen data: it Brotli-compresses each
 * file, records its original size, places the entries in the slots that build_perfect_hash
 * assigns, and wraps them in PageAssets. expected_hash computes each script hash with OpenSSL,
 * independently of the table's code.
 */
#include "app/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "app/page_assets_source.h"
#include "support/temp_dir.h"

namespace murmo::app {
namespace {

namespace fs = std::filesystem;

// Keys are "/" followed by the path relative to the root, with forward slashes, the same form the
// served keys use.
std::map<std::string, std::string> files_on_disk(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    out["/" + fs::relative(e.path(), root).generic_string()] = murmo::testing::read_file(e.path());
  }
  return out;
}

// Independent of the table's own helper: OpenSSL's digest and Base64.
std::string expected_hash(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  // 64 bytes hold the Base64 of a 32-byte digest (44 characters) plus the terminating NUL that
  // EVP_EncodeBlock writes.
  unsigned char b64[64] = {};
  EVP_EncodeBlock(b64, digest, static_cast<int>(length));
  // The result is "'sha256-", then 44 characters, then "'", 53 characters in all, which is the
  // length checked below.
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
}

TEST(PageAssets, EveryFileOfThePageBuildIsServedByteIdentical) {
  PageAssets assets = PageAssets::embedded();
  auto disk = files_on_disk(MURMO_PAGE_ASSETS_DIR);
  ASSERT_FALSE(disk.empty());
  ASSERT_TRUE(disk.count("/index.html"));
  // With equal counts and every disk key found in the listing, no file is missing and none is
  // extra.
  EXPECT_EQ(assets.size(), disk.size());
  std::set<std::string> listed;
  for (const auto& [key, stored] : assets.list()) {
    listed.emplace(key);
    EXPECT_FALSE(stored.empty()) << key;  // every file is stored compressed, even an empty one
  }
  for (const auto& [key, bytes] : disk) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(listed.count(key));
    auto served = assets.get(key);
    ASSERT_TRUE(served.has_value());
    // Compared without EXPECT_EQ so that a failure does not print both values, since the files can
    // be large and binary.
    EXPECT_TRUE(*served == bytes) << "served " << served->size() << " bytes, file has " << bytes.size();
  }
}

TEST(PageAssets, LookupsAreExactByKey) {
  PageAssets assets = PageAssets::embedded();
  // Near misses of /index.html: no leading slash, a trailing slash, a doubled slash, changed case,
  // the empty key, the root, and a trailing NUL byte.
  std::vector<std::string> misses = {"index.html",
                                     "/index.htm",
                                     "/index.html/",
                                     "//index.html",
                                     "/INDEX.HTML",
                                     "/Index.html",
                                     "",
                                     "/",
                                     std::string("/index.html\0", 12)};
  for (const auto& [key, _] : assets.list()) {
    std::string upper(key);
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    // For every listed key, its upper-cased form (when that differs) and the key with a trailing
    // space must also miss.
    if (upper != key) misses.push_back(upper);
    misses.push_back(std::string(key) + " ");
  }
  for (const std::string& key : misses) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(assets.get(key).has_value());
  }
}

TEST(PageAssets, ScriptHashesMatchTheServedScriptsInCaseInsensitiveOrder) {
  PageAssets assets = PageAssets::embedded();
  std::vector<std::string> scripts;
  for (const auto& [key, _] : assets.list()) {
    if (key.ends_with(".js")) scripts.emplace_back(key);
  }
  ASSERT_FALSE(scripts.empty());
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  // Orders by lower-case comparison: "/B.js" comes before "/a.js" in byte order but after it here.
  std::stable_sort(scripts.begin(), scripts.end(),
                   [&](const std::string& a, const std::string& b) { return lower(a) < lower(b); });
  // The stored hashes are expected in that same order, one for each served script.
  auto stored = assets.script_hashes("/index.html");
  ASSERT_EQ(stored.size(), scripts.size());
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    SCOPED_TRACE(scripts[i]);
    auto served = assets.get(scripts[i]);
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(stored[i].kind, CspHash::Kind::Script);
    EXPECT_EQ(stored[i].text, expected_hash(*served));
    EXPECT_EQ(stored[i].text.size(), 53u);
  }
}

// A table built here, the way the tool builds one, for data the page build may
// or may not contain.
struct LocalTable {
  std::vector<std::string> keys;
  std::vector<std::string> compressed;
  std::vector<std::size_t> sizes;
  std::vector<AssetEntry> slots;
  std::vector<Displacement> displacements;
  std::uint64_t seed = 0;

  void add(std::string key, const std::string& bytes) {
    // The output buffer is sized to Brotli's upper bound and then shrunk to the length the encoder
    // reports.
    std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
    std::string out(size, '\0');
    EXPECT_TRUE(BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                                      reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                                      reinterpret_cast<uint8_t*>(out.data())));
    out.resize(size);
    keys.push_back(std::move(key));
    compressed.push_back(std::move(out));
    sizes.push_back(bytes.size());
  }
  PageAssets finish() {
    auto hash = build_perfect_hash(keys);
    EXPECT_TRUE(hash.has_value());
    // Entries go into the slots the hash assigned, while keys, compressed and sizes stay in
    // insertion order; each entry points into compressed[i] instead of owning the bytes.
    slots.assign(keys.size(), AssetEntry{});
    for (std::size_t i = 0; i < keys.size(); ++i) {
      slots[hash->slot_of_key[i]] = {keys[i], reinterpret_cast<const unsigned char*>(compressed[i].data()),
                                     compressed[i].size(), sizes[i]};
    }
    displacements = hash->displacements;
    seed = hash->seed;
    return PageAssets(AssetTable{seed, displacements, slots}, {});
  }
};

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

TEST(PageAssets, DataThatDoesNotShrinkComesBackIdentical) {
  LocalTable t;
  // Random bytes do not compress, so the stored form is at least as large as the input, which is
  // checked below.
  const std::string font = random_bytes(20000, 7);  // like a WOFF2 font: already compressed
  t.add("/assets/font.woff2", font);
  t.add("/empty.txt", "");
  t.add("/index.html", "<!doctype html>");
  PageAssets assets = t.finish();
  ASSERT_GE(t.compressed[0].size(), font.size());
  EXPECT_EQ(assets.get("/assets/font.woff2"), font);
  EXPECT_EQ(assets.get("/empty.txt"), std::string());
  EXPECT_EQ(assets.get("/index.html"), "<!doctype html>");
  // Every get is a fresh buffer.
  auto a = assets.get("/index.html");
  auto b = assets.get("/index.html");
  // Different data pointers show that each get returns its own decompressed copy.
  EXPECT_NE(a->data(), b->data());
}

TEST(PageAssets, DataThatDoesNotDecompressIsNotServed) {
  LocalTable t;
  t.add("/good.js", "let x = 1;");
  t.add("/truncated.js", random_bytes(4000, 3));
  t.add("/garbage.js", "x");
  t.add("/wrong-size.js", "exactly this");
  // Halving one stream, replacing another with bytes that are not a Brotli stream, and lowering
  // one recorded size must each make get return nothing instead of partial or mismatched data.
  t.compressed[1].resize(t.compressed[1].size() / 2);
  t.compressed[2] = "\xff\xff\xff\xff";
  t.sizes[3] -= 1;  // decompresses to more than the table says
  PageAssets assets = t.finish();
  EXPECT_EQ(assets.get("/good.js"), "let x = 1;");
  EXPECT_FALSE(assets.get("/truncated.js").has_value());
  EXPECT_FALSE(assets.get("/garbage.js").has_value());
  EXPECT_FALSE(assets.get("/wrong-size.js").has_value());
}

TEST(PageAssets, PerfectHashPlacesEveryKeyOnce) {
  // Zero and one key are the edge cases; asset_slot must recompute each key's slot from the seed
  // and the displacements alone.
  for (std::size_t n : {0u, 1u, 2u, 44u, 300u}) {
    SCOPED_TRACE(n);
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < n; ++i) keys.push_back("/assets/file-" + std::to_string(i * 7919) + ".js");
    auto hash = build_perfect_hash(keys);
    ASSERT_TRUE(hash.has_value());
    std::set<std::size_t> slots(hash->slot_of_key.begin(), hash->slot_of_key.end());
    // n distinct slots for n keys means the placement is one-to-one.
    EXPECT_EQ(slots.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_EQ(asset_slot(keys[i], hash->seed, hash->displacements, n), hash->slot_of_key[i]);
    }
  }
  // Duplicate keys cannot be placed, and an empty table finds nothing.
  EXPECT_FALSE(build_perfect_hash({"/a", "/b", "/a"}).has_value());
  EXPECT_FALSE(PageAssets(AssetTable{}, {}).get("/index.html").has_value());
}

}  // namespace
}  // namespace murmo::app
