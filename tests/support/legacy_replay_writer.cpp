/*
 * Builds legacy replay files and their compressed payloads in memory. Plain bytes are differenced
 * up to twice, split into bytes, repeats and literals, and written through LegacyBitWriter under a
 * canonical Huffman code whose table opens the bit stream. The file builder encodes streams and
 * then input lists one behind the other, trims the result to the fixed size and seals it last,
 * because the sums are taken from bytes already in place.
 */
#include "tests/support/legacy_replay_writer.h"

#include <string.h>

#include "files/saves/save_record.h"
#include "replay/legacy_replay.h"
#include "replay/replay_file.h"
#include "tests/support/byte_put.h"

// A zero byte is appended when bits is a multiple of 8, so clear bits need no write and the last
// byte ends padded with zeros. A count of 0 writes nothing, which number relies on when k is 0.
void LegacyBitWriter::put(uint32_t value, uint32_t count) {
  for (uint32_t i = count; i-- > 0;) {
    if ((bits & 7) == 0) bytes.push_back(0);
    if ((value >> i) & 1) bytes.back() |= uint8_t(0x80 >> (bits & 7));
    ++bits;
  }
}

void LegacyBitWriter::number(uint32_t value) {
  if (value <= 3) {
    put(1, 1);
    put(value, 2);
    return;
  }
  // Values above 3 store value + 4 as k + 1 zeros, a one, then its low k + 3 bits. For 20, the sum
  // 24 lies in 16..31, so k is 1 and the bits are 00 1 1000. The sum is 64-bit because value + 4
  // can pass 32 bits.
  uint32_t k = 0;
  while (uint64_t(value) + 4 >= (uint64_t(1) << (k + 4))) ++k;
  put(0, 1);
  put(0, k);
  put(1, 1);
  put(uint32_t(uint64_t(value) + 4 - (uint64_t(1) << (k + 3))), k + 3);
}

std::vector<uint8_t> legacy_payload_head(uint8_t kind, uint32_t size, uint8_t escape) {
  std::vector<uint8_t> out;
  out.reserve(9);
  out.push_back(kind);
  out.push_back(0xFB);
  if (kind & 1) {
    out.push_back(0xA5);
    out.push_back(0x5A);
    out.push_back(0xC3);
  }
  // The size takes three bytes, high byte first, so bits above the low 24 are dropped.
  out.push_back(uint8_t(size >> 16));
  out.push_back(uint8_t(size >> 8));
  out.push_back(uint8_t(size));
  out.push_back(escape);
  return out;
}

namespace {

// Huffman code lengths of the weighted symbols, flattened when one passes 16 bits.
std::vector<uint32_t> code_lengths(const std::vector<uint64_t>& weight) {
  const size_t n = weight.size();
  std::vector<uint32_t> len(n, 0);
  std::vector<uint64_t> w(weight);
  std::vector<int> group(n);
  for (size_t i = 0; i < n; ++i) group[i] = int(i);
  std::vector<bool> live(n, true);
  for (size_t round = 1; round < n; ++round) {
    int a = -1, b = -1;
    for (size_t i = 0; i < n; ++i) {
      if (!live[i]) continue;
      if (a < 0 || w[i] < w[size_t(a)]) {
        b = a;
        a = int(i);
      } else if (b < 0 || w[i] < w[size_t(b)]) {
        b = int(i);
      }
    }
    // Merging puts both groups one level deeper, so the codes of their members grow by a bit:
    // weights 1, 1, 2 end with lengths 2, 2, 1.
    for (size_t i = 0; i < n; ++i) {
      if (group[i] == a || group[i] == b) {
        ++len[i];
        group[i] = a;
      }
    }
    w[size_t(a)] += w[size_t(b)];
    live[size_t(b)] = false;
  }
  uint32_t longest = 0;
  for (uint32_t l : len) longest = l > longest ? l : longest;
  // The encoder indexes tables of 17 entries by length, so 16 is the limit. With 5 symbols k would
  // be 3, giving three codes of 2 bits and two of 3.
  if (longest > 16) {
    uint32_t k = 1;
    while ((size_t(1) << k) < n) ++k;
    // 2^k - n codes of k - 1 bits, the rest of k bits: complete.
    size_t shorter = (size_t(1) << k) - n;
    for (size_t i = 0; i < n; ++i) len[i] = i < shorter ? k - 1 : k;
  }
  return len;
}

}  // namespace

