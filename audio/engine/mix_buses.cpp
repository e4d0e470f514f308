/*
 * Keeps a staged gain for every bus, storing the result of each stage so that a new duck or fade
 * factor can be applied without redoing the request. Volume options and links enter through
 * sound_mix_set_bus_gain, ducks through sound_mix_set_duck and running fades through
 * sound_mix_fade_step. sound_mix_create has to run first, because it sets the factors to 1 and
 * stores the pointers the others use. The ramps advance by one sixtieth of a second per call of
 * the step functions. Any path that changes bus 4 must also refresh the character levels, which
 * are derived from its final gain.
 */
#include "audio/engine/mix_buses.h"

#include <string.h>

#include "audio/engine/voice/sound_instance.h"
#include "audio/engine/voice/voice_gain.h"
#include "host/common/status.h"
#include "host/float/x87.h"

namespace {

// Duck masks name buses by group bit; this is also the order the duck walks them in.
struct GroupBus {
  uint32_t bit;
  uint32_t bus;
};
// The master is not in this table, so no duck mask can reach it. MIX_DUCK_MASK_MUSIC is 0x173 =
// 256 + 64 + 32 + 16 + 2 + 1, which selects buses 9, 7, 6, 8, 5 and 1.
const GroupBus kGroups[MIX_GROUP_BUSES] = {{1, 1},   {2, 5},  {4, 4},  {8, 2},    {128, 3},
                                           {32, 6},  {64, 7}, {16, 8}, {256, 9}, {512, 10}};
// The mix level of each bus; the master has none.
const int32_t kBusLevel[MIX_BUSES] = {-1, 1, 3, 4, 2, 0, 5, 6, 7, 8, 9};

enum : uint32_t { kMasterBus = 0, kMusicBus = 1, kLinkedBus = 2, kCharacterBus = 4, kSourceBus = 5 };

float mul(float a, float b) { return x87_store_f32(x87_mul_f32_f32(a, b)); }
float add(float a, float b) { return x87_store_f32(x87_add_f32(x87_load_f32(a), b)); }
// (to - from) / seconds / 60, three roundings.
float ramp_step(float to, float from, float seconds) {
  // Going from 1.0 to 0.4 in 2 seconds gives -0.6, then -0.3 per second, then -0.005 per step,
  // about 120 steps. The caller must keep seconds away from 0.
  float d = x87_store_f32(x87_sub_f32_f32(to, from));
  float per_second = x87_store_f32(x87_div_f32(x87_load_f32(d), seconds));
  return x87_store_f32(x87_div_f32(x87_load_f32(per_second), 60.0f));
}
bool less(float a, float b) { return x87_compare_f32(a, b) == X87_LESS; }
bool greater(float a, float b) { return x87_compare_f32(a, b) == X87_GREATER; }

bool busy(int rc) { return rc == ZARN_EAGAIN || rc == ZARN_EBUSY; }

// The character entries follow the ten group levels in the same array, hence the offset. These are
// stored products, so they go stale unless this runs after bus 4's final gain changes.
void character_levels(MixBuses* m) {
  for (uint32_t i = 0; i < MIX_CHARACTERS; ++i)
    m->character[i] = mul(m->levels[MIX_GROUP_BUSES + i], m->bus[kCharacterBus].final_gain);
}

// Redoes the last two stages from the stored scaled value, so scaled must be current before the
// call.
void finish_bus(MixBuses* m, uint32_t b) {
  m->bus[b].ducked = mul(m->duck[b], m->bus[b].scaled);
  m->bus[b].final_gain = mul(m->bus[b].ducked, m->fade[b]);
}

// A failure of the music hook stays with the buses; a busy answer is only passed on.
int music_hook(MixBuses* m) {
  if (!m->music_hook) {
    m->error = ZARN_ENOTSUP;
    return m->error;
  }
  int rc = m->music_hook(m->music_argument);
  if (rc != 0 && !busy(rc)) m->error = rc;
  return rc;
}

float requested(const MixBuses* m, uint32_t bus) { return m->bus[bus].requested; }

}  // namespace

uint32_t sound_mix_group_bus(uint32_t group_bit) {
  for (const GroupBus& g : kGroups)
    if (g.bit == group_bit) return g.bus;
  return 0;
}

int32_t sound_mix_bus_level(uint32_t bus) { return bus < MIX_BUSES ? kBusLevel[bus] : -1; }

int sound_mix_create(MixBuses* mix, SoundEngine* engine, float* levels, MusicPlayer* const* music) {
  if (!mix || !engine || !levels || !music) return ZARN_EINVAL;
  memset(mix, 0, sizeof *mix);
  mix->engine = engine;
  mix->levels = levels;
  mix->music = music;
  // The clearing above left every factor at 0, which would silence the buses whatever gain they
  // were given. Buses 1 to 10 still have a final gain of 0 until their first
  // sound_mix_set_bus_gain.
  mix->duck_level = 1.0f;
  mix->duck_mode = MIX_DUCK_NONE;
  for (uint32_t b = 0; b < MIX_BUSES; ++b) {
    mix->duck[b] = 1.0f;
    mix->fade[b] = 1.0f;
  }
  return sound_mix_set_bus_gain(mix, kMasterBus, x87_div_f32_store(10.0, 11.0f));
}

