/*
 * Turns a legacy replay file into a set of format-1 snapshot streams and input lists.
 * legacy_replay_read checks the file's size, magic, checksums and counts first, then walks the
 * records with one position that each reader moves past what it consumed, and finally requires
 * zeros up to the tail. Record contents are compressed: legacy_blob_read finds the length, and
 * legacy_decode rebuilds a prefix-code table, expands symbols and repeats, and undoes any byte
 * differencing. A failed read can leave a partly filled set in the holder, which
 * legacy_replay_free releases.
 */
#include "replay/legacy_replay.h"

#include <stdlib.h>
#include <string.h>

#include "files/saves/save_record.h"
#include "host/common/bytes.h"
#include "host/common/status.h"
#include "replay/replay_file.h"
#include "replay/replay_load.h"
#include "replay/replay_records.h"

namespace {

enum {
  MAX_CODE_LENGTH = 16,
  FAST_BITS = 10,  // codes up to this long are looked up in one step
  // The four start limits leave room for the fields read there before byte 524280: 524240 + 40,
  // 524268 + 8 + 4, 524272 + 8 and 524276 + 4.
  RECORD_LAST_START = 524240,  // a stream record's latest start
  INPUT_LAST_START = 524268,
  INPUT_COUNT_LAST = 524272,  // where a list's tag and count can still be read
  LENGTH_FIELD_LAST = 524276,
  STREAM_HEAD = 40,  // a stream record's fields before its blob length
};

// Up to 24 bits at the cursor; the caller has checked they are in the blob.
uint32_t peek_bits(const LegacyBitReader* r, uint32_t n) {
  // A cursor up to 7 bits into its byte leaves 25 of the 32 loaded bits, enough for the 24
  // allowed. n must not be 0, as the final shift by 32 would be undefined.
  const uint64_t at = r->bit >> 3;
  uint32_t w = 0;
  if (at + 4 <= r->size) {
    const uint8_t* b = r->bytes + at;
    w = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  } else {
    for (uint64_t i = 0; i < 4; ++i) w = w << 8 | (at + i < r->size ? r->bytes[at + i] : 0u);
  }
  return (w << (r->bit & 7)) >> (32 - n);
}

uint64_t load_be64(const uint8_t* b) {
  uint64_t v = 0;
  // memcpy allows any alignment. The first byte must land in the top bits, since codes are read
  // from the highest bit down. Eight bytes must be readable.
  memcpy(&v, b, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return v;
#else
  return __builtin_bswap64(v);
#endif
}

// What follows an escape code, read from a window of at least 57 bits: a repeat count,
// or a count of 0 and a literal. False (nothing consumed) for the end mark and for counts
// with more than 20 leading zeros, which the bit-at-a-time path takes instead.
bool escape_in_window(uint64_t w, uint32_t* repeat, uint32_t* literal, uint32_t* used) {
  uint32_t value = 0, at = 0;
  if (w >> 63) {
    value = uint32_t(w >> 61) & 3;
    at = 3;
  } else {
    const uint64_t rest = w << 1;
    if (rest == 0) return false;
    const uint32_t k = uint32_t(__builtin_clzll(rest));
    if (k > 20) return false;
    at = 1 + k + 1;
    // The largest k accepted, 20, ends after 22 + 23 = 45 bits and so stays inside the window.
    value = (1u << (k + 3)) - 4 + uint32_t((w << at) >> (64 - (k + 3)));
    at += k + 3;
  }
  *repeat = value;
  if (value == 0) {
    if ((w << at) >> 63) return false;  // the end mark
    *literal = uint32_t((w << (at + 1)) >> 56);
    at += 9;
  }
  *used = at;
  return true;
}

int read_bits(LegacyBitReader* r, uint32_t n, uint32_t* out) {
  // The cursor is compared before the subtraction, which could otherwise wrap. A request that does
  // not fit moves nothing.
  if (r->bit > r->size * 8 || n > r->size * 8 - r->bit) return ZARN_EILSEQ;
  uint32_t v = 0;
  while (n > 0) {
    const uint32_t take = n < 24 ? n : 24;
    v = uint32_t(uint64_t(v) << take) | peek_bits(r, take);
    r->bit += take;
    n -= take;
  }
  *out = v;
  return 0;
}

// The canonical code: per length the first code, the count and where its symbols start.
struct CodeTable {
  uint32_t first[MAX_CODE_LENGTH + 1];
  uint32_t count[MAX_CODE_LENGTH + 1];
  uint32_t offset[MAX_CODE_LENGTH + 1];
  uint32_t longest;
  uint32_t symbols;
  uint8_t symbol[256];
  uint16_t fast[1u << FAST_BITS];  // length << 8 | symbol by the next bits; 0 for a longer code
};

void build_fast(CodeTable* t) {
  memset(t->fast, 0, sizeof t->fast);
  for (uint32_t len = 1; len <= t->longest && len <= FAST_BITS; ++len) {
    for (uint32_t k = 0; k < t->count[len]; ++k) {
      // A 3-bit code of value 5 owns entries 640 to 767, all the 10-bit patterns that begin with
      // 101. Lengths start at 1, so a filled entry is never 0.
      const uint32_t lo = (t->first[len] + k) << (FAST_BITS - len);
      const uint32_t hi = (t->first[len] + k + 1) << (FAST_BITS - len);
      const uint16_t e = uint16_t(len << 8 | t->symbol[t->offset[len] + k]);
      for (uint32_t j = lo; j < hi; ++j) t->fast[j] = e;
    }
  }
}

int read_table(LegacyBitReader* r, CodeTable* t) {
  uint32_t prev_first = 0, prev_count = 0, total = 0;
  for (uint32_t len = 1; len <= MAX_CODE_LENGTH; ++len) {
    uint32_t c = 0;
    int rc = legacy_read_number(r, &c);
    if (rc != 0) return rc;
    // Each length starts at twice the end of the one before. Counts of 1, 1, 2 give first codes 0,
    // 2 and 6, and 6 + 2 reaches 8, the end of the 3-bit range, which completes the table.
    const uint32_t first = 2 * (prev_first + prev_count);
    const uint32_t limit = 1u << len;
    if (c > 256 - total || first > limit || c > limit - first) return ZARN_EILSEQ;
    t->first[len] = first;
    t->count[len] = c;
    t->offset[len] = total;
    total += c;
    prev_first = first;
    prev_count = c;
    if (c != 0 && first + c == limit) {
      t->longest = len;
      t->symbols = total;
      return 0;
    }
  }
  return ZARN_EILSEQ;
}

int read_symbols(LegacyBitReader* r, CodeTable* t, uint8_t escape) {
  uint8_t used[256] = {};
  uint32_t start = 0;
  int seen_escape = 0;
  for (uint32_t i = 0; i < t->symbols; ++i) {
    uint32_t skip = 0;
    int rc = legacy_read_number(r, &skip);
    if (rc != 0) return rc;
    // 256 - i values are still unused, so a smaller skip finds its target without going round
    // twice.
    if (skip >= 256 - i) return ZARN_EILSEQ;
    // The number says how many unused values to pass over from just after the last symbol,
    // wrapping at 256: skips of 97, 0 and 2 give symbols 97, 98 and 101.
    uint32_t v = start;
    for (;;) {
      while (used[v]) v = (v + 1) & 255;
      if (skip == 0) break;
      --skip;
      v = (v + 1) & 255;
    }
    used[v] = 1;
    t->symbol[i] = uint8_t(v);
    if (v == escape) seen_escape = 1;
    start = (v + 1) & 255;
  }
  // The end mark can only follow the escape symbol, so data whose code lacks it could never
  // finish.
  return seen_escape ? 0 : ZARN_EILSEQ;
}

int read_symbol(LegacyBitReader* r, const CodeTable* t, uint8_t* out) {
  if (r->bit <= r->size * 8 && r->size * 8 - r->bit >= FAST_BITS) {
    const uint16_t e = t->fast[peek_bits(r, FAST_BITS)];
    if (e != 0) {
      r->bit += e >> 8;
      *out = uint8_t(e);
      return 0;
    }
  }
  // Taken for codes above 10 bits and near the end, where fewer than 10 bits are left but a short
  // code may still fit.
  uint32_t code = 0;
  for (uint32_t len = 1; len <= t->longest; ++len) {
    uint32_t b = 0;
    int rc = read_bits(r, 1, &b);
    if (rc != 0) return rc;
    code = code << 1 | b;
    if (code >= t->first[len] && code - t->first[len] < t->count[len]) {
      *out = t->symbol[t->offset[len] + code - t->first[len]];
      return 0;
    }
  }
  return ZARN_EILSEQ;  // not reachable for a complete table
}

// Sixteen bytes a step: the prefix sums inside the block by shifted adds, then the sum so
// far added to all of them.
typedef uint8_t Bytes16 __attribute__((vector_size(16)));

void running_sum(uint8_t* bytes, uint32_t n) {
  uint8_t sum = 0;
  uint32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    Bytes16 v;
    memcpy(&v, bytes + i, 16);
    const Bytes16 zero = {};
    // Index 16 picks the zero vector: the bytes move k places up and zeros come in.
    v += __builtin_shufflevector(v, zero, 16, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14);
    // Moves of 1, 2, 4 and 8 places double the reach each time: 1, 2, 3, 4 becomes 1, 3, 5, 7 and
    // then 1, 3, 6, 10. The adds wrap at 256, as in the scalar loop.
    v += __builtin_shufflevector(v, zero, 16, 16, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13);
    v += __builtin_shufflevector(v, zero, 16, 16, 16, 16, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11);
    v += __builtin_shufflevector(v, zero, 16, 16, 16, 16, 16, 16, 16, 16, 0, 1, 2, 3, 4, 5, 6, 7);
    v += sum;
    memcpy(bytes + i, &v, 16);
    sum = v[15];
  }
  for (; i < n; ++i) {
    sum = uint8_t(sum + bytes[i]);
    bytes[i] = sum;
  }
}

int check_header(const uint8_t* file, uint64_t size) {
  // The exact size lets the fixed offsets below be read without further bounds checks. The magic
  // is compared before the checksums, so another kind of file gets ZARN_ENOTSUP and not
  // ZARN_EBADMSG.
  if (file == nullptr || size != LEGACY_FILE_SIZE) return ZARN_EINVAL;
  if (load_le32(file + LEGACY_MAGIC_OFFSET) != LEGACY_MAGIC) return ZARN_ENOTSUP;
  if (load_le32(file + REPLAY_FILE_CRC_OFFSET) != save_crc16(file, REPLAY_FILE_CRC_OFFSET) ||
      load_le32(file + LEGACY_TAIL_OFFSET) != LEGACY_TAIL_VALUE ||
      load_le32(file + LEGACY_TAIL_OFFSET + 4) !=
          replay_file_checksum(file + LEGACY_MAGIC_OFFSET, LEGACY_TAIL_OFFSET - LEGACY_MAGIC_OFFSET)) {
    return ZARN_EBADMSG;
  }
  const uint32_t streams = load_le32(file + 48020);
  if (streams < 1 || streams > LEGACY_STREAM_MAX || load_le32(file + 48028) > 1 || load_le32(file + 48040) > 2) {
    return ZARN_EILSEQ;
  }
  return 0;
}

int read_streams(LegacyReplaySet* set, const uint8_t* file, uint64_t* pos) {
  int32_t prev_tick = 0;
  for (uint32_t i = 0; i < set->stream_count; ++i) {
    const uint64_t p = *pos;
    if (p > RECORD_LAST_START) return ZARN_EILSEQ;
    const uint8_t* r = file + p;
    const uint32_t used = load_le32(r + 4);
    if (load_le32(r) != LEGACY_STREAM_TAG || load_le32(r + 36) != LEGACY_STREAM_END_TAG || used == 0 ||
        used > LEGACY_STREAM_SIZE) {
      return ZARN_EILSEQ;
    }
    SnapshotStream* s = &set->streams[i];
    // Allocated at full size whatever used is. The stream already belongs to the set, so an error
    // after this needs no cleanup here.
    int rc = snapshot_stream_alloc(s, LEGACY_STREAM_SIZE);
    if (rc != 0) return rc;
    s->format = 1;
    uint64_t at = p + STREAM_HEAD;
    rc = legacy_blob_read(file, &at, s->data, used);
    if (rc != 0) return rc;
    s->used = used;
    s->write_pos = s->data + used;
    s->read_pos = s->data;
    s->tick = int32_t(load_le32(r + 8));
    s->aux = load_le32(r + 12);
    s->keyframe = load_le32(r + 16);
    for (uint32_t k = 0; k < 4; ++k) s->marks[k] = load_le32(r + 20 + 4 * k);
    if (i > 0 && s->tick < prev_tick) return ZARN_EILSEQ;
    prev_tick = s->tick;
    *pos = at;
  }
  return 0;
}

int read_inputs(LegacyReplaySet* set, const uint8_t* file, uint64_t* pos) {
  for (uint32_t list = 0; list < set->human_count; ++list) {
    const uint64_t p = *pos;
    if (p > INPUT_COUNT_LAST) return ZARN_EILSEQ;
    const uint32_t count = load_le32(file + p + 4);
    // The weaker limit above makes the tag and count readable; this one also leaves room for the
    // blob's length word.
    if (load_le32(file + p) != LEGACY_INPUT_TAG || count > LEGACY_INPUT_MAX || p > INPUT_LAST_START) {
      return ZARN_EILSEQ;
    }
    uint8_t* scratch = static_cast<uint8_t*>(malloc(LEGACY_INPUT_BLOB));
    if (scratch == nullptr) return ZARN_ENOMEM;
    uint64_t at = p + 8;
    // The blob expands to LEGACY_INPUT_BLOB bytes whatever the count, so it goes through scratch
    // and the set keeps a copy of just the counted entries. An empty list is decoded too, which
    // moves the position past it, and its pointer stays null.
    int rc = legacy_blob_read(file, &at, scratch, LEGACY_INPUT_BLOB);
    for (uint32_t k = 0; rc == 0 && k < count; ++k) {
      if ((load_le32(scratch + k * REPLAY_INPUT_ENTRY) & 0xFFF) == 0) rc = ZARN_EILSEQ;  // a repeat count of 0
    }
    if (rc == 0 && count != 0) {
      set->inputs[list] = static_cast<uint8_t*>(malloc(size_t(count) * REPLAY_INPUT_ENTRY));
      if (set->inputs[list] == nullptr) rc = ZARN_ENOMEM;
    }
    if (rc == 0) {
      if (count != 0) memcpy(set->inputs[list], scratch, size_t(count) * REPLAY_INPUT_ENTRY);
      set->input_counts[list] = count;
      *pos = at;
    }
    free(scratch);
    if (rc != 0) return rc;
  }
  return 0;
}

}  // namespace

