// The game module's two HUD blocks as the module creation fills them: the radar track in
// hud_radar and the tuning record in hud_tuning. A block smaller than its record is left
// alone with one line on stderr.
#pragma once

#include <stdint.h>

void hud_radar_record_init(void* context, void* block, uint32_t size);
void hud_tuning_record_init(void* context, void* block, uint32_t size);
