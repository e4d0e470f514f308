// Replay save and load over a run recorded by the replay manager: the file a save writes
// passes the dry run and loads into a fresh gameplay of the same set-up with the same ring
// streams, references and inputs; a large file is written as version 4 and re-verified;
// the latched errors of both; and the script rule that a file's function must be the live
// function it names.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <memory>
#include <vector>

#include "files/saves/save_entries.h"
#include "files/saves/save_jobs.h"
#include "files/saves/save_record.h"
#include "host/platform/thread.h"
#include "game/loop/race_session.h"
#include "game/world/world_data_block.h"
#include "host/common/status.h"
#include "replay/replay_file.h"
#include "replay/replay_load.h"
#include "replay/replay_manager.h"
#include "replay/replay_save.h"
#include "replay/actor_grid.h"
#include "replay/ai_record.h"
#include "replay/contact_block.h"
#include "replay/legacy_replay.h"
#include "replay/state_snapshot.h"
#include "host/common/bytes.h"
#include "tests/support/sim_capture_builder.h"
#include "script/vm/script_chunk.h"
#include "tests/support/legacy_replay_writer.h"
#include "tests/support/lun_assembler.h"
#include "tests/support/save_fixture.h"
#include "tests/support/saves_fixture.h"
#include "tests/support/script_vm_doubles.h"
#include "tests/support/volume_builder.h"
#include "tests/support/world_payload_builder.h"

namespace {

const uint32_t kModule = 7;
const uint32_t kDataWord = 0xA5A5A5A5u;

ScriptModule make_module(std::vector<uint32_t>* offsets, int32_t constant = 5) {
  LunAsm a;
  a.function(2).load_int(2, constant).op("ret", 2);
  a.function(0).op("retnil");
  LunAsm b;
  b.function().load_int(2, 9).op("ret", 2);
  return script_module_with_chunks(kModule, kDataWord, {a.bytes(), b.bytes()}, offsets);
}

// The game data's replay header record: players 0 and 1 in slots 0 and 1.
std::vector<uint8_t> header_record(uint32_t humans) {
  std::vector<uint8_t> r(48016, 0);
  const uint32_t slots[2] = {0, 1};
  memcpy(r.data(), slots, sizeof slots);
  memcpy(r.data() + 52, &humans, 4);
  for (uint32_t i = 200; i < 48012; i += 97) r[i] = uint8_t(i);
  const uint32_t crc = save_crc16(r.data(), 48012);
  memcpy(r.data() + 48012, &crc, 4);
  return r;
}

// One gameplay with its manager, script modules, world registry and the services replay
// files use.
struct Side {
  ScriptVmDoubles vm;
  std::unique_ptr<GameplayContext> g{new GameplayContext()};
  std::unique_ptr<ReplayManager> m{new ReplayManager()};
  ScriptModule module;
  std::vector<uint32_t> offsets;
  ScriptModuleRegistry registry;
  ScriptPrototype* cache = nullptr;
  VolumeMaskCache masks = {};
  std::vector<uint8_t> record;
  ReplayFileOps ops = {};
  const ReplayFileOps* before = nullptr;
  InputRecordStream* streams[2] = {nullptr, nullptr};
  uint8_t rider_bytes[2][8] = {};
  // What the captures write: bytes per capture and the references they take.
  std::vector<ScriptFuncRef*> functions;
  WorldDataBlock* block = nullptr;
  uint32_t capture_bytes = 600;
  uint32_t captures = 0;
  bool random_bytes = false;

  static int capture(void* context, GameplayContext*, SnapshotStream* s) {
    Side* side = static_cast<Side*>(context);
    std::vector<uint8_t> bytes(side->capture_bytes);
    uint32_t x = 0x9E3779B9u * (side->captures + 1);
    for (size_t i = 0; i < bytes.size(); ++i) {
      x = x * 1664525u + 1013904223u;
      bytes[i] = side->random_bytes ? uint8_t(x >> 24) : uint8_t((i / 8 + side->captures) & 0x3F);
    }
    ++side->captures;
    uint32_t id = 0;
    for (ScriptFuncRef* f : side->functions) {
      int rc = snapshot_stream_add_script_ref(s, f, &id);
      if (rc != 0) return rc;
    }
    if (side->block != nullptr) {
      int rc = snapshot_stream_add_world_ref(s, side->block, &id);
      if (rc != 0) return rc;
    }
    return snapshot_stream_write(s, bytes.data(), uint32_t(bytes.size()));
  }
  static int header_build(void* context, GameplayContext*, const uint8_t** data, uint64_t* length, int* error) {
    Side* side = static_cast<Side*>(context);
    *data = side->record.data();
    *length = side->record.size();
    *error = 0;
    return 1;
  }
  static int scope(void* context, GameplayContext*, ScriptPrototype*** cache, const ScriptModuleRegistry** registry) {
    Side* side = static_cast<Side*>(context);
    *cache = &side->cache;
    *registry = &side->registry;
    return 0;
  }
  static int world(void* context, GameplayContext*, VolumeMaskCache** out) {
    *out = &static_cast<Side*>(context)->masks;
    return 0;
  }