// Numbers have two forms. A 1 and two bits give 0 to 3. Otherwise a 0, then k zeros, a 1 and k + 3
// bits give 2^(k+3) - 4 plus those bits. So 1 10 is 2, 0 1 101 is 9 and 0 0 1 0011 is 15; each k
// goes on where the one before stops.
int legacy_read_number(LegacyBitReader* r, uint32_t* out) {
  if (r == nullptr || out == nullptr || r->bytes == nullptr) return ZARN_EINVAL;
  uint32_t b = 0;
  int rc = read_bits(r, 1, &b);
  if (rc != 0) return rc;
  if (b == 1) return read_bits(r, 2, out);
  uint32_t k = 0;
  if (r->size * 8 - r->bit >= 24) {
    const uint32_t w = peek_bits(r, 24);
    if (w != 0) {  // the leading zeros in one step
      // Shifting by 8 puts the 24 bits at the top of the word, so only their own zeros are
      // counted. The cursor then passes the zeros and the 1.
      k = uint32_t(__builtin_clz(w << 8));
      r->bit += k + 1;
      rc = read_bits(r, k + 3, &b);
      if (rc != 0) return rc;
      *out = (1u << (k + 3)) - 4 + b;
      return 0;
    }
  }
  for (;;) {
    rc = read_bits(r, 1, &b);
    if (rc != 0) return rc;
    if (b == 1) break;
    // At k of 28 the number has 31 more bits and peaks at 2^32 - 5, so this is the last form that
    // fits 32 bits.
    if (++k > 28) return ZARN_EILSEQ;
  }
  rc = read_bits(r, k + 3, &b);
  if (rc != 0) return rc;
  *out = (1u << (k + 3)) - 4 + b;
  return 0;
}

