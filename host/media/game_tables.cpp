/*
 * Reads fixed tables out of an executable image into plain structures, by console address or by
 * offset into the data section. Small helpers resolve an address, copy and check that texts end
 * inside their fields; the builders chain them and stop at the first error. Results are put
 * together in a temporary and copied out only when complete, so a failed table read leaves the
 * caller's structure alone. Composite names are joined from word lists chosen by bit fields of two
 * 32-bit words, either straight from the image or from the pool built out of it.
 */
#include "host/media/game_tables.h"

#include <stdlib.h>
#include <string.h>

#include "host/common/bytes.h"
#include "host/common/status.h"

namespace {

// One bit field of W1 or W2 and the list of text pointers it selects from. The list has 2^bits
// entries, so an extracted value is always a valid index.
struct CompositeField {
  uint8_t word;  // 0: W1, 1: W2
  uint8_t shift;
  uint8_t bits;
  uint16_t values;
  uint32_t list;
};

// Row order is the order of the words in the finished name, not bit order: the field at bit 0 of
// W2 comes after the one at bit 11. Together the rows cover all 64 bits without overlap, and two
// of them share one list.
const CompositeField kFields[COMPOSITE_FIELDS] = {
    {0, 0, 3, 8, 0x2EFB30},   {0, 3, 4, 16, 0x2EFB48},  {0, 7, 3, 8, 0x2EF970},   {0, 10, 2, 4, 0x2EF98C},
    {0, 12, 4, 16, 0x2EF998}, {0, 16, 3, 8, 0x2EF9D4},  {0, 19, 3, 8, 0x2EF9EC},  {0, 22, 6, 64, 0x2EFA00},
    {0, 28, 4, 16, 0x2EFADC}, {1, 3, 7, 128, 0x2EFB80}, {1, 10, 1, 2, 0x2EFB74},  {1, 11, 7, 128, 0x2EFB80},
    {1, 0, 3, 8, 0x2EFCD4},   {1, 18, 2, 4, 0x2EFCE8},  {1, 20, 4, 16, 0x2EFCF8}, {1, 24, 3, 8, 0x2EFB18},
    {1, 27, 5, 32, 0x2EFD38},
};

const uint32_t kItemArray = 0x2F0648;   // 100-byte entries
const uint32_t kEntryArray = 0x2F1B08;  // 88 entries of 36 bytes
const uint32_t kCodes = 0x2FBC58;
const uint32_t kCodeRecords = 0x2F0020;

bool has_zero(const void* p, size_t n) { return memchr(p, 0, n) != nullptr; }

// Console address + offset, refusing a sum past the 32-bit address space.
bool address_add(uint32_t address, uint64_t offset, uint32_t* out) {
  uint64_t a = (uint64_t)address + offset;
  if (a > 0xFFFFFFFFull) return false;
  *out = (uint32_t)a;
  return true;
}

// Null when the sum leaves the 32-bit range or the image has no such bytes; callers must test it
// before reading.
const uint8_t* at(const XbeImage* image, uint32_t address, uint64_t offset, uint64_t length) {
  uint32_t a;
  if (!address_add(address, offset, &a)) return nullptr;
  return xbe_image_address(image, a, length, nullptr);
}

bool read_u32(const XbeImage* image, uint32_t address, uint32_t* out) {
  const uint8_t* p = xbe_image_address(image, address, 4, nullptr);
  if (!p) return false;
  *out = load_le32(p);
  return true;
}

// The zero-terminated text at a console address, inside its view.
bool text_at(const XbeImage* image, uint32_t address, const char** text, size_t* length) {
  uint64_t remaining = 0;
  const uint8_t* p = xbe_image_address(image, address, 1, &remaining);
  if (!p) return false;
  // The search stops at the end of the view, so a text without a terminator is refused instead of
  // read past.
  const void* zero = memchr(p, 0, (size_t)remaining);
  if (!zero) return false;
  *text = (const char*)p;
  *length = (size_t)((const uint8_t*)zero - p);
  return true;
}

// For shift 28 and 4 bits, 0xA0000000 gives 10. The widest field has 7 bits, so the mask shift
// stays well below 32.
uint32_t field_value(const CompositeField& f, uint32_t w1, uint32_t w2) {
  uint32_t w = f.word ? w2 : w1;
  return (w >> f.shift) & ((1u << f.bits) - 1u);
}

bool record_texts_ok(const ImageRecord* r) {
  return has_zero(r->text1, sizeof(r->text1)) && has_zero(r->text2, sizeof(r->text2)) &&
         has_zero(r->text3, sizeof(r->text3));
}

// The bytes are copied before the texts are checked, so out may hold refused records after an
// error; image_tables_build passes its temporary here.
int copy_records(const XbeImage* image, uint32_t address, ImageRecord* out, uint32_t count) {
  const uint8_t* p = at(image, address, 0, (uint64_t)count * sizeof(ImageRecord));
  if (!p) return ZARN_EINVAL;
  memcpy(out, p, (size_t)count * sizeof(ImageRecord));
  for (uint32_t i = 0; i < count; ++i)
    if (!record_texts_ok(&out[i])) return ZARN_EINVAL;
  return 0;
}

int copy_bytes(const XbeImage* image, uint32_t address, void* out, uint64_t length) {
  const uint8_t* p = at(image, address, 0, length);
  if (!p) return ZARN_EINVAL;
  memcpy(out, p, (size_t)length);
  return 0;
}

// Elements are loaded as little-endian values one by one, unlike copy_bytes, which keeps the raw
// bytes.
int copy_u16s(const XbeImage* image, uint32_t address, uint16_t* out, uint32_t count) {
  const uint8_t* p = at(image, address, 0, (uint64_t)count * 2);
  if (!p) return ZARN_EINVAL;
  for (uint32_t i = 0; i < count; ++i) out[i] = load_le16(p + 2 * i);
  return 0;
}

int copy_u32s(const XbeImage* image, uint32_t address, uint32_t* out, uint32_t count) {
  const uint8_t* p = at(image, address, 0, (uint64_t)count * 4);
  if (!p) return ZARN_EINVAL;
  for (uint32_t i = 0; i < count; ++i) out[i] = load_le32(p + 4 * i);
  return 0;
}

// The source must have width readable bytes. A name that fills its field with no zero is an error,
// and out has been written by then.
int copy_name(const uint8_t* source, char* out, size_t width) {
  memcpy(out, source, width);
  return has_zero(out, width) ? 0 : ZARN_EINVAL;
}

// Flattens 88 records into parallel arrays and follows each record's item index to fetch one word
// of that item, so later users need no second lookup.
int build_entries(const XbeImage* image, ImageTables* t) {
  const uint8_t* e = at(image, kEntryArray, 0, 88ull * 36);
  if (!e) return ZARN_EINVAL;
  const XbeSectionView* data = &image->data;
  for (uint32_t i = 0; i < 88; ++i) {
    const uint8_t* r = e + 36 * i;
    uint32_t index = load_le32(r + 16);
    // Computed in 64 bits, so a huge index cannot wrap back into range. Index 2 gives 0x2F0648 +
    // 200 + 84 = 0x2F0764.
    uint64_t address = (uint64_t)kItemArray + 100ull * index + 84;
    // The order matters: the first test keeps the subtraction from going below zero, the second
    // does the same for the size left, and the third asks for four whole bytes. The limit is the
    // data section, not a number of items.
    if (address < data->address || address - data->address > data->size ||
        data->size - (address - data->address) < 4)
      return ZARN_EINVAL;
    t->entry_value84[i] = load_le32(data->bytes + (address - data->address));
    t->entry_index[i] = index;
    t->entry_word0[i] = load_le32(r + 0);
    t->entry_word28[i] = load_le32(r + 28);
    t->entry_half24[i] = load_le16(r + 24);
    t->entry_half34[i] = load_le16(r + 34);
    t->entry_word4[i] = load_le32(r + 4);
    t->entry_word12[i] = load_le32(r + 12);
  }
  return 0;
}

int build_items(const XbeImage* image, ImageTables* t) {
  const uint8_t* items = at(image, kItemArray, 0, 23ull * 100);
  if (!items) return ZARN_EINVAL;
  for (uint32_t i = 0; i < 23; ++i) {
    const uint8_t* r = items + 100 * i;
    t->item_word0[i] = load_le32(r);
    t->item_word84[i] = load_le32(r + 84);
    if (copy_name(r + 4, t->item_names[i], 32) != 0) return ZARN_EINVAL;
  }
  if (copy_bytes(image, 0x2F2768, t->bytes23, 23) != 0) return ZARN_EINVAL;
  // These fields are taken from the first 22 items only; the 23rd has just the ones read above.
  for (uint32_t i = 0; i < 22; ++i) {
    const uint8_t* r = items + 100 * i;
    if (copy_name(r + 52, t->item_short_a[i], 16) != 0) return ZARN_EINVAL;
    if (copy_name(r + 68, t->item_short_b[i], 16) != 0) return ZARN_EINVAL;
    t->item_word88[i] = load_le32(r + 88);
    t->item_word96[i] = load_le32(r + 96);
  }
  // Names start every 24 bytes but only 16 are read, so the last one needs no full stride: 49 * 24
  // + 16 = 1192 bytes.
  const uint8_t* names = at(image, 0x2F0F4C, 0, 49ull * 24 + 16);
  if (!names) return ZARN_EINVAL;
  for (uint32_t i = 0; i < 50; ++i)
    if (copy_name(names + 24 * i, t->names50[i], 16) != 0) return ZARN_EINVAL;
  return 0;
}

// Packs the words one after another with their zeros and records where each starts: a two-letter
// word at 0 takes three bytes, so the next starts at 3. A word reached through two fields is
// stored twice.
int build_word_lists(const XbeImage* image, ImageTables* t) {
  // Leaves 0xFFFF in each slot, the mark that composite_name_lookup takes for no word.
  memset(t->word_lists, 0xFF, sizeof(t->word_lists));
  uint32_t used = 0;
  for (uint32_t f = 0; f < COMPOSITE_FIELDS; ++f) {
    for (uint32_t v = 0; v < kFields[f].values; ++v) {
      uint32_t address = 0;
      const char* text = nullptr;
      size_t length = 0;
      // An unreadable word is not an error here; its slot keeps the mark and only names that use
      // it fail later.
      if (!read_u32(image, kFields[f].list + 4 * v, &address) || !text_at(image, address, &text, &length))
        continue;
      if (used + length + 1 > IMAGE_TABLES_POOL_SIZE) return ZARN_EOVERFLOW;
      memcpy(t->pool + used, text, length + 1);
      t->word_lists[f][v] = (uint16_t)used;
      used += (uint32_t)length + 1;
    }
  }
  t->pool_used = (uint16_t)used;
  return 0;
}

// Makes two names for each of eight codes: one from the code alone, one from the record that
// carries the code.
int build_composites(const XbeImage* image, ImageTables* t) {
  for (uint32_t k = 0; k < 8; ++k) {
    uint32_t code = 0;
    if (!read_u32(image, kCodes + 4 * k, &code)) return ZARN_EINVAL;
    // The shift puts the low five bits of the code in the topmost field of W2 and leaves the
    // others at 0: code 3 gives 0x18000000. Fields at 0 still add their list's first word.
    int rc = composite_name_from_image(t->composite_codes[k], image, 0, code << 27);
    if (rc != 0) return rc;
    const uint8_t* match = nullptr;
    for (uint32_t r = 0; r < 24; ++r) {
      const uint8_t* rec = xbe_image_address(image, kCodeRecords + 16 * r, 16, nullptr);
      if (!rec) return ZARN_EINVAL;
      // The whole code is compared, not just five bits, and the first matching record wins.
      if (load_le32(rec) == code) {
        match = rec;
        break;
      }
    }
    memset(t->composite_records[k], 0, COMPOSITE_NAME_SIZE);
    // A code without a record is allowed and keeps an empty second name.
    if (!match) continue;
    uint32_t b14 = match[14] & 127u;
    // Each byte is cut to the width of its field and moved to that field's shift in kFields; the
    // W1 fields at bits 0, 3, 7 and 22 stay 0.
    uint32_t w1 = ((match[8] & 3u) << 10) | ((match[9] & 15u) << 12) | ((match[10] & 7u) << 16) |
                  ((match[11] & 7u) << 19) | ((match[12] & 15u) << 28);
    // Bit 10 tells whether the value at bit 11 is nonzero: 5 gives 0x400 + 0x2800 = 0x2C00, and 0
    // sets neither.
    uint32_t w2 = ((match[13] & 127u) << 3) | ((b14 != 0 ? 1u : 0u) << 10) | (b14 << 11);
    rc = composite_name_from_image(t->composite_records[k], image, w1, w2);
    if (rc != 0) return rc;
  }
  return 0;
}

}  // namespace

