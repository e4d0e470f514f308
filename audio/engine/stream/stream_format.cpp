/*
 * Parses the two block kinds of an audio stream: a "SCHl" header made of tagged items in one of
 * two forms, and a "SCDl" data block with one offset per channel. The data parser takes the
 * channel count and byte order as arguments, since the block itself does not carry them. Both
 * check each read against the block's own size and fill a local result that is copied out on
 * success, so a failed parse leaves the output alone.
 */
#include "audio/engine/stream/stream_format.h"

#include <string.h>

#include "host/common/bytes.h"

enum : uint32_t {
  HEADER_MIN_BYTES = 12,
  GSTR_ITEMS_START = 16,
  PT_ITEMS_START = 12,
  ITEM_END = 0xFF,
  ITEM_END_GSTR = 0xFE,  // a filler byte in the "PT" form
  ITEM_FILLER_A = 0xFC,
  ITEM_FILLER_B = 0xFD,
  ITEM_LONG_LENGTH = 0xFF,
};

static uint32_t load_be32(const uint8_t* p) {
  return (uint32_t)p[3] | (uint32_t)p[2] << 8 | (uint32_t)p[1] << 16 | (uint32_t)p[0] << 24;
}

// These tags end the parse as unsupported. Other tags that store_item does not know are skipped by
// their length.
static int is_unsupported_tag(uint8_t tag) {
  switch (tag) {
    case 0x14: case 0x98: case 0x99: case 0x9A: case 0x9B: case 0xA4: case 0xA5:
      return 1;
    default:
      return 0;
  }
}

// A big-endian value of any length; values of 1 to 3 bytes with the top bit set are
// sign-extended, longer ones keep their last 4 bytes.
static uint32_t item_value(const uint8_t* p, uint64_t length) {
  uint32_t v = 0;
  for (uint64_t i = 0; i < length; ++i) v = v << 8 | p[i];
  // The two bytes FF 38 become 0xFFFFFF38, which is -200. Four bytes already fill the result, and
  // a shift by 32 would be undefined. An empty item gives 0.
  if (length >= 1 && length <= 3 && (p[0] & 0x80)) v |= ~0u << (8 * length);
  return v;
}

// Later items replace earlier ones with the same tag. The narrowing casts drop the sign extension
// again: BB 80 arrives as 0xFFFFBB80 and is stored as sample rate 48000.
static void store_item(StreamHeaderInfo* h, uint8_t tag, uint32_t v, int pt_form) {
  switch (tag) {
    case 0x85: h->total_samples = v; return;
    case 0x84: h->sample_rate = (uint16_t)v; return;
    case 0x82: h->channel_count = (uint8_t)v; return;
    case 0xA0: h->codec = (uint8_t)v; return;
    default: break;
  }
  // In the "GSTR" form the tags below are ignored, so its preset tag_8c and codec_revision stay in
  // force.
  if (!pt_form) return;
  switch (tag) {
    case 0x9C: h->header_words[0] = (int32_t)v; return;
    case 0x9D: h->header_words[1] = (int32_t)v; return;
    case 0x9E: h->header_words[2] = (int32_t)v; return;
    case 0x9F: h->header_words[3] = (int32_t)v; return;
    case 0xA6: h->header_words[4] = (int32_t)v; return;
    case 0xA7: h->header_words[5] = (int32_t)v; return;
    case 0x8C: h->tag_8c = (uint16_t)v; return;
    case 0x80: h->codec_revision = (uint8_t)v; return;
    case 0x06: h->tag_06 = (uint8_t)v; return;
    case 0x0A: h->tag_0a = (uint8_t)v; return;
    case 0x13: h->tag_13 = (uint8_t)v; return;
    default: return;
  }
}

