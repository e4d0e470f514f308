// A course's gameplay sound load, its stop and its unload.
#include "audio/game/sound_gameplay.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "audio/engine/bank/bank_slot.h"
#include "audio/engine/bank/sound_slot.h"
#include "audio/engine/bank/sound_timer.h"
#include "audio/game/gameplay_sound.h"
#include "audio/engine/bank_loader.h"
#include "audio/engine/mix_buses.h"
#include "audio/game/game_cue.h"
#include "audio/game/game_music.h"
#include "audio/game/level_sound.h"
#include "audio/game/object_sound.h"
#include "audio/game/race_sounds.h"
#include "audio/game/region_ambience.h"
#include "audio/game/rider/rider_grunts.h"
#include "audio/game/rider/rider_loop_hooks.h"
#include "audio/game/rider/rider_sound_tables.h"
#include "audio/game/sound_frame.h"
#include "audio/game/sound_pause.h"
#include "audio/game/sound_reset.h"
#include "audio/game/sound_system.h"
#include "audio/game/speech/speech_runtime.h"
#include "audio/game/step_fold.h"
#include "audio/game/ui_audio.h"
#include "files/gamedata/game_data.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/rider/record/rider_record.h"
#include "host/common/status.h"

// Loads a course's gameplay sound, stops it and unloads its banks, as three resumable phase
// machines. Each runner loops over a phase word kept in the sound system and advances it when a
// step completes; a step that must wait returns a nonzero code and leaves the word alone, so the
// next call re-enters the same phase. The load and the unload share one record, world_load, and
// the stop keeps its own in stop_all. The load latches a hard error, while the stop and the unload
// note most errors and go on, so one failing part does not keep the rest from being released. A
// finished unload zeroes the shared record, which is what lets another load begin.
const float kSoundGameplayLevels[20] = {0.8f, 1.0f, 0.8f,  0.55f, 0.43f, 0.75f, 0.8f, 0.5f, 0.75f, 0.75f,
                                        0.9f, 0.9f, 0.9f, 0.9f,  0.8f,  0.85f, 0.9f, 1.0f, 1.0f,  0.95f};

