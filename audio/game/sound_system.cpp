#include "audio/game/sound_system.h"
