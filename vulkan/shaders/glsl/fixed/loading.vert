#version 450
// The loading-screen quad: two matrices applied with the console's dot-product order, the
// 640 x 480 window mapping without a division by w, and the colour from its BGRA bytes.
layout(set = 0, binding = 0, std140) uniform LoadingUniforms {
  vec4 attr[8];
  vec4 c2;
  vec4 c3;
  vec4 native_extent;
};
layout(location = 0) in vec3 position_in;
layout(location = 1) in vec4 bgra_in;
layout(location = 2) in vec2 offset_in;
layout(location = 3) in vec2 uv_in;
layout(location = 0) out vec4 primary;
layout(location = 1) out vec2 uv;

float source_dp4(vec4 a, vec4 b) {
  precise float s = a.x * b.x + a.y * b.y;
  s = s + a.z * b.z;
  s = s + a.w * b.w;
  return s;
}

void main() {
  vec4 r11 = vec4(position_in, 1.0);
  vec2 r10 = vec2(source_dp4(r11, attr[0]), source_dp4(r11, attr[1]));
  precise vec4 r9 = vec4(r10 + offset_in, source_dp4(r11, attr[2]), source_dp4(r11, attr[3]));
  vec4 clip = vec4(source_dp4(r9, attr[4]), source_dp4(r9, attr[5]), source_dp4(r9, attr[6]), source_dp4(r9, attr[7]));
  precise vec3 window = clip.xyz * c2.xyz + c3.xyz;
  precise vec4 position = vec4((2.0 * window.xy / native_extent.xy - 1.0) * clip.w,
                               window.z / native_extent.z * clip.w, clip.w);
  if (native_extent.w != 1.0) position.x = position.x * native_extent.w;
  gl_Position = position;
  primary = clamp(bgra_in.zyxw, 0.0, 1.0);
  uv = uv_in;
}
