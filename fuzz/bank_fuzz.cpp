// A sound bank over outside bytes: a blob over an exact-size copy, every entry looked up
// (twice, so a failed parse is retried), the bank walk with a listener, and for every
// playable layer a decoded source and, where the layer allows, a direct one, each read
// through both resampler kinds for 4 blocks. Nothing may read outside the copy or leak, and
// every source must give its play back.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "audio/engine/voice/bank_blob.h"
#include "audio/engine/voice/sound_engine.h"
#include "audio/engine/voice/voice_source.h"
#include "files/shared_buffer.h"
#include "host/float/x87_env.h"

static void listen(void* user, const PatchEvent* event) {
  if (!event->data && event->length) abort();
  ++*(uint64_t*)user;
}

static void play(VoiceSource* src) {
  static float out[1024];
  static float work[2048];
  for (int kind = 0; kind < 2; ++kind) {
    for (uint32_t c = 0; c < src->channels; ++c) {
      VoiceResampler r = {};
      uint32_t pitch = kind ? 5000u : 4096u + 977u * c;
      int ok = kind ? voice_resampler_setup_first_range(&r, src, c, 48000, pitch)
                    : voice_resampler_setup(&r, src, c, 48000, pitch);
      if (!ok) abort();
      for (int block = 0; block < 4; ++block) {
        uint64_t produced = 0;
        uint32_t count = 64u + 150u * (uint32_t)block;
        if (voice_resampler_run(&r, count, out, work, 2048, &produced) && produced > count) abort();
      }
      voice_resampler_release(&r);
    }
  }
  if (!voice_source_close(src)) abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int environment = x87_environment_init();
  if (!environment) abort();
  static SoundEngine* engine = nullptr;
  if (!engine && sound_engine_create(&engine) != 0) abort();
  BankBlobTable table = {};
  int error = 0;
  if (!bank_blob_table_init(&table, engine, 1, &error)) abort();
  SharedBuffer* buffer = shared_buffer_create(size);
  if (!buffer) abort();
  if (size) memcpy(shared_buffer_data(buffer), data, size);
  uint32_t index = 0;
  if (!bank_blob_table_add_shared(&table, buffer, size, &index, &error)) abort();
  shared_buffer_release(&buffer);
  BankBlob* blob = table.entries[index].blob;
  uint32_t count = size >= 8 ? (uint32_t)(data[6] | data[7] << 8) : 0;
  if (count > 600) count = 600;
  for (uint32_t i = 0; i < count; ++i) {
    BankEntry* entry = bank_blob_entry(blob, i, &error);
    if (!entry) entry = bank_blob_entry(blob, i, &error);
    if (!entry) continue;
    for (uint64_t l = 0; l < entry->layer_count && l < 8; ++l) {
      VoiceSource src = {};
      if (voice_source_open(&src, blob, i, (uint32_t)l, &error)) play(&src);
      const SampleHeader* h = &entry->layers[l].sample;
      if (voice_source_check_direct(blob, h) == 0) {
        memset(&src, 0, sizeof src);
        if (!voice_source_open_direct(&src, blob, h, &error)) abort();
        play(&src);
      }
    }
  }
  PatchListeners list = {};
  list.engine = engine;
  uint64_t heard = 0;
  if (patch_listeners_add(&list, listen, &heard) != 0) abort();
  int checked = patch_bank_check(&list, blob);
  if (patch_bank_release_notify(&list, blob) != checked) abort();
  if (blob->plays.load() != 0) abort();
  table.entries[index].blob = nullptr;
  bank_blob_detach(blob);
  if (!bank_blob_table_destroy(&table, &error)) abort();
  return 0;
}
