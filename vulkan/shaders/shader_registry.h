// The runtime-draw shader registry: 59 SPIR-V modules, indexed 0..58, from which the draw
// programs build their pipelines. Each entry is the module's first byte and its size.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr uint32_t SHADER_REGISTRY_COUNT = 59;

enum ShaderStage : uint32_t {
  SHADER_STAGE_VERTEX = 1,
  SHADER_STAGE_FRAGMENT = 2,
};

struct ShaderModuleEntry {
  const uint32_t *code;  // 4-byte aligned, ready for the driver
  size_t size;           // bytes
};

// The whole table (SHADER_REGISTRY_COUNT entries).
const ShaderModuleEntry *shader_registry(void);
// One entry, *entry cleared first: 22 for a null entry, 34 for an index past the table.
int shader_registry_entry(uint32_t index, ShaderModuleEntry *entry);
// The stage a registry module is written for; 0 past the table.
uint32_t shader_registry_stage(uint32_t index);
