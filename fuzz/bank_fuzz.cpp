// A sound bank over outside bytes: a blob over an exact-size copy, every entry looked up
// (twice, so a failed parse is retried), the bank walk with a listener, and for every
// playable layer a decoded source and, where the layer allows, a direct one, each read
// through both resampler kinds for 4 blocks. Nothing may read outside the copy or leak, and
// every source must give its play back. Then every instrument is played with parameters
// drawn from the input, ticked 100 times, given a few setter calls and stopped: nothing may
// overflow, leak an instance or leave a voice record in use; every tenth tick renders a block.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "audio/engine/voice/bank_blob.h"
#include "audio/engine/voice/sound_engine.h"
#include "audio/engine/voice/sound_instance.h"
#include "audio/engine/voice/sound_mix.h"
#include "audio/engine/voice/sound_play.h"
#include "audio/engine/voice/voice_source.h"
#include "files/shared_buffer.h"
#include "host/float/x87_env.h"

// An event may lack data only if its length is 0. The user pointer is a uint64_t counter of the
// events heard.
static void listen(void* user, const PatchEvent* event) {
  if (!event->data && event->length) abort();
  ++*(uint64_t*)user;
}

// Reads an open source to its fourth block on each channel, with a new resampler per channel and
// kind, then closes it. The caller hands over an open source and must not close it again.
static void play(VoiceSource* src) {
  static float out[1024];
  static float work[2048];
  for (int kind = 0; kind < 2; ++kind) {
    for (uint32_t c = 0; c < src->channels; ++c) {
      VoiceResampler r = {};
      // The first kind gets a different pitch per channel, 4096, 5073, 6050 and so on; the second
      // uses 5000 throughout.
      uint32_t pitch = kind ? 5000u : 4096u + 977u * c;
      int ok = kind ? voice_resampler_setup_first_range(&r, src, c, 48000, pitch)
                    : voice_resampler_setup(&r, src, c, 48000, pitch);
      if (!ok) abort();
      for (int block = 0; block < 4; ++block) {
        uint64_t produced = 0;
        // Block sizes are 64, 214, 364 and 514, all within the 1024 floats of out. The run may
        // give fewer samples than asked for, never more.
        uint32_t count = 64u + 150u * (uint32_t)block;
        if (voice_resampler_run(&r, count, out, work, 2048, &produced) && produced > count) abort();
      }
      voice_resampler_release(&r);
    }
  }
  if (!voice_source_close(src)) abort();
}

// A linear congruential step modulo 2^32. The low bits of such a generator repeat quickly, so the
// lowest 8 are dropped and 24 bits are returned.
static uint32_t mix(uint32_t* s) {
  *s = *s * 1664525u + 1013904223u;
  return *s >> 8;
}

