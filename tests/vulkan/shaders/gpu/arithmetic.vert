#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_control_flow_attributes : require
// Test-only vertex stage: the shared arithmetic include applied to the operand patterns of
// one vertex, so the GPU copy can be held to the CPU one operation by operation.
#include "native_gpu.glsl"

layout(location = 0) in uvec4 operands;  // x, y, z, unused
layout(location = 0) out vec4 first;     // mul, add, unclamped reciprocal, reciprocal
layout(location = 1) out vec4 second;    // reciprocal root, max, min, less (1 or 0)
layout(location = 2) out vec2 third;     // x * y + z, 2^x

void main() {
  uint x = operands.x, y = operands.y, z = operands.z;
  first = uintBitsToFloat(uvec4(native_gpu_mul(x, y), native_gpu_add(x, y), native_gpu_unclamped_reciprocal(x),
                                native_gpu_reciprocal(x)));
  second = uintBitsToFloat(uvec4(native_gpu_reciprocal_root(x), native_gpu_max(x, y), native_gpu_min(x, y),
                                 native_gpu_less(x, y) ? 1u : 0u));
  third = vec2(uintBitsToFloat(native_gpu_mad(x, y, z)), native_gpu_exp2(uintBitsToFloat(x)));
  gl_Position = vec4(0.0, 0.0, 0.0, 1.0);
}
