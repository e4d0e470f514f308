// The session side of the computer riders' record: where each record field lives in the
// landed race session, riders and game module, and the checks that keep a collect, a
// capture and an apply to one consistent session.
#include <string.h>

#include "game/loop/game_module.h"
#include "game/loop/sim_step_capture.h"
#include "game/loop/race_session.h"
#include "game/rider/control/computer_controller.h"
#include "game/rider/record/rider_record.h"
#include "host/common/status.h"
#include "replay/ai_record.h"

namespace {

// A view of one computer group. The two arrays run in parallel: entry i of both must name the same
// rider.
struct Group {
  int32_t count;
  Rider* const* list;
  Rider* const* handles;
};

// Any g other than 0 selects the event riders, so callers bound the group to 0 or 1 first.
Group group_of(const RaceSession* s, uint32_t g) {
  return g == 0 ? Group{s->opponent_count, s->opponents, s->opponent_handles}
                : Group{s->event_rider_count, s->event_riders, s->event_rider_handles};
}

// Checks the link in both directions: the rider names this session, and the session's slot at the
// rider's selection names the rider. The selection is bounded before it indexes the slots.
bool rider_in_place(const RaceSession* s, const Rider* r) {
  if (!r || r->links.race_session != s) return false;
  const int32_t sel = r->select.selection;
  return sel >= 0 && sel < s->rider_count && sel < (int32_t)RACE_MAX_RIDERS && s->riders[sel] == r;
}

// Pending loads, fills, path work or operations could change riders during a collect or an apply,
// so one of them is enough to refuse.
bool session_busy(const RaceSession* s) {
  for (uint32_t w : s->busy_words)
    if (w) return true;
  for (const RaceOpRecord& op : s->operations.ops)
    if (op.active) return true;
  return s->players_load.state != 0 || s->players_load.busy != 0 || s->fill.busy != 0 || s->prerace_active != 0 ||
         s->path_work_pending != 0;
}

// The record's block from the rider's controller state, and back. Every landed field has
// one place; the others carry the set-up values that landed_check insists on.
void block_from_state(const AiRiderState& a, AiRecordBlock* b) {
  // Clearing first gives the fields without a landed place their zero; the path node and the
  // profile slot are set to their own set-up values below.
  memset(b, 0, sizeof *b);
  b->unit = a.speed_factor;
  b->speed[0] = a.lead_distance;
  b->speed[1] = a.trail_distance;
  b->behaviour = (uint16_t)a.behaviour;
  b->flag1 = a.has_target;
  b->flag2 = a.jump_hold;
  b->path_node = -1;
  b->opaque[0] = a.rival_mode;
  b->opaque[1] = a.special_lines;
  b->opaque[2] = a.random_lines;
  b->opaque[3] = a.reaction_attack;
  // The 16-bit lane is split low byte first: 0x0102 becomes 2 in opaque[4] and 1 in opaque[5], and
  // state_from_block joins them as 2 | 1 << 8.
  b->opaque[4] = (uint8_t)(a.lane & 0xFF);
  b->opaque[5] = (uint8_t)(a.lane >> 8);
  b->words[0] = a.rubber_mode;
  b->vector1[0] = a.skill;
  b->vector1[1] = a.aggression;
  b->vector1[2] = a.reaction_timer;
  b->vector1[3] = a.trick_window;
  b->ints[0] = a.last_attack_step;
  b->ints[1] = a.stuck_count;
  b->ints[2] = a.wrong_way_count;
  b->ints[4] = a.rival_slot;
  b->slot_copy = AI_RECORD_PROFILE_SLOT;
}

// The mirror of block_from_state: a field moved in one must move in the other. The fields it does
// not read are those landed_block has pinned to one value.
void state_from_block(const AiRecordBlock& b, AiRiderState* a) {
  a->speed_factor = b.unit;
  a->lead_distance = b.speed[0];
  a->trail_distance = b.speed[1];
  a->behaviour = (int32_t)b.behaviour;
  a->has_target = b.flag1;
  a->jump_hold = b.flag2;
  a->rival_mode = b.opaque[0];
  a->special_lines = b.opaque[1];
  a->random_lines = b.opaque[2];
  a->reaction_attack = b.opaque[3];
  a->lane = (uint16_t)(b.opaque[4] | b.opaque[5] << 8);
  a->rubber_mode = b.words[0];
  a->skill = b.vector1[0];
  a->aggression = b.vector1[1];
  a->reaction_timer = b.vector1[2];
  a->trick_window = b.vector1[3];
  a->last_attack_step = b.ints[0];
  a->stuck_count = b.ints[1];
  a->wrong_way_count = b.ints[2];
  a->rival_slot = b.ints[4];
}

// Looks at bytes, not values, so a float of -0.0 is refused although it compares equal to 0.0.
bool all_zero(const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i]) return false;
  return true;
}

