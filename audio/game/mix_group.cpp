// Mix groups: the levels of one mix.inf section put on the group buses, at once or ramped.
#include "audio/engine/mix_buses.h"
#include "audio/game/game_music.h"
#include "audio/game/sound_system.h"
#include "host/common/status.h"
#include "host/float/x87.h"

namespace {

// The buses of a group's nine levels, in mix.inf's key order.
constexpr uint32_t kGroupBus[SOUND_MIX_LEVELS] = {1, 2, 3, 4, 6, 7, 8, 9, 10};

// Gives the level a bus is heading for, so a key the section leaves out (negative) settles at its
// ramp's target, not halfway, when the at-once branch drops the ramps.
float current_level(const MixGroupRamp& r, const MixBuses& mix, uint32_t bus) {
  return r.ramping[bus] ? r.target[bus] : mix.bus[bus].requested;
}

}  // namespace

int sound_mix_group_apply(SoundSystem* s, int32_t index) {
  if (!s || !s->services || !s->services->owner_context || !s->mix.engine) return ZARN_EINVAL;
  if (!sound_services_on_owner(s->services)) return ZARN_EPERM;
  if (index < 0) index = 0;
  if (index == s->mix_group_current) return ZARN_OK;
  s->mix_group_current = index;
  if (index > MIX_GROUP_LAST) return ZARN_ERANGE;
  GameMusicState* m = game_music_state(s);
  MixGroupRamp& r = m->ramp;
  const SoundMixGroup& g = s->config.mix_groups[index];
  float level[SOUND_MIX_LEVELS];
  // Levels are percentages: 75 becomes 0.75, and 0 is a real level that silences the bus. Only a
  // negative value means the section leaves that bus alone.
  for (uint32_t k = 0; k < SOUND_MIX_LEVELS; ++k)
    level[k] = g.level[k] >= 0 ? x87_store_f32(x87_div_f32(x87_load_f32(x87_i32_to_f32(g.level[k])), 100.0f))
                               : current_level(r, s->mix, kGroupBus[k]);
  if (x87_compare_f32(g.time, 0.0f) != X87_GREATER) {
    // At once: a ramp still running would pull the buses away again.
    r = {};
    for (uint32_t k = 0; k < SOUND_MIX_LEVELS; ++k) {
      int rc = sound_mix_set_bus_gain(&s->mix, kGroupBus[k], level[k]);
      if (rc != 0) return rc;
    }
    return ZARN_OK;
  }
  // The time becomes a count of ramp steps, and each bus gets its difference divided by that
  // count. Going from 0.25 to 0.75 in 50 steps adds 0.01 a step.
  const float frames = x87_store_f32(x87_mul_f32_f32(g.time, (float)MIX_GROUP_RAMP_HZ));
  for (uint32_t k = 0; k < SOUND_MIX_LEVELS; ++k) {
    if (g.level[k] < 0) continue;
    const uint32_t bus = kGroupBus[k];
    const float diff = x87_store_f32(x87_sub_f32_f32(level[k], s->mix.bus[bus].requested));
    r.target[bus] = level[k];
    r.step[bus] = x87_store_f32(x87_div_f32(x87_load_f32(diff), frames));
    r.ramping[bus] = 1;
    r.active = 1;
  }
  return ZARN_OK;
}

int sound_mix_group_ramp_step(SoundSystem* s) {
  if (!s) return ZARN_EINVAL;
  MixGroupRamp& r = game_music_state(s)->ramp;
  if (!r.active) return ZARN_OK;
  uint8_t any = 0;
  for (uint32_t bus = 0; bus < MIX_BUSES; ++bus) {
    if (!r.ramping[bus]) continue;
    const float step = r.step[bus];
    float next = x87_store_f32(x87_add_f32(x87_load_f32(s->mix.bus[bus].requested), step));
    const int c = x87_compare_f32(next, r.target[bus]);
    const int sign = x87_compare_f32(step, 0.0f);
    // The step's sign decides which side of the target counts as past it. A step of 0.2 from 0.4
    // towards 0.5 gives 0.6, which is pulled back to exactly 0.5. A zero or NaN step could never
    // arrive, so it counts as reached and the bus lands on its target at once.
    const bool reached = sign == X87_EQUAL || sign == X87_UNORDERED || (sign == X87_GREATER && c != X87_LESS) ||
                         (sign == X87_LESS && c != X87_GREATER);
    if (reached) {
      next = r.target[bus];
      r.ramping[bus] = 0;
    } else {
      any = 1;
    }
    int rc = sound_mix_set_bus_gain(&s->mix, bus, next);
    if (rc != 0) return rc;
  }
  r.active = any;
  return ZARN_OK;
}