// Every word must be readable, even an empty one. The name grows in a local buffer, so out is
// untouched on failure.
int composite_name_from_image(char out[COMPOSITE_NAME_SIZE], const XbeImage* image, uint32_t w1, uint32_t w2) {
  if (!out || !image) return ZARN_EINVAL;
  char name[COMPOSITE_NAME_SIZE];
  size_t used = 0;
  for (uint32_t f = 0; f < COMPOSITE_FIELDS; ++f) {
    uint32_t value = field_value(kFields[f], w1, w2);
    uint32_t address = 0;
    const char* text = nullptr;
    size_t length = 0;
    if (!read_u32(image, kFields[f].list + 4 * value, &address) || !text_at(image, address, &text, &length))
      return ZARN_EINVAL;
    // Keeps one byte free for the terminator, which the zero fill below supplies.
    if (used + length > COMPOSITE_NAME_SIZE - 1) return ZARN_EOVERFLOW;
    memcpy(name + used, text, length);
    used += length;
  }
  memset(out, 0, COMPOSITE_NAME_SIZE);
  memcpy(out, name, used);
  return 0;
}

// Gives the same joined name from the pool, without the image. On any failure after the argument
// check out is an empty string, never a partial name.
int composite_name_lookup(const ImageTables* tables, uint32_t w1, uint32_t w2, char* out, size_t size) {
  if (!tables || !out || size == 0) return ZARN_EINVAL;
  out[0] = 0;
  size_t used = 0;
  const uint32_t limit = IMAGE_TABLES_POOL_SIZE;
  // Clamped to the array, so neither the offset test nor the search below can leave the pool
  // whatever the stored count says.
  const uint32_t pool = tables->pool_used <= limit ? (uint32_t)tables->pool_used : limit;
  for (uint32_t f = 0; f < COMPOSITE_FIELDS; ++f) {
    uint16_t offset = tables->word_lists[f][field_value(kFields[f], w1, w2)];
    if (offset == 0xFFFF || offset >= pool) {
      out[0] = 0;
      return ZARN_ENODATA;
    }
    const void* zero = memchr(tables->pool + offset, 0, pool - offset);
    if (!zero) {
      out[0] = 0;
      return ZARN_ENODATA;
    }
    size_t length = (size_t)((const char*)zero - (tables->pool + offset));
    if (used + length + 1 > size) {
      out[0] = 0;
      return ZARN_EOVERFLOW;
    }
    memcpy(out + used, tables->pool + offset, length);
    used += length;
    out[used] = 0;
  }
  return 0;
}

