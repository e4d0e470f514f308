/*
 * Holds the table of runtime-draw modules and answers lookups by index for an entry or its stage.
 * One macro list produces both the external declarations and the table rows, so row n refers to
 * module n as long as the list stays in order. The stage comes from a separate vertex list, not
 * from the module bytes.
 */
#include "vulkan/shaders/shader_registry.h"

#include "host/common/status.h"
#define ZARN_SHADER_MODULES(X) X(0) X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11) X(12) X(13) X(14) X(15) X(16) X(17) X(18) X(19) X(20) X(21) X(22) X(23) X(24) X(25) X(26) X(27) X(28) X(29) X(30) X(31) X(32) X(33) X(34) X(35) X(36) X(37) X(38) X(39) X(40) X(41) X(42) X(43) X(44) X(45) X(46) X(47) X(48) X(49) X(50) X(51) X(52) X(53) X(54) X(55) X(56) X(57) X(58)
#define ZARN_DECLARE_MODULE(n)                 \
  extern const uint8_t zarn_shader_module_##n[]; \
  extern const size_t zarn_shader_module_##n##_size;
ZARN_SHADER_MODULES(ZARN_DECLARE_MODULE)

namespace {

#define ZARN_MODULE_ENTRY(n) {reinterpret_cast<const uint32_t *>(zarn_shader_module_##n), zarn_shader_module_##n##_size},
const ShaderModuleEntry REGISTRY[SHADER_REGISTRY_COUNT] = {ZARN_SHADER_MODULES(ZARN_MODULE_ENTRY)};

// A new vertex module must be added here too; an index missing from this list is reported as a
// fragment module.
const uint8_t VERTEX_MODULES[] = {0, 2, 4, 8, 10, 12, 16, 18, 19, 21, 23, 24, 26, 28, 29, 30, 54, 56, 58};

}  // namespace

const ShaderModuleEntry *shader_registry(void) { return REGISTRY; }

int shader_registry_entry(uint32_t index, ShaderModuleEntry *entry) {
  if (entry) *entry = ShaderModuleEntry{};
  if (!entry) return ZARN_EINVAL;
  if (index >= SHADER_REGISTRY_COUNT) return ZARN_ERANGE;
  *entry = REGISTRY[index];
  return 0;
}

uint32_t shader_registry_stage(uint32_t index) {
  if (index >= SHADER_REGISTRY_COUNT) return 0;
  for (uint8_t v : VERTEX_MODULES) {
    if (v == index) return SHADER_STAGE_VERTEX;
  }
  return SHADER_STAGE_FRAGMENT;
}
