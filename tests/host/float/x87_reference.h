// The differential tests' own x87 steps: a float loaded to full width and a full-width
// value stored as a float, each one instruction on memory operands.
#pragma once

inline long double ref_ld(float a) {
  long double r;
  __asm__ volatile("flds %1\n\tfstpt %0" : "=m"(r) : "m"(a) : "st");
  return r;
}

inline float ref_st(long double a) {
  float r;
  __asm__ volatile("fldt %1\n\tfstps %0" : "=m"(r) : "m"(a) : "st");
  return r;
}
