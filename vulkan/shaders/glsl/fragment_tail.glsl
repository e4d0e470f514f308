// The steps every runtime-draw fragment module ends with: the discard constant, the alpha
// test and the 24-bit depth grid.
layout(constant_id = 0) const bool zarn_alpha_discard = false;
layout(location = 0) out vec4 rgba;

bool native_alpha_pass(float a) {
  if (raster.alpha_test.x == 0u) return true;
  precise float r = float(raster.alpha_test.z) / 255.0;
  switch (raster.alpha_test.y) {
    case 0u: return false;
    case 1u: return a < r;
    case 2u: return a == r;
    case 3u: return a <= r;
    case 4u: return a > r;
    case 5u: return !(a == r);
    case 6u: return a >= r;
    case 7u: return true;
  }
  return false;
}

void native_finish_fragment(vec4 colour) {
  if (zarn_alpha_discard) discard;
  if (!native_alpha_pass(colour.a)) discard;
  precise float d = clamp(gl_FragCoord.z, 0.0, 1.0);
  gl_FragDepth = roundEven(d * 16777215.0) / 16777215.0;
  rgba = colour;
}
