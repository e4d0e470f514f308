/*
 * Builds an archive in two passes: the first measures the directory and places the member data,
 * the second fills a zeroed buffer of the final size by absolute offset. The overrides in the
 * options and members change written fields only, so a damaged directory still sits beside intact
 * data at the offsets the layout reports.
 */
#include "tests/support/big_builder.h"

#include "host/common/bytes.h"

namespace {

void put_be(std::vector<uint8_t>* out, uint64_t at, uint64_t value, uint32_t width) {
  store_be(out->data() + at, value, width);
}

// Compact form wins over the variant. Variant '0' gives width 0, so the name directly follows the
// offset field.
uint32_t size_width(const BigOptions& o) {
  if (o.compact) return 3;
  if (o.variant >= '0' && o.variant <= '3') return (uint32_t)(o.variant - '0');
  return 4;
}

}  // namespace

BigMember big_member(const std::string& name, const std::string& text) {
  BigMember m;
  m.name = name;
  m.data.assign(text.begin(), text.end());
  return m;
}

BigMember big_member(const std::string& name, const std::vector<uint8_t>& bytes) {
  BigMember m;
  m.name = name;
  m.data = bytes;
  return m;
}

std::vector<uint8_t> big_build(const std::vector<BigMember>& members, const BigOptions& options,
                               BigLayout* layout) {
  uint32_t ow = options.compact ? 3 : 4;
  uint32_t sw = size_width(options);
  uint64_t start = options.compact ? 6 : 16;
  uint64_t dir = 0;
  // In the long form with variant 'F', the name "a.txt" takes 4 + 4 + 5 + 1 = 14 bytes.
  for (const BigMember& m : members) dir += ow + sw + m.name.size() + (m.no_nul ? 0 : 1);
  uint64_t end = start + dir + (options.trailer ? 8 : 0);
  uint32_t align = options.align ? options.align : 1;

  BigLayout l;
  l.directory_start = start;
  l.directory_end = end;
  uint64_t at = end;
  for (const BigMember& m : members) {
    // Rounds up to the alignment: 30 with align 16 becomes 32. An empty member still gets an
    // offset.
    at = (at + align - 1) / align * align;
    l.data_offset.push_back(at);
    at += m.data.size();
  }
  std::vector<uint8_t> out(at, 0);
  uint64_t header_end = options.directory_end >= 0 ? (uint64_t)options.directory_end : end;
  if (options.compact) {
    out[0] = 0xC0;
    out[1] = 0xFB;
    // The compact header stores the directory end less 4, so an end of 18 is written as 14.
    put_be(&out, 2, header_end - 4, 2);
    put_be(&out, 4, members.size(), 2);  // not read: the member count, as writers tend to put
  } else {
    out[0] = 'B';
    out[1] = 'I';
    out[2] = 'G';
    out[3] = options.variant;
    put_be(&out, 4, at, 4);  // not read: the archive size and the member count
    put_be(&out, 8, members.size(), 4);
    put_be(&out, 12, header_end, 4);
  }
  uint64_t p = start;
  for (size_t i = 0; i < members.size(); ++i) {
    const BigMember& m = members[i];
    l.entry_offset.push_back(p);
    uint64_t offset = m.offset >= 0 ? (uint64_t)m.offset : l.data_offset[i];
    uint64_t size = m.size >= 0 ? (uint64_t)m.size : m.data.size();
    put_be(&out, p, offset, ow);
    put_be(&out, p + ow, size, sw);
    p += ow + sw;
    for (char c : m.name) out[p++] = (uint8_t)c;
    if (!m.no_nul) out[p++] = 0;
  }
  if (options.trailer) {
    const uint8_t t[8] = {options.trailer_letter, '2', '3', '1', 0, 0, 0, 1};
    for (int i = 0; i < 8; ++i) out[p++] = (uint8_t)t[i];
  }
  for (size_t i = 0; i < members.size(); ++i)
    for (size_t k = 0; k < members[i].data.size(); ++k) out[l.data_offset[i] + k] = members[i].data[k];
  if (layout) *layout = l;
  return out;
}
