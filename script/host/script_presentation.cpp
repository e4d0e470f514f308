#include "script/host/script_presentation.h"

#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "script/host/script_host_commands.h"

namespace {

int gp_unbuilt(void*, GameplayContext*) { return ZARN_ENOTSUP; }
int gp_int_unbuilt(void*, GameplayContext*, int32_t) { return ZARN_ENOTSUP; }
int gp_out_unbuilt(void*, GameplayContext*, int32_t* out) {
  if (out) *out = 0;
  return ZARN_ENOTSUP;
}
int gp_float_unbuilt(void*, GameplayContext*, float) { return ZARN_ENOTSUP; }
int gp_mode_unbuilt(void*, GameplayContext*, const char*) { return ZARN_ENOTSUP; }
int fade_unbuilt(void*, GameplayContext*, ScreenFadeProcess** fade, GameRandom** random) {
  if (fade) *fade = nullptr;
  if (random) *random = nullptr;
  return ZARN_ENOTSUP;
}
int sound_unbuilt(void*, SoundSystem*) { return ZARN_ENOTSUP; }
int sound_out_unbuilt(void*, SoundSystem*, int32_t* out) {
  if (out) *out = 0;
  return ZARN_ENOTSUP;
}
int skip_unbuilt(void*, RaceSession*, uint32_t, int32_t* down) {
  if (down) *down = 0;
  return ZARN_ENOTSUP;
}

const ScriptPresentationOps kUnbuilt = {
    nullptr,       gp_int_unbuilt, gp_mode_unbuilt,   gp_unbuilt,        gp_float_unbuilt, gp_float_unbuilt,
    gp_int_unbuilt, gp_out_unbuilt, gp_int_unbuilt,   fade_unbuilt,      sound_out_unbuilt, sound_unbuilt,
    sound_unbuilt, sound_unbuilt,  gp_unbuilt,        gp_unbuilt,        gp_out_unbuilt,   gp_int_unbuilt,
    gp_unbuilt,    skip_unbuilt,
};
const ScriptPresentationOps* g_ops = &kUnbuilt;

}  // namespace

const ScriptPresentationOps* script_presentation_ops(void) { return g_ops; }

const ScriptPresentationOps* script_presentation_ops_install(const ScriptPresentationOps* table) {
  const ScriptPresentationOps* old = g_ops;
  g_ops = table ? table : &kUnbuilt;
  return old;
}

const ScriptPresentationOps* script_presentation_ops_unbuilt(void) { return &kUnbuilt; }

int script_host_node_transp_set(ScriptHost* h, const ScriptObjectNode* node, int32_t on) {
  if (!h || !node) return ZARN_EINVAL;
  if (!script_host_node_is_current(h, node) || !node->master || !node->master->transparent) return 0;
  GameplayContext* g = h->gameplay;
  if (!g || !g->ready || g->script_host != h) return ZARN_ENODATA;
  int rc = g_ops->mode_set(g_ops->context, g, on ? "TRANSP" : nullptr);
  return rc == ZARN_ENODATA ? rc : 0;
}

int script_host_hud_signal(GameplayContext* g, int32_t value) {
  if (!g) return ZARN_EINVAL;
  if (!g->ui_manager) return ZARN_ENODATA;
  int32_t present = 0;
  int rc = g_ops->hud_present(g_ops->context, g, &present);
  if (rc) return rc;
  if (!present) return 0;
  return g_ops->hud_message(g_ops->context, g, value);
}
