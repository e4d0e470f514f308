/*
 * Brings up a real sound system inside a hand-wired race, so that the gameplay sound update can be
 * run and its effects counted. start() creates the sound system, enters a module, links context,
 * session and riders, and installs a table of reads that answers from the rig's own records. A
 * test then changes those records between updates and counts the slots and timers that result.
 * stop() works backwards: it restores the earlier table, empties timers and slots, and drops the
 * borrowed pointers before the teardown.
 */
#include "tests/support/gameplay_sound_rig.h"

#include <string.h>

#include "audio/engine/bank/bank_slot.h"
#include "audio/engine/bank/sound_slot.h"
#include "audio/engine/bank/sound_timer.h"
#include "audio/game/game_cue.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session_ops.h"
#include "host/float/x87_env.h"
#include "tests/support/big_builder.h"
#include "tests/support/sound_instance_rig.h"

namespace {

// Takes the standard sound system files and replaces the contents of one archive with a bank of
// 124 default one-layer instruments. The other files are passed on unchanged.
std::vector<XisoInputFile> gameplay_files() {
  std::vector<XisoInputFile> files = sound_system_files();
  std::vector<std::vector<SoundLayerSpec>> instruments(124, std::vector<SoundLayerSpec>{SoundLayerSpec{}});
  for (XisoInputFile& f : files)
    if (f.path == "data/audio/audio.big")
      f.data = big_build({{"data\\audio\\LoadingScreen.bnk", sound_instrument_bank(instruments)}});
  return files;
}

// Matches the rider by address, so facts[i] belongs to riders[i]. The output is reset first, which
// leaves default facts rather than another rider's when the read fails.
int facts_of(void* context, const Rider* rider, const RiderStepContext*, GameplayRiderFacts* out) {
  GameplaySoundRig* r = static_cast<GameplaySoundRig*>(context);
  *out = GameplayRiderFacts{};
  // A non-zero code is returned before the lookup, so a test can make the read fail whichever
  // rider is asked for.
  if (r->facts_code != 0) return r->facts_code;
  for (size_t i = 0; i < r->riders.size(); ++i)
    if (r->riders[i].get() == rider) {
      *out = r->facts[i];
      return 0;
    }
  return ZARN_ENODATA;
}

int words_of(void* context, const GameModule*, const GameplayContext*, GameplayRaceWords* out) {
  *out = static_cast<GameplaySoundRig*>(context)->words;
  return 0;
}

// An initialised sound record of seven entries outside any zone, no countdown running.
GameplayRiderFacts quiet_facts() {
  GameplayRiderFacts f = {};
  f.zone = -1;
  f.progress_total = 1.0f;
  f.countdown = -1.0f;
  f.countdown_sign = -1.0f;
  f.record_entries = GAMEPLAY_SOUND_RECORD_MIN;
  f.record_ready = 1;
  f.jump = RiderSoundFacts{1, 0, 0.0f, -1.0f};
  return f;
}

int creation_params(void* context, Rider*, const RiderCreationParams** out) {
  *out = &static_cast<GameplaySoundRig*>(context)->params;
  return 0;
}

int module_blocks(void*, GameModule*, RaceModuleBlocks* out) {
  *out = RaceModuleBlocks{};
  return 0;
}

}  // namespace

GameplayRiderFacts speed_loop_motion(float value, float peak, float span_end) {
  GameplayRiderFacts f = quiet_facts();
  f.motion_mode = 1;
  f.has_motion = 1;
  f.motion_state = 1;
  f.motion_time[0] = value;
  f.motion_time[1] = peak;
  f.motion_time[2] = span_end;
  return f;
}

