// The render settings' defaults, written on the engine thread at start-up, and the entries
// through which the engine, the boot service, the game module and the actors reach the
// draw context. The renderer's set-up installs them; the product installs them now.
#pragma once

#include <stdint.h>

#include "gfx/draw/draw_context.h"

struct BootNeighbours;
struct ControllerNeighbourOps;
struct GameGraphicsOps;
struct GraphicsOps;
struct ScriptActorNeighbourOps;
struct TrailSpriteOps;

void render_settings_init(RenderSettings* settings);
// The riders' settings initialiser render_settings_init calls last. The rider library keeps
// its block for the run, since the engine host's block has no room for it. Null (the
// default) leaves it out; returns the hook that was installed.
typedef void (*RiderDrawSettingsInit)(RenderSettings* settings);
RiderDrawSettingsInit rider_draw_settings_init_install(RiderDrawSettingsInit init);
// The engine host's form: a block of size bytes; a block too small is left alone.
void render_settings_defaults(void* context, void* settings, uint32_t size);

// Fill the draw entries of each table; the other entries are left as they are.
void gfx_fill_boot_neighbours(BootNeighbours* table);
void gfx_fill_game_graphics(GameGraphicsOps* table);
void gfx_fill_engine_graphics(GraphicsOps* table);
void gfx_fill_script_actor_draw(ScriptActorNeighbourOps* table);
void gfx_fill_controller_draw(ControllerNeighbourOps* table);
// The sprites of sprite-mode trails through immediate drawing.
const TrailSpriteOps* gfx_trail_sprite_ops(void);

// The entries themselves.
int gfx_box_in_view(void* context, void* draw_context, const float box[8]);
int gfx_box_classify(void* context, void* draw_context, const float box[8]);
// 0, 28 when the state stack is full; the blend preset replaces the pushed record's unless
// it is negative.
int gfx_render_state_push(void* context, void* draw_context, int32_t blend);
void gfx_render_state_pop(void* context, void* draw_context);
int gfx_draw_error(void* context, void* draw_context);
// The sticky error, else 120 without the frame's vertex buffer.
int gfx_draw_status(void* context, void* draw_context);
