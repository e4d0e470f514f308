// The gameplay module's update stages the product answers itself: the frame's admission,
// the script host's publication of its finished loads, the module fade's step, and the
// next-module and timer stages, whose work the stage machine does in place.
#include <string.h>

#include "files/file_service.h"
#include "game/loop/game_loop.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_module.h"
#include "game/loop/gameplay_module_neighbours.h"
#include "gfx/renderer/screen_fades.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "script/host/script_host.h"

namespace {

int (*g_stage_base)(void* context, GameplayModule* module, uint32_t stage, int32_t* flag) = nullptr;

static_assert(sizeof(ModuleFade) <= sizeof(((GameplayModule*)nullptr)->fade), "the module keeps its fade");

// One publication of the host's finished filter and package loads; a load service still
// busy answers 16 and the frame comes back to this stage.
int script_publication(GameplayModule* m) {
  ScriptHost* host = m->context.script_host;
  if (host == nullptr) return ZARN_ENODATA;
  FileStatus file = {};
  int32_t status = 0;
  if (script_host_load_service_frame(host, &file, &status)) return 0;
  return status != 0 ? status : ZARN_EIO;
}

// The fade lives in the module's bytes; a zeroed module holds an uncovered fade.
int fade_step(GameplayModule* m) {
  ModuleFade fade;
  memcpy(&fade, m->fade, sizeof fade);
  module_fade_step(&fade);
  memcpy(m->fade, &fade, sizeof fade);
  return 0;
}

int stage_run(void* context, GameplayModule* m, uint32_t stage, int32_t* flag) {
  if (!product_gameplay_stage_ours(stage)) return g_stage_base(context, m, stage, flag);
  if (m == nullptr || flag == nullptr) return ZARN_EINVAL;
  *flag = 0;
  switch (stage) {
    case GAMEPLAY_STAGE_SCRIPT: return script_publication(m);
    case GAMEPLAY_STAGE_FADE: return fade_step(m);
    case GAMEPLAY_STAGE_NEXT_MODULE:
      // The machine branches itself; the flag tells a caller which way it goes.
      *flag = m->links != nullptr && m->links->loop != nullptr && m->links->loop->next != nullptr ? 1 : 0;
      return 0;
    default:
      // Admission: the machine clears its words, counts the frame and runs the binding
      // check, timing and draw policy itself; the scene's rider draw sets schedule their own
      // draws, so nothing is left to prepare. Timer: the machine steps the overlay timer.
      return 0;
  }
}

}  // namespace

int product_gameplay_stage_ours(uint32_t stage) {
  return stage == GAMEPLAY_STAGE_ADMISSION || stage == GAMEPLAY_STAGE_SCRIPT || stage == GAMEPLAY_STAGE_FADE ||
         stage == GAMEPLAY_STAGE_NEXT_MODULE || stage == GAMEPLAY_STAGE_TIMER;
}

void product_gameplay_stages_install(ProductState* p) {
  GameplayModuleNeighbours& n = p->gameplay_module;
  if (n.stage_run != stage_run) g_stage_base = n.stage_run;
  n.stage_run = stage_run;
}
