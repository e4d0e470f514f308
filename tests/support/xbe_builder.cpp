/*
 * Assembles an executable image in memory: filler first, then the header, certificate, section
 * headers and names, and last the game tables written over the filler. xbe_layout fixes where each
 * piece sits, and the builder, the address lookup and the native table all take their offsets from
 * it. Tables are addressed by console address through Space, which turns an address into a pointer
 * inside the finished buffer. The same options always give the same bytes, so the other functions
 * must be called with the options used for the build.
 */
#include "tests/support/xbe_builder.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host/common/bytes.h"

namespace {

// Header fields that point into the image hold this base plus the offset in the file, as with the
// certificate and the section names.
const uint32_t kBase = 0x10000;
// Both the header size and the file offset of ".rdata"; filler starts here too, so unused header
// bytes stay zero.
const uint32_t kHeaders = 0x1000;
const uint32_t kCertificate = 0x180;
const uint32_t kSectionHeaders = 0x400;
const uint32_t kNames = 0x800;
const uint32_t kRdataAddress = 0x27C860;
const uint32_t kRdataSize = 469000;
const uint32_t kDataAddress = 0x2EF080;
const uint32_t kFontSize = 12112;

// Rounds up to a multiple of 16: 473096 becomes 473104, and 473104 stays as it is.
uint64_t align16(uint64_t v) { return (v + 15) & ~(uint64_t)15; }

// Borrows pointers into the image buffer, which must not be resized while a Space is in use.
struct Space {
  uint8_t* rdata;
  uint8_t* data;
  uint32_t data_size;
  uint8_t* at(uint32_t address) {
    // The lower bound is tested first so that the unsigned subtraction can't wrap. Only the
    // address itself is checked; the caller must keep the whole write inside the section.
    if (address >= kDataAddress && address - kDataAddress < data_size) return data + (address - kDataAddress);
    if (address >= kRdataAddress && address - kRdataAddress < kRdataSize) return rdata + (address - kRdataAddress);
    fprintf(stderr, "xbe_builder: address 0x%X outside the sections\n", address);
    abort();
  }
  void text(uint32_t address, const char* s) { memcpy(at(address), s, strlen(s) + 1); }
};

struct ListField {
  uint32_t values;
  uint32_t list;
};
// Indexed by field number. Some lists overlap: fields 9 and 11 share all 128 slots, and the last
// two slots of field 0 are the first two of field 1.
const ListField kLists[17] = {
    {8, 0x2EFB30}, {16, 0x2EFB48}, {8, 0x2EF970}, {4, 0x2EF98C},  {16, 0x2EF998}, {8, 0x2EF9D4},
    {8, 0x2EF9EC}, {64, 0x2EFA00}, {16, 0x2EFADC}, {128, 0x2EFB80}, {2, 0x2EFB74},  {128, 0x2EFB80},
    {8, 0x2EFCD4}, {4, 0x2EFCE8},  {16, 0x2EFCF8}, {8, 0x2EFB18},  {32, 0x2EFD38},
};

// Needs the full 158648 bytes of ".data", which xbe_build checks before the call.
void fill_tables(Space* s) {
  char buf[64];
  // Word lists: every slot points at a short text; overlapping lists share slots.
  uint32_t cursor = XBE_BUILDER_TEXT_AREA;
  for (uint32_t f = 0; f < 17; ++f) {
    for (uint32_t v = 0; v < kLists[f].values; ++v) {
      char t[8];
      xbe_builder_word_text(f, v, t);
      s->text(cursor, t);
      // Fields are written in order, so in a shared slot the highest field wins. Slot 14 of field
      // 1 first points at "b14" and ends up pointing at field 11's "l0".
      store_le32(s->at(kLists[f].list + 4 * v), cursor);
      cursor += (uint32_t)strlen(t) + 1;
    }
  }
  // High scores at ".data" + 14,240.
  uint8_t* hs = s->data + 14240;
  for (uint32_t i = 0; i < 130; ++i) {
    // Scores fall from 10000 to 9871, so the table is already in descending order.
    store_le32(hs + 20 * i, 10000 - i);
    store_le32(hs + 20 * i + 4, i);
    // Clearing the 12 name bytes removes the filler and ends the six-character name, which is
    // copied without its terminator.
    memset(hs + 20 * i + 8, 0, 12);
    snprintf(buf, sizeof(buf), "RDR%03u", i);
    memcpy(hs + 20 * i + 8, buf, strlen(buf));
  }
  // Image records.
  const struct {
    uint32_t address;
    uint32_t count;
  } records[3] = {{0x28D5C0, 12}, {0x28DA70, 15}, {0x28E050, 24}};
  for (const auto& r : records) {
    for (uint32_t i = 0; i < r.count; ++i) {
      // Records are 100 bytes apart. The first table's 12 records end at 0x28DA70, exactly where
      // the second begins, so its count can't grow.
      uint32_t a = r.address + 100 * i;
      store_le32(s->at(a), i);
      snprintf(buf, sizeof(buf), "rec%u", i);
      s->text(a + 14, buf);
      s->text(a + 44, "second text");
      s->text(a + 79, "third");
    }
  }
  // 100-byte items and 36-byte entries.
  for (uint32_t i = 0; i < 23; ++i) {
    uint32_t a = 0x2F0648 + 100 * i;
    store_le32(s->at(a), 0x100 + i);
    snprintf(buf, sizeof(buf), "item %u", i);
    s->text(a + 4, buf);
    s->text(a + 52, "short a");
    s->text(a + 68, "short b");
    store_le32(s->at(a + 84), 0x8400 + i);
    store_le32(s->at(a + 88), 0x8800 + i);
    store_le32(s->at(a + 96), 0x9600 + i);
  }
  // The remainder keeps each entry's item number within the 23 items above: entry 22 names item
  // 22, entry 23 names item 0 again.
  for (uint32_t i = 0; i < 88; ++i) store_le32(s->at(0x2F1B08 + 36 * i + 16), i % 23);
  for (uint32_t i = 0; i < 50; ++i) {
    snprintf(buf, sizeof(buf), "name%u", i);
    s->text(0x2F0F4C + 24 * i, buf);
  }
  // Codes and their records.
  for (uint32_t k = 0; k < 8; ++k) store_le32(s->at(0x2FBC58 + 4 * k), k + 1);
  for (uint32_t r = 0; r < 24; ++r) {
    uint8_t* rec = s->at(0x2F0020 + 16 * r);
    // Every fourth record gets one of the codes 1 to 6, so record 8 gets 3. Codes 7 and 8 match no
    // record, and the remaining records hold values from 0x1000 up.
    store_le32(rec, (r % 4 == 0 && r / 4 < 6) ? r / 4 + 1 : 0x1000 + r);
    for (uint32_t b = 8; b < 15; ++b) rec[b] = (uint8_t)(r * 13 + b);
  }
  // Location texts and entries.
  static const char* const kPlaces[4] = {"North Ridge", "Valley", "Summit", "Lodge"};
  for (uint32_t k = 0; k < 4; ++k) {
    // These texts continue at the cursor left by the word lists, so the word list loop must run
    // first.
    s->text(cursor, kPlaces[k]);
    store_le32(s->at(XBE_BUILDER_LOCATION_TEXTS + 4 * k), cursor);
    cursor += (uint32_t)strlen(kPlaces[k]) + 1;
  }
  for (uint32_t i = 0; i < 22; ++i) {
    uint32_t a = 0x2F3468 + 44 * i;
    store_le32(s->at(a), 0x4C00 + i);
    // Without this, filler would remain behind the short name in its 20-byte field.
    memset(s->at(a + 4), 0, 20);
    snprintf(buf, sizeof(buf), "spot%u", i);
    s->text(a + 4, buf);
    store_le32(s->at(a + 24), i);
  }
  // Text table names inside ".data".
  static const uint32_t kNames60[10] = {9087, 9154, 9221, 9288, 9348, 9408, 9468, 9528, 9588, 9648};
  for (uint32_t i = 0; i < 10; ++i) {
    snprintf(buf, sizeof(buf), "title %u", i);
    // These are offsets into ".data", not console addresses, and several are odd.
    memcpy(s->data + kNames60[i], buf, strlen(buf) + 1);
  }
  for (uint32_t k = 0; k < 14; ++k) {
    store_le32(s->data + 9712 + 84 * k, 0x7700 + k);
    snprintf(buf, sizeof(buf), "line %u", k);
    memcpy(s->data + 9716 + 84 * k, buf, strlen(buf) + 1);
  }
}

}  // namespace

