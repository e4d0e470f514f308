/*
 * Runs a sound world with its trigger table, and a crowd if asked, on top of a created sound
 * system. The start method borrows two bank slots, loads and attaches the world, then puts a
 * one-rider gameplay context and game data into the current module; stop undoes this and ends with
 * the rig's teardown. SoundWorldOutput then moves the scripted output by hand, so a test can count
 * what was really heard.
 */
#include "tests/support/sound_world_rig.h"

#include <stdlib.h>

#include "audio/engine/bank/sound_slot.h"
#include "audio/engine/core/mix_ring.h"
#include "audio/engine/core/sound_device.h"
#include "audio/game/sound_system.h"
#include "audio/game/world/sound_world_emitter.h"
#include "game/loop/race_session.h"
#include "game/rider/record/rider_record.h"
#include "tests/support/big_builder.h"
#include "tests/support/sound_device_drive.h"
#include "tests/support/sound_instance_rig.h"

namespace {

// Finds the rig through the owner's hook_data, which start sets. It notes the call and its
// listener, then gives the answer and handled word the test chose.
int hook_trigger(SoundSystemOwner* owner, const SoundGameplayRequest*, int32_t listener, int32_t* handled) {
  SoundWorldRig* r = static_cast<SoundWorldRig*>(owner->hook_data);
  ++r->hook_calls;
  r->hook_listener = listener;
  *handled = r->hook_handled;
  return r->hook_answer;
}

std::vector<XisoInputFile> world_files() {
  std::vector<XisoInputFile> files = sound_system_files();
  std::vector<std::vector<SoundLayerSpec>> instruments(SoundWorldRig::kInstruments,
                                                       std::vector<SoundLayerSpec>{SoundLayerSpec{}});
  // The crowd's lane events loop, as a crowd's murmur does.
  for (int32_t event : {6, 7}) instruments[event][0].loop_end = 111;
  // Swaps the bank in audio.big for one with kInstruments instruments, under the same inner name,
  // so creation loads it as the loading-screen bank.
  for (XisoInputFile& f : files)
    if (f.path == "data/audio/audio.big")
      f.data = big_build({{"data\\audio\\LoadingScreen.bnk", sound_instrument_bank(instruments)}});
  return files;
}

}  // namespace

// The actor points at the object in either case. Without with_actor the object has no link back,
// which gives a test an object that has no actor.
ScriptedObject::ScriptedObject(bool with_actor) {
  object->refs = 1;
  actor.kind = 7;
  actor.bound = 1;
  actor.object = object.get();
  if (with_actor) object->actor = &actor;
}

bool SoundWorldRig::start(const std::vector<SoundTriggerRecord>& triggers) {
  if (!rig.start(world_files()) || rig.create() != 0) return false;
  s = rig.audio->sound_system;
  // The crowd bank's slot is written below, so the bank table must reach that far.
  if (!s || s->host.banks.count <= (uint64_t)SOUND_EMITTER_CROWD_BANK) return false;
  const int32_t blob = s->host.banks.slots[SOUND_LOADING_BANK_SLOT].blob_index;
  const int32_t banks[2] = {kPlainBank, SOUND_EMITTER_CROWD_BANK};
  for (int i = 0; i < 2; ++i) {
    BankSlot& b = s->host.banks.slots[banks[i]];
    // Both slots are pointed at the blob already loaded for the loading screen, so no further bank
    // files are needed. The old slots are saved for stop to put back.
    saved[i] = b;
    b.state = 1;
    b.blob_index = blob;
  }
  files = std::make_unique<FileServiceRig>(std::vector<XisoInputFile>{{SOUND_TRIGGER_PATH, sound_trigger_file(triggers)}});
  if (sound_world_load(&world, files->service, &priority) != 0) return false;
  SoundSystemOwner* owner = &rig.audio->world_owner;
  hooks.speech_trigger = hook_trigger;
  owner->hooks = &hooks;
  owner->hook_data = this;
  if (sound_world_attach(&world, owner) != 0) return false;
  current = module.enter(&rig.device.context);
  if (!current) return false;
  gameplay.reset(new GameplayContext());
  rider.reset(new Rider());
  rider->select.player_index = 0;
  gameplay->course_slots.open = 1;
  gameplay->session.initialised = 1;
  gameplay->session.rider_count = 1;
  gameplay->session.riders[0] = rider.get();
  current->gameplay_context = gameplay.get();
  // Kept after current is known to be set, which is what stop checks before it restores them.
  kept_loaded = rig.data->loaded;
  kept_profile = rig.data->profile;
  kept_session = rig.data->session;
  rig.data->loaded = 1;
  rig.data->profile = profile.get();
  rig.data->session = session.get();
  return true;
}

// Needs a successful start, as it works on s. Group 0 alone gets the given values, and the crowd
// made is stored in the world player's leaf, where crowd() finds it.
int SoundWorldRig::open_crowd(uint64_t entries, float attack, float decay, float max_bend) {
  config.set.loaded = 1;
  config.groups[0].attack = attack;
  config.groups[0].decay = decay;
  config.groups[0].max_bend = max_bend;
  s->world_player.crowd = &config;
  return crowd_sound_create(&s->world_player.leaf, s, entries, SOUND_EMITTER_CROWD_BANK);
}

CrowdSound* SoundWorldRig::crowd() const { return s ? s->world_player.leaf : nullptr; }

