// The patch format: every instrument entry of a sound bank is a byte stream that starts
// with the magic "PT", 7, 0 and then holds one or more layers written as tagged values.
//
// Tag items: 0xFC and 0xFD are fillers, 0xFE ends a layer, 0xFF ends the last layer and the
// patch; any other byte is a tag, then a length byte (0xFF: a 4-byte big-endian length
// follows), then the value, which must lie inside the bank data. A numeric value has at
// most 4 bytes, big-endian; 1- to 3-byte values with the top bit set are sign-extended. An
// offset value counts from the value's own first byte.
//
// Bank data is outside bytes: every read is checked against the bank's end first.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "audio/engine/voice/voice_gain.h"

struct SoundEngine;

enum : uint32_t {
  PATCH_MAGIC_BYTES = 4,
  PATCH_MAX_CHANNELS = 6,
  PATCH_MAX_SUB_RECORDS = 4,
  PATCH_MAX_LISTENERS = 4,
  PATCH_FIRST_ARRAY = 4,
};

enum : uint8_t {
  PATCH_FILLER_A = 0xFC,
  PATCH_FILLER_B = 0xFD,
  PATCH_LAYER_END = 0xFE,
  PATCH_END = 0xFF,
  PATCH_LONG_LENGTH = 0xFF,
};

// Tags of the format, by number.
enum : uint8_t {
  PATCH_TAG_VELOCITY_LOW = 1,
  PATCH_TAG_VELOCITY_HIGH = 2,
  PATCH_TAG_NOTE_LOW = 3,
  PATCH_TAG_NOTE_HIGH = 4,
  PATCH_TAG_PRIORITY = 6,
  PATCH_TAG_ROOT_NOTE = 7,
  PATCH_TAG_RELEASE_SEGMENT = 8,
  PATCH_TAG_SEGMENT_COUNT = 9,
  PATCH_TAG_BEND_RANGE = 10,
  PATCH_TAG_PAN = 12,
  PATCH_TAG_PAN_SPREAD = 13,
  PATCH_TAG_VOLUME = 14,
  PATCH_TAG_VOLUME_SPREAD = 15,
  PATCH_TAG_FINE_TUNE = 16,
  PATCH_TAG_PITCH_SPREAD = 17,
  PATCH_TAG_SEND = 19,
  PATCH_TAG_SUB_RECORD = 20,
  PATCH_TAG_ENVELOPE = 25,
  PATCH_TAG_LOOP_OFFSET_0 = 26,
  PATCH_TAG_START_LEVEL = 28,
  PATCH_TAG_VOLUME_SEQUENCE = 29,
  PATCH_TAG_VOLUME_WRAP = 30,
  PATCH_TAG_VOLUME_RANDOM = 31,
  PATCH_TAG_PITCH_SEQUENCE = 32,
  PATCH_TAG_PITCH_WRAP = 33,
  PATCH_TAG_PITCH_DEPTH = 34,
  PATCH_TAG_PITCH_RANDOM = 35,
  PATCH_TAG_DETUNE_RANGE = 36,
  PATCH_TAG_LOOP_OFFSET_1 = 38,  // ..42 for channels 1..5
  PATCH_TAG_CHANNEL_PAN_0 = 71,  // ..76 for channels 0..5
  PATCH_TAG_TYPE = 128,
  PATCH_TAG_CHANNELS = 130,
  PATCH_TAG_RATE = 132,
  PATCH_TAG_SAMPLE_COUNT = 133,
  PATCH_TAG_LOOP_START = 134,
  PATCH_TAG_LOOP_END = 135,
  PATCH_TAG_DATA_0 = 136,
  PATCH_TAG_DATA_1 = 137,
  PATCH_TAG_DATA_2 = 148,
  PATCH_TAG_DATA_3 = 149,
  PATCH_TAG_DATA_4 = 162,
  PATCH_TAG_DATA_5 = 163,
  PATCH_TAG_FLAGS = 140,
  PATCH_TAG_CODEC = 160,
};

enum : uint16_t {
  PATCH_FLAG_A = 0x04,
  PATCH_FLAG_B = 0x10,
};