// Fields without a landed place must hold their set-up values (compared as bits).
bool landed_block(const AiRecordBlock& b) {
  if (b.behaviour > AI_RECORD_BEHAVIOUR_MAX || b.path_node != -1 || b.opaque[6] != 0 || b.ints[3] != 0 ||
      b.word != 0 || b.flag3 != 0 || b.slot_copy != AI_RECORD_PROFILE_SLOT)
    return false;
  // words[0] carries the rubber mode, so the check starts at words[1] and covers the four words
  // after it.
  return all_zero(&b.words[1], sizeof b.words - sizeof b.words[0]) && all_zero(b.vector2, sizeof b.vector2) &&
         all_zero(b.run, sizeof b.run);
}

bool landed_record(const AiRecord* r) {
  // All six pairs are checked whatever the rider count, so a record built by hand must have its
  // unused pairs zeroed too.
  for (uint32_t i = 0; i < AI_RECORD_RIDERS_MAX; ++i)
    if (r->path_id[i] != 0 || r->path_flags[i] != 0) return false;
  for (uint32_t j = 0; j < r->count && j < AI_RECORD_RIDERS_MAX; ++j)
    if (r->entries[j].profile_slot != AI_RECORD_PROFILE_SLOT || !landed_block(r->entries[j].block)) return false;
  return true;
}

// A rival of -1 means none. Otherwise it must lie below the rider count and name an occupied slot;
// with 4 riders, 4 and -2 are both refused.
bool rival_ok(const RaceSession* s, int32_t rival, uint32_t riders) {
  if (rival == -1) return true;
  return rival >= 0 && (uint32_t)rival < riders && rival < (int32_t)RACE_MAX_RIDERS && s->riders[rival] != nullptr;
}

}  // namespace

int ai_record_session_check(RaceSession* s) {
  if (!s || !s->initialised || !s->context || !s->context->module) return ZARN_ENODATA;
  if (session_busy(s)) return ZARN_EBUSY;
  const int32_t total = s->rider_count;
  // Each count is bounded before the sum is formed, so the sum cannot overflow and the loop below
  // stays within the slots. One human, three opponents, one event rider and no replay rider need a
  // total of 5.
  if (total < 0 || total > (int32_t)RACE_MAX_RIDERS || s->human_count < 0 || s->human_count > (int32_t)RACE_MAX_HUMANS ||
      s->opponent_count < 0 || s->opponent_count > (int32_t)RACE_MAX_GROUP || s->event_rider_count < 0 ||
      s->event_rider_count > (int32_t)RACE_MAX_GROUP || s->replay_rider_count > 1 ||
      s->human_count + s->opponent_count + s->event_rider_count + (int32_t)s->replay_rider_count != total)
    return ZARN_ERANGE;
  for (int32_t i = 0; i < total; ++i) {
    const Rider* r = s->riders[i];
    if (!r || r->links.race_session != s || r->select.selection != i) return ZARN_NOT_NOW;
  }
  const RaceStageWords* stages[] = {&s->preframe_stage, &s->input_stage, &s->control_stage, &s->animation_stage};
  for (const RaceStageWords* w : stages)
    if (w->state || w->error) return ZARN_ENOTSUP;
  return ZARN_OK;
}

