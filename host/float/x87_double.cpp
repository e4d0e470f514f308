#include "host/float/x87_double.h"

double x87_acos_f64(double d) {
  double r;
  // The negated square added to 1 is 1 - d x d without relying on the operand order of
  // the reversed subtractions.
  __asm__("fldl %1\n\t"
          "fld %%st(0)\n\t"
          "fmul %%st(0), %%st\n\t"
          "fchs\n\t"
          "fld1\n\t"
          "faddp\n\t"
          "fsqrt\n\t"
          "fxch\n\t"
          "fpatan\n\t"
          "fstpl %0"
          : "=m"(r)
          : "m"(d)
          : "st", "st(1)", "st(2)");
  return r;
}

double x87_sin_f64(double a) {
  double r;
  __asm__("fldl %1\n\tfsin\n\tfstpl %0" : "=m"(r) : "m"(a) : "st");
  return r;
}

double x87_cos_f64(double a) {
  double r;
  __asm__("fldl %1\n\tfcos\n\tfstpl %0" : "=m"(r) : "m"(a) : "st");
  return r;
}

double x87_sqrt_f64(double a) {
  double r;
  __asm__("sqrtsd %1, %0" : "=x"(r) : "x"(a));
  return r;
}