std::vector<uint8_t> legacy_encode(const uint8_t* plain, uint32_t size, uint8_t kind) {
  std::vector<uint8_t> data(plain, plain + size);
  const uint32_t passes = (kind & 0xFE) == 0x34 ? 2 : (kind & 0xFE) == 0x32 ? 1 : 0;
  for (uint32_t p = 0; p < passes; ++p) {
    // Runs from the end so that data[i - 1] still holds its value from before this pass: 5, 7, 10
    // becomes 5, 2, 3, and a second pass gives 5, 253, 1.
    for (uint32_t i = size; i-- > 1;) data[i] = uint8_t(data[i] - data[i - 1]);
  }
  uint64_t freq[256] = {};
  for (uint8_t b : data) ++freq[b];
  // The least frequent value of the differenced data becomes the escape, the lowest one on a tie,
  // so that few or no data bytes need the longer literal form.
  uint32_t escape = 0;
  for (uint32_t v = 1; v < 256; ++v) {
    if (freq[v] < freq[escape]) escape = v;
  }
  // Tokens: a byte, or a repeat of the last byte, or a literal escape byte.
  struct Token {
    int kind;  // 0 byte, 1 repeat, 2 literal
    uint32_t value;
  };
  std::vector<Token> tokens;
  for (uint32_t i = 0; i < size;) {
    // A run counts bytes equal to the one before i, so five 9s become one byte token and a repeat
    // of 4. Runs under 3 stay bytes, which leaves the count 0 free to announce a literal or the
    // end.
    uint32_t run = 0;
    if (i > 0) {
      while (i + run < size && data[i + run] == data[i - 1]) ++run;
    }
    if (run >= 3) {
      tokens.push_back({1, run});
      i += run;
      continue;
    }
    tokens.push_back({data[i] == escape ? 2 : 0, data[i]});
    ++i;
  }
  uint64_t use[256] = {};
  for (const Token& t : tokens) ++use[t.kind == 0 ? t.value : escape];
  use[escape] += 1;  // the end mark
  std::vector<uint32_t> symbols;
  for (uint32_t v = 0; v < 256; ++v) {
    if (use[v] != 0) symbols.push_back(v);
  }
  // A one-symbol table is no code: a second symbol joins the escape, in value order.
  if (symbols.size() < 2) {
    const uint32_t other = escape == 0 ? 1u : 0u;
    symbols.assign({other < escape ? other : uint32_t(escape), other < escape ? uint32_t(escape) : other});
  }
  std::vector<uint64_t> weight;
  for (uint32_t v : symbols) weight.push_back(use[v] + 1);
  const std::vector<uint32_t> len = code_lengths(weight);
  uint32_t longest = 0, count[17] = {};
  for (uint32_t l : len) {
    ++count[l];
    longest = l > longest ? l : longest;
  }
  // Canonical order: by length, then by value.
  std::vector<uint32_t> order;
  for (uint32_t l = 1; l <= longest; ++l) {
    for (size_t i = 0; i < symbols.size(); ++i) {
      if (len[i] == l) order.push_back(symbols[i]);
    }
  }
  uint32_t first[17] = {}, code_of[256] = {}, len_of[256] = {};
  // Codes of one length are consecutive, and the next length starts at twice the value after the
  // last one. Counts of 1 and 2 for lengths 1 and 2 give the codes 0, 10 and 11.
  for (uint32_t l = 1, next = 0, at = 0; l <= longest; ++l) {
    first[l] = next;
    for (uint32_t c = 0; c < count[l]; ++c, ++at) {
      code_of[order[at]] = first[l] + c;
      len_of[order[at]] = l;
    }
    next = 2 * (first[l] + count[l]);
  }
  LegacyBitWriter w;
  for (uint32_t l = 1; l <= longest; ++l) w.number(count[l]);
  bool used[256] = {};
  uint32_t start = 0;
  // A symbol is stored as the number of unused values stepped over since the previous symbol,
  // wrapping after 255: the order 5, 3, 7 gives 5, 253, 2.
  for (uint32_t v : order) {
    uint32_t skip = 0;
    for (uint32_t x = start; x != v; x = (x + 1) & 255) {
      if (!used[x]) ++skip;
    }
    w.number(skip);
    used[v] = true;
    start = (v + 1) & 255;
  }
  auto sym = [&](uint32_t v) { w.put(code_of[v], len_of[v]); };
  for (const Token& t : tokens) {
    if (t.kind == 0) {
      sym(t.value);
    } else if (t.kind == 1) {
      sym(escape);
      w.number(t.value);
    } else {
      sym(escape);
      w.number(0);
      w.put(0, 1);
      w.put(t.value, 8);
    }
  }
  sym(escape);
  w.number(0);
  w.put(1, 1);
  std::vector<uint8_t> out = legacy_payload_head(kind, size, uint8_t(escape));
  out.insert(out.end(), w.bytes.begin(), w.bytes.end());
  return out;
}

