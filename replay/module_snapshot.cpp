// The module snapshot's stage sequence, the module and focus stages, and the format-1 copy.
#include "replay/module_snapshot.h"

#include <stdio.h>
#include <string.h>

#include "files/boot/boot_neighbours.h"
#include "files/saves/game_data_snapshot.h"
#include "game/actors/slot_job.h"
#include "game/avalanche/avalanche.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/rider/contact/rider_contact.h"
#include "game/rider/record/frame_session.h"
#include "host/common/bytes.h"
#include "host/common/status.h"
#include "host/services/host_context.h"
#include "replay/actor_inventory.h"
#include "replay/replay_token.h"
#include "replay/rider_state.h"
#include "replay/snapshot_stream.h"
#include "scene/frame/crowd2d.h"
#include "scene/frame/crowd3d.h"
#include "scene/frame/effect_groups.h"

namespace {

// Indexed by the stage number, so the order must be that of the MODULE_STAGE values; failure_line
// prints from it without checking the index.
const char* const kStageNames[MODULE_STAGE_COUNT] = {
    "rewind",   "process", "services",      "module",  "players", "avalanche", "avalanche_bytes",
    "wscript",  "crowd2d", "crowd3d",       "effect_groups", "bucket1", "bucket8", "focus",
};

GameDataService* game_data(const GameplayContext* g) {
  return g->module && g->module->links ? g->module->links->services.game_data : nullptr;
}

int default_process(void*, GameplayContext* g, SnapshotStream* s) {
  return game_data_snapshot_module_save(game_data(g), s);
}
int default_services(void*, GameplayContext* g, SnapshotStream* s) { return game_data_snapshot_save(game_data(g), s); }
int default_wscript(void*, GameplayContext* g, SnapshotStream* s) {
  return game_data_snapshot_script_save(game_data(g), (ScriptState*)g->snapshot_words.script_state, s);
}
// The state snapshot writer's stream is the capture stream of the players part.
int default_players(void*, GameplayContext* g, SnapshotStream* s) {
  return players_save(&g->session, s, s == g->snapshot_words.state_stream);
}
// The scene's crowds and effect groups write their own images; the gameplay holds them untyped.
int default_crowd2d(void*, GameplayContext* g, SnapshotStream* s) {
  return g ? crowd2d_snapshot_write(static_cast<const Crowd2d*>(g->crowd2d), s) : ZARN_EINVAL;
}
int default_crowd3d(void*, GameplayContext* g, SnapshotStream* s) {
  return g ? crowd3d_snapshot_write(static_cast<Crowd3d*>(g->crowd3d), s) : ZARN_EINVAL;
}
int default_effect_groups(void*, GameplayContext* g, SnapshotStream* s) {
  return g ? effect_groups_snapshot_write(static_cast<EffectGroups*>(g->effect_groups), s) : ZARN_EINVAL;
}

// The initialisers go by position. The leading null is the context, which part_stage hands to each
// function of the table; the default functions above ignore it.
const ModuleSnapshotParts kDefaultParts = {
    nullptr,   default_process, default_services, default_players, default_wscript,
    default_crowd2d, default_crowd3d, default_effect_groups, module_snapshot_bucket1_stage, module_snapshot_bucket8_stage,
};
// Never null, because module_snapshot_parts_install puts the default table in place of a null one.
const ModuleSnapshotParts* g_parts = &kDefaultParts;

// ---- the module record ----

struct Field {
  void* at;
  uint32_t width;  // 1 or 4
};

// Thirty-five fields and the null entry that ends the list.
enum : uint32_t { RECORD_FIELDS = 36 };

// The record's fields in stream order; their widths add up to the 122 bytes.
void record_fields(GameplayContext* g, Field out[RECORD_FIELDS]) {
  GameplayModuleFlowWords& f = g->snapshot_words.flow;
  GameplaySuccessor* s = g->successor;
  // The order here is the order of the bytes in a stream, so moving, adding or removing an entry
  // makes existing records unreadable. Successor entries 0 and 10 are not recorded, and the second
  // UI word goes before the first. The widths are 29 times 4 and 6 times 1, together 116 + 6 =
  // 122.
  const Field fields[RECORD_FIELDS] = {
      {&g->current, 4},
      {&g->previous, 4},
      {&g->pending, 4},
      {&g->pending_arg, 4},
      {&s[1].kind, 4},  // flow word 1
      {&f.flow_flag[0], 1},
      {&f.flow_flag[1], 1},
      {&g->mode, 4},  // the flow phase
      {&g->one_skip, 1},
      {&s[2].kind, 4},  // after game state 2
      {&s[3].kind, 4},  // of the results flow
      {&s[4].kind, 4},  // flow word 2
      {&s[5].kind, 4},  // flow word 3
      {&g->mode_completion.kind, 4},  // the flow mode
      {&g->mode_completion.arg, 4},   // the flow counter
      {&s[6].kind, 4},  // flow words 4 to 7
      {&s[7].kind, 4},
      {&s[8].kind, 4},
      {&s[9].kind, 4},
      {&f.ui_flow_word1, 4},
      {&f.ui_flow_word0, 4},
      {&f.ui_flow_byte, 1},
      {&f.ui_flow_count, 4},
      {&s[11].kind, 4},  // flow words 8 to 10
      {&s[12].kind, 4},
      {&s[13].kind, 4},
      {&g->state13.sub_state, 4},
      {&f.state13_counter, 4},
      {&f.state13_flag, 1},
      {&s[14].kind, 4},  // flow word 11
      {&f.state14_sub_a, 4},
      {&f.state14_sub_b, 4},
      {&f.state14_skip, 1},
      {&g->transport.target, 4},  // the game-state-14 word
      {&s[15].kind, 4},           // flow word 12
      {nullptr, 0},
  };
  memcpy(out, fields, sizeof fields);
}

// ---- the stage sequence ----

int part_stage(int (*fn)(void*, GameplayContext*, SnapshotStream*), GameplayContext* g, SnapshotStream* s) {
  // A table may leave a part null, but a snapshot that reaches it fails with 129.
  return fn ? fn(g_parts->context, g, s) : ZARN_ENOTSUP;
}

int avalanche_bytes(GameplayContext* g, uint8_t out[AVALANCHE_REPLAY_BYTES]) {
  return avalanche_replay_capture((const AvalancheSystem*)(const void*)g->module->avalanche, out);
}

void failure_line(uint32_t stage, int error, const GameplayContext* g, const SnapshotStream* s) {
  const RaceSession& r = g->session;
  fprintf(stderr,
          "REPLAY_SNAPSHOT_FAILURE stage=%s error=%d bytes=%u encoding=%d state=%d current=%d current_phase=%d "
          "players=%d human=%d computer=%d computer_actor=%d focus_count=%zu focus_objects=%u\n",
          kStageNames[stage], error, s->used, (int)s->format, (int)g->current, (int)r.phase, (int)r.previous_phase,
          r.rider_count, r.human_count, r.opponent_count, r.event_rider_count, (size_t)r.focus.count,
          r.focus.object_count);
}

bool links_ready(const GameplayContext* g) {
  const GameplaySnapshotWords& w = g->snapshot_words;
  return g->initialised && g->module && game_data(g) && g->world_holder_link && g->session_link == &g->session &&
         g->course && w.script_state && g->crowd2d && g->crowd3d && g->effect_groups && w.focus_objects;
}

bool replay_hold_tolerated(const GameplayContext* g) {
  if (!g->replay_hold[0] && !g->replay_hold[1]) return true;
  // The replay control holds the admission with an operation pending and another gameplay
  // is linked, between the states of a demo attempt, with no transition in flight.
  return g->replay_control && g->replay_operation_shared && g->demo_linked && g->current >= 2 && g->current <= 4 &&
         g->pending == 0 && !g->transition_busy;
}

// Each slot may hold 0 or its own idle value and no other: 3, 18, 7, 6 is idle, as is 3, 0, 7, 0,
// but 18 in the first slot is not.
bool ui_idle(const GameplayUiFlow& ui) {
  static const uint32_t kIdle[4] = {3, 18, 7, 6};
  for (uint32_t i = 0; i < 4; ++i)
    if (ui.state[i] != 0 && ui.state[i] != kIdle[i]) return false;
  return !ui.busy[0] && !ui.busy[1];
}

}  // namespace

