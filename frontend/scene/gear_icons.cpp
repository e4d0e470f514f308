#include "frontend/scene/gear_icons.h"

#include <string.h>

#include "host/common/status.h"

namespace {

const char* const kIconShapePaths[10] = {
    "data/char/rider00tx.big|rider00_icons.xsh", "data/char/rider01tx.big|rider01_icons.xsh",
    "data/char/rider02tx.big|rider02_icons.xsh", "data/char/rider03tx.big|rider03_icons.xsh",
    "data/char/rider04tx.big|rider04_icons.xsh", "data/char/rider05tx.big|rider05_icons.xsh",
    "data/char/rider06tx.big|rider06_icons.xsh", "data/char/rider07tx.big|rider07_icons.xsh",
    "data/char/rider08tx.big|rider08_icons.xsh", "data/char/rider09tx.big|rider09_icons.xsh",
};

}  // namespace

const char* gear_icon_shape_path(uint32_t rider) { return rider < 10 ? kIconShapePaths[rider] : nullptr; }

int gear_icon_variant_path(char* out, uint32_t capacity, const char* base, const char* icon) {
  if (out && capacity) out[0] = '\0';
  if (!out || !base || !icon || !base[0]) return ZARN_EINVAL;
  const char* dot = strrchr(base + 1, '.');
  if (!dot) return ZARN_EINVAL;
  const char* digits = icon;
  while (*digits && !(*digits >= '0' && *digits <= '9')) ++digits;
  size_t stem = (size_t)(dot - base), rest = strlen(digits), ext = strlen(dot);
  size_t need = stem + 1 + rest + ext + 1;
  if (need > capacity) return ZARN_ENAMETOOLONG;
  memcpy(out, base, stem);
  out[stem] = '_';
  memcpy(out + stem + 1, digits, rest);
  memcpy(out + stem + 1 + rest, dot, ext + 1);
  return 0;
}
