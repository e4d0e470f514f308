#version 450
// The loading-screen quad: its material times the vertex colour, depth on the 24-bit grid.
layout(constant_id = 0) const bool zarn_alpha_discard = false;
layout(set = 0, binding = 1) uniform sampler2D tex;
layout(location = 0) in vec4 primary;
layout(location = 1) in vec2 uv;
layout(location = 0) out vec4 rgba;

void main() {
  if (zarn_alpha_discard) discard;
  rgba = texture(tex, uv) * primary;
  precise float d = clamp(gl_FragCoord.z, 0.0, 1.0);
  gl_FragDepth = roundEven(d * 16777215.0) / 16777215.0;
}
