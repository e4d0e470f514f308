#version 450
// Test-only: one sample of every pixel of a multisample image, chosen by the push constant.
layout(set = 0, binding = 0) uniform sampler2DMS samples;
layout(push_constant) uniform Which {
  int sample_index;
};
layout(location = 0) out vec4 result;
void main() {
  result = texelFetch(samples, ivec2(gl_FragCoord.xy), sample_index);
}
