/*
 * Fills the shell state once and points the link fields at members of the same record. The first
 * call stores the scene and the starting values; later calls with that scene only rebuild the
 * links, so state changed since then survives. The context must arrive zeroed, because initialised
 * is read before anything is written.
 */
#include "ui/core/shell_context.h"

#include <string.h>

#include "host/common/status.h"

namespace {

void refresh_links(ShellContext* c) {
  // These addresses lie inside this very record, so a byte copy of it keeps pointing at the old
  // one until init runs on the copy.
  c->play_requested_link = &c->play_requested;
  c->movie_bits_link = &c->movie_bits;
  c->counter_links[0] = &c->counters[0];
  c->counter_links[1] = &c->counters[1];
  c->ui_data = c->scene->ui_data;
}

}  // namespace

int shell_context_init(ShellContext* ctx, const ShellSceneRecord* scene) {
  if (!ctx || !scene) return ZARN_EINVAL;
  if (ctx->initialised) {
    if (ctx->scene != scene) return ZARN_EBUSY;
    refresh_links(ctx);
    return 0;
  }
  ctx->scene = scene;
  ctx->play_requested = 1;
  ctx->memory_card_first = 1;
  ctx->words[0] = ctx->words[1] = 1;
  ctx->counters[0] = 300;
  ctx->counters[1] = -1;
  ctx->movie_bits = SHELL_MOVIE_ALL;
  ctx->last_movie = 0;
  ctx->next_screen = SHELL_NEXT_SCREEN_TITLE;
  memset(ctx->event_choice, 0, sizeof ctx->event_choice);
  ctx->reset_players = ctx->career_mode = ctx->main_menu_mode = 0;
  memset(&ctx->text_style, 0, sizeof ctx->text_style);
  ctx->text_style.break_char = '|';
  ctx->text_style.shadow_offset[0] = ctx->text_style.shadow_offset[1] = 2.0f;
  for (float& c : ctx->text_style.colour) c = 1.0f;
  ctx->initialised = 1;
  refresh_links(ctx);
  return 0;
}
