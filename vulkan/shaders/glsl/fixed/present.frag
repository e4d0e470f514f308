#version 450
// Places the source into the destination rectangle (opaque black around it), reading it
// one to one, as averaged 2 x 2 blocks, nearest or with fixed-point bilinear weights, and
// optionally maps each channel through the colour table.
layout(binding = 0) uniform sampler2D source_image;
layout(std140, binding = 1) uniform Gamma {
  uvec4 value[192];
};
layout(push_constant) uniform PresentGeometry {
  ivec4 viewport;
  ivec2 source_size;
  int gamma_enabled;
  int opaque;
};
layout(location = 0) out vec4 output_color;

// Division by 2^bits rounding half to even.
ivec4 rounded(ivec4 sum, int bits) {
  return (sum + (1 << (bits - 1)) - 1 + ((sum >> bits) & 1)) >> bits;
}

ivec4 quantized(vec4 v) { return ivec4(roundEven(v * 255.0)); }

// One logical pixel as 8-bit integers.
ivec4 logical(ivec2 q, int s) {
  if (s == 1) return quantized(texelFetch(source_image, q, 0));
  ivec2 t = q * 2;
  ivec4 sum = quantized(texelFetch(source_image, t, 0)) + quantized(texelFetch(source_image, t + ivec2(1, 0), 0)) +
              quantized(texelFetch(source_image, t + ivec2(0, 1), 0)) +
              quantized(texelFetch(source_image, t + ivec2(1, 1), 0));
  return rounded(sum, 2);
}

uint table_entry(int n) { return value[n / 4][n % 4]; }

void main() {
  ivec2 p = ivec2(gl_FragCoord.xy) - viewport.xy;
  if (p.x < 0 || p.y < 0 || p.x >= viewport.z || p.y >= viewport.w) {
    output_color = vec4(0.0, 0.0, 0.0, 1.0);
    return;
  }
  int s = (opaque & 2) != 0 ? 2 : 1;
  ivec2 size = source_size / s;
  ivec2 extent = viewport.zw;
  ivec4 colour;
  if (size == extent) {
    colour = logical(p, s);
  } else {
    ivec2 c = (2 * p + 1) * size;
    ivec2 d = 2 * extent;
    if ((opaque & 4) == 0) {
      colour = logical(c / d, s);
    } else {
      ivec2 q = clamp(c - extent, ivec2(0), d * (size - 1));
      ivec2 a = q / d;
      ivec2 b = min(a + 1, size - 1);
      ivec2 w = ((q % d) * 256 + extent) / d;
      ivec4 top = logical(a, s) * (256 - w.x) + logical(ivec2(b.x, a.y), s) * w.x;
      ivec4 bottom = logical(ivec2(a.x, b.y), s) * (256 - w.x) + logical(b, s) * w.x;
      colour = rounded(top * (256 - w.y) + bottom * w.y, 16);
    }
  }
  vec4 result = vec4(colour) / 255.0;
  if (gamma_enabled != 0) {
    ivec3 i = colour.rgb;
    result.rgb = vec3(table_entry(i.r), table_entry(256 + i.g), table_entry(512 + i.b)) / 255.0;
  }
  output_color = vec4(result.rgb, (opaque & 1) != 0 ? 1.0 : result.a);
}
