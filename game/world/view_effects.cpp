/*
 * Opens the per-view effects by asking the ops table for the context's state, checking it, and
 * then creating through the same table; with no table given, the words call fails first and no
 * slot is touched.
 */
#include "game/world/view_effects.h"

#include "host/common/status.h"

namespace {

int un_words(void*, ViewEffectsWords*) { return ZARN_ENOTSUP; }
int un_fade(void*, uint32_t, const void*, void**) { return ZARN_ENOTSUP; }
int un_snow(void*, uint32_t, void**) { return ZARN_ENOTSUP; }
const ViewEffectsOps kUnbuilt = {nullptr, un_words, un_fade, un_snow};

}  // namespace

const ViewEffectsOps* view_effects_ops_unbuilt(void) { return &kUnbuilt; }

int gameplay_view_effects_open(ViewEffects* effects, const ViewEffectParameters* parameters,
                               const ViewEffectsOps* ops) {
  if (!effects) return ZARN_EINVAL;
  if (!ops) ops = &kUnbuilt;
  ViewEffectsWords w{};
  int rc = ops->words(ops->context, &w);
  if (rc) return rc;
  if (!w.active || !w.engine_state || !parameters || !w.holder) return ZARN_EINVAL;
  if (!w.effect_system || !w.view_set) return ZARN_ENODATA;
  // All slots are checked before the first creation, so a held effect is not overwritten. After a
  // creation failed halfway, a retry ends here until the slots are emptied.
  for (void* slot : effects->slots)
    if (slot) return ZARN_EBUSY;
  for (uint32_t v = 0; v < VIEW_EFFECT_VIEWS; v++) {
    rc = ops->fade_create(ops->context, v, parameters->fade[v], &effects->slots[2 * v]);
    if (rc) return rc;
    rc = ops->snow_create(ops->context, v, &effects->slots[2 * v + 1]);
    if (rc) return rc;
  }
  return ZARN_OK;
}
