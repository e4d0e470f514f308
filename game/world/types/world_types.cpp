#include "game/world/types/world_types.h"

// The parsed database keeps the file's field widths.
static_assert(sizeof(XdbSection) == 8, "the section record's layout");
static_assert(sizeof(XdbRow::head) + sizeof(XdbRow::pool_sizes) == 84, "a row keeps 84 bytes of its record");
static_assert(sizeof(XdbNode::volume) == 64, "a node keeps 64 bytes of its record");