static void play_all(BankBlobTable* table, SoundInstanceTable* instances, const PatchListeners* list, uint32_t count,
                     const uint8_t* data, size_t size) {
  // The seed depends only on the input's size and its first 64 bytes, so a failing input can be
  // replayed.
  uint32_t seed = (uint32_t)size;
  for (size_t i = 0; i < size && i < 64; ++i) seed = seed * 31u + data[i];
  GameRandom random;
  sound_random_seed(&random, seed);
  for (uint32_t i = 0; i < count && i < 64; ++i) {
    SoundPlayParams p;
    sound_play_params_init(&p);
    // The remainder keeps this in 0 to 127, so the cast cannot turn it negative; send, pan and the
    // other plain casts take their type's whole range.
    p.volume = (int8_t)(mix(&seed) % 128);
    p.gain = (int8_t)(mix(&seed) % 128);
    p.send = (int8_t)mix(&seed);
    p.pan = (int16_t)mix(&seed);
    p.pitch = (uint16_t)mix(&seed);
    p.cutoff = (uint16_t)mix(&seed);
    p.high_pass = (uint16_t)(mix(&seed) % 24000);
    p.bend = (uint8_t)mix(&seed);
    p.selection_velocity = (uint8_t)(mix(&seed) % 128);
    p.selection_note = (uint8_t)(mix(&seed) % 128);
    SoundResult r;
    sound_instrument_play_detached(&r, table, instances, list, &random, 0, i, &p);
    // A code of 0 or more is the new instance's handle, which the setters take. A negative code
    // means there is nothing to adjust.
    if (r.code >= 0) {
      int32_t out = 0;
      sound_instance_set_bend(instances, r.code, (uint8_t)mix(&seed), &out);
      sound_instance_set_pitch(instances, r.code, (uint16_t)mix(&seed), &out);
      sound_instance_ramp_volume(instances, r.code, (int32_t)(mix(&seed) % 64), (int32_t)(mix(&seed) % 128), &out);
    }
  }
  static float buffers[6][512];
  static int16_t out[6 * 512];
  float* views[6] = {buffers[0], buffers[1], buffers[2], buffers[3], buffers[4], buffers[5]};
  // Ends early once no instance is left or a tick fails; whatever still plays is stopped below.
  for (int tick = 0; tick < 100 && instances->instances; ++tick) {
    if (sound_instance_table_tick(instances) != 0) break;
    // Renders on ticks 0, 10, up to 90: six channels of 512 samples, which fill the 3072 entries
    // of out exactly.
    if (tick % 10 == 0 && sound_engine_render(instances->engine, views, 6, 512, out, 6 * 512) != 0) abort();
    if (tick == 50 && instances->instances) {
      int32_t out = 0;
      // Releases one instance halfway, so the remaining ticks run with it released while the
      // others play on.
      sound_instance_release(instances, instances->instances->handle, &out);
    }
  }
  // Each stop must take the head off the list, or this loop would never end; a head that stays is
  // therefore fatal.
  while (instances->instances) {
    SoundInstance* in = instances->instances;
    if (sound_instance_stop(instances, in) != 0 || instances->instances == in) abort();
  }
  // The records belong to a table kept across inputs, so one left in use here would also be
  // missing for later inputs.
  for (uint64_t r = 0; r < instances->record_count; ++r) {
    if (instances->records[r].kind != SOUND_RECORD_FREE) abort();
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int environment = x87_environment_init();
  if (!environment) abort();
  // Engine, shared state and instance table are built on the first input and reused, so each input
  // has to leave them idle. The bank table is made anew every time.
  static SoundEngine* engine = nullptr;
  static SoundInstanceShared shared;
  static SoundInstanceTable instances;
  if (!engine) {
    if (sound_engine_create(&engine) != 0 || sound_engine_start_output(engine) != 0) abort();
    if (sound_instance_table_attach(&instances, engine, &shared) != 0) abort();
  }
  BankBlobTable table = {};
  int error = 0;
  if (!bank_blob_table_init(&table, engine, 1, &error)) abort();
  SharedBuffer* buffer = shared_buffer_create(size);
  if (!buffer) abort();
  if (size) memcpy(shared_buffer_data(buffer), data, size);
  uint32_t index = 0;
  if (!bank_blob_table_add_shared(&table, buffer, size, &index, &error)) abort();
  // Gives up only the local reference; the blob added above goes on using the bytes.
  shared_buffer_release(&buffer);
  BankBlob* blob = table.entries[index].blob;
  // Bytes 6 and 7, low byte first: 03 01 gives 259. The number is unchecked input, so it is capped
  // at 600 and lookups that fail are skipped.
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
      // A check result of 0 promises that the direct open will work, so a failure after it is
      // fatal. The source is zeroed first because the decoded pass has already used it.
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
  play_all(&table, &instances, &list, count, data, size);
  // Every play started above must have given its hold on the blob back by now; the same is asked
  // again after the listeners are notified.
  if (blob->plays.load() != 0) abort();
  int checked = patch_bank_check(&list, blob);
  // The release must report the same result as the check just before it, as nothing changes the
  // bank in between.
  if (patch_bank_release_notify(&list, blob) != checked) abort();
  if (blob->plays.load() != 0) abort();
  // The blob is taken out of its table slot and detached by hand, so destroying the table finds no
  // blob in that slot.
  table.entries[index].blob = nullptr;
  bank_blob_detach(blob);
  if (!bank_blob_table_destroy(&table, &error)) abort();
  return 0;
}
