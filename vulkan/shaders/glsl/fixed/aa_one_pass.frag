#version 450
#extension GL_GOOGLE_include_directive : require
// Mode 1: the one-pass luma edge filter, version 3.11 quality preset 12 (five search steps
// of 1, 1.5, 2, 4 and 12 texels), subpixel amount 0.75, edge threshold 0.166 with minimum
// 0.0833, luma from the colour with weights 0.299, 0.587 and 0.114. Alpha is kept.
#include "aa_common.glsl"

const float kSubpix = 0.75;
const float kEdgeThreshold = 0.166;
const float kEdgeThresholdMin = 0.0833;
const float kSteps[5] = float[5](1.0, 1.5, 2.0, 4.0, 12.0);

float luma_at(vec2 p) { return dot(textureLod(tex0, p, 0.0).rgb, vec3(0.299, 0.587, 0.114)); }
// Offsets must be constants, so a macro rather than a function.
#define luma_off(p, o) dot(textureLodOffset(tex0, p, 0.0, o).rgb, vec3(0.299, 0.587, 0.114))

void main() {
  ivec2 pixel = ivec2(gl_FragCoord.xy);
  vec4 centre = texelFetch(tex0, pixel, 0);
  vec2 posM = aa_texcoord();
  float lumaM = dot(centre.rgb, vec3(0.299, 0.587, 0.114));
  float lumaS = luma_off(posM, ivec2(0, 1));
  float lumaE = luma_off(posM, ivec2(1, 0));
  float lumaN = luma_off(posM, ivec2(0, -1));
  float lumaW = luma_off(posM, ivec2(-1, 0));
  float maxSM = max(lumaS, lumaM);
  float minSM = min(lumaS, lumaM);
  float maxESM = max(lumaE, maxSM);
  float minESM = min(lumaE, minSM);
  float maxWN = max(lumaN, lumaW);
  float minWN = min(lumaN, lumaW);
  float rangeMax = max(maxWN, maxESM);
  float rangeMin = min(minWN, minESM);
  float range = rangeMax - rangeMin;
  if (range < max(kEdgeThresholdMin, rangeMax * kEdgeThreshold)) {
    result = centre;
    return;
  }
  float lumaNW = luma_off(posM, ivec2(-1, -1));
  float lumaSE = luma_off(posM, ivec2(1, 1));
  float lumaNE = luma_off(posM, ivec2(1, -1));
  float lumaSW = luma_off(posM, ivec2(-1, 1));
  float lumaNS = lumaN + lumaS;
  float lumaWE = lumaW + lumaE;
  float subpixRcpRange = 1.0 / range;
  float subpixNSWE = lumaNS + lumaWE;
  float edgeHorz1 = -2.0 * lumaM + lumaNS;
  float edgeVert1 = -2.0 * lumaM + lumaWE;
  float lumaNESE = lumaNE + lumaSE;
  float lumaNWNE = lumaNW + lumaNE;
  float edgeHorz2 = -2.0 * lumaE + lumaNESE;
  float edgeVert2 = -2.0 * lumaN + lumaNWNE;
  float lumaNWSW = lumaNW + lumaSW;
  float lumaSWSE = lumaSW + lumaSE;
  float edgeHorz4 = abs(edgeHorz1) * 2.0 + abs(edgeHorz2);
  float edgeVert4 = abs(edgeVert1) * 2.0 + abs(edgeVert2);
  float edgeHorz3 = -2.0 * lumaW + lumaNWSW;
  float edgeVert3 = -2.0 * lumaS + lumaSWSE;
  float edgeHorz = abs(edgeHorz3) + edgeHorz4;
  float edgeVert = abs(edgeVert3) + edgeVert4;
  float subpixNWSWNESE = lumaNWSW + lumaNESE;
  float lengthSign = rt.x;
  bool horzSpan = edgeHorz >= edgeVert;
  float subpixA = subpixNSWE * 2.0 + subpixNWSWNESE;
  if (!horzSpan) lumaN = lumaW;
  if (!horzSpan) lumaS = lumaE;
  if (horzSpan) lengthSign = rt.y;
  float subpixB = subpixA * (1.0 / 12.0) - lumaM;
  float gradientN = lumaN - lumaM;
  float gradientS = lumaS - lumaM;
  float lumaNN = lumaN + lumaM;
  float lumaSS = lumaS + lumaM;
  bool pairN = abs(gradientN) >= abs(gradientS);
  float gradient = max(abs(gradientN), abs(gradientS));
  if (pairN) lengthSign = -lengthSign;
  float subpixC = clamp(abs(subpixB) * subpixRcpRange, 0.0, 1.0);

  vec2 posB = posM;
  vec2 offNP = vec2(horzSpan ? rt.x : 0.0, horzSpan ? 0.0 : rt.y);
  if (!horzSpan) posB.x += lengthSign * 0.5;
  if (horzSpan) posB.y += lengthSign * 0.5;
  vec2 posN = posB - offNP * kSteps[0];
  vec2 posP = posB + offNP * kSteps[0];
  float subpixD = -2.0 * subpixC + 3.0;
  float lumaEndN = luma_at(posN);
  float subpixE = subpixC * subpixC;
  float lumaEndP = luma_at(posP);
  if (!pairN) lumaNN = lumaSS;
  float gradientScaled = gradient * 0.25;
  float lumaMM = lumaM - lumaNN * 0.5;
  float subpixF = subpixD * subpixE;
  bool lumaMLTZero = lumaMM < 0.0;
  lumaEndN -= lumaNN * 0.5;
  lumaEndP -= lumaNN * 0.5;
  bool doneN = abs(lumaEndN) >= gradientScaled;
  bool doneP = abs(lumaEndP) >= gradientScaled;
  if (!doneN) posN -= offNP * kSteps[1];
  if (!doneP) posP += offNP * kSteps[1];
  for (int i = 2; i < 5 && !(doneN && doneP); ++i) {
    if (!doneN) lumaEndN = luma_at(posN) - lumaNN * 0.5;
    if (!doneP) lumaEndP = luma_at(posP) - lumaNN * 0.5;
    doneN = abs(lumaEndN) >= gradientScaled;
    doneP = abs(lumaEndP) >= gradientScaled;
    if (!doneN) posN -= offNP * kSteps[i];
    if (!doneP) posP += offNP * kSteps[i];
  }
  float dstN = horzSpan ? posM.x - posN.x : posM.y - posN.y;
  float dstP = horzSpan ? posP.x - posM.x : posP.y - posM.y;
  bool goodSpanN = (lumaEndN < 0.0) != lumaMLTZero;
  bool goodSpanP = (lumaEndP < 0.0) != lumaMLTZero;
  float spanLengthRcp = 1.0 / (dstP + dstN);
  bool directionN = dstN < dstP;
  float dst = min(dstN, dstP);
  bool goodSpan = directionN ? goodSpanN : goodSpanP;
  float subpixG = subpixF * subpixF;
  float pixelOffset = dst * -spanLengthRcp + 0.5;
  float subpixH = subpixG * kSubpix;
  float pixelOffsetSubpix = max(goodSpan ? pixelOffset : 0.0, subpixH);
  if (!horzSpan) posM.x += pixelOffsetSubpix * lengthSign;
  if (horzSpan) posM.y += pixelOffsetSubpix * lengthSign;
  result = vec4(textureLod(tex0, posM, 0.0).rgb, centre.a);
}