const char* module_snapshot_stage_name(uint32_t stage) {
  return stage < MODULE_STAGE_COUNT ? kStageNames[stage] : nullptr;
}

const ModuleSnapshotParts* module_snapshot_parts_default(void) { return &kDefaultParts; }

// The table is kept by address, so it must stay alive while installed. The returned one was in
// force before, and handing it back undoes the change. Since module_snapshot_write fetches the
// table at each stage, a change made by a part applies from the next stage.
const ModuleSnapshotParts* module_snapshot_parts_install(const ModuleSnapshotParts* table) {
  const ModuleSnapshotParts* before = g_parts;
  g_parts = table ? table : &kDefaultParts;
  return before;
}

const ModuleSnapshotParts* module_snapshot_parts(void) { return g_parts; }

// One field list serves both directions, so writing and reading cannot drift apart. The record
// passes through a local image: on a read, a stream that cannot supply it leaves the gameplay
// untouched, and on a write nothing reaches the stream until the widths have been added up.
int module_record_transfer(GameplayContext* g, SnapshotStream* s, int read) {
  if (!g || !s || s->format != SNAPSHOT_FORMAT_CURRENT) return ZARN_EINVAL;
  Field fields[RECORD_FIELDS];
  record_fields(g, fields);
  uint8_t image[MODULE_RECORD_SIZE];
  if (read) {
    int rc = snapshot_stream_read(s, image, sizeof image);
    if (rc != 0) return rc;
  }
  uint32_t at = 0;
  for (const Field& f : fields) {
    if (!f.at) break;
    if (read) {
      if (f.width == 1) *(uint8_t*)f.at = image[at];
      else *(uint32_t*)f.at = load_le32(image + at);
    } else if (f.width == 1) {
      image[at] = *(const uint8_t*)f.at;
    } else {
      store_le32(image + at, *(const uint32_t*)f.at);
    }
    at += f.width;
  }
  if (at != MODULE_RECORD_SIZE) return ZARN_EILSEQ;
  return read ? 0 : snapshot_stream_write(s, image, sizeof image);
}

