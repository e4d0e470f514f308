/*
 * Gives each fixed-pass shader number its code words and byte count, and hands out the two
 * antialiasing lookup tables. The bytes are external symbols that this code only points at, so
 * nothing is copied and callers have nothing to free. A lookup goes through one switch, while the
 * two table getters return their pointers directly.
 */
#include "vulkan/shaders/fixed_modules.h"

#include <stddef.h>

#include "host/common/status.h"

// Each size is a symbol of its own because an array of unknown bound has no sizeof. The arrays are
// declared as bytes but handed out as 32-bit words, so their definitions must start on a 4-byte
// boundary.
extern const uint8_t zarn_fixed_module_fullscreen_vert[];
extern const size_t zarn_fixed_module_fullscreen_vert_size;
extern const uint8_t zarn_fixed_module_msaa_broadcast_frag[];
extern const size_t zarn_fixed_module_msaa_broadcast_frag_size;
extern const uint8_t zarn_fixed_module_loading_vert[];
extern const size_t zarn_fixed_module_loading_vert_size;
extern const uint8_t zarn_fixed_module_loading_frag[];
extern const size_t zarn_fixed_module_loading_frag_size;
extern const uint8_t zarn_fixed_module_aa_one_pass_frag[];
extern const size_t zarn_fixed_module_aa_one_pass_frag_size;
extern const uint8_t zarn_fixed_module_aa_edges_frag[];
extern const size_t zarn_fixed_module_aa_edges_frag_size;
extern const uint8_t zarn_fixed_module_aa_weights_frag[];
extern const size_t zarn_fixed_module_aa_weights_frag_size;
extern const uint8_t zarn_fixed_module_aa_blend_frag[];
extern const size_t zarn_fixed_module_aa_blend_frag_size;
extern const uint8_t zarn_fixed_module_present_frag[];
extern const size_t zarn_fixed_module_present_frag_size;
// No size symbol accompanies the tables, so readers depend on the header's constants: 160 * 560 *
// 2 = 179200 bytes for the area table and 64 * 16 = 1024 for the search table.
extern const uint8_t zarn_table_aa_area[];
extern const uint8_t zarn_table_aa_search[];

int shader_fixed_module(uint32_t which, ShaderModuleEntry *entry) {
  if (!entry) return ZARN_EINVAL;
  *entry = ShaderModuleEntry{nullptr, 0};
  // The entry is already null with size 0 here, so an unknown number such as 9 leaves no stale
  // pointer with the caller.
  switch (which) {
    case FIXED_MODULE_FULLSCREEN_VERTEX:
      *entry = {(const uint32_t *)zarn_fixed_module_fullscreen_vert, zarn_fixed_module_fullscreen_vert_size};
      return 0;
    case FIXED_MODULE_MSAA_BROADCAST_FRAGMENT:
      *entry = {(const uint32_t *)zarn_fixed_module_msaa_broadcast_frag, zarn_fixed_module_msaa_broadcast_frag_size};
      return 0;
    case FIXED_MODULE_LOADING_VERTEX:
      *entry = {(const uint32_t *)zarn_fixed_module_loading_vert, zarn_fixed_module_loading_vert_size};
      return 0;
    case FIXED_MODULE_LOADING_FRAGMENT:
      *entry = {(const uint32_t *)zarn_fixed_module_loading_frag, zarn_fixed_module_loading_frag_size};
      return 0;
    case FIXED_MODULE_AA_ONE_PASS_FRAGMENT:
      *entry = {(const uint32_t *)zarn_fixed_module_aa_one_pass_frag, zarn_fixed_module_aa_one_pass_frag_size};
      return 0;
    case FIXED_MODULE_AA_EDGES_FRAGMENT:
      *entry = {(const uint32_t *)zarn_fixed_module_aa_edges_frag, zarn_fixed_module_aa_edges_frag_size};
      return 0;
    case FIXED_MODULE_AA_WEIGHTS_FRAGMENT:
      *entry = {(const uint32_t *)zarn_fixed_module_aa_weights_frag, zarn_fixed_module_aa_weights_frag_size};
      return 0;
    case FIXED_MODULE_AA_BLEND_FRAGMENT:
      *entry = {(const uint32_t *)zarn_fixed_module_aa_blend_frag, zarn_fixed_module_aa_blend_frag_size};
      return 0;
    case FIXED_MODULE_PRESENT_FRAGMENT:
      *entry = {(const uint32_t *)zarn_fixed_module_present_frag, zarn_fixed_module_present_frag_size};
      return 0;
    default:
      return ZARN_ERANGE;
  }
}

const uint8_t* shader_aa_area_table() { return zarn_table_aa_area; }
const uint8_t* shader_aa_search_table() { return zarn_table_aa_search; }
