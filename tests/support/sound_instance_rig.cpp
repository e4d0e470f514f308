/*
 * Sets up a sound engine with its instance table, bank table and patch listeners on a counting
 * allocator, and builds instrument banks for it to play. The rig installs the allocator before
 * creating anything and checks in its destructor that every block came back. Events reach the rig
 * through listen, which records them for the test. Live and failure counts are shared by the whole
 * process, not kept per rig.
 */
#include "tests/support/sound_instance_rig.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "files/shared_buffer.h"
#include "host/float/x87_env.h"
#include "tests/support/sound_bank_writer.h"

namespace {

std::atomic<int64_t> g_live{0};
std::atomic<uint32_t> g_fail_after{0};

void* counted_zeroed(void*, size_t size) {
  // Counts down to a single failure: after sound_memory_fail_after(3) two allocations succeed, the
  // third returns null, and the counter is then 0, so later ones succeed again.
  uint32_t n = g_fail_after.load();
  if (n != 0) {
    g_fail_after.store(n - 1);
    if (n == 1) return nullptr;
  }
  // A request for 0 bytes still takes one, so a null result means failure and each success is
  // counted.
  void* p = calloc(1, size ? size : 1);
  if (p) g_live.fetch_add(1);
  return p;
}

void counted_release(void*, void* block) {
  if (!block) return;
  g_live.fetch_sub(1);
  free(block);
}

const SoundMemoryOps g_counted = {nullptr, counted_zeroed, counted_release};

void listen(void* user, const PatchEvent* event) {
  SoundInstanceRig* rig = (SoundInstanceRig*)user;
  // The bytes are copied, so the record does not depend on the event's memory. It is stored before
  // on_event runs, which can therefore find it in heard.
  rig->heard.push_back({event->state, std::vector<uint8_t>(event->data, event->data + event->length)});
  if (rig->on_event) rig->on_event(rig, event);
}

std::vector<uint8_t> le32(int32_t v) {
  // The unsigned copy gives the shifts plain bit patterns: 1000 becomes E8 03 00 00 and -2 becomes
  // FE FF FF FF.
  uint32_t u = (uint32_t)v;
  return {(uint8_t)u, (uint8_t)(u >> 8), (uint8_t)(u >> 16), (uint8_t)(u >> 24)};
}

}  // namespace

int64_t sound_memory_live(void) { return g_live.load(); }
void sound_memory_fail_after(uint32_t allocations) { g_fail_after.store(allocations); }