int legacy_decode(const uint8_t* blob, uint64_t length, uint8_t* out, uint32_t expected) {
  if (blob == nullptr || expected > LEGACY_DECODE_MAX || length < 6 || (out == nullptr && expected != 0)) {
    return ZARN_EINVAL;
  }
  if (blob[0] < 0x30 || blob[0] > 0x35 || blob[1] != 0xFB) return ZARN_ENOTSUP;
  // An odd first byte means a header of 9 bytes instead of 6. Either way its last four bytes are
  // the 24-bit size, high byte first, and the escape symbol.
  const uint64_t head = (blob[0] & 1) ? 9 : 6;
  if (length < head) return ZARN_EILSEQ;
  const uint8_t* sz = blob + head - 4;
  if ((uint32_t(sz[0]) << 16 | uint32_t(sz[1]) << 8 | sz[2]) != expected) return ZARN_EILSEQ;
  const uint8_t escape = sz[3];
  LegacyBitReader r = {blob + head, length - head, 0};
  CodeTable t = {};
  int rc = read_table(&r, &t);
  if (rc == 0) rc = read_symbols(&r, &t, escape);
  if (rc != 0) return rc;
  build_fast(&t);
  uint32_t n = 0;
  const uint64_t total_bits = r.size * 8;  // the cursor never passes it
  for (;;) {
    // While eight whole bytes are left, one load serves several short codes: the window
    // holds at least 57 bits, and the loop stops at an escape, a long code or too few bits,
    // which the step below then takes one at a time.
    if ((r.bit >> 3) + 8 <= r.size) {
      uint64_t w = load_be64(r.bytes + (r.bit >> 3)) << (r.bit & 7);
      uint32_t left = 64 - uint32_t(r.bit & 7);
      uint64_t bit = r.bit;
      while (left >= FAST_BITS) {
        uint16_t f = t.fast[w >> (64 - FAST_BITS)];
        if (f == 0) {
          // A longer code: no code up to FAST_BITS has this prefix, so the walk starts above.
          if (left < MAX_CODE_LENGTH) break;
          for (uint32_t l = FAST_BITS + 1; l <= t.longest; ++l) {
            const uint32_t code = uint32_t(w >> (64 - l));
            if (code >= t.first[l] && code - t.first[l] < t.count[l]) {
              f = uint16_t(l << 8 | t.symbol[t.offset[l] + code - t.first[l]]);
              break;
            }
          }
          if (f == 0) break;
        }
        const uint32_t len = f >> 8;
        if (uint8_t(f) == escape) {
          const uint64_t after = bit + len;
          // Breaking out here leaves bit in front of the escape code, so the slower step below
          // reads the same symbol again.
          if ((after >> 3) + 8 > r.size) break;
          uint32_t repeat = 0, literal = 0, used = 0;
          if (!escape_in_window(load_be64(r.bytes + (after >> 3)) << (after & 7), &repeat, &literal, &used)) break;
          if (repeat > 0) {
            // A repeat copies the byte before it, so it cannot come first. The subtraction cannot
            // wrap because n never exceeds expected.
            if (n == 0 || repeat > expected - n) return ZARN_EILSEQ;
            memset(out + n, out[n - 1], repeat);
            n += repeat;
          } else {
            if (n >= expected) return ZARN_EILSEQ;
            out[n++] = uint8_t(literal);
          }
          bit = after + used;
          if ((bit >> 3) + 8 > r.size) break;
          w = load_be64(r.bytes + (bit >> 3)) << (bit & 7);
          left = 64 - uint32_t(bit & 7);
          continue;
        }
        if (n >= expected) return ZARN_EILSEQ;
        out[n++] = uint8_t(f);
        w <<= len;
        left -= len;
        bit += len;
      }
      r.bit = bit;
    }
    uint8_t sym = 0;
    const uint16_t e = total_bits - r.bit >= FAST_BITS ? t.fast[peek_bits(&r, FAST_BITS)] : 0;
    if (e != 0) {
      r.bit += e >> 8;
      sym = uint8_t(e);
    } else {
      rc = read_symbol(&r, &t, &sym);
      if (rc != 0) return rc;
    }
    if (sym != escape) {
      if (n >= expected) return ZARN_EILSEQ;
      out[n++] = sym;
      continue;
    }
    uint32_t repeat = 0;
    rc = legacy_read_number(&r, &repeat);
    if (rc != 0) return rc;
    if (repeat > 0) {
      if (n == 0 || repeat > expected - n) return ZARN_EILSEQ;
      memset(out + n, out[n - 1], repeat);
      n += repeat;
      continue;
    }
    uint32_t bit = 0;
    rc = read_bits(&r, 1, &bit);
    if (rc != 0) return rc;
    // After a count of 0, a 1 is the end mark and a 0 announces an 8-bit literal, which is how a
    // byte equal to the escape symbol can be stored.
    if (bit == 1) break;
    uint32_t literal = 0;
    rc = read_bits(&r, 8, &literal);
    if (rc != 0) return rc;
    if (n >= expected) return ZARN_EILSEQ;
    out[n++] = uint8_t(literal);
  }
  if (n != expected) return ZARN_EILSEQ;
  // Clearing the low bit drops the header-size flag: 0x33 acts as 0x32, one running sum, and 0x34
  // takes two. Stored 5, 1, 0, 0 becomes 5, 6, 6, 6 and, after a second pass, 5, 11, 17, 23.
  const uint8_t transform = blob[0] & 0xFE;
  if (transform >= 0x32) running_sum(out, n);
  if (transform == 0x34) running_sum(out, n);
  return 0;
}