namespace {

// Clears the output as well as refusing, so a caller that looks at the pointer finds null. With
// this table in place the load fails at its grunt phase, while the unload notes the error and
// carries on.
int unbuilt_loader(void*, SoundBankLoader*, BankLoader** out) {
  if (out) *out = nullptr;
  return ZARN_ENOTSUP;
}
const SoundCourseOps kUnbuilt = {nullptr, unbuilt_loader};
// Never null: it starts at the unbuilt table and the install function falls back to it, so callers
// use it without a check.
const SoundCourseOps* g_ops = &kUnbuilt;

int entry_check(const SoundSystem* s) {
  // The pointers are tested left to right before they are followed, and the record must be the
  // live one of its own services, which turns away a stale or foreign system.
  if (!s || !s->services || sound_system_live(s->services) != s || !s->services->context) return ZARN_EINVAL;
  if (!sound_services_on_owner(s->services)) return ZARN_EPERM;
  return ZARN_OK;
}

// Read at each use, so a priority changed between two calls applies to the requests still to come.
int32_t priority_of(const SoundSystem* s) {
  return s->music.library.file_priority ? *s->music.library.file_priority : 0;
}

// On 0 the output is not null: a hook that answers 0 without giving a loader is turned into
// ZARN_ENODATA here, so callers need to test the code alone.
int engine_loader(SoundSystem* s, BankLoader** out) {
  *out = nullptr;
  if (!s->host.loader) return ZARN_ENODATA;
  const int rc = g_ops->bank_loader(g_ops->context, s->host.loader, out);
  if (rc != 0) return rc;
  return *out ? ZARN_OK : ZARN_ENODATA;
}

// ---- the load ----------------------------------------------------------------------------

// Every link the load leans on must agree before anything is touched.
int load_links(SoundSystem* s, GameplayContext* g) {
  // Checked on each call of the load, not just the first. A link that breaks midway is answered
  // before the phase machine runs and is not latched, so the load can go on once the links agree
  // again.
  GameModule* m = g->module;
  if (!m || game_module_current_get() != m || m->gameplay_context != g) return ZARN_ENODATA;
  RaceSession* race = &g->session;
  // The grunt phase uses humans[0] without a test of its own and relies on this one.
  if (race->rider_count < 1 || !race->humans[0] || !race->riders[0]) return ZARN_ENODATA;
  if (!s->music.player && !s->music.loaded) return ZARN_ENODATA;
  // The slot table must hold all 16 slots, because the walk checks a slot number from the list
  // against that constant and not against the table's real count.
  if (!s->world_player_made || !s->host.banks.slots || s->host.banks.count < SOUND_WORLD_BANK_SLOTS) return ZARN_ENODATA;
  if (!s->mix.levels || !s->services->game_data) return ZARN_ENODATA;
  return ZARN_OK;
}

// Nulling both pointers makes a repeat harmless: the last load phase and the first unload phase
// both come here.
void load_free_strings(SoundWorldLoad* w) {
  free(w->directory);
  free(w->entry_name);
  w->directory = nullptr;
  w->entry_name = nullptr;
}

// Phase 3: every entry of the list's world section; -3 carries the base directory. A slot
// above 15 could never be unloaded, so it is refused.
int load_walk(SoundSystem* s, SoundWorldLoad* w) {
  SoundWorldBanks* banks = &s->world_banks;
  const SoundFrameOps* ops = sound_frame_ops();
  for (;;) {
    int32_t slot = BANK_SLOT_NONE;
    // The cursor, the section flag and both strings live in the load record, so a walk that
    // returns early is taken up from there by the next call.
    int rc = bank_list_next_world_bank(&w->list, &w->cursor, &w->in_world, &w->directory, &w->entry_name, &slot);
    if (rc != 0) return rc;
    if (slot == BANK_SLOT_WORLD_BASE) {
      const size_t n = w->directory ? strlen(w->directory) : 0;
      // A length equal to the buffer size is refused too, since the copy below takes n + 1 bytes
      // for the terminator.
      if (n >= sizeof banks->base_path) return ZARN_EOVERFLOW;
      if (w->directory) memcpy(banks->base_path, w->directory, n + 1);
      banks->base_path_set = 1;
      continue;
    }
    if (slot == BANK_SLOT_NONE) return ZARN_OK;  // the walk's end
    if (slot >= (int32_t)SOUND_WORLD_BANK_SLOTS) return ZARN_EINVAL;
    // Other negative slot numbers load nothing; their entry name is just freed below and the walk
    // moves on.
    if (slot >= 0 && w->entry_name) {
      if (!w->directory) return ZARN_ENODATA;
      char path[SOUND_WORLD_BASE_BYTES + 64];
      // No separator is added between the parts, so the directory must bring its own: "snd/" and
      // "a.bnk" give "data/snd/a.bnk", but "snd" would give "data/snda.bnk".
      const int n = snprintf(path, sizeof path, "data/%s%s", w->directory, w->entry_name);
      // snprintf answers the length it wanted to write, so a value equal to or above the buffer
      // size means the path was cut short and must not be opened.
      if (n < 0 || (size_t)n >= sizeof path) return ZARN_EOVERFLOW;
      w->entry_slot = slot;
      int32_t taken = 0;
      rc = ops->bank_load(ops->context, s->host.loader, &s->host.banks, s->config.file_service, (uint32_t)slot,
                          path, priority_of(s), &taken);
      if (rc != 0) return rc;
    }
    // The name belongs to one entry and goes before the next is fetched. The directory stays, as
    // later entries build their paths from it.
    free(w->entry_name);
    w->entry_name = nullptr;
  }
}

// Phase 8: the first player's grunt banks by its character and option byte.
int load_grunts(SoundSystem* s, GameplayContext* g) {
  BankLoader* loader = nullptr;
  int rc = engine_loader(s, &loader);
  if (rc != 0) return rc;
  Rider* rider = g->session.humans[0];
  const SessionState* players = static_cast<const SessionState*>(g->session_state);
  int8_t character = 0, option = 0;
  // Two selections for the same rider: index 0 gives the character and index 1 the option. Both
  // must succeed before a bank is asked for.
  rc = rider_voice_select(s->services->game_data, players, rider, 0, &character);
  if (rc == 0) rc = rider_voice_select(s->services->game_data, players, rider, 1, &option);
  if (rc != 0) return rc;
  int32_t loaded = 0;
  return rider_grunt_banks_load(s, loader, character, option, priority_of(s), &loaded);
}

int load_run(SoundSystem* s, GameplayContext* g, SoundWorldLoad* w) {
  SoundWorldBanks* banks = &s->world_banks;
  for (;;) {
    int rc = ZARN_OK;
    // A break moves on to the next phase through the increment below the switch; a return leaves
    // the phase as it is, to be entered again.
    switch (w->phase) {
      case 0:
        if (banks->error != 0) return banks->error;
        // Waits until the previous course's leaf, crowd work and bank state are gone. Nothing has
        // been changed yet at this point, so the wait costs nothing.
        if (s->world_player.leaf || s->world_player.crowd_busy || banks->state != 0) return ZARN_EBUSY;
        memcpy(s->mix.levels, kSoundGameplayLevels, sizeof kSoundGameplayLevels);
        w->bus_cursor = 0;
        break;
      case 1:
        while (w->bus_cursor < SOUND_GAMEPLAY_BUSES) {
          // Hands each bus its own requested gain again after the level table was replaced. The
          // cursor is in the record, so a bus that answers an error or busy is the one retried,
          // not bus 0.
          rc = sound_mix_set_bus_gain(&s->mix, w->bus_cursor, s->mix.bus[w->bus_cursor].requested);
          if (rc != 0) return rc;
          ++w->bus_cursor;
        }
        banks->name[0] = 0;
        break;
      case 2:
        if (!w->list_loaded) {
          // The loader answers true on success, so the reason for a false has to be fetched
          // separately. A busy reason brings the next call back to this line.
          if (!bank_list_load(&w->list, s->config.file_service, priority_of(s))) return bank_list_error(&w->list);
          // Set only after a successful read; the last load phase and the unload go by this flag
          // to know whether there is a list to free.
          w->list_loaded = 1;
        }
        w->cursor = 0;
        w->in_world = 0;
        break;
      case 3:
        rc = load_walk(s, w);
        if (rc != 0) return rc;
        break;
      case 4:
        if (banks->state != 0) return ZARN_EBUSY;
        rc = sound_bank_slot_reserve(&s->host.banks, SOUND_WORLD_BANK_SLOT, SOUND_WORLD_STREAM_BYTES);
        if (rc != 0) return rc;
        // State 1 means the first stream buffer is reserved and the second is not yet. Any nonzero
        // state tells the unload there is something to give back, even if the load fails in the
        // next phase.
        banks->state = 1;
        break;
      case 5:
        rc = sound_bank_slot_reserve(&s->host.banks, SOUND_EXTRA_STREAM_SLOT, SOUND_EXTRA_STREAM_BYTES);
        if (rc != 0) return rc;
        banks->state = SOUND_WORLD_BANKS_LOADED;
        break;
      case 6: {
        int32_t present = 0;
        rc = game_data_has_section(s->services->game_data, 0, &present);
        if (rc != 0) return rc;
        if (!present) return ZARN_ENODATA;
        break;
      }
      case 7: {
        const EventMode* mode = g->module->event_mode;
        // Player mode 2 opens the link with two listeners; any other mode, or no event mode at
        // all, gives one.
        const uint32_t listeners = mode && mode->player_mode == 2 ? 2u : 1u;
        rc = sound_world_link_open(&s->world_player, &s->host_owner, s->config.file_service, priority_of(s),
                                   listeners, SOUND_WORLD_LEAF_KIND, SOUND_WORLD_LEAF_NAME);
        if (rc != 0) return rc;
        break;
      }
      case 8:
        rc = load_grunts(s, g);
        if (rc != 0) return rc;
        // Raised after the banks, the stream buffers, the world link and the grunt banks have all
        // gone through.
        s->world_ready = 1;
        break;
      case 9:
        if (w->list_loaded) {
          if (!bank_list_free(&w->list)) return bank_list_error(&w->list);
          w->list_loaded = 0;
        }
        load_free_strings(w);
        // Goes straight from 9 to 11 and returns before the increment, so phase 10 is not used.
        w->phase = SOUND_WORLD_LOADED;
        return ZARN_OK;
      default:
        return ZARN_EINVAL;
    }
    ++w->phase;
  }
}

// ---- the stop ------------------------------------------------------------------------------

void stop_add(SoundStopAll* b, int32_t e) {
  // Keeps the first two nonzero errors and drops later ones: 5, 0, 22, 12 leaves 5 as the first
  // and 22 as the second.
  if (e == 0) return;
  if (b->first_error == 0) b->first_error = e;
  else if (b->second_error == 0) b->second_error = e;
}

// A resumable end: true once done (its errors kept); false with *rc what to answer.
bool stop_until(SoundStopAll* b, int rc, const StepResult& r, int* out_rc) {
  // Three outcomes. A finished step has its two result errors noted, and rc is not consulted. An
  // unfinished step with a hard error is noted and counted as ended, so the stop can go on. An
  // unfinished step that is busy, or answers 0, must wait.
  if (!r.done) {
    if (rc != 0 && !step_busy(rc)) {
      stop_add(b, rc);
      return true;
    }
    *out_rc = rc != 0 ? rc : ZARN_EBUSY;
    // The answer is never 0 here, because callers pass it up and a 0 would be read as the phase
    // being complete.
    return false;
  }
  stop_add(b, r.error);
  stop_add(b, r.error2);
  return true;
}

// Phase 0: the race music, the tune, the speech side, the begin that still runs and the loop
// restart.
int stop_race_sounds(SoundSystem* s, SoundStopAll* b) {
  int rc = 0;
  StepResult r = {};
  // The caller starts the cursor at 1, so the steps run 1 to 5, with 4 falling to the default
  // branch. A waiting step keeps its number and the finished ones are not run again.
  while (b->cursor <= 5) {
    // Cleared for each step so that the errors of one are not counted again for the next.
    r = {};
    switch (b->cursor) {
      case 1: rc = race_music_finish(s, &r); break;
      case 2: rc = chartune_finish(s, &r); break;
      case 3: {
        const SoundFrameOps* ops = sound_frame_ops();
        rc = ops->gameplay_sounds_drain(ops->context, s, &r);
        break;
      }
      case 5:
        // A loop restart left half-way would hold its rider's reference and a borrow.
        rc = loop_restart_finish(s, nullptr, &r);
        break;
      default:
        // The retire cancels the activation only after the sound stops: a begin left
        // running is ended here rather than waited for.
        if (s->level_begin.phase == 0 && s->level_begin.finish_phase == 0 && s->level_tail.phase == 0) {
          // With no begin, finish or tail under way there is nothing to end, so the step is marked
          // done by hand to pass the test below.
          r.done = 1;
          rc = 0;
        } else {
          rc = level_sound_begin_finish(s, &r);
          if (r.done && s->level_tail.phase != 0) {
            StepResult t = {};
            rc = level_sound_tail_finish(s, &t);
            r = t;
          }
        }
        break;
    }
    int answer = 0;
    if (!stop_until(b, rc, r, &answer)) return answer;
    ++b->cursor;
  }
  b->cursor = 0;
  return ZARN_OK;
}

int stop_pause(SoundSystem* s, SoundStopAll* b) {
  // No cursor is used here. The pause and overlay words themselves tell a repeated call what is
  // left to release.
  SoundPauseHooks& p = s->pause;
  int answer = 0;
  if (p.pause_state != 0 || p.pause_release_phase != 0 || p.pause_requester) {
    StepResult r = {};
    const int rc = sound_pause_release_own(s, &r);
    if (!stop_until(b, rc, r, &answer)) return answer;
  }
  if (p.overlay_requester || p.overlay.state != 0 || p.overlay.release_state != 0) {
    StepResult r = {};
    const int rc = sound_overlay_release_own(s, &r);
    if (!stop_until(b, rc, r, &answer)) return answer;
  }
  return ZARN_OK;
}

int stop_objects(SoundSystem* s, SoundStopAll* b) {
  ObjectSoundEvents* e = &s->object_events;
  int answer = 0;
  if (e->hold.object || e->hold.script || e->hold.finishing) {
    StepResult r = {};
    const int rc = object_sound_event_hold_release(s, &r);
    if (!stop_until(b, rc, r, &answer)) return answer;
  }
  // A failed event still being dealt with holds the phase before any slot is touched.
  if (e->failed.busy) return ZARN_EBUSY;
  while (b->cursor < OBJECT_SOUND_EVENTS) {
    // Slots that are not live are passed over; the cursor keeps its place when a live one has to
    // wait.
    if (e->slots[b->cursor].live) {
      StepResult r = {};
      const int rc = object_sound_event_stop(s, b->cursor, s, 1, &r);
      if (!stop_until(b, rc, r, &answer)) return answer;
    }
    ++b->cursor;
  }
  b->cursor = 0;
  return ZARN_OK;
}

int stop_cues_and_slots(SoundSystem* s, SoundStopAll* b) {
  int answer = 0;
  if (b->cursor == 0) {
    CueSlot* cue = &s->main_cue;
    if (cue->active || cue->finishing || cue->instances_live) {
      StepResult r = {};
      const int rc = game_cue_slot_finish(s, cue, &r);
      if (!stop_until(b, rc, r, &answer)) return answer;
    }
    StepResult r = {};
    const int rc = game_cue_timed_stop(s, &r);
    if (!stop_until(b, rc, r, &answer)) return answer;
    // Moving to 1 marks the cues as done, so a slot that waits below does not have them stopped
    // again on the next call.
    b->cursor = 1;
  }
  SoundHost* host = &s->host;
  if (!host->slots) return ZARN_ENODATA;
  // Slot i is at cursor i + 1: 0 stands for the cues above.
  while (b->cursor <= SOUND_SLOTS) {
    SoundSlot* slot = &host->slots[b->cursor - 1];
    SoundStopStatus st = {};
    const int rc = sound_slot_stop(host, slot, &st);
    if (rc != 0) {
      // Only a busy slot holds the stop. A hard error is noted and the next slot is tried, so one
      // bad slot does not leave the others playing.
      if (step_busy(rc)) return rc;
      stop_add(b, rc);
    }
    ++b->cursor;
  }
  b->cursor = 0;
  return ZARN_OK;
}

// Phase 12's end: an open frame cycle stopped where the stop takes it over gives its errors.
void stop_frame_takeover(SoundSystem* s, SoundStopAll* b) {
  // Applies to an open frame at phase 8, or at phase 3 when there is no music player; frames at
  // other phases are left as they are.
  const bool takeover = s->frame_open && (s->frame_phase == 8 || (s->frame_phase == 3 && !s->music.player));
  if (!takeover) return;
  // The frame's errors are copied into the stop's before they are cleared below, otherwise they
  // would be lost.
  stop_add(b, s->latched_error);
  stop_add(b, s->second_error);
  s->frame.loader_polled = 0;
  s->frame.flash_state = SOUND_FLASH_UNDECIDED;
  s->frame_open = 0;
  s->frame_phase = 0;
  s->latched_error = 0;
  s->second_error = 0;
}

int stop_run(SoundSystem* s, SoundStopAll* b, StepResult* out) {
  for (;;) {
    int rc = 0;
    int answer = 0;
    switch (b->phase) {
      case 0:
        // Cursor 0 marks the first entry to this phase. It becomes 1 at once, so the cue error is
        // counted a single time however many calls the phase takes.
        if (b->cursor == 0) {
          stop_add(b, s->music_state.cues.cue_error);
          b->cursor = 1;
        }
        rc = stop_race_sounds(s, b);
        if (rc != 0) return rc;
        break;
      case 1:
        rc = stop_pause(s, b);
        if (rc != 0) return rc;
        break;
      case 2:
        s->level_tail.state_word = 0;
        break;
      case 3: {
        StepResult r = {};
        int32_t started = 0;
        // The stop record's address serves as the requester's identity. If the suspension is
        // already held in its name, the menu music is stopped; otherwise the suspension is
        // requested first, and a call that had to wait chooses again.
        rc = s->menu_music.suspend_requester == b ? ui_audio_stop(&s->menu_music, b, &r)
                                                    : ui_audio_suspend(&s->menu_music, b, &started, &r);
        if (!stop_until(b, rc, r, &answer)) return answer;
        break;
      }
      case 4: {
        // The per-frame update's speed loop, zone fade and machine go with the course.
        const GameplaySoundBlock* g = gameplay_sound_block(s);
        if (g->speed_loop_active || g->speed_loop_stopping || g->speed_loop_fade_state != 0 || g->speed_loop_stop_done) {
          StepResult r = {};
          rc = speed_loop_stop(s, &r);
          if (!stop_until(b, rc, r, &answer)) return answer;
        }
        int32_t reset_done = 0;
        rc = zone_step_reset(s, &reset_done);
        // The done flag decides, not the code: while it is clear even a hard error is returned and
        // the phase is retried, and once it is set an error is merely noted.
        if (!reset_done) return rc != 0 ? rc : ZARN_EBUSY;
        stop_add(b, rc);
        GameplaySoundBlock* w = gameplay_sound_block(s);
        // The gameplay update's words are cleared after the speed loop and the zone step are down,
        // so the update starts from its first phase next time.
        w->error = 0;
        w->cursor = 0;
        w->blocked = 0;
        s->frame.gameplay_phase = 0;
        break;
      }
      case 5:
        memset(s->speech.triggers, 0, sizeof s->speech.triggers);
        s->track_announced = 0;
        break;
      case 6: {
        StepResult r = {};
        rc = sound_reset_all(s, &r);
        if (!stop_until(b, rc, r, &answer)) return answer;
        break;
      }
      case 7:
        // The ambience is finished before its nodes are destroyed, since its phase words live in
        // those nodes.
        if (s->region_nodes && (s->region_nodes->phase != 0 || s->region_nodes->closing)) {
          StepResult r = {};
          rc = region_ambience_finish(s, &r);
          if (!stop_until(b, rc, r, &answer)) return answer;
        }
        rc = region_nodes_destroy(s);
        if (step_busy(rc)) return rc;
        stop_add(b, rc);
        break;
      case 8:
        rc = stop_objects(s, b);
        if (rc != 0) return rc;
        break;
      case 9:
        // The result is noted without waiting, so this phase takes a single pass.
        stop_add(b, sound_mix_group_apply(s, 0));
        break;
      case 10: {
        int32_t done = 0;
        rc = sound_timer_cancel_all(&s->host.timers, &done);
        // A hard error is noted and passed over. Busy, or a 0 with timers still outstanding,
        // waits.
        if (rc != 0 && !step_busy(rc)) stop_add(b, rc);
        else if (rc != 0 || !done) return rc != 0 ? rc : ZARN_EBUSY;
        break;
      }
      case 11:
        rc = stop_cues_and_slots(s, b);
        if (rc != 0) return rc;
        break;
      case 12: {
        SpeechStepResult r = {};
        rc = speech_stop(&s->speech, &r);
        if (!r.done) {
          if (rc != 0 && !step_busy(rc)) {
            stop_add(b, rc);
          } else {
            return rc != 0 ? rc : ZARN_EBUSY;
          }
        }
        stop_add(b, r.first_error);
        stop_add(b, r.second_error);
        // Must come before the result is filled in, because it can add the frame's errors to the
        // stop's.
        stop_frame_takeover(s, b);
        object_sound_event_lines_report(s);
        out->done = 1;
        // The errors are copied out before the record is reset below. The reset puts the phase
        // back to 0, so a later call begins a new stop.
        out->error = b->first_error;
        out->error2 = b->second_error;
        s->level_request.error = 0;
        *b = SoundStopAll{};
        s->frame.gameplay_phase = 0;
        return ZARN_OK;
      }
      default:
        return ZARN_EINVAL;
    }
    ++b->phase;
    // The phases share one cursor and each counts from 0, so it is cleared between them.
    b->cursor = 0;
  }
}

// ---- the unload ------------------------------------------------------------------------------

void unload_add(SoundWorldLoad* w, int32_t e) {
  // Holds one error, the unload's first. It is reported as the second error because the first
  // place belongs to the load's latched one.
  if (e != 0 && w->unload_second_error == 0) w->unload_second_error = e;
}

int unload_slot(SoundSystem* s, SoundWorldLoad* w, uint32_t index) {
  int32_t done = 0;
  const int rc = sound_bank_slot_unload(&s->host.banks, index, &done);
  // A hard failure is noted and answered as 0, so the caller goes on to the next slot instead of
  // stopping at this one.
  if (rc != 0 && !step_busy(rc)) {
    unload_add(w, rc);
    return ZARN_OK;
  }
  if (rc != 0 || !done) return rc != 0 ? rc : ZARN_EBUSY;
  return ZARN_OK;
}

int unload_stream(SoundSystem* s, SoundWorldLoad* w, uint32_t index) {
  const BankSlot& slot = s->host.banks.slots[index];
  // A slot neither reserved nor in use has nothing to close, as when the load failed before
  // reserving it.
  if (slot.reserved_flag == 0 && slot.state == 0) return ZARN_OK;
  int32_t done = 0;
  const int rc = sound_bank_slot_close(&s->host.banks, index, 1, &done);
  if (rc != 0 && !step_busy(rc)) {
    unload_add(w, rc);
    return ZARN_OK;
  }
  if (rc != 0 || !done) return rc != 0 ? rc : ZARN_EBUSY;
  return ZARN_OK;
}

int unload_run(SoundSystem* s, SoundWorldLoad* w) {
  SoundWorldBanks* banks = &s->world_banks;
  if (!s->host.banks.slots || s->host.banks.count < SOUND_WORLD_BANK_SLOTS) return ZARN_EINVAL;
  for (;;) {
    int rc = 0;
    // Starts at 1, set by the caller; 0 means no unload is running and would be refused by the
    // default branch.
    switch (w->unload_phase) {
      case 1:
        if (w->list_loaded) {
          if (!bank_list_free(&w->list)) {
            // A read still pending when it was freed: its end is kept and the free tried once more.
            rc = bank_list_error(&w->list);
            // The retry is allowed once per unload. A later call that fails here again returns the
            // error without noting it twice.
            if (w->unload_retried) return rc;
            unload_add(w, rc);
            w->unload_retried = 1;
            if (!bank_list_free(&w->list)) return bank_list_error(&w->list);
          }
          w->list_loaded = 0;
        }
        load_free_strings(w);
        break;
      case 2: {
        if (s->world_player.leaf || s->world_player.crowd) {
          SoundHostResult r = {};
          rc = sound_world_link_close(&s->world_player, &r);
          if (rc != 0 && !step_busy(rc)) unload_add(w, rc);
          else if (rc != 0) return rc;
        }
        break;
      }
      case 3: {
        BankLoader* loader = nullptr;
        rc = engine_loader(s, &loader);
        // Having no engine loader does not block the unload: the code is noted and the loader's
        // stop is skipped. The slot cursor is still 0 then, from the zeroed record.
        if (rc != 0) {
          unload_add(w, rc);
          break;
        }
        StepResult r = {};
        // The loader is stopped before any slot is unloaded, so it is not still filling the banks
        // being given back.
        rc = sound_bank_loader_stop(loader, &r);
        if (!r.done) {
          if (rc != 0 && !step_busy(rc)) unload_add(w, rc);
          else return rc != 0 ? rc : ZARN_EBUSY;
        }
        unload_add(w, r.error);
        w->unload_cursor = 0;
        break;
      }
      case 4:
        while (w->unload_cursor < SOUND_WORLD_BANK_SLOTS) {
          const uint32_t i = w->unload_cursor;
          // Passes over the loading screen's slot, whose bank must outlive the course's.
          if (i != SOUND_LOADING_BANK_SLOT) {
            rc = unload_slot(s, w, i);
            if (rc != 0) return rc;
          }
          ++w->unload_cursor;
        }
        break;
      case 5:
        rc = unload_stream(s, w, SOUND_WORLD_BANK_SLOT);
        if (rc != 0) return rc;
        banks->name[0] = 0;
        banks->pending = 0;
        break;
      case 6:
        rc = unload_stream(s, w, SOUND_EXTRA_STREAM_SLOT);
        if (rc != 0) return rc;
        // Cleared once both stream buffers are closed. The load refuses to start while this state
        // is nonzero.
        banks->state = 0;
        break;
      case 7: {
        BankLoader* loader = nullptr;
        // Only a busy loader holds the unload. A missing loader was already noted in phase 3 and
        // is passed over here.
        if (engine_loader(s, &loader) == 0 && sound_bank_loader_idle(loader) == ZARN_EBUSY) return ZARN_EBUSY;
        break;
      }
      case 8:
        // Slots 14 and 15 were covered by the loop in phase 4 and are unloaded once more now that
        // the loader is no longer busy.
        rc = unload_slot(s, w, 14);
        if (rc != 0) return rc;
        break;
      case 9:
        rc = unload_slot(s, w, 15);
        if (rc != 0) return rc;
        return ZARN_OK;
      default:
        return ZARN_EINVAL;
    }
    ++w->unload_phase;
  }
}

}  // namespace