// Where a layer's sample data lies and how it is coded.
struct SampleHeader {
  uint16_t rate;         // Hz; stored signed in the format, read unsigned so 44100 and 48000 play
  uint16_t flags;
  uint8_t channels;
  uint8_t codec;
  uint8_t type;
  int32_t sample_count;
  int32_t loop_start;
  int32_t loop_end;
  const uint8_t* channel_data[PATCH_MAX_CHANNELS];  // null for channels not present
  int32_t loop_offsets[PATCH_MAX_CHANNELS];         // layers only: from channel 0's data
};

struct PatchSubRecord {
  const uint8_t* data;
  uint64_t length;
};

struct PatchEnvelopeSegment {
  int32_t duration;  // ticks
  int32_t target;    // 0..127
};

struct PatchLayer {
  uint8_t velocity_low, velocity_high;
  uint8_t note_low, note_high;
  uint8_t root_note;
  int8_t pan, pan_spread;
  int8_t volume, volume_spread;
  int8_t send;
  int8_t priority;
  uint16_t requirement;  // the flags word
  int16_t fine_tune;
  int16_t pitch_spread;
  int16_t detune_range;  // taken from the first layer of an instrument
  PatchSubRecord sub_records[PATCH_MAX_SUB_RECORDS];
  uint32_t sub_record_count;
  int8_t release_segment;
  int8_t segment_count;
  int8_t start_level;
  int8_t bend_range;
  uint8_t unsupported;
  SoundVolumeSequence volume_sequence;  // data null when absent
  SoundVolumeSequence pitch_sequence;
  uint8_t volume_wrap, pitch_wrap;
  int8_t volume_random, pitch_random;
  int16_t pitch_depth;
  int16_t channel_pans[PATCH_MAX_CHANNELS];
  PatchEnvelopeSegment* envelope;  // segment_count entries, owned by the layer (one buffer each)
  SampleHeader sample;
};

struct PatchLayers {
  PatchLayer* layers;
  uint64_t count;
};

// The defaults of a layer before any tag; the envelope is not set.
void patch_layer_defaults(PatchLayer* layer);
void patch_sample_header_defaults(SampleHeader* header);

// The layers of the patch at patch, which lies inside bank[0..size). out must be empty. 0
// with the layers, 22 for a format error or bad argument, 12 without memory; on failure
// everything built is freed and out stays empty.
int patch_parse_layers(PatchLayers* out, const uint8_t* bank, uint64_t size, const uint8_t* patch);
// Frees the layers' envelopes and the array and empties out.
void patch_layers_free(PatchLayers* layers);

// The sample header of the patch (tags 128 and up; a later value replaces an earlier one).
// 1 with out filled, 0 on any error (out then holds the defaults).
int patch_parse_sample_header(SampleHeader* out, const uint8_t* bank, uint64_t size, const uint8_t* patch);

// What the start values of an instance take from its layer.
void patch_layer_tune(const PatchLayer* layer, SoundLayerTune* out);

// ---- sub-record listeners ------------------------------------------------------------------

enum : int32_t {
  PATCH_EVENT_LAYER_STARTED = 1,
  PATCH_EVENT_BANK_RELEASED = 2,
};

struct PatchEvent {
  int32_t state;
  const uint8_t* data;
  uint64_t length;
};

typedef void (*PatchListenerFn)(void* user, const PatchEvent* event);

struct PatchListener {
  PatchListenerFn callback;
  void* user;
};

struct PatchListeners {
  SoundEngine* engine;
  PatchListener entries[PATCH_MAX_LISTENERS];
  uint32_t count;
};

// 22 for a null list, callback or engine; 28 when 4 are held; else 0.
int patch_listeners_add(PatchListeners* list, PatchListenerFn callback, void* user);
// Removes the first entry equal in both (later entries move up). 0 even when none matches;
// 22 for a null list or callback.
int patch_listeners_remove(PatchListeners* list, PatchListenerFn callback, void* user);
// Tells every listener about every sub-record of the layer, last sub-record first. 22 for
// a null list or layer.
int patch_layer_notify(const PatchListeners* list, const PatchLayer* layer, int32_t state);

// ---- the bank walk --------------------------------------------------------------------------

struct BankBlob;

// Walks every entry of the bank: 0 when all are well formed, 22 for a bad entry, a missing
// magic or a value past the bank, 129 for a layer with a fifth sub-record, or the entry
// table's error. The release form also tells the listeners (state 2) of each layer's
// sub-records, last first, as the walk passes the layer's end.
int patch_bank_check(const PatchListeners* list, BankBlob* bank);
int patch_bank_release_notify(const PatchListeners* list, BankBlob* bank);