// Work in progress is asked about first and gives 16; a latched error is answered only once
// nothing is busy, so a caller that retries on 16 sees it then.
int module_stage_quiet(GameplayContext* g, int own_stream) {
  if (!g || !g->module) return ZARN_EINVAL;
  const GameplaySnapshotWords& w = g->snapshot_words;
  if (g->module->busy || race_session_is_busy(&g->session)) return ZARN_EBUSY;
  // Pending rider contacts block other streams but not the state snapshot writer's own.
  if (!own_stream) {
    for (Rider* r : g->session.riders)
      if (r && rider_contact_pending(rider_contact_list(r))) return ZARN_EBUSY;
  }
  if (g->pending || g->transition_busy || w.restore[0] || w.restore[1] || g->replay_restore_hold[0] ||
      g->replay_restore_hold[1] || w.sub_operation || !ui_idle(w.ui))
    return ZARN_EBUSY;
  const GameplayEventStart& e = w.event_start;
  if (e.present && (e.state != GAMEPLAY_EVENT_START_READY || !e.ready || e.busy[0] || e.busy[1] || e.busy[2] ||
                    e.busy[3]))
    return ZARN_EBUSY;
  // Hold 15 counts as settled only at sub-state 8, the value overlay_hold_acquire gives it.
  if (w.hold_busy[0] || w.hold_busy[1] || (w.hold15_held && w.hold15_sub_state != 8)) return ZARN_EBUSY;
  if (!replay_hold_tolerated(g)) return ZARN_EBUSY;
  if (e.present && e.error) return e.error;
  for (int32_t error : w.ui.errors)
    if (error) return error;
  if (g->state_valid && g->current == 5) {
    const GameplayRaceHold& h = w.race_hold;
    // State 5 needs a complete hold, at sub-state 5 and with the host borrowed. Without it the
    // answer is 129, not 16.
    if (!(h.held && h.sub_state == 5 && h.borrow)) return ZARN_ENOTSUP;
  }
  return w.race_hold.held ? w.race_hold.error : 0;
}

// The slot records go first and the module record behind them, the order module_record_peek and
// module_stage_copy_format1 step through.
int module_stage_write(GameplayContext* g, SnapshotStream* s) {
  if (!g || !g->initialised || !g->neighbours || !s) return ZARN_EINVAL;
  if (s->format != SNAPSHOT_FORMAT_CURRENT) return ZARN_ENOTSUP;
  if (g->snapshot_words.restore[0] || g->snapshot_words.restore[1]) return ZARN_EBUSY;
  int rc = module_stage_quiet(g, s == g->snapshot_words.state_stream);
  if (rc != 0) return rc;
  SlotJob* job = g->slot_job;
  if (!job || !job->draw_record) return ZARN_EINVAL;
  rc = slot_job_save(job, s);
  if (rc != 0) return rc;
  return module_record_transfer(g, s, 0);
}