int ai_record_rider_find(RaceSession* s, uint32_t group, uint32_t index, Rider** out) {
  if (!out) return ZARN_EINVAL;
  *out = nullptr;
  if (!s || group > 1) return ZARN_EINVAL;
  const Group g = group_of(s, group);
  // The unsigned bound is tested first, so a huge index cannot turn negative in the cast and slip
  // under the group's count.
  if (index >= RACE_MAX_GROUP || (int32_t)index >= g.count) return ZARN_NOT_NOW;
  Rider* r = g.list[index];
  // The list, the handle array and the session's slot must agree on the rider before it is handed
  // out.
  if (!r || g.handles[index] != r || !rider_in_place(s, r)) return ZARN_NOT_NOW;
  *out = r;
  return ZARN_OK;
}

int ai_record_collect(RaceSession* s, AiRecord* r) {
  if (!r) return ZARN_EINVAL;
  int rc = ai_record_session_check(s);
  if (rc != ZARN_OK) return rc;
  // Built in a local and copied at the end, so a refusal halfway leaves the caller's record as it
  // was. The magic, version, length and identity stay 0 until ai_record_encode stamps them.
  AiRecord out;
  memset(&out, 0, sizeof out);
  out.rider_count = (uint32_t)s->rider_count;
  out.replay_count = s->replay_rider_count;
  out.group2_flag = s->event_riders_placed;
  out.replay_flag = s->replay_flag;
  memcpy(out.random, s->context->module->random.w, sizeof out.random);
  // The path words have no landed place: their set-up value, 0, is what every pair holds.
  for (uint32_t g = 0; g < 2; ++g) {
    const Group grp = group_of(s, g);
    for (int32_t i = 0; i < grp.count; ++i) {
      Rider* rider = nullptr;
      if ((rc = ai_record_rider_find(s, g, (uint32_t)i, &rider)) != ZARN_OK) return rc;
      // Both groups share one array of six entries, so the room is tested before each append.
      if (out.count >= AI_RECORD_RIDERS_MAX) return ZARN_ERANGE;
      const AiRiderState* a = ai_state(rider);
      // A rival the apply would refuse is refused here as well, so a record is not collected that
      // could not be put back into the same session.
      if (!rival_ok(s, a->rival_slot, out.rider_count)) return ZARN_NOT_NOW;
      AiRecordEntry& e = out.entries[out.count++];
      e.group = g;
      e.index = (uint32_t)i;
      e.selection = (uint32_t)rider->select.selection;
      e.profile_slot = AI_RECORD_PROFILE_SLOT;
      block_from_state(*a, &e.block);
    }
  }
  *r = out;
  return ZARN_OK;
}

int ai_record_apply(RaceSession* s, const AiRecord* r, uint32_t apply) {
  if (!r || apply > 1) return ZARN_EINVAL;
  int rc = ai_record_session_check(s);
  if (rc != ZARN_OK) return rc;
  // The record must describe the same line-up as the session. Nothing is resized or created to
  // make it fit.
  if (r->rider_count != (uint32_t)s->rider_count || r->replay_count != s->replay_rider_count ||
      r->count != (uint32_t)(s->opponent_count + s->event_rider_count) || r->count > AI_RECORD_RIDERS_MAX)
    return ZARN_NOT_NOW;
  // The riders are looked up once during the checks and kept, so the write loop at the end has
  // nothing left that can fail.
  Rider* riders[AI_RECORD_RIDERS_MAX] = {};
  uint32_t per_group[2] = {0, 0};
  for (uint32_t j = 0; j < r->count; ++j) {
    const AiRecordEntry& e = r->entries[j];
    // These repeat some of the decoder's rules because ai_record_gameplay_apply hands in a record
    // that need not have come from bytes. The group is bounded before it indexes per_group.
    if (e.group > 1 || e.index != per_group[e.group] || e.profile_slot > 3 || e.profile_slot != e.block.slot_copy ||
        (int32_t)e.index >= group_of(s, e.group).count)
      return ZARN_NOT_NOW;
    if ((rc = ai_record_rider_find(s, e.group, e.index, &riders[j])) != ZARN_OK) return rc;
    if ((uint32_t)riders[j]->select.selection != e.selection) return ZARN_NOT_NOW;
    if (!rival_ok(s, e.block.ints[4], r->rider_count)) return ZARN_NOT_NOW;
    ++per_group[e.group];
  }
  // Tested after the fit to the session, so a record with both problems reports the misfit.
  if (!landed_record(r)) return ZARN_EBADMSG;
  if (apply == 0) return ZARN_OK;
  // Compared only when writing: a check-only call can pass and the apply of the same record still
  // be refused, with nothing written.
  if (r->group2_flag != s->event_riders_placed || r->replay_flag != s->replay_flag) return ZARN_NOT_NOW;
  // From here on nothing returns early, so the controller states and the random words change
  // together.
  for (uint32_t j = 0; j < r->count; ++j) state_from_block(r->entries[j].block, ai_state(riders[j]));
  memcpy(s->context->module->random.w, r->random, sizeof r->random);
  return ZARN_OK;
}