int sound_mix_set_bus_gain(MixBuses* mix, uint32_t bus, float gain) {
  if (!mix || !mix->engine || !mix->levels || !mix->music || bus >= MIX_BUSES) return ZARN_EINVAL;
  // After a latched error no bus gain can be set any more; sound_mix_create clears the record and
  // with it the latch.
  if (mix->error != 0) return mix->error;
  if (less(gain, 0.0f)) {
    gain = 0.0f;
  } else if (!less(gain, 1.0f)) {
    gain = 1.0f;  // NaN too: an unordered compare is not "less"
  }
  MixBusGain* g = &mix->bus[bus];
  g->requested = gain;
  // The master must be kept out of the lookup, since its table entry is -1 and would index before
  // the array.
  g->scaled = bus == kMasterBus ? gain : mul(mix->levels[kBusLevel[bus]], gain);
  bool hooked = bus == kMusicBus && *mix->music != nullptr;
  // The hook brackets the change of the final gain. If the first call answers busy, requested and
  // scaled already hold the new gain while ducked and final_gain keep the old one; repeating the
  // same call completes the update.
  if (hooked) {
    int rc = music_hook(mix);
    if (rc != 0) return rc;
  }
  finish_bus(mix, bus);
  if (hooked) {
    int rc = music_hook(mix);
    if (rc != 0) return rc;
  }
  if (bus == kCharacterBus) character_levels(mix);
  if (bus != kMasterBus) return ZARN_OK;
  // Truncated, not rounded: 10/11 x 127 is about 115.45 and becomes 115.
  int32_t volume = (int32_t)x87_trunc64_f32(mul(g->final_gain, 127.0f));
  return sound_engine_set_master_volume(mix->engine, volume);
}

int sound_mix_set_volume_a(MixBuses* mix, int32_t level) {
  if (!mix) return ZARN_EINVAL;
  float gain = sound_option_level_gain(level);
  int rc = sound_mix_set_bus_gain(mix, 1, gain);
  if (rc == 0) rc = sound_mix_set_bus_gain(mix, 8, gain);
  // Bus 2 follows this option while linked. Otherwise its gain is left as sound_mix_link_bus2 set
  // it.
  if (rc == 0 && mix->bus2_link && mix->game_sound_mode != 2) rc = sound_mix_set_bus_gain(mix, kLinkedBus, gain);
  return rc;
}

int sound_mix_set_volume_b(MixBuses* mix, int32_t level) {
  if (!mix) return ZARN_EINVAL;
  float gain = sound_option_level_gain(level);
  static const uint32_t kBuses[] = {5, 3, 6, 7};
  int rc = ZARN_OK;
  for (uint32_t b : kBuses)
    if (rc == 0) rc = sound_mix_set_bus_gain(mix, b, gain);
  if (rc == 0 && mix->buses9_10_link) rc = sound_mix_set_bus_gain(mix, 9, gain);
  if (rc == 0 && mix->buses9_10_link) rc = sound_mix_set_bus_gain(mix, 10, gain);
  return rc;
}

int sound_mix_set_volume_c(MixBuses* mix, int32_t level) {
  if (!mix) return ZARN_EINVAL;
  return sound_mix_set_bus_gain(mix, kCharacterBus, sound_option_level_gain(level));
}

// Only the low byte of the flag counts, so 0x100 unlinks. Game sound modes 2 and 3 force the
// unlinked state, with gain 0, even when a link is asked for.
int sound_mix_link_bus2(MixBuses* mix, uint32_t flag) {
  if (!mix) return ZARN_EINVAL;
  if ((flag & 0xFF) != 0 && mix->game_sound_mode != 2 && mix->game_sound_mode != 3) {
    mix->bus2_link = 1;
    // Copies the request of bus 1 and not its final gain, so bus 2 applies its own mix level, duck
    // and fade.
    return sound_mix_set_bus_gain(mix, kLinkedBus, requested(mix, kMusicBus));
  }
  mix->bus2_link = 0;
  return sound_mix_set_bus_gain(mix, kLinkedBus, 0.0f);
}

// Unlike the link of bus 2, this tests the whole flag word. The link state is stored before the
// gains are set and stays so if setting one fails.
int sound_mix_link_buses9_10(MixBuses* mix, uint32_t flag) {
  if (!mix) return ZARN_EINVAL;
  mix->buses9_10_link = flag != 0 ? 1 : 0;
  float gain = flag != 0 ? requested(mix, kSourceBus) : 0.0f;
  int rc = sound_mix_set_bus_gain(mix, 9, gain);
  if (rc == 0) rc = sound_mix_set_bus_gain(mix, 10, gain);
  return rc;
}