// All checks run before the first write, so a bad record or set leaves the stream as it was. The
// set must be the one tied to this record, and every object in it must be present even beyond
// object_count, since all its handles are written.
int focus_record_write(const FocusRecord* f, const FocusObjectSet* set, SnapshotStream* s) {
  if (!f || !set || !s || set->record != f || s->format != SNAPSHOT_FORMAT_CURRENT) return ZARN_EINVAL;
  if (f->busy || set->busy) return ZARN_EBUSY;
  if (f->count > FOCUS_ENTRIES_MAX || f->object_count > FOCUS_OBJECTS_MAX || f->object_count > set->count ||
      (set->count && (!set->objects || !set->handles)))
    return ZARN_ENODATA;
  const bool module = s->content == SNAPSHOT_CONTENT_MODULE;
  uint8_t mask = 0;
  for (uint32_t i = 0; i < f->count; ++i) {
    if (!f->entries[i].object) return ZARN_ENODATA;
    // Bit i marks entry i: entries 0 and 2 valid give 5. The byte has room for eight entries.
    if (f->entries[i].valid) mask |= (uint8_t)(1u << i);
    // Only a saved point may hold an entry that is being set up, and only with no focus.
    else if (!module || f->index >= 0) return ZARN_ENODATA;
  }
  for (uint32_t i = 0; i < set->count; ++i)
    if (!set->objects[i]) return ZARN_ENODATA;
  uint8_t head[4 + MODULE_FOCUS_MODULE_HEADER];
  store_le32(head, (uint32_t)f->index);
  head[4] = (uint8_t)f->count;
  head[5] = mask;
  head[6] = f->mode;
  // A capture carries just the index, while a saved point adds count, mask and mode. The mask
  // tells a reader which entries have data behind the header; in a capture every entry is valid,
  // as checked above.
  int rc = snapshot_stream_write(s, head, module ? sizeof head : 4);
  for (uint32_t i = 0; rc == 0 && i < f->count; ++i)
    if (f->entries[i].valid) rc = snapshot_stream_write(s, f->entries[i].data, FOCUS_DATA_BYTES);
  uint8_t word[4];
  store_le32(word, set->count);
  if (rc == 0) rc = snapshot_stream_write(s, word, 4);
  for (uint32_t i = 0; rc == 0 && i < set->count; ++i) {
    store_le32(word, set->handles[i]);
    rc = snapshot_stream_write(s, word, 4);
  }
  return rc;
}

// Three uses share this sequence. A saved point has module content, no length and needs a replay
// playing; a plain capture has capture content and no length; the state form has capture content
// and a length. Refusals before the loop write nothing.
int module_snapshot_write(GameplayContext* g, SnapshotStream* s, uint32_t* length) {
  if (!g || !s || !links_ready(g) || s->format != SNAPSHOT_FORMAT_CURRENT) return ZARN_EINVAL;
  const GameplaySnapshotWords& w = g->snapshot_words;
  const RaceSession& r = g->session;
  bool state_form = false;
  if (s->content == SNAPSHOT_CONTENT_MODULE) {
    if (length || !replay_is_playing(g)) return ZARN_EBUSY;
  } else if (s->content == SNAPSHOT_CONTENT_CAPTURE && length) {
    // The state form is accepted only for the state snapshot writer's stream, with both packet
    // links on the gameplay's own packet and both of its ready words set.
    if (s != w.state_stream || !w.session_packet || w.session_packet != &w.packet || w.world_packet != &w.packet ||
        !w.packet.ready[0] || !w.packet.ready[1] || !w.session_step_ready)
      return ZARN_EBUSY;
    state_form = true;
  } else if (s->content != SNAPSHOT_CONTENT_CAPTURE) {
    return ZARN_EINVAL;
  }
  // The state form is exempt because it needs the state stream and the packet that stop the others
  // here.
  if (!state_form && (w.state_stream || r.physics.record || w.registry_rate || w.session_packet)) return ZARN_EBUSY;
  if (!host_context_is_owner(g->module->host)) return ZARN_EPERM;
  int rc = gameplay_replay_admission_check(g);
  if (rc != 0) return rc;
  if ((g->replay_token && g->replay_token->uses) || w.deferred[0] || w.deferred[1] || r.busy_words[0] ||
      r.busy_words[1])
    return ZARN_EBUSY;

  // The stages write straight into the stream, so a failure leaves the bytes of the stages before
  // it there. The two full forms start afresh through the rewind stage when called again.
  for (uint32_t stage = 0; stage < MODULE_STAGE_COUNT; ++stage) {
    const ModuleSnapshotParts* p = g_parts;
    uint8_t avalanche[AVALANCHE_REPLAY_BYTES];
    switch (stage) {
      // The state form writes on from where its caller left the stream, so it must not restart it.
      case MODULE_STAGE_REWIND: rc = state_form ? 0 : snapshot_stream_restart(s); break;
      case MODULE_STAGE_PROCESS: rc = part_stage(p->process, g, s); break;
      case MODULE_STAGE_SERVICES: rc = part_stage(p->services, g, s); break;
      case MODULE_STAGE_MODULE: rc = module_stage_write(g, s); break;
      case MODULE_STAGE_PLAYERS: rc = part_stage(p->players, g, s); break;
      case MODULE_STAGE_AVALANCHE: rc = avalanche_bytes(g, avalanche); break;
      case MODULE_STAGE_AVALANCHE_BYTES: rc = snapshot_stream_write(s, avalanche, sizeof avalanche); break;
      case MODULE_STAGE_WSCRIPT: rc = part_stage(p->wscript, g, s); break;
      case MODULE_STAGE_CROWD2D: rc = part_stage(p->crowd2d, g, s); break;
      case MODULE_STAGE_CROWD3D: rc = part_stage(p->crowd3d, g, s); break;
      case MODULE_STAGE_EFFECT_GROUPS:
        rc = part_stage(p->effect_groups, g, s);
        // The length is taken before the focus record, so it does not cover those bytes. Setting
        // the stage to bucket8 makes the loop's increment land on focus, which passes over both
        // actor stages.
        if (rc == 0 && state_form) {
          *length = s->used;
          stage = MODULE_STAGE_BUCKET8;  // the actors travel in the track segment's block
        }
        break;
      case MODULE_STAGE_BUCKET1: rc = part_stage(p->bucket1, g, s); break;
      case MODULE_STAGE_BUCKET8: rc = part_stage(p->bucket8, g, s); break;
      case MODULE_STAGE_FOCUS: rc = focus_record_write(&g->session.focus, w.focus_objects, s); break;
      default: rc = ZARN_EINVAL; break;
    }
    if (rc != 0) {
      // Busy is no failure: the caller tries again on a later frame.
      if (rc != ZARN_EBUSY) failure_line(stage, rc, g, s);
      return rc;
    }
  }
  return 0;
}

