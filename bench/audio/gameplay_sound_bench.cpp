// The gameplay sound update of a race frame: six riders (two local players), 24 rider loop
// slots playing beside the swelling speed loop, the race music fading in, the countdown,
// progress, focus and seconds reads of every frame, a zone change every second whose fade
// walks the slots for the course banks' sounds, and the air check of each grounded rider.
// Budget: under 2% of the 16.7 ms frame (334 us). Run by hand on an idle machine:
// taskset -c 2 ./bench_audio --benchmark_filter=GameplaySoundUpdate
#include <benchmark/benchmark.h>

#include "audio/engine/bank/bank_slot.h"
#include "audio/engine/bank/sound_slot.h"
#include "audio/game/gameplay_sound.h"
#include "audio/game/rider/rider_loop_requests.h"
#include "audio/game/rider/rider_sounds.h"
#include "audio/game/rider/rider_voice.h"
#include "audio/game/sound_request.h"
#include "audio/game/sound_system.h"
#include "tests/support/gameplay_sound_rig.h"

namespace {

void GameplaySoundUpdate(benchmark::State& state) {
  GameplaySoundRig race;
  if (!race.start(6, 2)) {
    state.SkipWithError("no race");
    race.stop();
    return;
  }
  SoundSystem* s = race.s;
  BankSlot& loop_bank = s->host.banks.slots[RIDER_LOOP_BANK];
  const BankSlot kept = loop_bank;
  loop_bank.state = 1;
  loop_bank.blob_index = s->host.banks.slots[0].blob_index;
  // The course banks hold sounds of their own: the fade walks the slots and keeps the loops.
  for (uint32_t slot : {8u, 9u}) s->host.banks.slots[slot].blob_index = 1000;
  for (uint32_t i = 0; i < 6; ++i) rider_voice_ref_open(rider_voice_ref(race.rider(i)), race.rider(i));
  // Four loops a rider; the computer riders' loop forms want a course the rig has not, so
  // the local players' loops stand in for theirs.
  auto playing = [&] {
    uint32_t n = 0;
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i) n += s->host.slots[i].kind == SOUND_SLOT_INSTANCE;
    return n;
  };
  for (int32_t k = 0; k < 24 && playing() < 24; ++k) {
    Rider* r = race.rider((uint32_t)k % 2);
    SoundRequest q = {};
    int32_t id = -1;
    sound_request_play_loop(s, r, 51 + k, 100, &s->mix.bus[6].final_gain, 0, 0, &q, &id);
  }
  const uint32_t loops = playing();
  if (loops != 24) {
    state.SkipWithError("not 24 loop slots");
    race.stop_slots();
    loop_bank = kept;
    race.stop();
    return;
  }
  race.facts[0] = speed_loop_motion(3.0f, 0.5f, 100.0f);
  for (uint32_t i = 0; i < 6; ++i) {
    race.facts[i].progress = 0.05f;
    race.facts[i].zone_kind = 10;
  }
  for (uint8_t& e : rider_sound_block(s)->player_sound_enabled) e = 1;
  race.record.display_flags[0] = 1;
  race.record.time_limit = 60 * 3600;
  GameplaySoundBlock* b = gameplay_sound_block(s);
  uint32_t frame = 0;
  int failed = 0;
  for (auto _ : state) {
    // A zone of a high kind every second.
    race.facts[0].zone = (int32_t)(frame / 60);
    race.facts[0].zone_kind = frame % 60 == 0 ? 30 : 10;
    race.facts[0].motion_time[1] = 0.5f + 0.001f * (float)(frame % 1000);
    const int rc = gameplay_sound_update(s);
    if (rc != 0 && !failed) failed = rc;
    ++frame;
    benchmark::DoNotOptimize(b->speed_loop_level);
  }
  if (failed) state.SkipWithError("the update failed");
  state.counters["slots"] = loops + race.keyed(speed_loop_hook);
  race.stop_slots();
  loop_bank = kept;
  race.stop();
}
BENCHMARK(GameplaySoundUpdate);

}  // namespace
