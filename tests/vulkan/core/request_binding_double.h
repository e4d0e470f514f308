// The request executor's side of prepared target requests, scripted: a binding whose
// validation and registry callbacks answer as the test sets them and record their calls.
#pragma once

#include <stdint.h>

#include <vector>

#include "vulkan/core/loading_pass.h"
#include "vulkan/core/target_request.h"

struct ScriptedBinding {
  TargetRequestBinding binding = {};
  int valid = 1;          // the validation callback's answer
  int registry_code = 0;  // the registry callback's answer
  // The request the registry gives back; null: the one the next prepare passes (request).
  const TargetRequest* registered = nullptr;
  const TargetRequest* request = nullptr;
  LoadingMaterial material = {};  // filled into the registry's output
  uint32_t validate_calls = 0;
  uint32_t registry_calls = 0;
  uint64_t last_token = 0;
  TargetRequestDescription last = {};
  std::vector<uint8_t> pixels[2];
};

// A binding of the target with both callbacks and a loading material of two entries.
void scripted_binding_init(ScriptedBinding* s, const RenderTarget* target);

// A loading-screen quad over pixels [8, 40) x [8, 32) of a 64 x 48 target whose pixel centres
// sample texel centres of material entry selector.
LoadingDrawState loading_quad_state(uint32_t selector, uint32_t material_id);