// Answers 1 for success and 0 for failure, unlike the status codes of the other readers.
int high_score_defaults_read(HighScoreTables* out, const void* image, uint64_t length) {
  if (!out) return 0;
  XbeImage view;
  if (xbe_image_parse(&view, image, length) != 0) return 0;
  // 130 entries of 20 bytes from offset 14240 end at 14240 + 2600 = 16840.
  if (!view.data.bytes || view.data.size < 16840) return 0;
  const uint8_t* p = view.data.bytes + 14240;
  // The text takes the last 12 bytes of an entry, after 8 others.
  for (uint32_t i = 0; i < 130; ++i)
    if (!has_zero(p + 20 * i + 8, 12)) return 0;
  memcpy(out, p, sizeof(HighScoreTables));
  return 1;
}

int image_tables_build(ImageTables* out, const void* image, uint64_t length) {
  if (!out) return ZARN_EINVAL;
  XbeImage view;
  if (xbe_image_parse(&view, image, length) != 0) return ZARN_EINVAL;
  if (!view.rdata.bytes || !view.data.bytes) return ZARN_EINVAL;
  // Turns down an image whose sections begin after these tables before anything is allocated.
  if (view.data.address > kItemArray || view.rdata.address > 0x280490) return ZARN_EINVAL;
  // Built on the heap and zeroed, then copied to out only if all steps succeed. Once allocated,
  // the single exit frees it on every path, so a new step must set rc and not return.
  ImageTables* t = (ImageTables*)calloc(1, sizeof(ImageTables));
  if (!t) return ZARN_ENOMEM;
  int rc = copy_records(&view, 0x28D5C0, t->records12, 12);
  if (rc == 0) rc = copy_records(&view, 0x28DA70, t->records15, 15);
  if (rc == 0) rc = copy_records(&view, 0x28E050, t->records24, 24);
  if (rc == 0) rc = copy_bytes(&view, 0x280978, t->bytes120, 120);
  if (rc == 0) rc = copy_bytes(&view, 0x280490, t->bytes108, 108);
  if (rc == 0) rc = build_entries(&view, t);
  if (rc == 0) rc = build_items(&view, t);
  if (rc == 0) rc = copy_u16s(&view, 0x2F3830, t->halves240, 240);
  if (rc == 0) rc = copy_u16s(&view, 0x2F3A10, t->halves180, 180);
  if (rc == 0) rc = copy_u32s(&view, 0x2F3298, t->words85, 85);
  if (rc == 0) {
    const uint8_t* pairs = at(&view, 0x2F3B78, 0, 80);
    if (!pairs) {
      rc = ZARN_EINVAL;
    } else {
      // The image interleaves the two halves, four bytes a pair; they are split into two arrays.
      for (uint32_t i = 0; i < 20; ++i) {
        t->pair_first[i] = load_le16(pairs + 4 * i);
        t->pair_second[i] = load_le16(pairs + 4 * i + 2);
      }
    }
  }
  if (rc == 0) rc = build_word_lists(&view, t);
  if (rc == 0) rc = build_composites(&view, t);
  if (rc == 0) memcpy(out, t, sizeof(ImageTables));
  free(t);
  return rc;
}