const SoundCourseOps* sound_course_ops(void) { return g_ops; }
const SoundCourseOps* sound_course_ops_unbuilt(void) { return &kUnbuilt; }
const SoundCourseOps* sound_course_ops_install(const SoundCourseOps* ops) {
  const SoundCourseOps* old = g_ops;
  // Null selects the unbuilt table. The table handed back is never null, so a caller can install
  // it again to undo the change.
  g_ops = ops ? ops : &kUnbuilt;
  return old;
}

int sound_gameplay_load(SoundSystem* s, GameplayContext* g) {
  if (!s || !g) return ZARN_EINVAL;
  int rc = entry_check(s);
  if (rc != 0) return rc;
  if (!s->config.file_service || !s->music.library.file_priority || !g->module) return ZARN_EINVAL;
  rc = load_links(s, g);
  if (rc != 0) return rc;
  SoundWorldLoad* w = &s->world_load;
  // A load may not start or go on once an unload has begun, because the unload is releasing what
  // the same record describes and zeroes it at the end.
  if (s->retired || s->services->retiring || w->unload_phase != 0) return ZARN_EBUSY;
  if (w->error != 0) return w->error;
  if (w->phase == SOUND_WORLD_LOADED) return ZARN_EBUSY;
  rc = load_run(s, g, w);
  // Busy is passed on without being latched, so the next call resumes at the stored phase.
  if (rc == 0 || step_busy(rc)) return rc;
  // The phase stays where it failed. Later calls that reach this far answer the same error until
  // an unload clears the record.
  w->error = rc;
  return rc;
}

