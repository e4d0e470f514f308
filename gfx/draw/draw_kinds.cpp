#include "gfx/draw/draw_kinds.h"

#include "gfx/draw/draw_context.h"

void draw_command_unbuilt(void*, DrawContext* d) { draw_context_fail(d); }

const DrawHandler draw_command_handlers[DRAW_CMD_MAIN_KINDS] = {
    draw_command_unbuilt, draw_command_unbuilt, draw_command_unbuilt, draw_command_unbuilt, draw_command_unbuilt,
    draw_command_unbuilt, draw_command_unbuilt, draw_command_unbuilt, draw_command_unbuilt, draw_command_unbuilt,
    draw_command_unbuilt, draw_command_unbuilt, draw_command_unbuilt, draw_command_unbuilt, draw_command_unbuilt,
    draw_command_unbuilt, draw_command_unbuilt, draw_command_unbuilt,
};