// The letter gives the field and the number the value: field 2, value 5 gives "c5". Fields 0 to 16
// map to 'a' to 'q'.
void xbe_builder_word_text(uint32_t field, uint32_t value, char out[8]) {
  // Values are small list indices; the bound only keeps the text inside its 8 bytes.
  snprintf(out, 8, "%c%u", 'a' + (int)field, value % 1000000u);
}

// The font's space is reserved even when include_font is false, so dropping the section moves
// nothing. With the default options ".data" is at 473104, the font at 631760 and DOLBY at 643872.
XbeLayout xbe_layout(const XbeBuildOptions& o) {
  XbeLayout l;
  l.certificate_offset = kCertificate;
  l.rdata_offset = kHeaders;
  l.data_offset = align16(l.rdata_offset + kRdataSize);
  l.font_offset = align16(l.data_offset + o.data_size);
  l.dolby_offset = align16(l.font_offset + kFontSize);
  return l;
}

// Accepts the same address ranges as Space::at and aborts outside them; the two have to stay in
// step.
uint64_t xbe_file_offset(uint32_t address, const XbeBuildOptions& o) {
  XbeLayout l = xbe_layout(o);
  if (address >= kDataAddress && address - kDataAddress < o.data_size) return l.data_offset + (address - kDataAddress);
  if (address >= kRdataAddress && address - kRdataAddress < kRdataSize) return l.rdata_offset + (address - kRdataAddress);
  fprintf(stderr, "xbe_file_offset: address 0x%X outside the sections\n", address);
  abort();
}

