/*
 * Builds synthetic executables, derives from them the smaller native table block, and checks that
 * the parser and the table readers accept both forms. One undamaged pair is shared read-only by
 * the tests that need valid input; tests that damage bytes work on their own copy or on a fresh
 * build. An expected identity is computed from the bytes under test, so a digest mismatch appears
 * where a test asks for one and does not hide a layout error. Later tests read game tables and
 * derive keys and audio settings from these same bytes.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <string.h>

#include "host/common/bytes.h"
#include "host/common/status.h"
#include "host/media/game_tables.h"
#include "host/media/xbe_image.h"
#include "tests/support/media_identity.h"
#include "tests/support/xbe_builder.h"

namespace {

// Treats the executable as a disc with one file and computes the identity from it. Because the
// digests follow whatever bytes are passed in, a damaged executable still matches its own
// identity.
ReleaseIdentity identity_for(const std::vector<uint8_t>& exe) {
  std::vector<XisoInputFile> files(1);
  files[0].path = "default.xbe";
  files[0].data = exe;
  return synthetic_identity(files);
}

// Member order matters: members are initialised in declaration order, and the block is made from
// the finished executable.
struct Built {
  std::vector<uint8_t> exe = xbe_build();
  std::vector<uint8_t> block = xbe_native_table(exe);
};

// Built on first use and then kept for the whole process. The reference is const, so a test that
// wants to alter bytes has to copy them first.
const Built& built() {
  static Built b;
  return b;
}

}  // namespace

TEST(XbeImage, ParsesExecutableAndBlockAlike) {
  const Built& b = built();
  XbeImage exe, block;
  ASSERT_EQ(xbe_image_parse(&exe, b.exe.data(), b.exe.size()), 0);
  ASSERT_EQ(xbe_image_parse(&block, b.block.data(), b.block.size()), 0);
  EXPECT_EQ(exe.rdata.size, 469000u);
  EXPECT_EQ(exe.rdata.address, 0x27C860u);
  EXPECT_EQ(exe.data.size, 158648u);
  EXPECT_EQ(exe.font.size, 12112u);
  EXPECT_EQ(memcmp(exe.dolby, block.dolby, 76), 0);
  EXPECT_EQ(memcmp(exe.data.bytes, block.data.bytes, 158648), 0);

  // Address translation: the first byte of ".data", the last of ".rdata", one past it.
  EXPECT_EQ(xbe_image_address(&block, 0x2EF080, 4, nullptr), block.data.bytes);
  uint64_t remaining = 0;
  // The last output counts the bytes from the address to the end of its section, here 469,000 -
  // 468,999 = 1.
  EXPECT_EQ(xbe_image_address(&block, 0x27C860 + 468999, 1, &remaining), block.rdata.bytes + 468999);
  EXPECT_EQ(remaining, 1u);
  // 0x27C860 + 469,000 is 0x2EF068, which falls in the 24-byte gap before ".data" at 0x2EF080.
  EXPECT_EQ(xbe_image_address(&block, 0x27C860 + 469000, 1, nullptr), nullptr);
  // The whole range has to lie in one section: this one starts on the last byte of ".rdata" and
  // runs one past it.
  EXPECT_EQ(xbe_image_address(&block, 0x27C860 + 468999, 2, nullptr), nullptr);
  EXPECT_EQ(xbe_image_address(&block, 0x1000, 1, nullptr), nullptr);

  // A block-sized buffer without the magic is read as an executable and refused.
  std::vector<uint8_t> fake = b.block;
  fake[0] = 'Y';
  EXPECT_EQ(xbe_image_parse(&exe, fake.data(), fake.size()), ZARN_EINVAL);
  // 291 bytes end one short of 0x124, where the four-byte section table address at 0x120 ends.
  EXPECT_EQ(xbe_image_parse(&exe, b.exe.data(), 291), ZARN_EINVAL);
  EXPECT_EQ(xbe_image_parse(nullptr, b.exe.data(), b.exe.size()), ZARN_EINVAL);
}

// Keeps two levels of checking apart. Parsing refuses a broken structure, while building the block
// also needs the expected sections at their exact sizes, so an executable may parse and still not
// build.
TEST(XbeImage, LayoutViolations) {
  struct Case {
    const char* name;
    XbeBuildOptions options;
    // Null where the builder options alone produce the fault.
    void (*damage)(std::vector<uint8_t>*);
    int parse;
    int build;
  };
  XbeBuildOptions two_data;
  two_data.duplicate_data = true;
  XbeBuildOptions dolby;
  // Unlike a missing font or a short ".data", a wrong size for this section already fails the
  // parse.
  dolby.dolby_raw_size = 0x716D;
  XbeBuildOptions no_font;
  no_font.include_font = false;
  XbeBuildOptions short_data;
  short_data.data_size = 158647;
  // Addresses in the headers count from a base of 0x10000. A section table at 0x100 is therefore
  // below the base, and a name at 0x20000 maps to offset 0x10000, outside the headers. The offsets
  // from 0x400 on are fields of a section header.
  Case cases[] = {
      {"valid", XbeBuildOptions(), nullptr, 0, 0},
      {"two .data sections", two_data, nullptr, ZARN_EINVAL, ZARN_EINVAL},
      {"DOLBY of another raw size", dolby, nullptr, ZARN_EINVAL, ZARN_EINVAL},
      {"no ABRTFONT", no_font, nullptr, 0, ZARN_EINVAL},
      {".data one byte short", short_data, nullptr, 0, ZARN_EINVAL},
      {"bad magic", XbeBuildOptions(), [](std::vector<uint8_t>* e) { (*e)[0] = 'x'; }, ZARN_EINVAL, ZARN_EINVAL},
      {"no sections", XbeBuildOptions(), [](std::vector<uint8_t>* e) { store_le32(e->data() + 0x11C, 0); }, ZARN_EINVAL,
       ZARN_EINVAL},
      {"65 sections", XbeBuildOptions(), [](std::vector<uint8_t>* e) { store_le32(e->data() + 0x11C, 65); }, ZARN_EINVAL,
       ZARN_EINVAL},
      {"headers beyond the file", XbeBuildOptions(),
       [](std::vector<uint8_t>* e) { store_le32(e->data() + 0x108, 0x7FFFFFFF); }, ZARN_EINVAL, ZARN_EINVAL},
      {"section table below the base", XbeBuildOptions(),
       [](std::vector<uint8_t>* e) { store_le32(e->data() + 0x120, 0x100); }, ZARN_EINVAL, ZARN_EINVAL},
      {"raw data beyond the file", XbeBuildOptions(),
       [](std::vector<uint8_t>* e) { store_le32(e->data() + 0x400 + 16, 0x7FFFFFFF); }, ZARN_EINVAL, ZARN_EINVAL},
      {"name outside the headers", XbeBuildOptions(),
       [](std::vector<uint8_t>* e) { store_le32(e->data() + 0x400 + 20, 0x20000); }, ZARN_EINVAL, ZARN_EINVAL},
      {"name without its zero", XbeBuildOptions(),
       [](std::vector<uint8_t>* e) {
         // Fills offsets 0xFF0 to 0xFFF, so a name starting there meets no zero before 0x1000.
         memset(e->data() + 0xFF0, 'n', 16);
         store_le32(e->data() + 0x400 + 20, 0x10000 + 0xFF0);
       },
       ZARN_EINVAL, ZARN_EINVAL},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> exe = xbe_build(c.options);
    if (c.damage) c.damage(&exe);
    XbeImage image;
    EXPECT_EQ(xbe_image_parse(&image, exe.data(), exe.size()), c.parse) << c.name;
    // Taken after the damage, so the digest matches and the build result depends on the layout.
    ReleaseIdentity id = identity_for(exe);
    uint8_t* block = nullptr;
    uint64_t size = 0;
    EXPECT_EQ(native_tables_build(exe.data(), exe.size(), &id, &block, &size), c.build) << c.name;
    if (c.build == 0) {
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(size, 639864u);
      EXPECT_EQ(memcmp(block, xbe_native_table(exe, c.options).data(), 639864), 0) << c.name;
    } else {
      // A refused build hands nothing to the caller.
      EXPECT_EQ(block, nullptr) << c.name;
    }
    // The caller owns the block. After a refusal this frees null, which does nothing.
    free(block);
  }
}

TEST(XbeImage, DigestCertificateAndSaveKey) {
  const Built& b = built();
  ReleaseIdentity id = identity_for(b.exe);
  EXPECT_EQ(xbe_image_digest_check(b.exe.data(), b.exe.size(), &id), 0);
  ReleaseIdentity wrong = id;
  wrong.executable_sha256[5] ^= 1;
  EXPECT_EQ(xbe_image_digest_check(b.exe.data(), b.exe.size(), &wrong), ZARN_EBADMSG);
  uint8_t* block = nullptr;
  uint64_t size = 0;
  EXPECT_EQ(native_tables_build(b.exe.data(), b.exe.size(), &wrong, &block, &size), ZARN_EBADMSG);
  // The built-in identity of an unconfigured build never matches.
  EXPECT_EQ(xbe_image_digest_check(b.exe.data(), b.exe.size(), &kNoReleaseIdentity), ZARN_EBADMSG);

  const uint8_t* key = nullptr;
  ASSERT_EQ(xbe_certificate_key(b.exe.data(), b.exe.size(), &id, &key), 0);
  EXPECT_EQ(key[0], 0xA0);
  ReleaseIdentity other_title = id;
  // The digest still matches here, so the title alone causes the refusal, which has its own
  // status.
  other_title.title_id ^= 1;
  EXPECT_EQ(xbe_certificate_key(b.exe.data(), b.exe.size(), &other_title, &key), ZARN_EILSEQ);
  // The earlier success left a pointer here; a failure clears it.
  EXPECT_EQ(key, nullptr);
  std::vector<uint8_t> bad = b.exe;
  store_le32(bad.data() + 0x180, 100);  // certificate size below 208
  // The identity still holds the digest of the unaltered executable, yet the status is the
  // certificate's and not ZARN_EBADMSG.
  EXPECT_EQ(xbe_certificate_key(bad.data(), bad.size(), &id, &key), ZARN_EILSEQ);

  // Has to start zeroed: a key already marked as set is refused with ZARN_EBUSY, as shown below.
  SaveSigningKey k = {};
  const uint8_t console[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  EXPECT_EQ(save_key_derive(&k, b.exe.data(), b.exe.size(), nullptr, 0, console, 15, &id), ZARN_EINVAL);
  // The refused 15-byte console key left the record unset, so the same record can be used again.
  ASSERT_EQ(save_key_derive(&k, b.exe.data(), b.exe.size(), nullptr, 0, console, 16, &id), 0);
  EXPECT_EQ(k.set, 1u);
  EXPECT_EQ(k.key_present, 1u);
  uint8_t signature[16];
  for (int i = 0; i < 16; ++i) signature[i] = (uint8_t)(0xA0 + i);
  uint8_t mac[20];
  unsigned int mac_len = 0;
  // Recomputes the expected key independently: HMAC-SHA1 over the certificate's signature key,
  // keyed with the console key. The 20-byte result is cut to its first 16 bytes.
  HMAC(EVP_sha1(), console, 16, signature, 16, mac, &mac_len);
  EXPECT_EQ(memcmp(k.key, mac, 16), 0);
  SaveSigningKey again = k;
  EXPECT_EQ(save_key_derive(&again, b.exe.data(), b.exe.size(), nullptr, 0, console, 16, &id), ZARN_EBUSY);
  SaveSigningKey given = {};
  // A key given directly is used unchanged and needs neither an executable nor a console key.
  ASSERT_EQ(save_key_derive(&given, nullptr, 0, console, 16, nullptr, 0, &id), 0);
  EXPECT_EQ(memcmp(given.key, console, 16), 0);
  SaveSigningKey none = {};
  // Having no key source is a valid outcome: the record counts as set, but without a key. Code
  // that needs a key has to look at key_present, not at set.
  ASSERT_EQ(save_key_derive(&none, nullptr, 0, nullptr, 0, nullptr, 0, &id), 0);
  EXPECT_EQ(none.set, 1u);
  EXPECT_EQ(none.key_present, 0u);
}

TEST(XbeImage, DolbyAudioConfig) {
  const Built& b = built();
  XbeImage image;
  ASSERT_EQ(xbe_image_parse(&image, b.block.data(), b.block.size()), 0);
  uint8_t copy[96];
  memcpy(copy, image.dolby, 96);
  AudioOutputConfig c;
  // The count of 24 stands for four-byte words, 96 bytes in all.
  ASSERT_EQ(dolby_audio_config(0, 0, 0, 1, copy, 24, &c), 0);
  EXPECT_EQ(c.output_mode, 0u);
  EXPECT_EQ(c.mono, 0u);
  EXPECT_EQ(c.dolby_enabled, 1u);
  EXPECT_EQ(c.dolby_signed, -2);
  EXPECT_EQ(c.dolby_value, 0x123456u);
  // Two kinds of refusal are told apart: -2 for these values of the first argument, -1 further
  // down for a short or null table.
  EXPECT_EQ(dolby_audio_config(2, 0, 0, 1, copy, 24, &c), -2);
  EXPECT_EQ(dolby_audio_config(0x10000, 0, 0, 1, copy, 24, &c), -2);
  ASSERT_EQ(dolby_audio_config(0x40000, 0, 1, 1, copy, 24, &c), 0);
  EXPECT_EQ(c.mono, 1u);
  ASSERT_EQ(dolby_audio_config(7, 0, 0, 3, copy, 24, &c), 0);
  EXPECT_EQ(c.output_mode, 1u);
  ASSERT_EQ(dolby_audio_config(7, -1, 1, 1, copy, 24, &c), 0);
  EXPECT_EQ(c.output_mode, 0u);
  EXPECT_EQ(dolby_audio_config(0, 0, 0, 1, copy, 23, &c), -1);
  EXPECT_EQ(dolby_audio_config(0, 0, 0, 1, nullptr, 24, &c), -1);
}

TEST(GameTables, ReadFromTheBlock) {
  const Built& b = built();
  HighScoreTables hs;
  // This reader returns 1 on success and 0 on failure, the reverse of the other readers here.
  ASSERT_EQ(high_score_defaults_read(&hs, b.block.data(), b.block.size()), 1);
  EXPECT_EQ(hs.tables[0][0].score, 10000);
  EXPECT_STREQ(hs.tables[25][4].name, "RDR129");

  ImageTextTable text;
  ASSERT_EQ(image_text_table_read(&text, b.block.data(), b.block.size()), 0);
  EXPECT_STREQ(text.names60[9], "title 9");
  EXPECT_STREQ(text.names80[13], "line 13");
  EXPECT_EQ(text.values[2], 0x7702u);

  LocationTable loc;
  ASSERT_EQ(location_table_read(&loc, b.block.data(), b.block.size()), 0);
  EXPECT_STREQ(loc.texts[0], "North Ridge");
  EXPECT_STREQ(loc.entries[21].name, "spot21");

  ImageTables* t = (ImageTables*)calloc(1, sizeof(ImageTables));
  ASSERT_EQ(image_tables_build(t, b.block.data(), b.block.size()), 0);
  EXPECT_STREQ(t->records24[23].text1, "rec23");
  EXPECT_EQ(t->entry_value84[24], 0x8400u + 1);  // 36-byte entry 24 selects item 24 % 23
  EXPECT_STREQ(t->item_names[22], "item 22");
  EXPECT_STREQ(t->names50[49], "name49");

  // The cached lists give what the image's own lists give.
  XbeImage image;
  ASSERT_EQ(xbe_image_parse(&image, b.block.data(), b.block.size()), 0);
  // The top five bits of the second word select a list slot: 0, 31 and, for 0x9ABCDEF0, 19.
  const uint32_t words[][2] = {{0, 0}, {0xFFFFFFFFu, 0xFFFFFFFFu}, {0x12345678u, 0x9ABCDEF0u}};
  for (const auto& w : words) {
    char from_cache[128];
    char from_image[100];
    ASSERT_EQ(composite_name_lookup(t, w[0], w[1], from_cache, sizeof(from_cache)), 0);
    ASSERT_EQ(composite_name_from_image(from_image, &image, w[0], w[1]), 0);
    EXPECT_STREQ(from_cache, from_image);
  }
  char small[4];
  EXPECT_EQ(composite_name_lookup(t, 0, 0, small, sizeof(small)), ZARN_EOVERFLOW);
  char code_name[100];
  ASSERT_EQ(composite_name_from_image(code_name, &image, 0, 1u << 27), 0);
  // Codes start at 1 and the arrays at 0, so code 1 is at index 0 and code 8 at index 7.
  EXPECT_STREQ(t->composite_codes[0], code_name);
  EXPECT_STRNE(t->composite_records[0], "");  // code 1 has a record
  EXPECT_STREQ(t->composite_records[7], "");  // code 8 has none
  free(t);
}

TEST(GameTables, RefusalsAndUnreadableTexts) {
  std::vector<uint8_t> exe = xbe_build();
  auto poke32 = [&](uint32_t address, uint32_t v) { store_le32(exe.data() + xbe_file_offset(address), v); };
  auto text = [&](uint32_t address, size_t n) {
    memset(exe.data() + xbe_file_offset(address), 'x', n);
    exe[xbe_file_offset(address) + n] = 0;
  };
  // A list slot pointing nowhere: the build succeeds, lookups that select it fail.
  poke32(0x2EFD38 + 4 * 20, 0x10);
  ImageTables* t = (ImageTables*)calloc(1, sizeof(ImageTables));
  ASSERT_EQ(image_tables_build(t, exe.data(), exe.size()), 0);
  char name[128];
  EXPECT_EQ(composite_name_lookup(t, 0, 20u << 27, name, sizeof(name)), ZARN_ENODATA);
  EXPECT_EQ(composite_name_lookup(t, 0, 19u << 27, name, sizeof(name)), 0);
  XbeImage image;
  ASSERT_EQ(xbe_image_parse(&image, exe.data(), exe.size()), 0);
  char direct[100];
  // Reading straight from the image reports the bad address itself, where the cached lookup
  // reports missing data.
  EXPECT_EQ(composite_name_from_image(direct, &image, 0, 20u << 27), ZARN_EINVAL);
  // A code whose name cannot be read fails the whole build and leaves the output alone.
  poke32(0x2FBC58, 20);
  // The filler replaces the earlier results, so a build that cleared or wrote the start of the
  // output before failing would show.
  memset(t, 0x5A, sizeof(ImageTables));
  EXPECT_EQ(image_tables_build(t, exe.data(), exe.size()), ZARN_EINVAL);
  EXPECT_EQ(((uint8_t*)t)[0], 0x5A);
  free(t);

  LocationTable loc;
  const uint32_t spot = 0x30D000;
  // 63 characters and the zero take 64 bytes, the longest text accepted; 64 characters are refused
  // as too long.
  text(spot, 63);
  poke32(XBE_BUILDER_LOCATION_TEXTS, spot);
  EXPECT_EQ(location_table_read(&loc, exe.data(), exe.size()), 0);
  EXPECT_EQ(strlen(loc.texts[0]), 63u);
  text(spot, 64);
  EXPECT_EQ(location_table_read(&loc, exe.data(), exe.size()), ZARN_ENAMETOOLONG);
  // An address outside the sections gives a different status from a text that is too long.
  poke32(XBE_BUILDER_LOCATION_TEXTS, 0x20);
  EXPECT_EQ(location_table_read(&loc, exe.data(), exe.size()), ZARN_EINVAL);

  // A high-score name without its zero.
  HighScoreTables hs;
  // Overwrites all 12 bytes of the first name, leaving no zero inside the field.
  memset(exe.data() + xbe_file_offset(0x2EF080 + 14240 + 8), 'n', 12);
  EXPECT_EQ(high_score_defaults_read(&hs, exe.data(), exe.size()), 0);

  XbeBuildOptions short_data;
  short_data.data_size = 22187;
  std::vector<uint8_t> small = xbe_build(short_data);
  ImageTextTable tt;
  EXPECT_EQ(image_text_table_read(&tt, small.data(), small.size()), ZARN_EINVAL);
  // A fresh executable, so the damaged name above plays no part. That first name would end 14,260
  // bytes into ".data", within the 22,187 present, and the read is refused all the same.
  EXPECT_EQ(high_score_defaults_read(&hs, small.data(), small.size()), 0);
}
