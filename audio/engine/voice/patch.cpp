/*
 * Turns the tagged byte streams of a sound bank into layer and sample-header structs, and reports
 * the sub-records inside them to listeners. The parsers find the stream with patch_start, pull
 * items one by one through next_item, gather values in a work struct, and check and resolve them
 * only when an end marker arrives. The bank walk uses the same reader but looks at nothing except
 * sub-records. Parsed layers point into the bank for sample data, sequences and sub-records, so
 * the bank must outlive them; only the envelopes and the layer array are allocated.
 */
#include "audio/engine/voice/patch.h"

#include <string.h>

#include "audio/engine/voice/bank_blob.h"
#include "audio/engine/voice/sound_memory.h"
#include "host/common/status.h"

namespace {

const uint8_t PATCH_MAGIC[PATCH_MAGIC_BYTES] = {0x50, 0x54, 0x07, 0x00};

// A reader over bank[0..size) that works in positions, so no pointer is formed outside.
struct TagReader {
  // at never passes size, so size - at cannot wrap and is the form the bounds tests use.
  const uint8_t* bank;
  uint64_t size;
  uint64_t at;
};

// ITEM_TAG is the one kind for which next_item fills in the TagItem; for the others it must not be
// read.
enum ItemKind { ITEM_FILLER, ITEM_LAYER_END, ITEM_END, ITEM_TAG, ITEM_BAD };

struct TagItem {
  uint8_t tag;
  uint64_t value_at;  // position of the value's first byte
  uint64_t length;
};

// Takes one item and leaves at on the first byte after it. The value itself is only bounded, not
// decoded, so a caller skips an unwanted tag by simply asking for the next item.
ItemKind next_item(TagReader* r, TagItem* item) {
  if (r->at >= r->size) return ITEM_BAD;  // the stream ends before its end marker
  uint8_t b = r->bank[r->at++];
  if (b == PATCH_FILLER_A || b == PATCH_FILLER_B) return ITEM_FILLER;
  if (b == PATCH_LAYER_END) return ITEM_LAYER_END;
  if (b == PATCH_END) return ITEM_END;
  if (r->at >= r->size) return ITEM_BAD;
  uint64_t n = r->bank[r->at++];
  // A plain length byte covers 0 to 254. The bytes FF 00 00 01 2C give a length of 0x12C, or 300.
  if (n == PATCH_LONG_LENGTH) {
    if (r->size - r->at < 4) return ITEM_BAD;
    const uint8_t* p = r->bank + r->at;
    n = (uint64_t)p[0] << 24 | (uint64_t)p[1] << 16 | (uint64_t)p[2] << 8 | p[3];
    r->at += 4;
  }
  // Comparing n with the bytes left avoids at + n. A value that ends exactly at the bank's end
  // passes.
  if (r->size - r->at < n) return ITEM_BAD;
  item->tag = b;
  item->value_at = r->at;
  item->length = n;
  r->at += n;
  return ITEM_TAG;
}

// 0 for a value longer than 4 bytes.
int read_number(const TagReader* r, const TagItem* item, int32_t* out) {
  if (item->length > 4) return 0;
  const uint8_t* p = r->bank + item->value_at;
  uint32_t v = 0;
  for (uint64_t i = 0; i < item->length; ++i) v = v << 8 | p[i];
  // The single byte 0xC0 becomes 0xFFFFFFC0, which is -64. Four bytes already fill the word, and a
  // shift by 32 would be undefined, so that length is left out. An empty value reads as 0.
  if (item->length > 0 && item->length < 4 && (p[0] & 0x80)) v |= ~0u << (8 * item->length);
  *out = (int32_t)v;
  return 1;
}

// An offset from the value's first byte, as a position in the bank: 0 outside 0..size.
int read_offset(const TagReader* r, const TagItem* item, uint64_t* out) {
  int32_t v;
  if (!read_number(r, item, &v)) return 0;
  int64_t at = (int64_t)item->value_at + v;
  if (at < 0 || (uint64_t)at > r->size) return 0;
  *out = (uint64_t)at;
  return 1;
}

// The data tags are not consecutive numbers, so the channel comes from a table of cases and not
// from a subtraction. -1 means the tag carries no channel data.
int data_tag_channel(uint8_t tag) {
  switch (tag) {
    case PATCH_TAG_DATA_0: return 0;
    case PATCH_TAG_DATA_1: return 1;
    case PATCH_TAG_DATA_2: return 2;
    case PATCH_TAG_DATA_3: return 3;
    case PATCH_TAG_DATA_4: return 4;
    case PATCH_TAG_DATA_5: return 5;
    default: return -1;
  }
}

// A layer with one of these tags still parses; layer_tag sets its unsupported flag and leaves the
// value unread, whatever its length.
bool tag_marks_unsupported(uint8_t tag) {
  return tag == 18 || tag == 23 || (tag >= 152 && tag <= 155) || tag == 164 || tag == 165;
}

// The sample-header half of both parsers, with the data offsets kept for the commit check.
struct SampleWork {
  SampleHeader header;
  // Positions count from the start of the bank, unlike the offsets read by read_offset. A slot
  // means something only when its bit in data_present is set, since 0 is also a valid position.
  uint64_t data_offset[PATCH_MAX_CHANNELS];
  uint8_t data_present;
};

void sample_work_reset(SampleWork* w) {
  memset(w, 0, sizeof(*w));
  patch_sample_header_defaults(&w->header);
}

// 1 when the tag was a sample tag and its value was taken (or not numeric); 0 on a bad
// value; -1 when the tag is not a sample tag.
int sample_tag(SampleWork* w, const TagReader* r, const TagItem* item) {
  int32_t v = 0;
  int channel = data_tag_channel(item->tag);
  switch (item->tag) {
    case PATCH_TAG_TYPE: case PATCH_TAG_CHANNELS: case PATCH_TAG_RATE: case PATCH_TAG_SAMPLE_COUNT:
    case PATCH_TAG_LOOP_START: case PATCH_TAG_LOOP_END: case PATCH_TAG_FLAGS: case PATCH_TAG_CODEC:
      break;
    default:
      // Leaving before read_number matters: a tag of another kind may hold more than 4 bytes, and
      // that must not count as a bad value here.
      if (channel < 0) return -1;
  }
  if (!read_number(r, item, &v)) return 0;
  SampleHeader* h = &w->header;
  switch (item->tag) {
    case PATCH_TAG_TYPE: h->type = (uint8_t)v; break;
    case PATCH_TAG_CHANNELS: h->channels = (uint8_t)v; break;
    // 44100 is stored as AC 44, which read_number extends to a negative number; the cast keeps the
    // low 16 bits and gives 44100 back.
    case PATCH_TAG_RATE: h->rate = (uint16_t)v; break;
    case PATCH_TAG_SAMPLE_COUNT: h->sample_count = v; break;
    case PATCH_TAG_LOOP_START: h->loop_start = v; break;
    case PATCH_TAG_LOOP_END: h->loop_end = v; break;
    case PATCH_TAG_FLAGS: h->flags = (uint16_t)v; break;
    case PATCH_TAG_CODEC: h->codec = (uint8_t)v; break;
    default:
      w->data_offset[channel] = (uint32_t)v;  // a negative offset reads as a huge one and fails
      w->data_present |= (uint8_t)(1u << channel);
      break;
  }
  return 1;
}

// The checks both parsers make of a finished header; fills the channel pointers.
int sample_commit(SampleWork* w, const uint8_t* bank, uint64_t size) {
  SampleHeader* h = &w->header;
  if (h->channels > PATCH_MAX_CHANNELS) return 0;
  // A nonzero flags word must contain 0x04 or 0x10: 0x05 passes, 0x01 fails.
  if (h->flags != 0 && !(h->flags & (PATCH_FLAG_A | PATCH_FLAG_B))) return 0;
  for (uint32_t c = 0; c < PATCH_MAX_CHANNELS; ++c) {
    // Absent channels keep the null pointer from the reset, which is how readers of the header
    // tell them apart.
    if (!(w->data_present & (1u << c))) continue;
    if (w->data_offset[c] >= size) return 0;
    h->channel_data[c] = bank + w->data_offset[c];
  }
  return 1;
}

// Sequence and envelope positions wait here until the layer ends, because their lengths depend on
// the wrap, random and segment-count tags, which may come later in the stream.
struct LayerWork {
  PatchLayer layer;
  SampleWork sample;
  uint8_t has_volume_sequence, has_pitch_sequence, has_envelope;
  uint64_t volume_at, pitch_at, envelope_at;
};

// Runs before each layer, so no value or has_ mark carries over from the layer before.
void layer_work_reset(LayerWork* w) {
  memset(w, 0, sizeof(*w));
  patch_layer_defaults(&w->layer);
  sample_work_reset(&w->sample);
}

// 0 on a bad value.
int layer_tag(LayerWork* w, const TagReader* r, const TagItem* item) {
  // Sample tags are tried first; only -1 goes on to the layer's own tags, while 0 and 1 are final
  // answers.
  int s = sample_tag(&w->sample, r, item);
  if (s >= 0) {
    if (s && item->tag == PATCH_TAG_FLAGS) w->layer.requirement = w->sample.header.flags;
    return s;
  }
  PatchLayer* l = &w->layer;
  uint8_t tag = item->tag;
  if (tag_marks_unsupported(tag)) {
    l->unsupported = 1;
    return 1;
  }
  if (tag == PATCH_TAG_SUB_RECORD) {
    // A fifth sub-record fails the whole parse. The entries point into the bank and are not
    // copied.
    if (l->sub_record_count >= PATCH_MAX_SUB_RECORDS) return 0;
    l->sub_records[l->sub_record_count].data = r->bank + item->value_at;
    l->sub_records[l->sub_record_count].length = item->length;
    l->sub_record_count++;
    return 1;
  }
  if (tag == PATCH_TAG_ENVELOPE || tag == PATCH_TAG_VOLUME_SEQUENCE || tag == PATCH_TAG_PITCH_SEQUENCE) {
    uint64_t at;
    // The three offsets are relative to the value, so they must be resolved now, while the item's
    // position is at hand. A repeated tag replaces the earlier position.
    if (!read_offset(r, item, &at)) return 0;
    if (tag == PATCH_TAG_ENVELOPE) w->has_envelope = 1, w->envelope_at = at;
    if (tag == PATCH_TAG_VOLUME_SEQUENCE) w->has_volume_sequence = 1, w->volume_at = at;
    if (tag == PATCH_TAG_PITCH_SEQUENCE) w->has_pitch_sequence = 1, w->pitch_at = at;
    return 1;
  }
  // This list decides which tags must hold a number of at most 4 bytes; the rest are passed over
  // at any length. A case added to the switch below is reached only if its tag is listed here too.
  bool known = (tag >= 1 && tag <= 4) || (tag >= 6 && tag <= 10) || (tag >= 12 && tag <= 17) || tag == 19 ||
               tag == 26 || (tag >= 28 && tag <= 36) || (tag >= 38 && tag <= 42) || tag == 63 || tag == 64 ||
               (tag >= 71 && tag <= 78);
  if (!known) return 1;  // skipped with its value
  int32_t v;
  if (!read_number(r, item, &v)) return 0;
  switch (tag) {
    case PATCH_TAG_VELOCITY_LOW: l->velocity_low = (uint8_t)v; break;
    case PATCH_TAG_VELOCITY_HIGH: l->velocity_high = (uint8_t)v; break;
    case PATCH_TAG_NOTE_LOW: l->note_low = (uint8_t)v; break;
    case PATCH_TAG_NOTE_HIGH: l->note_high = (uint8_t)v; break;
    case PATCH_TAG_PRIORITY: l->priority = (int8_t)v; break;
    case PATCH_TAG_ROOT_NOTE: l->root_note = (uint8_t)v; break;
    case PATCH_TAG_RELEASE_SEGMENT: l->release_segment = (int8_t)v; break;
    case PATCH_TAG_SEGMENT_COUNT: l->segment_count = (int8_t)v; break;
    case PATCH_TAG_BEND_RANGE: l->bend_range = (int8_t)v; break;
    case PATCH_TAG_PAN: l->pan = (int8_t)v; break;
    case PATCH_TAG_PAN_SPREAD: l->pan_spread = (int8_t)v; break;
    case PATCH_TAG_VOLUME: l->volume = (int8_t)v; break;
    case PATCH_TAG_VOLUME_SPREAD: l->volume_spread = (int8_t)v; break;
    case PATCH_TAG_FINE_TUNE: l->fine_tune = (int16_t)v; break;
    case PATCH_TAG_PITCH_SPREAD: l->pitch_spread = (int16_t)v; break;
    case PATCH_TAG_SEND: l->send = (int8_t)v; break;
    case PATCH_TAG_LOOP_OFFSET_0: w->sample.header.loop_offsets[0] = v; break;
    case PATCH_TAG_START_LEVEL: l->start_level = (int8_t)v; break;
    case PATCH_TAG_VOLUME_WRAP: l->volume_wrap = (uint8_t)v; break;
    case PATCH_TAG_VOLUME_RANDOM: l->volume_random = (int8_t)v; break;
    case PATCH_TAG_PITCH_WRAP: l->pitch_wrap = (uint8_t)v; break;
    case PATCH_TAG_PITCH_DEPTH: l->pitch_depth = (int16_t)v; break;
    case PATCH_TAG_PITCH_RANDOM: l->pitch_random = (int8_t)v; break;
    case PATCH_TAG_DETUNE_RANGE: l->detune_range = (int16_t)v; break;
    // These tags matter only when their value is nonzero; a zero leaves the layer as it was.
    case 63: case 64: case 77: case 78:
      if (v != 0) l->unsupported = 1;
      break;
    default:
      // Tags 38 to 42 fill loop offsets 1 to 5, as index 0 has its own tag, 26. Tags 71 to 76 fill
      // pans 0 to 5.
      if (tag >= 38 && tag <= 42) w->sample.header.loop_offsets[tag - 37] = v;
      else if (tag >= 71 && tag <= 76) l->channel_pans[tag - 71] = (int16_t)v;
      break;
  }
  return 1;
}

// Testing at first keeps size - at from wrapping, and no sum is formed that could overflow.
bool span_in_bank(uint64_t at, uint64_t length, uint64_t size) { return at <= size && size - at >= length; }

// The commit rules; on success the layer owns a fresh envelope buffer.
int layer_commit(LayerWork* w, const uint8_t* bank, uint64_t size) {
  PatchLayer* l = &w->layer;
  if (w->has_volume_sequence) {
    uint64_t wrap = l->volume_wrap ? l->volume_wrap : 1;
    // The sequence must cover every index its settings can need. A wrap of 4 with a random value
    // of 10 asks for 10 bytes, a wrap of 0 with no random value asks for 1, and a negative random
    // value asks for 256.
    uint64_t length = l->volume_random < 0 ? 256 : ((uint64_t)l->volume_random > wrap ? (uint64_t)l->volume_random : wrap);
    if (!span_in_bank(w->volume_at, length, size)) return ZARN_EINVAL;
    l->volume_sequence.data = (const int8_t*)(bank + w->volume_at);
    l->volume_sequence.base = 0;
    l->volume_sequence.length = length;
  }
  if (w->has_pitch_sequence) {
    if (l->pitch_random != 0 && l->pitch_wrap == 0) return ZARN_EINVAL;
    uint64_t length = l->pitch_wrap ? l->pitch_wrap : 1;
    if (!span_in_bank(w->pitch_at, length, size)) return ZARN_EINVAL;
    l->pitch_sequence.data = (const int8_t*)(bank + w->pitch_at);
    l->pitch_sequence.base = 0;
    l->pitch_sequence.length = length;
  }
  // The count is a signed byte, so a stored 200 arrives as -56 and is refused. At most 127
  // segments, or 1016 bytes, can follow.
  if (l->segment_count <= 0) return ZARN_EINVAL;
  // Without envelope data only the one built-in segment below can be supplied, so any other count
  // has no source.
  if (!w->has_envelope && l->segment_count != 1) return ZARN_EINVAL;
  uint64_t bytes = (uint64_t)l->segment_count * 8;
  if (w->has_envelope && !span_in_bank(w->envelope_at, bytes, size)) return ZARN_EINVAL;
  if (!sample_commit(&w->sample, bank, size)) return ZARN_EINVAL;
  PatchEnvelopeSegment* envelope = (PatchEnvelopeSegment*)sound_memory_zeroed((size_t)bytes);
  if (!envelope) return ZARN_ENOMEM;
  if (w->has_envelope) {
    const uint8_t* p = bank + w->envelope_at;
    for (int32_t i = 0; i < l->segment_count; ++i, p += 8) {
      // Envelope fields are little-endian, unlike the big-endian numbers and lengths of the tag
      // items. They are put together byte by byte, so the data needs no alignment.
      envelope[i].duration = (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
      envelope[i].target = (int32_t)((uint32_t)p[4] | (uint32_t)p[5] << 8 | (uint32_t)p[6] << 16 | (uint32_t)p[7] << 24);
    }
  } else {
    envelope[0].duration = 2147483647;
    envelope[0].target = 127;
  }
  l->envelope = envelope;
  // The header is copied last because sample_commit fills its channel pointers and layer_tag
  // writes the loop offsets into the work copy.
  l->sample = w->sample.header;
  return ZARN_OK;
}

// Stores a plain copy, so the envelope pointer moves into the array. On failure the array is
// unchanged and the caller still owns the envelope. Capacity goes 4, 8, 16 and so on.
int append_layer(PatchLayers* out, uint64_t* capacity, const PatchLayer* layer) {
  if (out->count == *capacity) {
    uint64_t grown = *capacity ? *capacity * 2 : (uint64_t)PATCH_FIRST_ARRAY;
    PatchLayer* array = (PatchLayer*)sound_memory_zeroed((size_t)(grown * sizeof(PatchLayer)));
    if (!array) return ZARN_ENOMEM;
    if (out->count) memcpy(array, out->layers, (size_t)(out->count * sizeof(PatchLayer)));
    sound_memory_release(out->layers);
    out->layers = array;
    *capacity = grown;
  }
  out->layers[out->count++] = *layer;
  return ZARN_OK;
}

// The start of the tag items, or 0 when the patch does not lie in the bank with its magic.
int patch_start(const uint8_t* bank, uint64_t size, const uint8_t* patch, TagReader* r) {
  if (!bank || !patch) return 0;
  uintptr_t b = (uintptr_t)bank, p = (uintptr_t)patch;
  // The addresses are compared as integers, as the two pointers may not belong to the same block.
  // The order counts: once p - b is known to be within size, the last subtraction cannot wrap, and
  // it proves that all four magic bytes are readable.
  if (p < b || p - b > size || size - (p - b) < PATCH_MAGIC_BYTES) return 0;
  if (memcmp(patch, PATCH_MAGIC, PATCH_MAGIC_BYTES) != 0) return 0;
  r->bank = bank;
  r->size = size;
  r->at = (uint64_t)(p - b) + PATCH_MAGIC_BYTES;
  return 1;
}

}  // namespace

void patch_sample_header_defaults(SampleHeader* header) {
  memset(header, 0, sizeof(*header));
  header->rate = 24000;
  header->channels = 1;
  header->codec = 8;
  header->type = 2;
}

// A layer without tags covers every velocity and note from 0 to 127 and has one segment, which
// layer_commit accepts without envelope data.
void patch_layer_defaults(PatchLayer* layer) {
  memset(layer, 0, sizeof(*layer));
  layer->velocity_high = 127;
  layer->note_high = 127;
  layer->root_note = 60;
  layer->pan = 64;
  layer->volume = 127;
  layer->release_segment = -1;
  layer->segment_count = 1;
  layer->start_level = 127;
  patch_sample_header_defaults(&layer->sample);
}

void patch_layers_free(PatchLayers* layers) {
  if (!layers) return;
  for (uint64_t i = 0; i < layers->count; ++i) sound_memory_release(layers->layers[i].envelope);
  sound_memory_release(layers->layers);
  // Clearing both fields lets the same struct be passed to patch_parse_layers again, which refuses
  // one that is not empty.
  layers->layers = nullptr;
  layers->count = 0;
}

int patch_parse_layers(PatchLayers* out, const uint8_t* bank, uint64_t size, const uint8_t* patch) {
  if (!out || out->layers || out->count) return ZARN_EINVAL;
  TagReader r;
  if (!patch_start(bank, size, patch, &r)) return ZARN_EINVAL;
  // Layers collect in a local list, so out is written only after the whole patch has parsed.
  PatchLayers built = {nullptr, 0};
  uint64_t capacity = 0;
  LayerWork w;
  layer_work_reset(&w);
  int rc = ZARN_OK;
  for (;;) {
    TagItem item;
    ItemKind kind = next_item(&r, &item);
    if (kind == ITEM_FILLER) continue;
    if (kind == ITEM_BAD) {
      rc = ZARN_EINVAL;
      break;
    }
    if (kind == ITEM_TAG) {
      if (!layer_tag(&w, &r, &item)) {
        rc = ZARN_EINVAL;
        break;
      }
      continue;
    }
    // Both end markers commit a layer. A stream of just the magic and 0xFF therefore gives one
    // layer of defaults, and so does 0xFE followed directly by 0xFF.
    rc = layer_commit(&w, bank, size);
    if (rc == ZARN_OK) {
      rc = append_layer(&built, &capacity, &w.layer);
      // The layer did not reach built, so patch_layers_free would not find this envelope.
      if (rc != ZARN_OK) sound_memory_release(w.layer.envelope);
    }
    if (rc != ZARN_OK || kind == ITEM_END) break;
    layer_work_reset(&w);
  }
  if (rc != ZARN_OK) {
    patch_layers_free(&built);
    return rc;
  }
  *out = built;
  return ZARN_OK;
}

int patch_parse_sample_header(SampleHeader* out, const uint8_t* bank, uint64_t size, const uint8_t* patch) {
  if (!out) return 0;
  patch_sample_header_defaults(out);
  TagReader r;
  if (!patch_start(bank, size, patch, &r)) return 0;
  SampleWork w;
  sample_work_reset(&w);
  for (;;) {
    TagItem item;
    ItemKind kind = next_item(&r, &item);
    if (kind == ITEM_BAD) return 0;
    if (kind == ITEM_END) break;
    // Layer ends do not reset the work here: sample tags from all layers of the patch fall into
    // one header, and the last value of each wins.
    if (kind != ITEM_TAG || item.tag < PATCH_TAG_TYPE) continue;
    // Only 0 is an error. -1 marks a tag of 128 or more that is no sample tag, and it is skipped.
    if (sample_tag(&w, &r, &item) == 0) return 0;
  }
  if (!sample_commit(&w, bank, size)) return 0;
  *out = w.header;
  return 1;
}

void patch_layer_tune(const PatchLayer* layer, SoundLayerTune* out) {
  out->root_note = layer->root_note;
  out->pan = layer->pan;
  out->pan_spread = layer->pan_spread;
  out->volume = layer->volume;
  out->volume_spread = layer->volume_spread;
  out->fine_tune = layer->fine_tune;
  out->pitch_spread = layer->pitch_spread;
}

// ---- listeners -------------------------------------------------------------------------------

int patch_listeners_add(PatchListeners* list, PatchListenerFn callback, void* user) {
  if (!list || !callback || !list->engine) return ZARN_EINVAL;
  if (list->count >= PATCH_MAX_LISTENERS) return ZARN_ENOSPC;
  list->entries[list->count].callback = callback;
  list->entries[list->count].user = user;
  list->count++;
  return ZARN_OK;
}

int patch_listeners_remove(PatchListeners* list, PatchListenerFn callback, void* user) {
  if (!list || !callback) return ZARN_EINVAL;
  // The clamp keeps the loops inside entries even if count holds a larger number.
  uint32_t count = list->count > PATCH_MAX_LISTENERS ? PATCH_MAX_LISTENERS : list->count;
  for (uint32_t i = 0; i < count; ++i) {
    if (list->entries[i].callback != callback || list->entries[i].user != user) continue;
    for (uint32_t j = i + 1; j < count; ++j) list->entries[j - 1] = list->entries[j];
    list->entries[count - 1] = PatchListener{nullptr, nullptr};
    list->count = count - 1;
    break;
  }
  return ZARN_OK;
}

static void notify_records(const PatchListeners* list, const PatchSubRecord* records, uint32_t count, int32_t state) {
  uint32_t listeners = list->count > PATCH_MAX_LISTENERS ? PATCH_MAX_LISTENERS : list->count;
  // Testing before the decrement lets an unsigned index run from count - 1 down to 0, and a count
  // of 0 runs nothing. Each record goes to every listener, in the order they were added, before
  // the next record.
  for (uint32_t i = count; i-- > 0;) {
    PatchEvent event = {state, records[i].data, records[i].length};
    for (uint32_t k = 0; k < listeners; ++k) list->entries[k].callback(list->entries[k].user, &event);
  }
}

int patch_layer_notify(const PatchListeners* list, const PatchLayer* layer, int32_t state) {
  if (!list || !layer) return ZARN_EINVAL;
  uint32_t count = layer->sub_record_count > PATCH_MAX_SUB_RECORDS ? PATCH_MAX_SUB_RECORDS : layer->sub_record_count;
  notify_records(list, layer->sub_records, count, state);
  return ZARN_OK;
}

// ---- the bank walk ------------------------------------------------------------------------------

static int bank_walk(const PatchListeners* list, BankBlob* bank, int notify) {
  if (!bank) return ZARN_EINVAL;
  int rc = bank_blob_parse_entries(bank);
  if (rc != ZARN_OK) return rc;
  for (uint64_t e = 0; e < bank->entry_count; ++e) {
    const BankEntry* entry = &bank->entries[e];
    if (entry->invalid) return ZARN_EINVAL;
    // An entry without data is an empty slot and not an error.
    if (!entry->data) continue;
    TagReader r;
    if (!patch_start(bank->data, bank->size, entry->data, &r)) return ZARN_EINVAL;
    // Holds the sub-records of one layer at a time; count goes back to 0 at each layer end.
    PatchSubRecord records[PATCH_MAX_SUB_RECORDS];
    uint32_t count = 0;
    for (;;) {
      TagItem item;
      ItemKind kind = next_item(&r, &item);
      if (kind == ITEM_BAD) return ZARN_EINVAL;
      if (kind == ITEM_FILLER) continue;
      if (kind == ITEM_TAG) {
        if (item.tag != PATCH_TAG_SUB_RECORD) continue;
        if (count >= PATCH_MAX_SUB_RECORDS) return ZARN_ENOTSUP;
        records[count].data = bank->data + item.value_at;
        records[count].length = item.length;
        count++;
        continue;
      }
      // Notices go out as the walk proceeds, so when a later entry fails, the listeners have
      // already heard about the layers before it.
      if (notify && list) notify_records(list, records, count, PATCH_EVENT_BANK_RELEASED);
      count = 0;
      if (kind == ITEM_END) break;
    }
  }
  return ZARN_OK;
}

int patch_bank_check(const PatchListeners* list, BankBlob* bank) { return bank_walk(list, bank, 0); }

int patch_bank_release_notify(const PatchListeners* list, BankBlob* bank) { return bank_walk(list, bank, 1); }
