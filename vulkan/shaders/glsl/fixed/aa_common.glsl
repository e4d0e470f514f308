// Shared by the antialiasing passes: the rectangle's metrics pushed by the pass
// (1/width, 1/height, width, height) and the three combined image samplers.
layout(push_constant) uniform AaMetrics {
  vec4 rt;
};
layout(set = 0, binding = 0) uniform sampler2D tex0;
layout(set = 0, binding = 1) uniform sampler2D tex1;
layout(set = 0, binding = 2) uniform sampler2D tex2;
layout(location = 0) out vec4 result;

// Texel centres of the rectangle, in the input's normalised coordinates.
vec2 aa_texcoord() { return gl_FragCoord.xy * rt.xy; }
