/*
 * Opens and later tears down the record that brings the game up. The open checks its arguments,
 * begins the game on the bridge, opens the module, parses the command line, loads the images and
 * sets up the front end's record, stopping at the first step that fails. It undoes nothing itself
 * on failure. The module pointer has to be set after game_launch_init, which zeroes it, and before
 * the open.
 */
#include "game/loop/game_launch.h"

#include <stdlib.h>
#include <string.h>

#include "host/common/status.h"
#include "host/crypto/digest.h"

namespace {

int kept(GameLaunch* l, int rc) {
  // The first failure stays in result, while the caller still gets the code of the present one.
  if (rc && !l->result) l->result = rc;
  return rc;
}

// The images' answers: 3 out of memory, 2 a bad image, 4 the image set's own failure.
int image_code(const StartupImages* images, int rc) {
  switch (rc) {
    case 0: return 0;
    case 2: return ZARN_EINVAL;
    case 3: return ZARN_ENOMEM;
    case 4: return images->error_code ? images->error_code : ZARN_EIO;
    default: return ZARN_EIO;
  }
}

}  // namespace

void game_launch_init(GameLaunch* l) {
  if (!l) return;
  memset((void*)l, 0, sizeof *l);
  game_arguments_init(&l->arguments);
  l->services = game_host_services_default();
  l->ready = 1;
}

int game_launch_open(GameLaunch* l, GameBridgeRecord* bridge, GameRenderRecord* render, int32_t argc,
                     const char* const* argv, const uint8_t* image, uint64_t image_size) {
  if (!l) return ZARN_EINVAL;
  GameModule* m = l->module;
  if (!l->ready || !m || m != game_module_current_get() || l->opened) return kept(l, ZARN_EINVAL);
  if (!bridge || bridge != m->bridge || !bridge->title_open || bridge->game_begun || bridge->loop.current ||
      bridge->loop.next) {
    return kept(l, ZARN_EINVAL);
  }
  if (!render || !m->host || render->owner != m->host || !host_context_is_owner(m->host)) {
    return kept(l, ZARN_EINVAL);
  }
  // Set before the first step that changes anything outside, so a failed open cannot be run again:
  // a second call gives ZARN_EINVAL, and result keeps the first code.
  l->opened = 1;
  l->bridge = bridge;
  l->render = render;
  const GameBridgeOps* b = game_module_neighbours(m)->bridge;
  if (!b->engine_bridge_game_begin(b->context, bridge, &l->begin_status)) {
    return kept(l, l->begin_status.code ? l->begin_status.code : ZARN_EIO);
  }
  bridge->game_begun = 1;
  int rc = game_module_open(m);
  if (rc) return kept(l, rc);
  int status = 0;
  if (!game_arguments_parse(&l->arguments, argc, argv, &status)) return kept(l, status ? status : ZARN_EINVAL);
  l->image_result = l->services->startup_images_load(&l->images, render->context, image, image_size);
  rc = image_code(&l->images, l->image_result);
  if (rc) return kept(l, rc);
  l->record = calloc(1, GAME_LAUNCH_RECORD_SIZE);
  if (!l->record) return kept(l, ZARN_ENOMEM);
  const GameUiOps* ui = game_module_neighbours(m)->ui;
  rc = ui->launch_record_init(ui->context, l->record, GAME_LAUNCH_RECORD_SIZE);
  if (rc) return kept(l, rc);
  l->images_ready = 1;
  return 0;
}

int game_launch_destroy(GameLaunch* l) {
  if (!l || !l->ready) return ZARN_EINVAL;
  // Tested before anything is freed, so after ZARN_EBUSY the launch is whole and destroy can be
  // called again later.
  if ((l->module && l->module->registered) || (l->render && l->render->renderer) ||
      (l->bridge && (l->bridge->loop.current || l->bridge->loop.next))) {
    return ZARN_EBUSY;
  }
  free(l->record);
  game_arguments_free(&l->arguments);
  // The ready word goes too, so the record needs game_launch_init before any further use.
  secure_wipe(l, sizeof *l);
  return 0;
}