int legacy_blob_read(const uint8_t* file, uint64_t* position, uint8_t* out, uint32_t expected) {
  if (file == nullptr || position == nullptr) return ZARN_EINVAL;
  const uint64_t p = *position;
  if (p > LENGTH_FIELD_LAST) return ZARN_EILSEQ;
  const uint32_t n = load_le32(file + p);
  // The blob must end at or before the tail. The caller's position moves only after a full decode:
  // from 100 with a length of 50 it becomes 154.
  if (n == 0 || n > LEGACY_TAIL_OFFSET - (p + 4)) return ZARN_EILSEQ;
  int rc = legacy_decode(file + p + 4, n, out, expected);
  if (rc != 0) return rc;
  *position = p + 4 + n;
  return 0;
}

int legacy_replay_info(const uint8_t* file, uint64_t size, ReplayFileInfo* info) {
  if (info == nullptr) return ZARN_EINVAL;
  *info = ReplayFileInfo{};
  int rc = check_header(file, size);
  if (rc != 0) return rc;
  info->human_count = load_le32(file + 48040);
  info->characters[0] = load_le32(file + 48048);
  info->characters[1] = load_le32(file + 48052);
  info->stream_count = load_le32(file + 48020);
  return 0;
}

int legacy_replay_read(LegacyReplaySet** holder, const uint8_t* file, uint64_t size) {
  if (holder == nullptr || *holder != nullptr) return ZARN_EINVAL;
  int rc = check_header(file, size);
  if (rc != 0) return rc;
  LegacyReplaySet* set = static_cast<LegacyReplaySet*>(calloc(1, sizeof(LegacyReplaySet)));
  if (set == nullptr) return ZARN_ENOMEM;
  // Zeroed memory and initialised streams come before the holder is set, so from there on
  // legacy_replay_free can take the set back at any stage of the read.
  for (SnapshotStream& s : set->streams) snapshot_stream_init(&s);
  *holder = set;
  set->stream_count = load_le32(file + 48020);
  set->keyframe_interval = load_le32(file + 48024);
  set->recording_full = load_le32(file + 48028);
  set->frames = load_le32(file + 48032);
  set->recorded_frames = load_le32(file + 48036);
  set->human_count = load_le32(file + 48040);
  set->characters[0] = load_le32(file + 48048);
  set->characters[1] = load_le32(file + 48052);
  uint64_t pos = LEGACY_RECORDS_OFFSET;
  rc = read_streams(set, file, &pos);
  if (rc == 0) rc = read_inputs(set, file, &pos);
  if (rc == 0 && !bytes_all_zero(file + pos, size_t(LEGACY_TAIL_OFFSET - pos))) rc = ZARN_EILSEQ;
  return rc;
}

int legacy_replay_free(LegacyReplaySet** holder) {
  if (holder == nullptr) return ZARN_EINVAL;
  LegacyReplaySet* set = *holder;
  if (set == nullptr) return 0;
  // Every stream is checked before the first is released, so a single borrowed one leaves the
  // whole set intact.
  for (const SnapshotStream& s : set->streams) {
    if (s.borrows != 0) return ZARN_EBUSY;
  }
  for (SnapshotStream& s : set->streams) {
    int rc = snapshot_stream_release(&s);
    if (rc != 0) return rc;
  }
  free(set->inputs[0]);
  free(set->inputs[1]);
  free(set);
  *holder = nullptr;
  return 0;
}
