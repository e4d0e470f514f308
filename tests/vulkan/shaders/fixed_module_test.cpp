// The fixed passes' modules are embedded SPIR-V 1.3 like the registry's.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include "vulkan/shaders/fixed_modules.h"

namespace {

TEST(FixedModules, EachIsSpirv13AndTheListIsBounded) {
  for (uint32_t which = 0; which < FIXED_MODULE_COUNT; which++) {
    ShaderModuleEntry entry;
    ASSERT_EQ(shader_fixed_module(which, &entry), 0);
    ASSERT_NE(entry.code, nullptr);
    // The smallest SPIR-V module is its five-word header, 20 bytes. These checks are asserts
    // because the next lines read code[0] and code[1], which a null pointer or a shorter module
    // would not allow.
    ASSERT_GE(entry.size, 20u);
    EXPECT_EQ(entry.size % 4, 0u);
    EXPECT_EQ(entry.code[0], 0x07230203u) << which;
    EXPECT_EQ(entry.code[1], 0x00010300u) << which;
  }
  // The entry starts with a non-null pointer and size 1, so the checks below show that the
  // out-of-range call cleared both fields rather than left them alone.
  ShaderModuleEntry entry = {reinterpret_cast<const uint32_t *>(1), 1};
  EXPECT_EQ(shader_fixed_module(FIXED_MODULE_COUNT, &entry), 34);
  EXPECT_EQ(entry.code, nullptr);
  EXPECT_EQ(entry.size, 0u);
  EXPECT_EQ(shader_fixed_module(0, nullptr), 22);
}

}  // namespace

#include <openssl/evp.h>

#include <string>

namespace {

// EVP_Digest sets length to the 32 bytes of SHA-256, and each byte becomes two lowercase hex
// digits, which gives the 64 characters of the recorded strings.
std::string sha256_hex(const uint8_t *data, size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr), 1);
  std::string hex;
  char byte[3];
  for (unsigned int i = 0; i < length; i++) {
    snprintf(byte, sizeof byte, "%02x", digest[i]);
    hex += byte;
  }
  return hex;
}

// The embedded tables are the recorded ones, whole, with the search table's top row first.
TEST(FixedModules, TheFilterTablesAreTheRecordedOnes) {
  EXPECT_EQ(sha256_hex(shader_aa_area_table(), AA_AREA_BYTES),
            "6b1c1abba17649a1cc8a475c6b6af741d6ffa8772caa6291044dbf0bf7d5cfbb");
  EXPECT_EQ(sha256_hex(shader_aa_search_table(), AA_SEARCH_BYTES),
            "3694eae5e9d44b8ebb4415a13f8c7b94dc08a2fc86658434d771c4610fe5744d");
  const uint8_t top[5] = {0xfe, 0xfe, 0x00, 0x7f, 0x7f};
  EXPECT_EQ(memcmp(shader_aa_search_table(), top, 5), 0);
  // An area texel takes two bytes and a search texel one.
  EXPECT_EQ(AA_AREA_BYTES, AA_AREA_WIDTH * AA_AREA_HEIGHT * 2u);
  EXPECT_EQ(AA_SEARCH_BYTES, AA_SEARCH_WIDTH * AA_SEARCH_HEIGHT);
}

}  // namespace