std::vector<uint8_t> xbe_build(const XbeBuildOptions& o) {
  XbeLayout l = xbe_layout(o);
  uint64_t end = l.dolby_offset + o.dolby_raw_size;
  // file_size is a minimum: a value too small for the sections is raised to their end.
  uint64_t size = o.file_size > end ? o.file_size : end;
  std::vector<uint8_t> exe(size, 0);
  // The seed alters the start of a xorshift sequence. A state of zero would stay zero and give
  // zero filler.
  uint32_t x = 0x9E3779B9u ^ o.seed;
  for (uint64_t i = kHeaders; o.random_filler && i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    exe[i] = (uint8_t)x;
  }
  uint8_t* h = exe.data();
  memcpy(h, "XBEH", 4);
  store_le32(h + 0x104, kBase);
  store_le32(h + 0x108, kHeaders);
  store_le32(h + 0x10C, (uint32_t)size);
  store_le32(h + 0x118, kBase + kCertificate);
  uint8_t* cert = h + kCertificate;
  store_le32(cert, 0x1D0);
  store_le32(cert + 8, o.title_id);
  for (int i = 0; i < 16; ++i) cert[192 + i] = (uint8_t)(0xA0 + i);

  // vsize and raw_size are separate because DOLBY's virtual size is fixed while its raw size comes
  // from the options.
  struct Section {
    const char* name;
    uint32_t vaddr;
    uint32_t vsize;
    uint64_t raw;
    uint32_t raw_size;
  };
  std::vector<Section> sections = {
      {".rdata", kRdataAddress, kRdataSize, l.rdata_offset, kRdataSize},
      {".data", kDataAddress, o.data_size, l.data_offset, o.data_size},
  };
  if (o.include_font) sections.push_back({"ABRTFONT", 0x3A0000, kFontSize, l.font_offset, kFontSize});
  sections.push_back({"DOLBY", 0x382D80, 0x7180, l.dolby_offset, o.dolby_raw_size});
  // Adds just a second header over the same raw bytes; the file doesn't grow.
  if (o.duplicate_data) sections.push_back({".data", kDataAddress, o.data_size, l.data_offset, o.data_size});
  store_le32(h + 0x11C, (uint32_t)sections.size());
  store_le32(h + 0x120, kBase + kSectionHeaders);
  uint32_t name_at = kNames;
  for (size_t i = 0; i < sections.size(); ++i) {
    uint8_t* sh = h + kSectionHeaders + 56 * i;
    store_le32(sh + 4, sections[i].vaddr);
    store_le32(sh + 8, sections[i].vsize);
    store_le32(sh + 12, (uint32_t)sections[i].raw);
    store_le32(sh + 16, sections[i].raw_size);
    // Names are packed with their terminators: ".rdata" at 0x800, ".data" at 0x807.
    store_le32(sh + 20, kBase + name_at);
    memcpy(h + name_at, sections[i].name, strlen(sections[i].name) + 1);
    name_at += (uint32_t)strlen(sections[i].name) + 1;
  }
  // The DOLBY block: the section's last 76 bytes.
  if (o.dolby_raw_size >= 0x7120 + 76) {
    // The default raw size, 0x716C, is exactly 0x7120 + 76; with a smaller one this block is left
    // out.
    uint8_t* dolby = h + l.dolby_offset + 0x7120;
    memset(dolby, 0, 76);
    store_le32(dolby + 0x1C, 0x00123456);
    store_le32(dolby + 0x40, 0x00000001);
    store_le32(dolby + 0x44, 0x00FFFFFE);
  }
  Space s = {h + l.rdata_offset, h + l.data_offset, o.data_size};
  // A shorter ".data" skips all the tables, including the image records in ".rdata".
  if (o.data_size >= 158648) fill_tables(&s);
  return exe;
}

// Copies the pieces back to back behind the 8-byte tag: 8 + 469000 = 469008, + 158648 = 627656, +
// 12112 = 639768. The 76 DOLBY bytes end at 639844, and the last 20 bytes stay zero.
std::vector<uint8_t> xbe_native_table(const std::vector<uint8_t>& exe, const XbeBuildOptions& o) {
  XbeLayout l = xbe_layout(o);
  std::vector<uint8_t> block(639864, 0);
  memcpy(block.data(), "ZARNTBL1", 8);
  memcpy(block.data() + 8, exe.data() + l.rdata_offset, kRdataSize);
  memcpy(block.data() + 469008, exe.data() + l.data_offset, 158648);
  memcpy(block.data() + 627656, exe.data() + l.font_offset, kFontSize);
  memcpy(block.data() + 639768, exe.data() + l.dolby_offset + 0x7120, 76);
  return block;
}