int image_text_table_read(ImageTextTable* out, const void* image, uint64_t length) {
  if (!out) return ZARN_EINVAL;
  XbeImage view;
  if (xbe_image_parse(&view, image, length) != 0) return ZARN_EINVAL;
  // The last block read starts at 22104 and is 84 bytes long, which ends at 22188.
  if (!view.data.bytes || view.data.size < 22188) return ZARN_EINVAL;
  // A list and not a stride, because the starts are 67 bytes apart up to 9288 and 60 after it.
  static const uint32_t kNames60[10] = {9087, 9154, 9221, 9288, 9348, 9408, 9468, 9528, 9588, 9648};
  const uint8_t* d = view.data.bytes;
  ImageTextTable t;
  memcpy(t.raw201, d + 9080, sizeof(t.raw201));
  for (uint32_t i = 0; i < 10; ++i)
    if (copy_name(d + kNames60[i], t.names60[i], 60) != 0) return ZARN_EINVAL;
  // Each 84-byte entry is a 32-bit value followed by an 80-byte name, so the name of entry 1
  // starts at 9716 + 84 = 9800.
  for (uint32_t k = 0; k < 14; ++k) {
    t.values[k] = load_le32(d + 9712 + 84 * k);
    if (copy_name(d + 9716 + 84 * k, t.names80[k], 80) != 0) return ZARN_EINVAL;
  }
  memcpy(t.raw84, d + 22104, sizeof(t.raw84));
  *out = t;
  return 0;
}

