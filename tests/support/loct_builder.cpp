/*
 * Serialises a shape into the bytes of a text table in a single growing buffer: file header with
 * section offsets, LOCT chunk, string section. Offsets not known yet are left zero and patched
 * when the buffer reaches their target, so the order of the appends is the file layout. The put
 * helpers overwrite bytes that already exist, append32 grows the buffer, and numbers are
 * little-endian. A requested fault changes its own field or bytes and leaves the rest laid out as
 * usual.
 */
#include "tests/support/loct_builder.h"

#include <algorithm>

namespace {

void put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = (uint8_t)(v >> (8 * i));
}
void put16(std::vector<uint8_t>& out, size_t at, uint16_t v) {
  out[at] = (uint8_t)v;
  out[at + 1] = (uint8_t)(v >> 8);
}
void append32(std::vector<uint8_t>& out, uint32_t v) {
  out.resize(out.size() + 4);
  put32(out, out.size() - 4, v);
}

}  // namespace

std::vector<uint8_t> loct_build(const LoctBuildShape& in) {
  LoctBuildShape shape = in;
  // Rows with equal ids keep the caller's order. The sorted position is also the default string
  // index, so identifiers and strings must both be written from this sorted copy.
  std::stable_sort(shape.rows.begin(), shape.rows.end(),
                   [](const LoctBuildRow& a, const LoctBuildRow& b) { return a.id < b.id; });
  std::stable_sort(shape.pairs.begin(), shape.pairs.end(),
                   [](const LoctBuildPair& a, const LoctBuildPair& b) { return a.key < b.key; });
  const uint32_t n = (uint32_t)shape.rows.size();
  const uint32_t k = shape.sections;
  std::vector<uint8_t> out(16 + 4 * (k + 1), 0);
  out[8] = shape.remapped ? 1 : 0;
  put16(out, 14, shape.sections_written ? shape.sections_written : (uint16_t)k);
  // The LOCT chunk: header, pairs, identifiers, sentinel.
  const uint32_t L = (uint32_t)out.size();
  put32(out, 4, L);
  // The first k entries share the offset of the one chunk; entry k waits for S below. With k = 2
  // the table ends at byte 28, so L is 28.
  for (uint32_t i = 0; i < k; ++i) put32(out, 16 + 4 * i, L);
  out.insert(out.end(), {'L', 'O', 'C', 'T'});
  if (shape.bad_magic) out[L] = 'X';
  const uint32_t pairs = (uint32_t)shape.pairs.size();
  // Counted from the chunk's start: 16 bytes of chunk header and 4 per pair, so three pairs give
  // 28.
  const uint32_t I = shape.identifier_offset ? shape.identifier_offset : 16 + 4 * pairs;
  append32(out, I);
  append32(out, shape.pair_count != 0xFFFFFFFFu ? shape.pair_count : pairs);
  append32(out, 0);
  for (const LoctBuildPair& p : shape.pairs) {
    out.resize(out.size() + 4);
    put16(out, out.size() - 4, p.key);
    put16(out, out.size() - 2, p.index);
  }
  for (uint32_t i = 0; i < n; ++i) {
    append32(out, shape.rows[i].id);
    append32(out, shape.rows[i].index >= 0 ? (uint32_t)shape.rows[i].index : i);
  }
  append32(out, shape.sentinel);
  // The string section: 12 bytes, N, the offsets, the strings.
  if (out.size() & 1) out.push_back(0);
  const uint32_t S = (uint32_t)out.size();
  put32(out, 16 + 4 * k, S);
  out.resize(out.size() + 12, 0);
  append32(out, shape.negative_count ? 0x80000001u : n);
  const size_t offsets = out.size();
  out.resize(out.size() + 4 * n, 0);
  for (uint32_t i = 0; i < n; ++i) {
    if (i == 0 && shape.odd_string) out.push_back(0);
    // Offsets count from S, not from the file's start. With two rows the first text is at 12 + 4 +
    // 8 = 24.
    uint32_t at = (uint32_t)(out.size() - S);
    // Only the written offset changes; the text itself stays in its usual place.
    if (i == 0 && shape.string_offset_of_first) at = shape.string_offset_of_first;
    put32(out, offsets + 4 * i, at);
    for (unsigned char c : shape.rows[i].text) {
      out.push_back(c);
      out.push_back(0);
    }
    bool last = i + 1 == n;
    if (!(last && shape.unterminated_last)) {
      out.push_back(0);
      out.push_back(0);
    }
  }
  return out;
}

std::vector<uint8_t> loct_build_rows(uint32_t n, uint32_t text_bytes) {
  LoctBuildShape shape;
  shape.rows.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    std::string text = "text " + std::to_string(i);
    // Pads but never cuts: with text_bytes 10, "text 3" gains four dots, while a longer text stays
    // whole.
    if (text.size() < text_bytes) text.append(text_bytes - text.size(), '.');
    shape.rows.push_back({1000 + 7 * i, text});
  }
  // One step past the last id, which keeps the ids ascending: three rows give 1000, 1007, 1014 and
  // the sentinel 1021.
  shape.sentinel = 1000 + 7 * n;
  return loct_build(shape);
}

std::string loct_text(const uint16_t* text) {
  if (!text) return "(null)";
  std::string out;
  for (; *text; ++text) out.push_back((char)(*text & 0xFF));
  return out;
}
