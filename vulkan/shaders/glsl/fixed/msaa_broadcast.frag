#version 450
// Over a multisample target every sample of a pixel gets the single-sample source's texel.
layout(set = 0, binding = 0) uniform sampler2D source_color;
layout(location = 0) out vec4 result;
void main() {
  result = texelFetch(source_color, ivec2(gl_FragCoord.xy), 0);
}