int sound_mix_duck(MixBuses* mix, uint32_t mode, float seconds, float level) {
  if (!mix || mode > MIX_DUCK_NONE) return ZARN_EINVAL;
  if (mode != MIX_DUCK_NONE) {
    if (mix->ducking) return ZARN_OK;
    // Modes 1 and 2 pass an empty mask: the ramp level moves, but no bus changes its duck factor.
    int rc = sound_mix_duck_ramp(mix, mode == 0 ? MIX_DUCK_MASK_MUSIC : 0u, level, seconds);
    if (rc != 0) return rc;
    mix->duck_mode = mode;
    mix->ducking = 1;
    return ZARN_OK;
  }
  if (!mix->ducking) return ZARN_OK;
  // The release rebuilds its mask from the mode that started the duck, so duck_mode may be reset
  // only after the ramp has been accepted. Releasing returns to factor 1, whatever level was
  // passed.
  int rc = sound_mix_duck_ramp(mix, mix->duck_mode == 0 ? MIX_DUCK_MASK_MUSIC : 0u, 1.0f, seconds);
  if (rc != 0) return rc;
  mix->duck_mode = MIX_DUCK_NONE;
  mix->ducking = 0;
  return ZARN_OK;
}

int sound_mix_duck_ramp(MixBuses* mix, uint32_t mask, float level, float seconds) {
  if (!mix) return ZARN_EINVAL;
  if (x87_equal_f32(seconds, 0.0f)) {
    // The ramp's level follows an immediate duck, so that a later ramp starts from where
    // the buses are (a release after an instant duck would otherwise have nothing to do).
    mix->duck_ramp_active = 0;
    mix->duck_level = level;
    return sound_mix_set_duck(mix, mask, level);
  }
  mix->duck_target = level;
  mix->duck_mask = mask;
  // Starts from the current level, so a release in the middle of a duck turns around without a
  // jump. If the level is already at the target, the step is 0 and no ramp runs.
  mix->duck_step = ramp_step(level, mix->duck_level, seconds);
  mix->duck_ramp_active = x87_equal_f32(mix->duck_step, 0.0f) ? 0 : 1;
  return ZARN_OK;
}

int sound_mix_set_duck(MixBuses* mix, uint32_t mask, float factor) {
  if (!mix) return ZARN_EINVAL;
  bool characters = false;
  for (const GroupBus& g : kGroups) {
    if ((mask & g.bit) == 0) continue;
    mix->duck[g.bus] = factor;
    finish_bus(mix, g.bus);
    if (g.bus == kCharacterBus) characters = true;
  }
  // Done once after the walk, when the final gain of bus 4 is settled.
  if (characters && mix->levels) character_levels(mix);
  return ZARN_OK;
}

int sound_mix_duck_step(MixBuses* mix) {
  if (!mix) return ZARN_EINVAL;
  if (!mix->duck_ramp_active) return ZARN_OK;
  mix->duck_level = add(mix->duck_step, mix->duck_level);
  bool falling = less(mix->duck_step, 0.0f);
  // Passing the target snaps to it, so rounding gathered over many steps cannot leave the level
  // slightly off.
  if ((falling && less(mix->duck_level, mix->duck_target)) || (!falling && greater(mix->duck_level, mix->duck_target))) {
    mix->duck_level = mix->duck_target;
    mix->duck_ramp_active = 0;
  }
  return sound_mix_set_duck(mix, mix->duck_mask, mix->duck_level);
}

int sound_mix_set_fade(MixBuses* mix, uint32_t bus, float target, float seconds, uint32_t ramp) {
  if (!mix || bus >= MIX_BUSES) return ZARN_EINVAL;
  mix->fade_target[bus] = target;
  if (x87_equal_f32(target, mix->fade[bus])) {
    mix->fade_step[bus] = 0.0f;
  } else if (ramp) {
    mix->fade_step[bus] = ramp_step(target, mix->fade[bus], seconds);
  }
  return ZARN_OK;
}

int sound_mix_fade_step(MixBuses* mix) {
  if (!mix || !mix->levels) return ZARN_EINVAL;
  if (!mix->fades_active) return ZARN_OK;
  // Cleared first and raised again by any fade still short of its target, so the call that
  // finishes the last fade leaves it at 0.
  mix->fades_active = 0;
  for (uint32_t b = 0; b < MIX_BUSES; ++b) {
    float step = mix->fade_step[b];
    if (x87_equal_f32(step, 0.0f)) continue;
    float fade = add(step, mix->fade[b]);
    float target = mix->fade_target[b];
    bool falling = less(step, 0.0f);
    if ((!falling && !less(fade, target)) || (falling && !greater(fade, target))) {
      fade = target;
      mix->fade_step[b] = 0.0f;
    } else {
      mix->fades_active = 1;
    }
    mix->fade[b] = fade;
    // The stages before the fade have not changed, so the stored ducked value is enough.
    mix->bus[b].final_gain = mul(mix->bus[b].ducked, fade);
  }
  character_levels(mix);
  return ZARN_OK;
}
