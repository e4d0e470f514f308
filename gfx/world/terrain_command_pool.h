// Whether the terrain job commands of a draw context are all done: the world job that
// owns the terrain patch list waits on it before it lets the list go. Engine thread only.
#pragma once

struct DrawContext;

// 0 when no job command slot is pending or running, 16 while one is, 120 without the
// context or its slots.
int terrain_command_pool_idle(const DrawContext* context);