int ai_record_decode_apply(RaceSession* s, const CaptureIdentity* id, const uint8_t* bytes, uint64_t length,
                           uint32_t apply) {
  if (apply > 1 || !bytes || !id) return ZARN_EINVAL;
  AiRecord r;
  int rc = ai_record_decode(bytes, length, id, &r);
  if (rc != ZARN_OK) return rc;
  return ai_record_apply(s, &r, apply);
}

int ai_record_capture(RaceSession* s, const CaptureIdentity* id, uint8_t** bytes, uint32_t* length) {
  if (bytes) *bytes = nullptr;
  if (length) *length = 0;
  if (!bytes || !length) return ZARN_EINVAL;
  // Runs before the identity is looked at, so a null identity on an unusable session gets the
  // session's code.
  int rc = ai_record_session_check(s);
  if (rc != ZARN_OK) return rc;
  if (!id) return ZARN_EINVAL;
  // The capture is taken as the next step claims the manager, so the clock runs: it must
  // have started this epoch at the identity's offset with nothing skipped.
  const SimStepStaging& st = s->staging;
  const FixedClock& c = st.clock;
  // The session already stands one tick on: an identity of tick 99 needs a session at tick 100. A
  // start before the base time is refused before the two are subtracted.
  if (s->tick != id->tick + 1 || s->epoch != id->epoch || st.step_index != id->ticks || !st.owner ||
      st.session_id != s->session_serial || st.session_generation != s->epoch || !c.started || c.cancelled != 0 ||
      c.start < st.base_time || c.start - st.base_time != id->epoch_start_ns)
    return ZARN_NOT_NOW;
  for (uint32_t k = 0; k < AI_RECORD_RIDERS_MAX; ++k) {
    const uint32_t code = id->layout >> (3 * k) & 7;
    // Stops at the first empty code. Codes after a gap, and duplicates, are left to the validation
    // inside the encoder.
    if (!code) break;
    if (code == 7 || code > (uint32_t)s->rider_count) return ZARN_NOT_NOW;
    const Rider* r = s->riders[code - 1];
    if (!r || r->links.race_session != s || r->select.selection != (int32_t)(code - 1)) return ZARN_NOT_NOW;
  }
  AiRecord r;
  if ((rc = ai_record_collect(s, &r)) != ZARN_OK) return rc;
  // The encoder refuses a non-null out pointer; the clearing at the top of this function is what
  // satisfies it.
  return ai_record_encode(&r, id, bytes, length);
}

int ai_record_gameplay_capture(void*, GameplayContext* g, const CaptureIdentity* id, uint8_t** bytes,
                               uint32_t* length) {
  // The outs are cleared here because the call that normally does so is not reached.
  if (!g) {
    if (bytes) *bytes = nullptr;
    if (length) *length = 0;
    return ZARN_EINVAL;
  }
  return ai_record_capture(&g->session, id, bytes, length);
}

int ai_record_gameplay_collect(void*, GameplayContext* g, AiRecord* out) {
  if (!g) return ZARN_EINVAL;
  return ai_record_collect(&g->session, out);
}

