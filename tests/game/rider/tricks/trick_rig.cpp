/*
 * Sets up a rider, its trick feedback and a gameplay context, and installs its own functions for
 * the calls that trick code makes to sound, profile and HUD. Many of them log the call, and a test
 * can choose the code they return by name. The function table stays installed for the lifetime of
 * the rig and the destructor puts the previous one back, so rigs that overlap must end in reverse
 * order. The remaining methods read back the log and the message slots or land the current trick.
 */
#include "tests/game/rider/tricks/trick_rig.h"

#include "host/common/status.h"
#include "host/float/x87.h"

namespace {

TrickRig* rig_of(void* context) { return static_cast<TrickRig*>(context); }

// Writes the entry before asking for the answer, so a call that is made to fail still appears in
// the log. The entry may carry arguments, but the answer is looked up by the bare name.
int logged(void* context, const std::string& entry, const std::string& name) {
  TrickRig* r = rig_of(context);
  r->log.push_back(entry);
  return r->answer(name);
}

}  // namespace

TrickRig::TrickRig(int32_t player) {
  GameplayContext* g = gameplay.ctx.get();
  g->course = &course_word;
  g->overlay_layer = &overlay_word;
  g->current = 4;
  g->state_valid = 1;
  g->session.riders[0] = rider;
  rider->select.selection = 0;
  rider->motion.time_scale = 1.0f;
  // The unset mark is defined by its bit pattern, so it is built from the bits and not from a
  // decimal value.
  rider->mode.rotation_command = x87_from_bits32(TRICK_COMMAND_UNSET_BITS);
  EXPECT_EQ(trick_feedback_create(&tf), ZARN_OK);
  EXPECT_EQ(trick_feedback_bind(tf, rider, player), ZARN_OK);
  rider->attached.trick_feedback = tf;

  ctx.names = trick_name_table();
  ctx.sound = &sound_word;
  ctx.script = script.get();
  ctx.gameplay = g;
  ctx.user = this;
  // Read at the time of the call, so a test can change data_ready_code after the rig is built.
  ctx.data_ready = [](void* user) { return rig_of(user)->data_ready_code; };
  ctx.reward = [](void* user, TrickFeedback*, int32_t kind, int32_t units) {
    TrickRig* r = rig_of(user);
    r->rewards.push_back({kind, units});
    return r->answer("reward");
  };
  ctx.rules = rules;
  step.context = g;
  step.session = &g->session;

  ops.context = this;
  // A section counts as present unless it is absent_section, and the output is written even when
  // the answer is an error.
  ops.has_section = [](void* c, GameDataService*, uint32_t section, int32_t* out) {
    *out = section != rig_of(c)->absent_section;
    return logged(c, "has_section " + std::to_string(section), "has_section");
  };
  // Uses answer() directly and leaves no log entry, so a test that compares calls does not see it.
  ops.profile_get = [](void* c, GameDataService*, ProfileState** out) {
    *out = rig_of(c)->profile;
    return rig_of(c)->answer("profile_get");
  };
  ops.marker_record = [](void* c, GameDataService*, MarkerRecord** out) {
    *out = &rig_of(c)->marker;
    return rig_of(c)->answer("marker_record");
  };
  ops.rider_best = [](void* c, GameDataService*, Rider*, int32_t* out) {
    *out = rig_of(c)->best;
    return rig_of(c)->answer("rider_best");
  };
  ops.hud_up = [](void* c, GameplayContext*, int32_t* up) {
    *up = rig_of(c)->hud_up;
    return rig_of(c)->answer("hud_up");
  };
  ops.points_tick = [](void* c, void*, Rider*, int32_t points) {
    return logged(c, "points_tick " + std::to_string(points), "points_tick");
  };
  ops.loop_start = [](void* c, void*, Rider*) { return logged(c, "loop_start", "loop_start"); };
  ops.loop_stop = [](void* c, void*, Rider*) { return logged(c, "loop_stop", "loop_stop"); };
  ops.boost_start = [](void* c, void*, Rider*) { return logged(c, "boost_start", "boost_start"); };
  ops.boost_end = [](void* c, void*, Rider*) { return logged(c, "boost_end", "boost_end"); };
  ops.combo_cue = [](void* c, void*, Rider*) { return logged(c, "combo_cue", "combo_cue"); };
  ops.uber_cue = [](void* c, void*, Rider*, int32_t tricks, int32_t run) {
    return logged(c, "uber_cue " + std::to_string(tricks) + " " + std::to_string(run), "uber_cue");
  };
  ops.sound_system = [](void* c, Rider*, void** out) {
    *out = &rig_of(c)->sound_word;
    return rig_of(c)->answer("sound_system");
  };
  // The index is cut to 0 or 1 before it picks an entry.
  ops.focus_rider = [](void* c, const RiderStepContext*, uint32_t index, Rider** out, uint32_t* shown_out) {
    TrickRig* r = rig_of(c);
    *out = r->focus[index & 1];
    *shown_out = r->shown;
    return r->answer("focus_rider");
  };
  ops.trick_level_set = [](void* c, void*, uint32_t which, float points) {
    rig_of(c)->levels[which & 1] = points;
    return logged(c, "trick_level " + std::to_string(which), "trick_level");
  };
  // Comes last, once ctx and ops are filled, because from here on trick code can call into this
  // rig.
  previous = trick_neighbours_install(&ops);
}

TrickRig::~TrickRig() {
  // Unhooks the rig before tearing anything down, then clears the rider's pointer before the
  // feedback behind it is destroyed.
  trick_neighbours_install(previous);
  rider->attached.trick_feedback = nullptr;
  trick_feedback_destroy(&tf);
}

// Compares only the start of an entry, so "uber_cue" finds those calls whatever their arguments,
// in the order they were made.
std::vector<std::string> TrickRig::calls(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const std::string& e : log)
    if (e.compare(0, prefix.size(), prefix) == 0) out.push_back(e);
  return out;
}

// A fixed id can only be in its own slot. For a higher id the first slot that carries it is
// returned, so of several posts the lowest slot wins. Null also covers a rider without slots.
const HudMessageSlot* TrickRig::message(int32_t id) const {
  if (!tf->slots) return nullptr;
  if (id < HUD_FIXED_SLOTS) return tf->slots[id].id == id ? &tf->slots[id] : nullptr;
  for (uint64_t i = HUD_DYNAMIC_FIRST; i < tf->slot_count; ++i)
    if (tf->slots[i].id == id) return &tf->slots[i];
  return nullptr;
}

// Undoes the reversed sign of a meter: elapsed -0.25 reads as 0.25. A result of -1 means the
// message is not up.
float TrickRig::fill(int32_t id) const {
  const HudMessageSlot* s = message(id);
  return s ? -s->elapsed : -1.0f;
}

int32_t TrickRig::number(int32_t id) const {
  const HudMessageSlot* s = message(id);
  return s ? s->number : -1;
}

int TrickRig::land(float* out) {
  // Starts at 0, so out receives a defined value even if the landing is refused.
  float result = 0.0f;
  int rc = trick_land_onto(tf, &ctx, 0, 0, 0, 0, &result);
  if (out) *out = result;
  return rc;
}