int module_snapshot_capture(GameplayContext* g, SnapshotStream* s) { return module_snapshot_write(g, s, nullptr); }

int module_snapshot_write_state(GameplayContext* g, SnapshotStream* s, uint32_t* length) {
  // A null length would turn the call into a plain capture, which restarts the stream.
  if (!length) return ZARN_EINVAL;
  return module_snapshot_write(g, s, length);
}

// Measures the slot records and the module record first, then copies them as one block without
// change; their layout is taken to be the same in both formats.
int module_stage_copy_format1(GameplayContext* g, SnapshotStream* source, SnapshotStream* destination) {
  if (!g || !g->initialised || !source || !destination || source == destination ||
      source->format != SNAPSHOT_FORMAT_LEGACY || destination->format != SNAPSHOT_FORMAT_CURRENT || !source->data ||
      !source->read_pos)
    return ZARN_EINVAL;
  const uint64_t start = (uint64_t)(source->read_pos - source->data);
  // The read position must lie within the used bytes, or the subtraction below would wrap.
  if (start > source->used) return ZARN_ENODATA;
  const uint64_t left = source->used - start;
  const uint8_t* at = source->read_pos;
  uint64_t span = 0;
  for (uint32_t i = 0; i < MODULE_SLOT_RECORDS; ++i) {
    // The span never exceeds the bytes left, so left - span cannot wrap; each size is checked
    // before it is added. With a count of 2 a slot adds its record size and 8 bytes.
    if (left - span < MODULE_SLOT_RECORD_SIZE) return ZARN_ENODATA;
    const uint32_t n = load_le32(at + span + MODULE_SLOT_RECORD_SIZE - 4);
    if (n > MODULE_SLOT_OBJECTS_MAX) return ZARN_ERANGE;
    span += MODULE_SLOT_RECORD_SIZE;
    if (left - span < 4ull * n) return ZARN_ENODATA;
    span += 4ull * n;
  }
  if (left - span < MODULE_RECORD_SIZE) return ZARN_ENODATA;
  span += MODULE_RECORD_SIZE;
  if (span > UINT32_MAX) return ZARN_EOVERFLOW;
  int rc = snapshot_stream_write(destination, at, (uint32_t)span);
  if (rc != 0) return rc;
  // The source moves only once the write succeeded, so a failed copy leaves its read position
  // where it was.
  source->read_pos += span;
  return 0;
}
