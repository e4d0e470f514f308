// The rider frame's sound stage: the course's region ambience for each local rider, and its
// end when the stage stops.
#include "audio/game/audio_services.h"
#include "audio/game/region_ambience.h"
#include "audio/game/sound_system.h"
#include "game/rider/frame/rider_post_stages.h"
#include "host/common/results.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"

namespace {

PostStageOps g_post;

SoundSystem* live(void* audio) { return audio ? sound_system_live(static_cast<AudioServices*>(audio)) : nullptr; }

int sound_step(void*, void* sound, Rider* rider, RiderSoundStepResult* out) {
  if (out) *out = RiderSoundStepResult{};
  SoundSystem* s = live(sound);
  if (!s || !rider || !out) return ZARN_EINVAL;
  // Until the level sound begin has made the node set (and after the stop freed it), a race
  // runs without region ambience instead of failing its every frame.
  if (!s->region_nodes) {
    out->done = 1;
    return ZARN_OK;
  }
  StepResult st = {};
  const int rc = region_ambience_step(s, rider, &st);
  out->done = st.done;
  out->error = st.error;
  out->error2 = st.error2;
  return rc;
}

int sound_stop(void*, void* sound, Rider*, StepResult* out) {
  if (out) *out = StepResult{};
  SoundSystem* s = live(sound);
  if (!s || !out) return ZARN_EINVAL;
  return region_ambience_finish(s, out);
}

}  // namespace

void product_region_sound_install(ProductState*) {
  g_post = *post_stage_ops();
  g_post.sound_step = sound_step;
  g_post.sound_stop = sound_stop;
  post_stage_ops_install(&g_post);
}