bool GameplaySoundRig::start(uint32_t rider_count, uint32_t local_players) {
  // The steps run in this order and stop at the first that fails, before the race is wired or the
  // table installed.
  if (x87_environment_init() != 1 || !rig.start(gameplay_files()) || rig.create() != 0) return false;
  s = rig.audio->sound_system;
  if (!s) return false;
  // Slots 0, 8 and 9 share the blob of the loading bank, so one loaded bank serves all four.
  // stop() has to detach them again before the teardown.
  const int32_t blob = s->host.banks.slots[SOUND_LOADING_BANK_SLOT].blob_index;
  for (uint32_t slot : {0u, 8u, 9u}) {
    s->host.banks.slots[slot].state = 1;
    s->host.banks.slots[slot].blob_index = blob;
  }
  current = module.enter(&rig.device.context);
  if (!current) return false;
  current->gameplay_context = g.get();
  current->event_mode = event.get();
  event->current = &record;
  g->module = current;
  g->course_slots.open = 1;
  g->initialised = 1;
  g->current = GAMEPLAY_RACING;
  RaceSession* session = &g->session;
  session->initialised = 1;
  session->context = g.get();
  // These are addresses inside the rig's zeroed 64-byte buffer, at bytes 0 and 32, not built
  // objects. The holder and record pointers below share byte 0, so a write through one shows
  // through the others.
  session->pool = reinterpret_cast<RacePool*>(session_words);
  session->tracker = reinterpret_cast<RacePositionTracker*>(session_words + 32);
  g->world_holder = session_words;
  g->course_record = session_words;
  // The table starts as a copy of the unbuilt one, and only the context and two entries are
  // replaced.
  race_ops = *race_session_ops_unbuilt();
  race_ops.context = this;
  race_ops.rider_creation_params = creation_params;
  race_ops.module_blocks = module_blocks;
  g->race_ops = &race_ops;
  params = RiderCreationParams{nullptr, g.get(), session, nullptr, nullptr, session_words, session_words, session_words};
  session->human_count = (int32_t)local_players;
  rig.data->sections[3] = &section3;
  // With three riders and one local player, rider 0 is human with player index 0, while riders 1
  // and 2 are computers with index -1. The facts array bounds the rider count at six.
  for (uint32_t i = 0; i < rider_count; ++i) {
    const bool human = i < local_players;
    riders.push_back(rider_build(human ? RIDER_KIND_HUMAN : RIDER_KIND_COMPUTER));
    Rider* r = riders.back().get();
    r->life.active = 1;
    r->select.player_index = human ? (int32_t)i : -1;
    r->select.selection = (int32_t)i;
    r->ground.rank = (int32_t)i;
    r->links.race_session = session;
    r->embedded.params.game_data = rig.data.get();
    r->embedded.params.gameplay = g.get();
    session->riders[i] = r;
    if (human) session->humans[i] = r;
    facts[i] = quiet_facts();
  }
  session->rider_count = (int32_t)rider_count;
  session->focus_rider = riders.empty() ? nullptr : riders[0].get();
  ops = GameplaySoundOps{this, facts_of, words_of};
  before = gameplay_sound_ops_install(&ops);
  s->level_tail.state_word = GAMEPLAY_TAIL_READY;
  return true;
}

bool GameplaySoundRig::stop() {
  // The earlier table may have been null, so the installed one is compared with ours as well. A
  // second stop() meets neither condition and leaves the table alone.
  if (before || gameplay_sound_ops() == &ops) gameplay_sound_ops_install(before);
  before = nullptr;
  if (!s) return true;
  // Timers and slots are emptied while their banks are still attached; the bank slots are given up
  // only afterwards.
  cancel_timers();
  stop_slots();
  for (uint32_t slot : {0u, 8u, 9u}) {
    s->host.banks.slots[slot].state = 0;
    s->host.banks.slots[slot].blob_index = -1;
  }
  rig.data->sections[3] = nullptr;
  g->session.pool = nullptr;
  g->session.tracker = nullptr;
  g->race_ops = nullptr;
  if (current) {
    current->gameplay_context = nullptr;
    current->event_mode = nullptr;
  }
  module.restore();
  current = nullptr;
  s = nullptr;
  return rig.teardown();
}

uint32_t GameplaySoundRig::playing(int32_t instrument) const {
  uint32_t n = 0;
  for (uint32_t i = 0; i < SOUND_SLOTS; ++i)
    n += s->host.slots[i].kind == SOUND_SLOT_INSTANCE && s->host.slots[i].instrument == instrument;
  return n;
}

uint32_t GameplaySoundRig::keyed(SoundFrameFn key) const {
  uint32_t n = 0;
  for (uint32_t i = 0; i < SOUND_SLOTS; ++i)
    n += s->host.slots[i].kind != SOUND_SLOT_FREE && s->host.slots[i].frame_callback.callback == key;
  return n;
}

// The payload is raw bytes, so it is copied into a typed struct before reading. Free entries are
// skipped first.
uint32_t GameplaySoundRig::timed(int32_t cue) const {
  uint32_t n = 0;
  for (const SoundTimerEntry& e : s->host.timers.entries) {
    if (e.period == SOUND_TIMER_FREE) continue;
    CueTimedPayload p;
    memcpy(&p, e.payload, sizeof p);
    n += p.cue == cue;
  }
  return n;
}

// One stop call need not free a slot, so it is repeated; the limit of 100 ends the loop even if
// the slot stays taken.
void GameplaySoundRig::stop_slots() {
  for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
    SoundStopStatus st = {};
    for (int k = 0; k < 100 && s->host.slots[i].kind != SOUND_SLOT_FREE; ++k)
      sound_slot_stop(&s->host, &s->host.slots[i], &st);
  }
}

void GameplaySoundRig::cancel_timers() {
  int32_t done = 0;
  for (int k = 0; k < 100 && !done; ++k) sound_timer_cancel_all(&s->host.timers, &done);
}
