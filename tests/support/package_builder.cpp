/*
 * Turns a list of disc files into a package image in memory. package_entries_from_files derives
 * and orders the entries; package_build lays them out in the order received and fills in the
 * header's counts, lengths and two SHA-256 digests. Both digests go through BuilderSha256, which
 * takes any number of updates and then one finish.
 */
#include "tests/support/package_builder.h"

#include <openssl/evp.h>
#include <string.h>

#include <algorithm>
#include <set>

#include "host/common/bytes.h"

namespace {

bool ends_xbe(const std::string& p) {
  if (p.size() < 4) return false;
  const char* t = p.c_str() + p.size() - 4;
  // Setting bit 0x20 folds ASCII capitals, so ".XBE" matches too.
  return t[0] == '.' && (t[1] | 0x20) == 'x' && (t[2] | 0x20) == 'b' && (t[3] | 0x20) == 'e';
}

}  // namespace

BuilderSha256::BuilderSha256() {
  ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex((EVP_MD_CTX*)ctx, EVP_sha256(), nullptr);
}
BuilderSha256::~BuilderSha256() { EVP_MD_CTX_free((EVP_MD_CTX*)ctx); }
void BuilderSha256::update(const void* bytes, size_t length) {
  if (length) EVP_DigestUpdate((EVP_MD_CTX*)ctx, bytes, length);
}
void BuilderSha256::finish(uint8_t out[32]) {
  unsigned int n = 0;
  EVP_DigestFinal_ex((EVP_MD_CTX*)ctx, out, &n);
}
void builder_sha256(const void* bytes, size_t length, uint8_t out[32]) {
  BuilderSha256 s;
  s.update(bytes, length);
  s.finish(out);
}

std::vector<PackageEntry> package_entries_from_files(const std::vector<XisoInputFile>& files) {
  std::vector<PackageEntry> out;
  std::set<std::string> dirs;
  for (const XisoInputFile& f : files) {
    std::string p = f.path;
    if (f.directory) dirs.insert(p);
    size_t slash;
    // Walks up the path: "a/b/c.txt" adds "a/b" and then "a". The set drops the repeats that
    // sibling files bring.
    while ((slash = p.rfind('/')) != std::string::npos) {
      p = p.substr(0, slash);
      dirs.insert(p);
    }
  }
  for (const std::string& d : dirs) {
    PackageEntry e;
    e.path = d;
    e.attributes = 0x10;
    out.push_back(e);
  }
  for (const XisoInputFile& f : files) {
    if (f.directory || ends_xbe(f.path)) continue;
    PackageEntry e;
    e.path = f.path;
    e.attributes = 0x20;
    e.contents = f;
    out.push_back(e);
  }
  std::sort(out.begin(), out.end(),
            [](const PackageEntry& a, const PackageEntry& b) { return xiso_builder_name_less(a.path, b.path); });
  return out;
}

std::vector<uint8_t> package_build(const std::vector<uint8_t>& native_table, const std::vector<PackageEntry>& entries) {
  std::vector<uint8_t> names;
  for (const PackageEntry& e : entries) {
    uint8_t rec[12];
    bool dir = (e.attributes & 0x10) != 0;
    // A nonzero generated_size wins over the length of data; a directory always records 0.
    uint64_t size = dir ? 0 : (e.contents.generated_size ? e.contents.generated_size : e.contents.data.size());
    store_le32(rec, (uint32_t)e.path.size());
    store_le32(rec + 4, (uint32_t)size);
    store_le32(rec + 8, e.attributes);
    names.insert(names.end(), rec, rec + 12);
    names.insert(names.end(), e.path.begin(), e.path.end());
  }
  std::vector<uint8_t> pkg(88, 0);
  memcpy(pkg.data(), "ZARNPAK1", 8);
  store_le32(pkg.data() + 8, (uint32_t)entries.size());
  store_le32(pkg.data() + 12, (uint32_t)names.size());
  store_le32(pkg.data() + 16, (uint32_t)native_table.size());
  builder_sha256(names.data(), names.size(), pkg.data() + 24);
  pkg.insert(pkg.end(), native_table.begin(), native_table.end());
  pkg.insert(pkg.end(), names.begin(), names.end());
  BuilderSha256 content;
  for (const PackageEntry& e : entries) {
    if (e.attributes & 0x10) continue;
    std::vector<uint8_t> bytes = xiso_input_contents(e.contents);
    // An entry ending in ".xbe" still has its bytes written to the package, but they add nothing
    // to the content digest.
    if (!ends_xbe(e.path)) content.update(bytes.data(), bytes.size());
    pkg.insert(pkg.end(), bytes.begin(), bytes.end());
  }
  // data() is fetched again here because the inserts above may have moved the buffer.
  content.finish(pkg.data() + 56);
  return pkg;
}

// Holds only for a package whose native table was 639864 bytes, since 88 + 639864 = 639952 is the
// fixed offset used. The length comes from the header word at 12, so a resized name table needs
// that word updated first.
void package_refresh_name_digest(std::vector<uint8_t>* package) {
  uint32_t length = load_le32(package->data() + 12);
  builder_sha256(package->data() + PACKAGE_BUILDER_NAME_TABLE, length, package->data() + 24);
}
