/*
 * Runs the effects stage piece by piece and turns the first failing piece into a returned error
 * and at most one log line. The draw stops at that piece, so later ones are not drawn. The failure
 * helper spends a shared log cap and counts the lines it no longer prints; the report prints that
 * count and opens the cap again.
 */
#include "scene/frame/effect_component.h"

#include <atomic>

#include "game/actors/effect_node.h"
#include "game/loop/race_session.h"
#include "host/common/log.h"
#include "host/common/status.h"
#include "scene/effects/effect_buckets.h"
#include "scene/frame/crowd2d.h"
#include "scene/frame/crowd3d.h"
#include "scene/frame/effect_groups.h"

namespace {

// The pieces' line numbers in the failure records.
enum : int { kLineBuckets = 56, kLineCrowd2d = 57, kLineCrowd3d = 58 };

LogCap g_cap;
std::atomic<uint64_t> g_dropped{0};

int failed(int line, int rc) {
  if (log_cap_take(&g_cap, ZARN_LOG_CAP_MOST)) {
    if (line)
      zarn_log("EFFECT_COMPONENT_FAILURE line=%d error=%d\n", line, rc);
    else
      zarn_log("EFFECT_COMPONENT_FAILURE stage=groups error=%d\n", rc);
  } else {
    g_dropped.fetch_add(1, std::memory_order_relaxed);
  }
  return rc;
}

}  // namespace

int effect_component_draw(GameplayContext* g, const EffectDrawArgs* args) {
  if (!g || !g->module || !args || !g->effect_groups || !args->draw_context || args->gameplay != g)
    return ZARN_EINVAL;
  int rc = effect_buckets_draw_all(effect_buckets_of(g), args);
  if (rc != ZARN_OK) return failed(kLineBuckets, rc);
  if (g->crowd2d) {
    rc = crowd2d_draw((Crowd2d*)g->crowd2d, args->draw_context, args->command_list);
    if (rc != ZARN_OK) return failed(kLineCrowd2d, rc);
  }
  if (g->crowd3d) {
    rc = crowd3d_draw((Crowd3d*)g->crowd3d, args->draw_context, args->patch_world);
    if (rc != ZARN_OK) return failed(kLineCrowd3d, rc);
  }
  EffectGroups* groups = (EffectGroups*)g->effect_groups;
  if (args->extra)
    rc = effect_groups_draw_extra(groups, args->draw_context);
  else
    rc = g->initialised ? effect_groups_draw(groups, args->draw_context) : ZARN_ENODATA;
  return rc != ZARN_OK ? failed(0, rc) : ZARN_OK;
}

uint64_t effect_component_failures_suppressed(void) { return g_dropped.load(std::memory_order_relaxed); }

void effect_component_failures_report(void) {
  // Reading and zeroing in one exchange means that no count is lost or reported twice.
  const uint64_t n = g_dropped.exchange(0, std::memory_order_relaxed);
  if (n) zarn_log("EFFECT_COMPONENT_FAILURE_SUPPRESSED count=%llu\n", (unsigned long long)n);
  g_cap.used.store(0, std::memory_order_relaxed);
}
