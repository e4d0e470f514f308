#include "audio/game/sound_config.h"
