// A world holder naming the course's render settings, for the trigger native's test.
#pragma once

struct RenderSettings;
struct WorldHolder;

WorldHolder* trigger_holder_make(RenderSettings* settings);
void trigger_holder_free(WorldHolder* holder);