int sound_gameplay_stop(SoundSystem* s, StepResult* out) {
  // The result is cleared before any check, so a refused call does not leave old values in it.
  if (out) *out = StepResult{};
  if (!out) return ZARN_EINVAL;
  const int rc = entry_check(s);
  if (rc != 0) return rc;
  SoundStopAll* b = &s->stop_all;
  if (b->phase >= SOUND_GAMEPLAY_STOP_PHASES) return ZARN_EINVAL;
  const int answer = stop_run(s, b, out);
  // While unfinished, the errors gathered so far are shown. Once done, the runner has filled the
  // result and emptied the record, so copying from it would wipe them with zeros.
  if (!out->done) {
    out->error = b->first_error;
    out->error2 = b->second_error;
  }
  return answer;
}

int sound_world_unload(SoundSystem* s, StepResult* out) {
  if (out) *out = StepResult{};
  if (!out) return ZARN_EINVAL;
  int rc = entry_check(s);
  if (rc != 0) return rc;
  SoundWorldLoad* w = &s->world_load;
  SoundWorldBanks* banks = &s->world_banks;
  // Nothing was loaded, so no unload phase is run. If the load failed at once on a bank error of
  // 5, this answers done with error 5 and clears both latches; with no error to report the call is
  // refused.
  if (w->phase == 0 && w->unload_phase == 0 && banks->state == 0 && !w->list_loaded) {
    const int32_t e = w->error != 0 ? w->error : banks->error;
    if (e == 0) return ZARN_EINVAL;
    out->done = 1;
    out->error = e;
    *w = SoundWorldLoad{};
    banks->error = 0;
    return ZARN_OK;
  }
  // Runs on the first call of an unload. The bank error is taken over only if the load latched
  // none of its own.
  if (w->unload_phase == 0) {
    w->unload_phase = 1;
    if (w->error == 0) w->error = banks->error;
  }
  rc = unload_run(s, w);
  // The errors so far are reported while the unload waits, and the phase is kept for the next
  // call.
  if (rc != 0) {
    out->error = w->error;
    out->error2 = w->unload_second_error;
    return rc;
  }
  out->done = 1;
  out->error = w->error != 0 ? w->error : banks->error;
  out->error2 = w->unload_second_error;
  *w = SoundWorldLoad{};
  banks->error = 0;
  banks->base_path_set = 0;
  // The grunt banks' slots have been given back by now, so the record of what was loaded there has
  // to go too.
  rider_grunt_banks_forget(s);
  return ZARN_OK;
}
