#include "vulkan/core/render_core.h"

// Nothing of the antialiasing machine runs yet, so there is nothing to abort.
int render_core_aa_abort(RenderCore* core) { return core ? 0 : 1; }