std::vector<uint8_t> sound_instrument_bank(const std::vector<std::vector<SoundLayerSpec>>& instruments) {
  // Every layer's data holds at least its sample count (112 samples by default).
  auto samples_of = [](uint32_t count) {
    // A count of 50 still gives 112 samples, while 200 gives 200.
    std::vector<int16_t> samples(count < 112 ? 112 : count);
    // A repeatable sawtooth from -10000 to 9999: sample 0 is -10000, sample 1 is -9023, and sample
    // 21 wraps to -9483.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = (int16_t)((i * 977) % 20000 - 10000);
    return samples;
  };
  std::vector<SoundBankTestEntry> entries;
  for (const auto& layers : instruments) {
    SoundPatchWriter p;
    for (size_t l = 0; l < layers.size(); ++l) {
      const SoundLayerSpec& s = layers[l];
      // The layer number keeps the names of placed data apart within one patch, such as env0 and
      // env1.
      std::string tag = std::to_string(l);
      // A negative value in the spec leaves the tag out of the patch, here and in the similar
      // checks below.
      if (s.velocity_low >= 0) p.number(PATCH_TAG_VELOCITY_LOW, s.velocity_low, 1);
      if (s.velocity_high >= 0) p.number(PATCH_TAG_VELOCITY_HIGH, s.velocity_high, 1);
      if (s.note_low >= 0) p.number(PATCH_TAG_NOTE_LOW, s.note_low, 1);
      if (s.note_high >= 0) p.number(PATCH_TAG_NOTE_HIGH, s.note_high, 1);
      p.number(PATCH_TAG_PRIORITY, s.priority, 1);
      if (!s.envelope.empty()) {
        std::vector<uint8_t> table;
        for (const auto& seg : s.envelope) {
          // Each segment takes 8 bytes, the pair's first value and then its second, both
          // little-endian.
          auto d = le32(seg.first), t = le32(seg.second);
          table.insert(table.end(), d.begin(), d.end());
          table.insert(table.end(), t.begin(), t.end());
        }
        p.number(PATCH_TAG_SEGMENT_COUNT, (int64_t)s.envelope.size(), 1).offset(PATCH_TAG_ENVELOPE, "env" + tag);
        p.place("env" + tag, table);
      }
      if (s.start_level >= 0) p.number(PATCH_TAG_START_LEVEL, s.start_level, 1);
      // Here -128 means absent, so that other negative segments can still be written.
      if (s.release_segment != -128) p.number(PATCH_TAG_RELEASE_SEGMENT, s.release_segment, 1);
      if (!s.volume_sequence.empty()) {
        p.offset(PATCH_TAG_VOLUME_SEQUENCE, "vol" + tag);
        p.place("vol" + tag, std::vector<uint8_t>(s.volume_sequence.begin(), s.volume_sequence.end()));
      }
      if (s.volume_wrap >= 0) p.number(PATCH_TAG_VOLUME_WRAP, s.volume_wrap, 1);
      if (s.volume_random >= 0) p.number(PATCH_TAG_VOLUME_RANDOM, s.volume_random, 1);
      if (!s.pitch_sequence.empty()) {
        p.offset(PATCH_TAG_PITCH_SEQUENCE, "pitch" + tag);
        p.place("pitch" + tag, std::vector<uint8_t>(s.pitch_sequence.begin(), s.pitch_sequence.end()));
      }
      if (s.pitch_wrap >= 0) p.number(PATCH_TAG_PITCH_WRAP, s.pitch_wrap, 1);
      if (s.pitch_depth >= 0) p.number(PATCH_TAG_PITCH_DEPTH, s.pitch_depth, 2);
      if (s.pitch_random >= 0) p.number(PATCH_TAG_PITCH_RANDOM, s.pitch_random, 1);
      if (s.detune_range >= 0) p.number(PATCH_TAG_DETUNE_RANGE, s.detune_range, 2);
      if (s.pitch_spread >= 0) p.number(PATCH_TAG_PITCH_SPREAD, s.pitch_spread, 2);
      if (s.pan_spread >= 0) p.number(PATCH_TAG_PAN_SPREAD, s.pan_spread, 1);
      if (s.volume_spread >= 0) p.number(PATCH_TAG_VOLUME_SPREAD, s.volume_spread, 1);
      if (s.bend_range >= 0) p.number(PATCH_TAG_BEND_RANGE, s.bend_range, 1);
      if (s.send >= 0) p.number(PATCH_TAG_SEND, s.send, 1);
      if (s.pan >= 0) p.number(PATCH_TAG_PAN, s.pan, 1);
      for (const auto& r : s.sub_records) p.item(PATCH_TAG_SUB_RECORD, r);
      SoundSampleTags t;
      t.type = 3, t.codec = 10, t.rate = 24000, t.channels = s.channels, t.sample_count = (int32_t)s.sample_count;
      t.loop_start = s.loop_start, t.loop_end = s.loop_end;
      // One data name per channel; the loop below places the samples under these same names, so
      // both must build them alike.
      for (uint32_t c = 0; c < s.channels; ++c) t.data.push_back("d" + tag + "_" + std::to_string(c));
      sound_sample_tags(p, t);
      if (s.requirement >= 0) p.number(PATCH_TAG_FLAGS, s.requirement, 2);
      for (uint32_t c = 0; c < s.channels; ++c) p.place("d" + tag + "_" + std::to_string(c), sound_adpcm_raw(samples_of(s.sample_count)));
      // Separates layers, so the last one gets none and is closed by the end of the patch.
      if (l + 1 < layers.size()) p.end_layer();
    }
    p.end();
    entries.push_back(sound_bank_patch(p));
  }
  return sound_bank_build(entries);
}