// Reads four texts through a pointer array and 22 entries of 44 bytes (22 * 44 = 968).
int location_table_read(LocationTable* out, const void* image, uint64_t length) {
  if (!out || !image) return ZARN_EINVAL;
  XbeImage view;
  if (xbe_image_parse(&view, image, length) != 0) return ZARN_EINVAL;
  const uint8_t* addresses = xbe_image_address(&view, 0x2F8EF4, 16, nullptr);
  const uint8_t* entries = xbe_image_address(&view, 0x2F3468, 968, nullptr);
  if (!addresses || !entries) return ZARN_EINVAL;
  LocationTable t;
  memset(&t, 0, sizeof(t));
  for (uint32_t k = 0; k < 4; ++k) {
    uint32_t address = load_le32(addresses + 4 * k);
    for (uint32_t i = 0;; ++i) {
      // Fetched a byte at a time, so a short text close to the end of its view is accepted without
      // asking for 64 bytes.
      const uint8_t* b = at(&view, address, i, 1);
      if (!b) return ZARN_EINVAL;
      if (*b == 0) break;
      // Tested after the zero check, so 63 characters with their terminator fit and a 64th is
      // refused. The cleared table already holds the closing zero.
      if (i == 63) return ZARN_ENAMETOOLONG;
      t.texts[k][i] = (char)*b;
    }
  }
  for (uint32_t i = 0; i < 22; ++i) {
    const uint8_t* e = entries + 44 * i;
    LocationEntry* l = &t.entries[i];
    // An entry is a key, a 20-byte name at 4, a count at 24 and 16 raw bytes at 28.
    l->key = load_le32(e);
    if (copy_name(e + 4, l->name, 20) != 0) return ZARN_EINVAL;
    l->count = load_le32(e + 24);
    memcpy(l->values, e + 28, 16);
  }
  *out = t;
  return 0;
}