void legacy_replay_seal(std::vector<uint8_t>& file) {
  file.resize(LEGACY_FILE_SIZE);
  put32(file, REPLAY_FILE_CRC_OFFSET, save_crc16(file.data(), REPLAY_FILE_CRC_OFFSET));
  put32(file, LEGACY_TAIL_OFFSET, LEGACY_TAIL_VALUE);
  put32(file, LEGACY_TAIL_OFFSET + 4,
        replay_file_checksum(file.data() + LEGACY_MAGIC_OFFSET, LEGACY_TAIL_OFFSET - LEGACY_MAGIC_OFFSET));
}

std::vector<uint8_t> legacy_replay_file(const LegacyFileContent& content) {
  std::vector<uint8_t> f(LEGACY_FILE_SIZE, 0);
  for (uint32_t i = 0; i < REPLAY_FILE_CRC_OFFSET; ++i) f[i] = uint8_t(i * 7 + 3);
  put32(f, LEGACY_MAGIC_OFFSET, LEGACY_MAGIC);
  put32(f, 48020, uint32_t(content.streams.size()));
  put32(f, 48024, content.keyframe_interval);
  put32(f, 48028, content.recording_full);
  put32(f, 48032, content.frames);
  put32(f, 48036, content.recorded_frames);
  put32(f, 48040, content.human_count);
  put32(f, 48048, content.characters[0]);
  put32(f, 48052, content.characters[1]);
  uint64_t at = LEGACY_RECORDS_OFFSET;
  for (const LegacyStreamContent& s : content.streams) {
    const std::vector<uint8_t> blob = legacy_encode(s.plain.data(), uint32_t(s.plain.size()), s.kind);
    put32(f, at, LEGACY_STREAM_TAG);
    put32(f, at + 4, uint32_t(s.plain.size()));
    put32(f, at + 8, uint32_t(s.tick));
    put32(f, at + 12, s.aux);
    put32(f, at + 16, s.keyframe);
    for (uint32_t k = 0; k < 4; ++k) put32(f, at + 20 + 4 * k, s.marks[k]);
    put32(f, at + 36, LEGACY_STREAM_END_TAG);
    put32(f, at + 40, uint32_t(blob.size()));
    // The buffer may outgrow the file size here; the resize before sealing cuts it back.
    if (f.size() < at + 44 + blob.size()) f.resize(at + 44 + blob.size());
    memcpy(f.data() + at + 44, blob.data(), blob.size());
    at += 44 + blob.size();
  }
  for (uint32_t list = 0; list < content.human_count && list < 2; ++list) {
    std::vector<uint8_t> plain(LEGACY_INPUT_BLOB, 0);
    // Entries past LEGACY_INPUT_MAX are left out of the blob, while the count field below keeps
    // the full list length.
    for (size_t k = 0; k < content.inputs[list].size() && k < LEGACY_INPUT_MAX; ++k) {
      for (uint32_t b = 0; b < 8; ++b) plain[k * 8 + b] = uint8_t(content.inputs[list][k] >> (8 * b));
    }
    const std::vector<uint8_t> blob = legacy_encode(plain.data(), LEGACY_INPUT_BLOB, 0x32);
    put32(f, at, LEGACY_INPUT_TAG);
    put32(f, at + 4, uint32_t(content.inputs[list].size()));
    put32(f, at + 8, uint32_t(blob.size()));
    if (f.size() < at + 12 + blob.size()) f.resize(at + 12 + blob.size());
    memcpy(f.data() + at + 12, blob.data(), blob.size());
    at += 12 + blob.size();
  }
  f.resize(LEGACY_FILE_SIZE);  // content too big for the file is cut, and its reading fails
  legacy_replay_seal(f);
  return f;
}