SoundInstanceRig::SoundInstanceRig() {
  x87_environment_init();
  // Drops a failure left pending by an earlier test, which would otherwise hit the rig's own
  // setup.
  g_fail_after.store(0);
  // Must come before the engine is created, so that its blocks are allocated and released by the
  // same functions.
  before = sound_memory_install(&g_counted);
  EXPECT_EQ(sound_engine_create(&engine), 0);
  EXPECT_EQ(sound_engine_start_output(engine), 0);
  EXPECT_EQ(sound_instance_table_attach(&table, engine, &shared), 0);
  int error = 0;
  // The bank table calls answer 1 on success, unlike the engine calls around them, which answer 0.
  EXPECT_EQ(bank_blob_table_init(&blobs, engine, 4, &error), 1);
  listeners.engine = engine;
  EXPECT_EQ(patch_listeners_add(&listeners, listen, this), 0);
  // A fixed seed makes the random choices repeat from run to run.
  sound_random_seed(&random, 12345);
}

SoundInstanceRig::~SoundInstanceRig() {
  // The test should have ended its sounds by now. These checks report leftovers before stop_all
  // removes them, and being EXPECT checks they let the teardown go on.
  EXPECT_EQ(records_in_use(), 0u);
  EXPECT_EQ(instances(), 0u);
  stop_all();
  // Flags and an error left by the test are cleared so that they do not affect the release below.
  for (uint32_t i = 0; i < blobs.entry_count; ++i) blobs.entries[i].flag = 0;
  blobs.error = 0;
  BankReleaseResult r;
  voice_source_release_blobs(&r, &blobs, &table, &listeners, -1);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(sound_instance_table_detach(&table), 0);
  int error = 0;
  EXPECT_EQ(bank_blob_table_destroy(&blobs, &error), 1);
  EXPECT_EQ(sound_engine_destroy(&engine), 0);
  // Checked after the engine is gone and before the previous allocator returns; a block still live
  // here was not released.
  EXPECT_EQ(sound_memory_live(), 0);
  sound_memory_install(before);
}

int32_t SoundInstanceRig::add_bank(const std::vector<uint8_t>& bank) {
  SharedBuffer* b = shared_buffer_create(bank.size());
  memcpy(shared_buffer_data(b), bank.data(), bank.size());
  uint32_t index = 0;
  int error = 0;
  EXPECT_EQ(bank_blob_table_add_shared(&blobs, b, bank.size(), &index, &error), 1);
  // Reached even when the add failed, since EXPECT_EQ does not leave the function, so this
  // reference is dropped either way.
  shared_buffer_release(&b);
  return (int32_t)index;
}

uint32_t SoundInstanceRig::records_in_use() const {
  uint32_t n = 0;
  // A missing engine or record array counts as 0 records.
  for (uint64_t i = 0; engine && engine->records && i < engine->record_count; ++i) {
    n += engine->records[i].kind != SOUND_RECORD_FREE;
  }
  return n;
}

uint32_t SoundInstanceRig::instances() const {
  uint32_t n = 0;
  for (SoundInstance* in = table.instances; in; in = in->next) ++n;
  return n;
}

void SoundInstanceRig::stop_all() {
  while (table.instances) {
    SoundInstance* in = table.instances;
    in->locked = 0;
    // Keeps the two lowest bits and clears the rest, so 0x7 becomes 0x3.
    in->source.in_use &= 0x3;
    int rc = sound_instance_stop(&table, in);
    // If the same instance still heads the list, another pass would change nothing, so the loop
    // reports it and ends rather than spin forever.
    if (rc != 0 || table.instances == in) {
      ADD_FAILURE() << "an instance would not stop: " << rc;
      return;
    }
  }
}