int stream_header_parse(StreamHeaderInfo* out, const uint8_t* block, uint64_t available) {
  if (!out || !block || available < HEADER_MIN_BYTES) return STREAM_PARSE_BAD;
  if (memcmp(block, "SCHl", 4) != 0) return STREAM_PARSE_BAD;
  // The size is little-endian in both forms. After this check it is the limit for all item reads,
  // not available.
  uint64_t size = load_le32(block + 4);
  if (size < HEADER_MIN_BYTES || size > available) return STREAM_PARSE_SHORT;

  StreamHeaderInfo h;
  memset(&h, 0, sizeof h);
  int pt_form;
  uint64_t pos;
  if (memcmp(block + 8, "GSTR", 4) == 0) {
    if (size < GSTR_ITEMS_START) return STREAM_PARSE_SHORT;
    pt_form = 0;
    pos = GSTR_ITEMS_START;
    // Defaults are set before the items are read, so an item can override them.
    h.sample_rate = 48000;
    h.tag_8c = 4;
    h.codec = STREAM_CODEC_BLOCK_ADPCM;
    h.codec_revision = 3;
    h.big_endian = 1;
  } else if (block[8] == 'P' && block[9] == 'T') {
    pt_form = 1;
    pos = PT_ITEMS_START;
    h.sample_rate = 24000;
    h.codec = 8;
  } else {
    return STREAM_PARSE_UNSUPPORTED;
  }
  h.channel_count = 1;

  for (;;) {
    if (pos >= size) return STREAM_PARSE_SHORT;  // no end byte in the block
    uint8_t tag = block[pos];
    if (tag == ITEM_END || (!pt_form && tag == ITEM_END_GSTR)) break;
    if (tag == ITEM_FILLER_A || tag == ITEM_FILLER_B || tag == ITEM_END_GSTR) {
      ++pos;
      continue;
    }
    if (is_unsupported_tag(tag)) return STREAM_PARSE_UNSUPPORTED;
    // Items are a tag, a length byte and the value. In 84 02 BB 80 the position moves on by 4
    // bytes.
    if (size - pos < 2) return STREAM_PARSE_SHORT;
    uint64_t length = block[pos + 1];
    pos += 2;
    // A length byte of 0xFF announces a four-byte big-endian length, so the short form reaches up
    // to 254.
    if (length == ITEM_LONG_LENGTH) {
      if (size - pos < 4) return STREAM_PARSE_SHORT;
      length = load_be32(block + pos);
      pos += 4;
    }
    // pos is at most size here, so the subtraction cannot wrap, whereas adding a large length to a
    // position is avoided.
    if (size - pos < length) return STREAM_PARSE_SHORT;
    store_item(&h, tag, item_value(block + pos, length), pt_form);
    pos += length;
  }
  // Tested after the items, because an item can set either field to 0.
  if (h.channel_count < 1 || h.sample_rate == 0) return STREAM_PARSE_BAD;
  // More channels than the mixer plays is a well-formed item this program cannot play.
  if (h.channel_count > STREAM_AUDIO_CHANNELS) return STREAM_PARSE_UNSUPPORTED;
  *out = h;
  return STREAM_PARSE_OK;
}

// total_samples and big_endian are not compared, so headers that differ just in those count as
// equal. A null argument gives 0.
int stream_header_equal(const StreamHeaderInfo* a, const StreamHeaderInfo* b) {
  if (!a || !b) return 0;
  for (uint32_t i = 0; i < STREAM_HEADER_WORDS; ++i) {
    if (a->header_words[i] != b->header_words[i]) return 0;
  }
  return a->sample_rate == b->sample_rate && a->tag_8c == b->tag_8c && a->channel_count == b->channel_count &&
         a->codec == b->codec && a->codec_revision == b->codec_revision && a->tag_06 == b->tag_06 &&
         a->tag_0a == b->tag_0a && a->tag_13 == b->tag_13;
}

int stream_data_block_parse(StreamDataBlock* out, const uint8_t* block, uint64_t available, uint32_t continuation,
                            uint32_t channel_count, uint32_t big_endian) {
  if (!out || !block || channel_count < 1 || channel_count > STREAM_AUDIO_CHANNELS) return STREAM_PARSE_BAD;
  // The offsets start at byte 12, so for two channels the data area begins at byte 20.
  uint64_t list_end = 12 + 4 * (uint64_t)channel_count;
  if (available < list_end || memcmp(block, "SCDl", 4) != 0) return STREAM_PARSE_BAD;
  uint64_t size = load_le32(block + 4);
  if (size < list_end || size > available) return STREAM_PARSE_SHORT;
  // The byte order flag applies to the sample count and the offsets; the block size above is
  // little-endian regardless.
  uint32_t (*load)(const uint8_t*) = big_endian ? load_be32 : load_le32;
  uint64_t area = size - list_end;
  uint32_t offsets[STREAM_AUDIO_CHANNELS];
  for (uint32_t c = 0; c < channel_count; ++c) {
    offsets[c] = load(block + 12 + 4 * c);
    // An offset equal to the area size is accepted and gives that channel a length of 0.
    if (offsets[c] > area) return STREAM_PARSE_SHORT;
  }
  // The top bit is not part of the count: 0x80000400 gives 1024 samples.
  uint32_t count = load(block + 8) & 0x7FFFFFFFu;
  if (count == 0) return STREAM_PARSE_UNSUPPORTED;

  StreamDataBlock d;
  memset(&d, 0, sizeof d);
  for (uint32_t c = 0; c < channel_count; ++c) {
    // Each channel ends at the nearest higher offset, whatever order they are listed in. In an
    // area of 1000 bytes, offsets 0 and 600 give lengths 600 and 400, and equal offsets share one
    // range.
    uint64_t end = area;
    for (uint32_t o = 0; o < channel_count; ++o) {
      if (offsets[o] > offsets[c] && offsets[o] < end) end = offsets[o];
    }
    d.channel_data[c] = block + list_end + offsets[c];
    d.channel_length[c] = (uint32_t)(end - offsets[c]);
  }
  d.sample_count = count;
  d.channel_count = channel_count;
  d.continuation = continuation;
  *out = d;
  return STREAM_PARSE_OK;
}