  explicit Side(uint32_t humans, int32_t constant = 5) : record(header_record(humans)) {
    vm.install();
    module = make_module(&offsets, constant);
    registry.state[kModule] = SCRIPT_MODULE_LOADED;
    registry.module[kModule] = &module;
    EXPECT_EQ(world_property_registry_init(&masks), 0);
    ops = ReplayFileOps{this, header_build, scope, world};
    EXPECT_EQ(replay_manager_init(m.get()), 0);
    m->capture = capture;
    m->capture_context = this;
    g->replay_manager = &m->state;
    RaceSession* s = &g->session;
    s->human_count = int32_t(humans);
    for (uint32_t i = 0; i < humans; ++i) {
      s->humans[i] = reinterpret_cast<Rider*>(rider_bytes[i]);
      s->human_characters[i] = 3 + i;
    }
    EXPECT_EQ(replay_manager_open(m.get(), humans), 0);
    m->keyframe_interval = 60;  // every capture a keyframe: the ring keeps them all
    for (uint32_t i = 0; i < humans; ++i) EXPECT_EQ(input_stream_open(&m->input_records, &streams[i]), 0);
  }
  ~Side() {
    use();
    EXPECT_EQ(replay_load_state_release(m.get()), 0);
    StepResult r = {};
    EXPECT_EQ(replay_save_release(m.get(), &r), 0);
    for (InputRecordStream*& s : streams) input_stream_close(&m->input_records, &s);
    EXPECT_EQ(replay_manager_close(m.get()), 0);
    track_clear(&m->track);
    for (ScriptFuncRef* f : functions) script_funcref_release(f);
    world_data_block_release(block);
    script_prototype_drop_all(&cache);
    EXPECT_EQ(world_property_registry_free(&masks), 0);
    replay_file_ops_install(before);
  }
  // Makes this side's services the ones in force.
  void use() {
    const ReplayFileOps* was = replay_file_ops_install(&ops);
    if (before == nullptr) before = was;
  }
  void take_references() {
    for (uint32_t i = 0; i < 2; ++i) {
      const uint64_t end = i + 1 < offsets.size() ? offsets[i + 1] : module.data.size();
      const ScriptChunkSource src = {&module, module.data.data() + offsets[i], end - offsets[i]};
      ScriptFuncRef* f = nullptr;
      ASSERT_EQ(script_prototype_get(&cache, &src, &f), 0);
      ASSERT_NE(script_funcref_retain(f), 0);
      functions.push_back(f);
    }
    VolumeSpec spec;
    spec.levels = 2;
    const std::vector<uint8_t> blob = data_block_volumes({volume_stored(spec)});
    ASSERT_EQ(world_data_block_create(&block, &masks, 0x0305, blob.data(), blob.size()), 0);
  }
  // Frame 0 and every 60th frame is a capture; the riders' inputs change every 7 frames.
  void record_run(uint32_t frames) {
    ASSERT_EQ(replay_manager_end_request(m.get()), 0);
    for (uint32_t f = 0; f < frames + 2; ++f) {
      ASSERT_EQ(replay_manager_step(m.get(), g.get(), nullptr), 0) << f;
      for (uint32_t i = 0; i < 2; ++i) {
        if (streams[i] == nullptr) continue;
        const uint64_t word = uint64_t((f / 7 + i) & 3) << 12 | uint64_t(i) << 40;
        ASSERT_EQ(input_stream_append(streams[i], &m->recording, &word), 0);
      }
    }
  }
};

struct Snap {
  std::vector<uint8_t> bytes;
  int32_t tick;
  uint32_t keyframe, aux, marks[4];
  uint64_t scripts, worlds;
};

std::vector<Snap> ring_of(const ReplayManager* m) {
  std::vector<Snap> out;
  for (const SnapshotStream* s = m->ring.captured.head; s != nullptr; s = s->next) {
    Snap n = {std::vector<uint8_t>(s->data, s->data + s->used), s->tick, s->keyframe, s->aux, {}, s->scripts.count,
              s->worlds.count};
    memcpy(n.marks, s->marks, sizeof n.marks);
    out.push_back(n);
  }
  return out;
}

std::vector<uint64_t> inputs_of(const InputRecordStream* s) {
  return s ? std::vector<uint64_t>(s->entries, s->entries + s->count) : std::vector<uint64_t>{};
}

// Saves the side's recording into a vector.
std::vector<uint8_t> save(Side* side) {
  side->use();
  uint8_t* file = nullptr;
  uint64_t size = 0;
  EXPECT_EQ(replay_save(side->m.get(), side->g.get(), &file, &size), 0);
  std::vector<uint8_t> out(file, file + size);
  free(file);
  return out;
}

TEST(ReplaySaveLoad, ALoadedFileGivesBackTheRingTheReferencesAndTheInputs) {
  for (uint32_t humans = 1; humans <= 2; ++humans) {
    SCOPED_TRACE(humans);
    Side a(humans);
    a.take_references();
    a.record_run(150);
    const std::vector<Snap> ring = ring_of(a.m.get());
    ASSERT_EQ(ring.size(), 3u);
    const std::vector<uint8_t> file = save(&a);
    ASSERT_EQ(file.size(), 0x80000u);
    EXPECT_EQ(a.m->save_record, nullptr) << "a save that succeeded keeps no record";
    for (const SnapshotStream* s = a.m->ring.captured.head; s; s = s->next) EXPECT_EQ(s->borrows, 0u);
    ReplayFileInfo info = {};
    ASSERT_EQ(replay_file_verify(file.data(), file.size(), &info), 0);
    EXPECT_EQ(info.human_count, humans);
    EXPECT_EQ(info.characters[0], 3u);
    EXPECT_EQ(info.stream_count, 3u);
    ReplayFileInfo head = {};
    ASSERT_EQ(replay_file_info(file.data(), file.size(), &head), 0);
    EXPECT_EQ(memcmp(&head, &info, sizeof info), 0);
    EXPECT_EQ(replay_file_check(file.data(), file.size()), ZARN_EINVAL) << "a 512 KiB file is applied as it streams";

    Side b(humans);
    b.use();
    int32_t done = 0;
    ASSERT_EQ(replay_load(b.m.get(), b.g.get(), file.data(), file.size(), &done), 0);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(replay_loaded_ok(b.m.get()), 1);
    EXPECT_EQ(b.m->loaded, 1u);
    EXPECT_EQ(b.m->frames, a.m->frames);
    EXPECT_EQ(b.m->recorded_frames, a.m->recorded_frames);
    const std::vector<Snap> back = ring_of(b.m.get());
    ASSERT_EQ(back.size(), ring.size());
    for (size_t i = 0; i < ring.size(); ++i) {
      EXPECT_EQ(back[i].bytes, ring[i].bytes) << i;
      EXPECT_EQ(back[i].tick, ring[i].tick) << i;
      EXPECT_EQ(back[i].keyframe, ring[i].keyframe) << i;
      EXPECT_EQ(back[i].aux, ring[i].aux) << i;
      EXPECT_EQ(memcmp(back[i].marks, ring[i].marks, sizeof ring[i].marks), 0) << i;
      EXPECT_EQ(back[i].scripts, 2u) << i;
      EXPECT_EQ(back[i].worlds, 1u) << i;
    }
    EXPECT_EQ(b.m->ring.free_list.count, 7u);
    // The restored functions are the live ones' code, adopted by the loading side's module.
    SnapshotStream* first = b.m->ring.captured.head;
    for (uint32_t id = 1; id <= 2; ++id) {
      ScriptFuncRef* got = nullptr;
      ASSERT_EQ(snapshot_stream_get_script_ref(first, id, &got), 0);
      EXPECT_EQ(script_chunk_equal(got, a.functions[id - 1]), 1) << id;
      ASSERT_NE(got->prototype, nullptr);
      EXPECT_EQ(got->prototype->module, &b.module) << id;
    }
    WorldDataBlock* world = nullptr;
    ASSERT_EQ(snapshot_stream_get_world_ref(first, 1, &world), 0);
    ASSERT_EQ(world->size, a.block->size);
    EXPECT_EQ(memcmp(world->blob, a.block->blob, world->size), 0);
    uint32_t kind = 0;
    const uint8_t* bytes = nullptr;
    uint64_t length = 0;
    ASSERT_EQ(world_data_block_serialize(world, &kind, &bytes, &length), 0);
    EXPECT_EQ(kind, 0x0305u) << "the block's volumes keep their row word";
    for (uint32_t i = 0; i < humans; ++i) {
      EXPECT_EQ(inputs_of(b.streams[i]), inputs_of(a.streams[i])) << i;
      EXPECT_GT(b.streams[i]->count, 1u);
      EXPECT_EQ(b.streams[i]->position, 0);
    }
    // A second load while the first stands is refused and latched.
    EXPECT_EQ(replay_load(b.m.get(), b.g.get(), file.data(), file.size(), &done), ZARN_EBUSY);
    EXPECT_EQ(replay_load_should_retry(b.m.get(), ZARN_EBUSY), 0);
  }
}

TEST(ReplaySaveLoad, ALargeRecordingIsVersionFourAndVerifiedBeforeItIsHandedOut) {
  Side a(1);
  a.random_bytes = true;
  a.capture_bytes = 81920;
  a.take_references();
  a.record_run(400);
  ASSERT_GE(a.m->ring.captured.count, 6u);
  const std::vector<uint8_t> file = save(&a);
  ASSERT_GT(file.size(), 0x80000u);
  ReplayFileHeader h = {};
  replay_file_header_get(file.data(), &h);
  EXPECT_EQ(h.version, 4u);
  EXPECT_EQ(file.size(), h.area_length + 48024u);
  EXPECT_EQ(replay_file_check(file.data(), file.size()), 0);
  Side b(1);
  b.use();
  int32_t done = 0;
  ASSERT_EQ(replay_load(b.m.get(), b.g.get(), file.data(), file.size(), &done), 0);
  EXPECT_EQ(ring_of(b.m.get()).size(), a.m->ring.captured.count);
  EXPECT_EQ(ring_of(b.m.get()).back().bytes, ring_of(a.m.get()).back().bytes);
  // Any damaged byte of the records is found by the check the save system runs.
  std::vector<uint8_t> bad = file;
  bad[48016 + 64 + 40] ^= 0x10;
  EXPECT_EQ(replay_file_check(bad.data(), bad.size()), ZARN_EBADMSG);
}

TEST(ReplaySaveLoad, ASaveWithNothingCapturedLatches120UntilReleased) {
  Side a(1);
  a.use();
  uint8_t* file = nullptr;
  uint64_t size = 7;
  EXPECT_EQ(replay_save(a.m.get(), a.g.get(), &file, &size), ZARN_ENODATA);
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(size, 0u);
  ASSERT_NE(a.m->save_record, nullptr);
  EXPECT_EQ(replay_save_in_progress(a.m.get()), 0);
  // The recording goes on, but every save answers the first failure until the release.
  a.record_run(70);
  ASSERT_GT(a.m->ring.captured.count, 0u);
  EXPECT_EQ(replay_save(a.m.get(), a.g.get(), &file, &size), ZARN_ENODATA);
  StepResult r = {};
  ASSERT_EQ(replay_save_release(a.m.get(), &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, ZARN_ENODATA);
  EXPECT_EQ(a.m->save_record, nullptr);
  ASSERT_EQ(replay_save(a.m.get(), a.g.get(), &file, &size), 0);
  free(file);
}

TEST(ReplaySaveLoad, SavesAreRefusedWhileTheManagerIsBusyOrForBadCaptures) {
  Side a(1);
  a.record_run(70);
  a.use();
  uint8_t* file = nullptr;
  uint64_t size = 0;
  EXPECT_EQ(replay_save(nullptr, a.g.get(), &file, &size), ZARN_EINVAL);
  EXPECT_EQ(replay_save(a.m.get(), a.g.get(), nullptr, &size), ZARN_EINVAL);
  std::unique_ptr<GameplayContext> other{new GameplayContext()};
  EXPECT_EQ(replay_save(a.m.get(), other.get(), &file, &size), ZARN_EINVAL) << "another gameplay's manager";
  a.m->error = ZARN_EIO;
  EXPECT_EQ(replay_save(a.m.get(), a.g.get(), &file, &size), ZARN_EBUSY);
  a.m->error = 0;
  EXPECT_EQ(a.m->save_record, nullptr) << "checks before the gathering latch nothing";
  a.g->session.human_count = 3;
  EXPECT_EQ(replay_save(a.m.get(), a.g.get(), &file, &size), ZARN_ERANGE);
  a.g->session.human_count = 1;
  // A replay-state snapshot cannot go into a file without its track.
  a.m->ring.captured.head->content = SNAPSHOT_CONTENT_STATE;
  EXPECT_EQ(replay_save(a.m.get(), a.g.get(), &file, &size), ZARN_ENOTSUP);
  EXPECT_EQ(a.m->ring.captured.head->borrows, 0u) << "only gathered streams are pinned";
  StepResult r = {};
  ASSERT_EQ(replay_save_release(a.m.get(), &r), 0);
  a.m->ring.captured.head->content = SNAPSHOT_CONTENT_CAPTURE;
  // The pins are given back by the release, which refuses a stream showing none.
  SnapshotStream* second = a.m->ring.captured.head->next;
  ASSERT_NE(second, nullptr);
  second->used = 0;
  EXPECT_EQ(replay_save(a.m.get(), a.g.get(), &file, &size), ZARN_EILSEQ);
  EXPECT_EQ(a.m->ring.captured.head->borrows, 1u);
  a.m->ring.captured.head->borrows = 0;
  EXPECT_EQ(replay_save_release(a.m.get(), &r), ZARN_EINVAL);
  EXPECT_NE(a.m->save_record, nullptr);
  a.m->ring.captured.head->borrows = 1;
  ASSERT_EQ(replay_save_release(a.m.get(), &r), 0);
  EXPECT_EQ(r.error, ZARN_EILSEQ);
  EXPECT_EQ(a.m->ring.captured.head->borrows, 0u);
  second->used = 600;
}

// The node a playback restores from is the live game's, not part of the recording; a file
// without human riders has nothing to play and fails the dry run.
TEST(ReplaySaveLoad, TheRestoreNodeStaysOutAndARiderlessFileIsRefused) {
  Side a(1);
  a.record_run(130);
  ASSERT_EQ(a.m->ring.captured.count, 3u);
  a.m->restore_node = a.m->ring.captured.head->next;
  std::vector<uint8_t> file = save(&a);
  a.m->restore_node = nullptr;
  ReplayFileInfo info = {};
  ASSERT_EQ(replay_file_verify(file.data(), file.size(), &info), 0);
  EXPECT_EQ(info.stream_count, 2u);
  Side none(0);
  none.record_run(70);
  file = save(&none);
  EXPECT_EQ(replay_file_verify(file.data(), file.size(), &info), ZARN_EILSEQ);
  EXPECT_EQ(info.stream_count, 0u);
}

TEST(ReplaySaveLoad, AFileOfAnotherRiderCountIsRefusedAndLatched) {
  Side a(1);
  a.record_run(70);
  const std::vector<uint8_t> file = save(&a);
  Side b(2);
  b.use();
  int32_t done = 0;
  EXPECT_EQ(replay_load(b.m.get(), b.g.get(), file.data(), file.size(), &done), ZARN_EILSEQ);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(b.m->ring.captured.count, 0u);
  b.g->session.human_count = 1;
  EXPECT_EQ(replay_load(b.m.get(), b.g.get(), file.data(), file.size(), &done), ZARN_EILSEQ) << "latched";
  EXPECT_EQ(replay_load_should_retry(b.m.get(), ZARN_EILSEQ), 0);
  // The release clears the latched error: a fitting gameplay then takes the file.
  ASSERT_EQ(replay_load_state_release(b.m.get()), 0);
  EXPECT_EQ(b.m->load_error, 0);
  b.g->session.human_characters[0] = 3;
  ASSERT_EQ(replay_load(b.m.get(), b.g.get(), file.data(), file.size(), &done), 0);
  EXPECT_EQ(done, 1);
  ASSERT_EQ(replay_load_state_release(b.m.get()), 0);
  b.g->session.human_count = 2;
  // Another character is refused the same way.
  Side c(1);
  c.g->session.human_characters[0] = 9;
  c.use();
  EXPECT_EQ(replay_load(c.m.get(), c.g.get(), file.data(), file.size(), &done), ZARN_EILSEQ);
}

// A legacy file is read whole by the load: a damaged one answers its fault, a sound one
// 129 while the migration of its older records is not built; neither reaches the ring.
TEST(ReplaySaveLoad, ALegacyFileIsReadAndCheckedButNotTaken) {
  LegacyFileContent content;
  LegacyStreamContent stream;
  stream.plain.assign(900, 0x21);
  content.streams.push_back(stream);
  content.human_count = 1;
  content.characters[0] = 3;
  content.inputs[0] = {0x11};
  const std::vector<uint8_t> good = legacy_replay_file(content);
  ReplayFileInfo info = {};
  ASSERT_EQ(replay_file_info(good.data(), good.size(), &info), 0);
  EXPECT_EQ(info.human_count, 1u);
  EXPECT_EQ(info.characters[0], 3u);
  EXPECT_EQ(info.stream_count, 1u);
  std::vector<uint8_t> damaged = good;
  store_le32(damaged.data() + LEGACY_RECORDS_OFFSET + 4, 901);  // one byte more than the blob holds
  legacy_replay_seal(damaged);
  std::vector<uint8_t> unsealed = good;
  unsealed[LEGACY_RECORDS_OFFSET + 60] ^= 1;
  EXPECT_EQ(replay_file_info(unsealed.data(), unsealed.size(), &info), ZARN_EBADMSG);
  struct Case {
    const char* what;
    const std::vector<uint8_t>* file;
    int want;
  } cases[] = {{"sound", &good, ZARN_ENOTSUP}, {"a short blob", &damaged, ZARN_EILSEQ},
               {"a wrong checksum", &unsealed, ZARN_EBADMSG}};
  for (const Case& c : cases) {
    Side b(1);
    b.use();
    int32_t done = 0;
    EXPECT_EQ(replay_load(b.m.get(), b.g.get(), c.file->data(), c.file->size(), &done), c.want) << c.what;
    EXPECT_EQ(done, 0);
    EXPECT_EQ(b.m->ring.captured.count, 0u) << c.what;
    EXPECT_EQ(b.m->load_state, nullptr) << c.what;
  }
}

TEST(ReplaySaveLoad, ABusyRingAsksForARetryWithoutLatching) {
  Side a(1);
  a.record_run(70);
  const std::vector<uint8_t> file = save(&a);
  Side b(1);
  b.use();
  b.m->ring.slots[2].borrows = 1;
  int32_t done = 0;
  const int rc = replay_load(b.m.get(), b.g.get(), file.data(), file.size(), &done);
  EXPECT_EQ(rc, ZARN_EBUSY);
  EXPECT_EQ(replay_load_should_retry(b.m.get(), rc), 1);
  b.m->ring.slots[2].borrows = 0;
  ASSERT_EQ(replay_load(b.m.get(), b.g.get(), file.data(), file.size(), &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(replay_load_should_retry(b.m.get(), 0), 0);
}

// A file's function must be the serialized form of the loaded module's function that its
// identity names; otherwise nothing of the file is attached.
TEST(ReplaySaveLoad, AFunctionThatIsNotTheLiveOneRefusesTheWholeFile) {
  Side a(1);
  a.take_references();
  a.record_run(70);
  const std::vector<uint8_t> file = save(&a);
  struct Case {
    const char* what;
    int32_t constant;
    uint32_t row_state;
    uint32_t data_word;
  } cases[] = {
      {"other code at the same place", 6, SCRIPT_MODULE_LOADED, kDataWord},
      {"the module is not loaded", 5, 2, kDataWord},
      {"another module data", 5, SCRIPT_MODULE_LOADED, kDataWord ^ 1},
  };
  for (const Case& c : cases) {
    Side b(1, c.constant);
    b.registry.state[kModule] = c.row_state;
    memcpy(b.module.data.data() + 12, &c.data_word, 4);
    b.use();
    int32_t done = 0;
    EXPECT_EQ(replay_load(b.m.get(), b.g.get(), file.data(), file.size(), &done), ZARN_EILSEQ) << c.what;
    EXPECT_EQ(done, 0) << c.what;
    EXPECT_EQ(b.m->load_state, nullptr) << c.what;
    EXPECT_EQ(b.m->ring.captured.count, 0u) << c.what;
    for (const ScriptPrototype* p = b.cache; p != nullptr; p = p->next) EXPECT_EQ(p->restored, 0) << c.what;
    b.registry.state[kModule] = SCRIPT_MODULE_LOADED;
  }
}

// A saved replay stored through the save system, read back by its replay read job (the
// header applied while a 512 KiB file streams, the whole-file check on a larger one) and
// loaded into a fresh gameplay.
struct TransferTest : ::testing::Test {
  NeighbourScope neighbours{[] {
    SaveNeighbours t = neighbour_table();
    t.replay_file_validate = replay_file_check;
    return t;
  }()};
  LoadedGameData game;
  SaveFixture saves;
  SaveStore* store = nullptr;
  SaveServices services = {};
  void SetUp() override {
    ASSERT_TRUE(game.start());
    save_fixture_open(&saves, "replays");
    store = save_fixture_primary(&saves, 2);
    ASSERT_NE(store, nullptr);
    services.game_data = game.service;
    game.profile->players[0].character = 4;
    game.profile->players[1].character = -1;
  }
  void TearDown() override {
    if (store) {
      EXPECT_EQ(save_store_close_checked(&store), 0);
    }
    save_fixture_close(&saves);
  }
  // The game data's own replay header record, as the save takes it.
  std::vector<uint8_t> game_record() {
    const uint32_t words[8] = {11, 12, 13, 14, 15, 16, 17, 18};
    const uint8_t* data = nullptr;
    uint64_t length = 0;
    int error = 0;
    EXPECT_EQ(save_record_build_replay_header(game.profile, words, &game.session, &data, &length, &error), 1);
    return std::vector<uint8_t>(data, data + length);
  }
  // The job's result and the image it left in the session.
  int read_back(const char16_t* name, uint64_t capacity, std::vector<uint8_t>* image) {
    SaveReplayReadJob job = {};
    int error = 0;
    if (!save_replay_read_begin(&job, &services, store, name, capacity, &error)) return error;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (;;) {
      int completed = 0;
      SaveIoResult r;
      EXPECT_EQ(save_replay_read_poll(&job, &completed, &r, &error), 1) << error;
      if (completed) break;
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the replay read did not end";
        break;
      }
      platform_thread_yield();
    }
    SaveIoResult result = {};
    SaveOpStatus status = {};
    save_replay_read_finish(&job, 1, &result, &status);
    if (result.stop_code != 0) return result.stop_code;
    uint8_t* view = nullptr;
    uint64_t used = 0;
    if (!session_state_image_view(&game.session, &view, &used)) return ZARN_ENODATA;
    image->assign(view, view + used);
    int release_error = 0;
    EXPECT_EQ(save_record_release_owner(game.service, 1, &release_error), 1) << release_error;
    return 0;
  }
};

TEST_F(TransferTest, ASavedReplayComesBackThroughTheReadJobAndLoadsAtBothSizes) {
  for (int large = 0; large <= 1; ++large) {
    SCOPED_TRACE(large);
    Side a(1);
    a.record = game_record();
    a.take_references();
    a.random_bytes = large != 0;
    a.capture_bytes = large ? 81920 : 2000;
    a.record_run(large ? 400 : 130);
    const std::vector<uint8_t> file = save(&a);
    ASSERT_EQ(file.size() > 0x80000, large != 0) << file.size();
    const char16_t* name = large ? u"Replay large" : u"Replay small";
    int created = 0;
    ASSERT_EQ(save_store_create_slot(store, name, &created), 0);
    SaveIoResult w;
    ASSERT_EQ(save_write(store, name, file, &w), 0);
    ASSERT_EQ(w.error, 0);
    std::vector<uint8_t> image;
    ASSERT_EQ(read_back(name, file.size(), &image), 0);
    ASSERT_EQ(image, file);
    Side b(1);
    b.use();
    int32_t done = 0;
    ASSERT_EQ(replay_load(b.m.get(), b.g.get(), image.data(), image.size(), &done), 0);
    EXPECT_EQ(done, 1);
    ASSERT_EQ(ring_of(b.m.get()).size(), a.m->ring.captured.count);
    EXPECT_EQ(ring_of(b.m.get()).back().bytes, ring_of(a.m.get()).back().bytes);
    EXPECT_EQ(inputs_of(b.streams[0]), inputs_of(a.streams[0]));
  }
  // A large replay that its check refuses is stopped by the job with the check's answer.
  Side a(1);
  a.record = game_record();
  a.random_bytes = true;
  a.capture_bytes = 81920;
  a.record_run(400);
  std::vector<uint8_t> file = save(&a);
  ASSERT_GT(file.size(), 0x80000u);
  file[48016 + 100] ^= 1;
  int created = 0;
  ASSERT_EQ(save_store_create_slot(store, u"Damaged", &created), 0);
  SaveIoResult w;
  ASSERT_EQ(save_write(store, u"Damaged", file, &w), 0);
  std::vector<uint8_t> image;
  EXPECT_EQ(read_back(u"Damaged", file.size(), &image), ZARN_EBADMSG);
}

// Two references to one function (the live one and a copy restored from an earlier replay)
// share a root: the file names the first as the second's root, and a file whose second
// record claims a root of its own is refused.
TEST(ReplaySaveLoad, ReferencesOfOneFunctionShareTheirRoot) {
  Side a(1);
  a.take_references();
  ScriptPrototypeIdentity id = {};
  uint8_t* blob = nullptr;
  uint64_t size = 0;
  ASSERT_EQ(script_funcref_encode(a.functions[0], nullptr, nullptr, &id, &blob, &size), 0);
  static const int kEarlier = 0;
  ScriptFuncRef* copy = nullptr;
  ASSERT_EQ(script_prototype_restore(&a.cache, &id, blob, size, &kEarlier, nullptr, &copy), 0);
  free(blob);
  ASSERT_NE(script_funcref_retain(copy), 0);
  script_prototype_detach_owner(copy, &kEarlier);
  a.functions.push_back(copy);
  a.record_run(10);
  const std::vector<uint8_t> file = save(&a);
  // The records: 64 header bytes, then per record six words and a chunk.
  auto at = [&](uint64_t offset) {
    uint32_t v = 0;
    memcpy(&v, file.data() + 48016 + offset, 4);
    return v;
  };
  const uint64_t first = 64, second = first + 24 + 12 + at(first + 24), third = second + 24 + 12 + at(second + 24);
  ASSERT_EQ(at(third + 4), at(first + 4)) << "the third reference is the copy of the first";
  EXPECT_EQ(at(third + 16), 0u) << "its root is the first";
  EXPECT_EQ(at(second + 16), 1u);
  Side b(1);
  b.use();
  int32_t done = 0;
  ASSERT_EQ(replay_load(b.m.get(), b.g.get(), file.data(), file.size(), &done), 0);
  ASSERT_EQ(replay_load_state_release(b.m.get()), 0);
  std::vector<uint8_t> bad = file;
  const uint32_t own = 2;
  memcpy(bad.data() + 48016 + third + 16, &own, 4);
  uint64_t finished = 0;
  ASSERT_EQ(replay_file_finish(bad.data(), bad.size(), at(48), &finished, 0), 0);
  Side c(1);
  c.use();
  EXPECT_EQ(replay_load(c.m.get(), c.g.get(), bad.data(), bad.size(), &done), ZARN_EILSEQ);
  EXPECT_EQ(c.m->load_state, nullptr);
}

// A track recording: one replay-state snapshot at frame 60 whose segment sits on the
// fourth of six track points, written as the state snapshot's owners would.
int module_part(void*, GameplayContext*, SnapshotStream* s, uint32_t* split) {
  uint8_t bytes[40];
  for (uint32_t i = 0; i < 40; ++i) bytes[i] = uint8_t(0x40 + i);
  int rc = snapshot_stream_write(s, bytes, 40);
  *split = s->used;
  const uint8_t focus[8] = {0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7};
  return rc == 0 ? snapshot_stream_write(s, focus, 8) : rc;
}
int ai_part(void*, GameplayContext*, const CaptureIdentity* id, uint8_t** bytes, uint32_t* length) {
  AiRecord r;
  memset(&r, 0, sizeof r);
  r.rider_count = 2;
  return ai_record_encode(&r, id, bytes, length);
}
int contact_part(void*, GameplayContext*, const CaptureIdentity* id, SnapshotStream*, uint8_t** bytes,
                 size_t* length) {
  std::vector<ContactCapture> caps(2);
  memset(caps.data(), 0, sizeof(ContactCapture) * 2);
  caps[1].selection = 1;
  return contact_block_encode(caps.data(), 2, 7, id, bytes, length);
}
const StateSnapshotSources kParts = {nullptr, module_part, ai_part, contact_part};
// The live side's checks of a loaded snapshot: its actors and its roster agree.
const ReplayRebuildPhases kPhases = {
    nullptr, [](void*, GameplayContext*, ReplayRebuild*) { return 0; },
    [](void*, GameplayContext*, ReplayRebuild*, uint32_t) { return 0; },
    [](void*, GameplayContext*, ReplayRebuild*, uint32_t) { return 0; }};

struct TrackRecording {
  uint8_t block[40] = {};
  void record(Side* side) {
    state_snapshot_sources_install(&kParts);
    replay_rebuild_phases_install(&kPhases);
    ReplayManager* m = side->m.get();
    TrackBlock& t = m->track;
    memcpy(block, "ZARNAB01", 8);
    store_le32(block + 8, sizeof block);
    store_le32(block + 16, 16);
    store_le32(block + 36, grid_fnv1a(block, 36));
    for (uint32_t i = 0; i < 6; ++i) {
      TrackPoint p = {};
      p.epoch = 1;
      p.ticks = p.step = i + 1;
      p.epoch_start_ns = 1000;
      p.tick = int32_t(i);
      p.layout = 1u | (2u << 3);
      ASSERT_EQ(track_point_begin(&t, &p), 0);
      ASSERT_EQ(track_point_set_value(&t, 0, 10 + i), 0);
      ASSERT_EQ(track_point_set_value(&t, 1, 20 + i), 0);
      ASSERT_EQ(track_point_commit(&t), 0);
      if (i != 3) continue;
      SimCapturePtr c = sim_capture_make(2, 1, 3);
      ActorGrid a = {};
      a.identity = track_point_identity(&t.points[i]);
      a.block = block;
      a.block_size = sizeof block;
      uint64_t time = 0;
      ASSERT_EQ(track_point_time(&t.points[i], &time), 0);
      ASSERT_EQ(track_segment_add(&t, 60, time + 5, i, c.get(), &a), 0);
    }
    // The snapshot goes into a ring slot of state size, as the step commit leaves it.
    SnapshotStream* slot = snapshot_list_pop_front(&m->ring.free_list);
    ASSERT_NE(slot, nullptr);
    ASSERT_EQ(snapshot_stream_release(slot), 0);
    ASSERT_EQ(snapshot_stream_alloc(slot, SNAPSHOT_STATE_BYTES), 0);
    slot->tick = 60;
    ReplayPendingCapture pending{};
    m->pending_capture = &pending;
    m->pending_node = slot;
    m->frames = 60;
    side->g->session.initialised = 1;
    const CaptureIdentity id = track_point_identity(&t.points[3]);
    const int rc = state_snapshot_write(side->g.get(), slot, &id);
    m->pending_capture = nullptr;
    m->pending_node = nullptr;
    ASSERT_EQ(rc, 0);
    snapshot_list_push_back(&m->ring.captured, slot);
    m->frames = m->recorded_frames = 63;  // two more ticks after the segment
  }
  ~TrackRecording() {
    state_snapshot_sources_install(nullptr);
    replay_rebuild_phases_install(nullptr);
  }
};

TEST(ReplaySaveLoad, ATrackRecordingIsSavedAsAWrapperAndLoadsWithItsTrack) {
  Side a(2);
  TrackRecording rec;
  rec.record(&a);
  ASSERT_FALSE(HasFatalFailure());
  const std::vector<uint8_t> file = save(&a);
  ASSERT_GT(file.size(), 0x80000u);
  EXPECT_EQ(memcmp(file.data() + 48016, "ZARNRT01", 8), 0);
  ReplayFileInfo info = {};
  ASSERT_EQ(replay_file_verify(file.data(), file.size(), &info), 0);
  EXPECT_EQ(info.human_count, 2u);
  EXPECT_EQ(info.stream_count, 1u);
  ASSERT_EQ(replay_file_info(file.data(), file.size(), &info), 0);
  // A wrapper whose own header disagrees with the file it carries is refused.
  std::vector<uint8_t> bad = file;
  bad[48048] ^= 3;  // the human rider count
  uint64_t size = 0;
  ASSERT_EQ(replay_file_finish(bad.data(), bad.size(), bad.size() - 48024, &size, 1), 0);
  EXPECT_EQ(replay_file_verify(bad.data(), bad.size(), &info), ZARN_EILSEQ);
  // Loaded into a fresh gameplay of the same set-up: the snapshot and the track move in.
  Side b(2);
  b.g->session.initialised = 1;
  b.use();
  int32_t done = 0;
  ASSERT_EQ(replay_load(b.m.get(), b.g.get(), file.data(), file.size(), &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(replay_loaded_ok(b.m.get()), 1);
  EXPECT_EQ(b.m->track.segment_count, 1u);
  ASSERT_EQ(b.m->track.point_count, a.m->track.point_count);
  EXPECT_EQ(memcmp(b.m->track.points, a.m->track.points, sizeof(TrackPoint) * a.m->track.point_count), 0);
  EXPECT_EQ(b.m->track.segments[0].frame, 60);
  const std::vector<Snap> back = ring_of(b.m.get()), ring = ring_of(a.m.get());
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].bytes, ring[0].bytes);
  EXPECT_EQ(back[0].tick, 60);
  EXPECT_EQ(b.m->ring.captured.head->content, SNAPSHOT_CONTENT_STATE);
  EXPECT_EQ(b.m->ring.captured.head->capacity, uint64_t(SNAPSHOT_STATE_BYTES));
  EXPECT_EQ(b.m->recorded_frames, 63);
  // A gameplay of one rider cannot take it.
  Side c(1);
  c.use();
  EXPECT_EQ(replay_load(c.m.get(), c.g.get(), file.data(), file.size(), &done), ZARN_EILSEQ);
  EXPECT_EQ(c.m->track.point_count, 0u);
  // A header record that names one player for a two-rider run: the save's own check of
  // the file refuses it rather than hand out a file its loader would refuse.
  Side d(2);
  d.record = header_record(1);
  TrackRecording again;
  again.record(&d);
  ASSERT_FALSE(HasFatalFailure());
  d.use();
  uint8_t* out = nullptr;
  uint64_t out_size = 0;
  EXPECT_EQ(replay_save(d.m.get(), d.g.get(), &out, &out_size), ZARN_EILSEQ);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