void SoundWorldRig::close_crowd() {
  CrowdSound* c = crowd();
  if (!c) return;
  // The lane voices' slots call back into the entries: they go first.
  for (uint64_t i = 0; c->entries && i < c->entry_count; ++i)
    for (CrowdLane& l : c->entries[i].lanes) {
      SoundStopStatus st = {};
      // The stop may need several calls, so it is repeated until finished, at most 100 times per
      // voice.
      for (int k = 0; k < 100 && l.voice >= 0 && !st.finished; ++k)
        sound_slot_stop_by_id(&s->host, SOUND_SLOT_INSTANCE, l.voice, 0.0f, &st);
      l.voice = -1;
      l.monitor = nullptr;
    }
  s->world_player.leaf = nullptr;
  // The leaf is cleared first so that crowd() no longer returns it. fetch_sub gives the count from
  // before, so 1 means this was the last reference.
  if (c->references.fetch_sub(1) == 1) c->destroy(c->user);
}

int SoundWorldRig::refresh(WorldObject* o, int32_t shape, int32_t id, int32_t listener, float strength, uint8_t mode) {
  const float p[3] = {1.0f, 2.0f, 3.0f};
  return sound_world_emitter_refresh(&world, o, &source, shape, id, listener, strength, mode, p);
}

int SoundWorldRig::update(uint32_t i) { return sound_world_emitter_update(s, &world, emitter(i)); }

// Runs once: a later call returns true at once, whatever the first one reported. A failed step is
// remembered in ok while the rest still runs.
bool SoundWorldRig::stop() {
  if (stopped) return true;
  stopped = true;
  bool ok = true;
  if (s) {
    // Whatever still plays goes with its slot; the emitters forget it so they can be released.
    if (world.leaf && world.leaf->emitters) {
      for (uint32_t i = 0; i < SOUND_WORLD_EMITTERS; ++i) {
        SoundWorldEmitter* e = emitter(i);
        if (!e->active) continue;
        // The handle of an ungrouped emitter names a slot instance, while that of a grouped one
        // names a crowd member, so the two are ended by different calls.
        if (e->handle >= 0 && !e->grouped) sound_slot_stop_instance_by_id(&s->host, e->handle);
        if (e->grouped && e->handle >= 0 && crowd()) {
          StepResult r = {};
          for (int k = 0; k < 100 && !r.done; ++k) crowd_member_remove(crowd(), e->handle, 0.0f, &r);
        }
        free(e->instances.handles);
        e->instances = SoundInstanceList{};
        e->handle = -1;
        e->monitor = nullptr;
        e->launch_phase = 0;
        e->launch_error = 0;
        e->launch_pushed = 0;
        e->group_phase = 0;
        e->group_pushed = 0;
        e->group_error = 0;
        if (sound_world_emitter_release(e) != 0) ok = false;
      }
    }
    while (s->host.params.depth >= 0) sound_params_pop(&s->host.params);
    close_crowd();
    s->world_player.crowd = nullptr;
    const int32_t banks[2] = {kPlainBank, SOUND_EMITTER_CROWD_BANK};
    // Put back before the rig tears the host down, so that the loading blob is no longer named by
    // the two borrowed slots.
    for (int i = 0; i < 2; ++i) s->host.banks.slots[banks[i]] = saved[i];
  }
  // The world is detached from its owner before it is destroyed, and both steps come before the
  // rig frees the sound system.
  if (world.owner && sound_world_detach(&world, world.owner) != 0) ok = false;
  if (sound_world_holds(&world) && sound_world_destroy(&world) != 0) ok = false;
  if (current) {
    current->gameplay_context = nullptr;
    rig.data->loaded = kept_loaded;
    rig.data->profile = kept_profile;
    rig.data->session = kept_session;
  }
  module.restore();
  current = nullptr;
  if (!rig.teardown()) ok = false;
  return ok;
}

namespace {

// Plays the frames between the output's cursor and the ring's write position. Adding the ring
// length before the modulo handles a wrap: with the cursor 20 frames before the end and the write
// position at 10, the result is 30. Equal positions give 0, which counts as nothing to play.
bool play_ring(SoundWorldRig* w) {
  SoundDevice* device = &w->rig.audio->device;
  MixRing* ring = device->core->ring;
  SoundOutputDouble& output = w->rig.device.output;
  const uint32_t at = output.cursor.load() / MIX_RING_FRAME_BYTES;
  const uint32_t frames = (ring->write_position + MIX_RING_FRAMES - at) % MIX_RING_FRAMES;
  return frames == 0 || output.advance(frames);
}

}  // namespace

bool SoundWorldOutput::start(SoundWorldRig* rig) {
  w = rig;
  SoundDevice* device = &w->rig.audio->device;
  if (sound_device_hold_mix(device) != 0 || !device->core || !device->core->ring) return false;
  // Plays out what the ring already holds, so the first run counts sound from its own ticks.
  return play_ring(w);
}

// Each tick monitors the slots, mixes and plays the result, in that order, so a change made by the
// monitor is heard in the same tick. Returns -1 if a step fails, else the number of non-zero
// entries added to played during this call; 0 means silence.
int SoundWorldOutput::run(int ticks, float seconds) {
  SoundDevice* device = &w->rig.audio->device;
  SoundOutputDouble& output = w->rig.device.output;
  const size_t from = output.played.size();
  for (int tick = 0; tick < ticks; ++tick) {
    if (sound_slots_monitor(&w->s->host, seconds) != 0 || sound_device_mix_tick(device) != 0 || !play_ring(w))
      return -1;
  }
  int loud = 0;
  for (size_t i = from; i < output.played.size(); ++i) loud += output.played[i] != 0;
  return loud;
}

bool SoundWorldOutput::write_wav(const std::string& path) const { return w->rig.device.output.write_wav(path); }
