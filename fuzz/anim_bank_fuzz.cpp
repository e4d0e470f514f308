// Animation bank files from the disc: parses the input with the clip count of its header
// and with a count taken from the input, then samples every present clip at a few times
// (the start, inside, past the end, before the start). A refused bank must be empty again.
// The input also goes through the loader's unpack: a compressed bank is decoded into an
// exact-size buffer no larger than its bytes can produce and parsed as the loader does.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "files/lz.h"
#include "game/rider/anim/anim_bank.h"

static bool empty(const AnimBank& b) {
  return !b.clips && !b.tracks && !b.events && !b.blob && !b.clip_count && !b.track_count && !b.event_count;
}

static void sample_all(const AnimBank& bank) {
  static const float kTimes[] = {0.0f, 0.05f, 0.5f, 100.0f, -1.0f};
  float out[256];
  for (uint32_t c = 0; c < bank.clip_count && c < 64; ++c) {
    const AnimClip* clip = anim_bank_clip(&bank, c);
    if (!clip) continue;
    for (uint32_t g = 0; g < clip->groups && g < 8; ++g) {
      for (float t : kTimes) {
        uint32_t n = 0;
        if (anim_bank_sample_channels(&bank, c, g, 0, 256, t, out, &n) && n > 256) abort();
      }
    }
  }
}

static void parse(const uint8_t* data, size_t size, uint32_t count) {
  AnimBank bank = {};
  int rc = anim_bank_parse(&bank, data, size, count);
  if (rc == 0) {
    if (bank.clip_count != count || bank.blob_length != size) abort();
    sample_all(bank);
  } else if (!empty(bank)) {
    abort();
  }
  anim_bank_free(&bank);
  if (!empty(bank)) abort();
}

static void unpack(const uint8_t* data, size_t size) {
  uint8_t* decoded = nullptr;
  uint64_t length = 0;
  int rc = anim_bank_unpack(data, size, &decoded, &length);
  if (rc != 0 || !decoded) {
    if (decoded || length || (rc != 0 && rc != 2 && rc != 4)) abort();
    return;
  }
  if (length == 0 || length / LZ_MAX_COPY > size) abort();
  int32_t count = anim_bank_file_clip_count(decoded, length);
  if (length >= ANIM_BANK_HEADER && count >= 0) parse(decoded, length, (uint32_t)count);
  free(decoded);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t* copy = (uint8_t*)malloc(size ? size : 1);
  if (!copy) return 0;
  if (size) memcpy(copy, data, size);
  int32_t count = anim_bank_file_clip_count(copy, size);
  if (count >= 0) parse(copy, size, (uint32_t)count);
  if (size) parse(copy, size, copy[size - 1]);
  unpack(copy, size);
  free(copy);
  return 0;
}