int ai_record_gameplay_apply(void*, GameplayContext* g, const AiRecord* record, uint32_t apply) {
  if (!g) return ZARN_EINVAL;
  return ai_record_apply(&g->session, record, apply);
}

int ai_record_plan_check(const uint8_t* bytes, uint64_t length, const CaptureIdentity* id,
                         const SimStepCapture* st, ReplayRiderPlan* plan) {
  if (!st || !plan) return ZARN_EINVAL;
  if (!bytes || !id) return ZARN_EINVAL;
  AiRecord r;
  int rc = ai_record_decode(bytes, length, id, &r);
  if (rc != ZARN_OK) return rc;
  const uint32_t humans = plan->human_count;
  // The humans fill what the computer and replay riders leave: 2 humans, 3 computer riders and 1
  // replay rider require a rider count of 6.
  if (humans < 1 || humans > 2 || r.count + r.replay_count + humans != r.rider_count) return ZARN_EILSEQ;
  const uint32_t total = r.rider_count;
  if (st->player_count < 1 || st->player_count > total || st->player_count > SIM_CAPTURE_MAX_PLAYERS ||
      st->channel_count > humans)
    return ZARN_EILSEQ;
  uint32_t table[2][5] = {};
  uint32_t computer = 0;
  for (uint32_t j = 0; j < r.count; ++j) {
    const AiRecordEntry& e = r.entries[j];
    // Humans hold the lowest selections, so with two humans a computer rider at selection 0 or 1
    // is refused.
    if (e.selection < humans) return ZARN_EILSEQ;
    if (e.group == 1 && e.index > 1) return ZARN_ENOTSUP;
    // Selection plus one, so that 0 can mark an empty place. The decoder has already limited the
    // index to 0..4.
    table[e.group][e.index] = e.selection + 1;
    computer |= 1u << e.selection;
  }
  // A non-zero total marks a plan that an earlier snapshot filled. From then on each snapshot must
  // bring the same total, replay count and selections.
  if (plan->total != 0 && (plan->total != total || plan->replay_count != r.replay_count ||
                           memcmp(plan->selections, table, sizeof table) != 0))
    return ZARN_ENOTSUP;
  uint32_t replays = 0, inputs = 0, k = 0;
  for (; k < st->player_count; ++k) {
    const SimCapturePlayer& p = st->players[k];
    // Player k must be the rider that the layout's k-th code names; the bound on k keeps the shift
    // within the six codes.
    const uint32_t code = k < AI_RECORD_RIDERS_MAX ? id->layout >> (3 * k) & 7 : 0;
    if (p.selection < 0 || (uint32_t)p.selection >= total || code != (uint32_t)p.selection + 1) return ZARN_EILSEQ;
    const uint32_t sel = (uint32_t)p.selection;
    // A computer rider has neither channel nor port, a replay rider has the replay channel and no
    // port, and what remains must be a human on the pad port the plan gives that selection.
    if (computer >> sel & 1) {
      if (p.channel != SIM_CHANNEL_NONE || p.port != -1) return ZARN_EILSEQ;
    } else if (p.channel == SIM_CHANNEL_REPLAY) {
      if (sel < humans || ++replays > r.replay_count || p.port != -1) return ZARN_EILSEQ;
    } else {
      // The selection is tested against the human count, at most 2, before it indexes pad_ports.
      if (p.channel < 0 || sel >= humans || (uint32_t)p.channel >= st->channel_count || p.port < 0 || p.port > 3 ||
          (uint32_t)p.port != plan->pad_ports[sel] || ++inputs > humans)
        return ZARN_EILSEQ;
    }
  }
  // The layout must end where the staged players end. One look is enough, since the decoder
  // refuses a code after a gap.
  if (k < AI_RECORD_RIDERS_MAX && (id->layout >> (3 * k) & 7) != 0) return ZARN_EILSEQ;
  // The plan is written only after all checks have passed, so a refused snapshot leaves it
  // unchanged.
  plan->total = total;
  plan->replay_count = r.replay_count;
  memcpy(plan->selections, table, sizeof table);
  return ZARN_OK;
}
