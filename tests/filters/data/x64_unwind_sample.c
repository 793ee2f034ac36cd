/* A small Windows DLL whose functions give a variety of prologues: pushes
   of nonvolatile registers, small and large stack frames (the large one
   goes through the stack probe), a frame pointer (variable-size array),
   and XMM registers kept across calls. */
#include <stdarg.h>
#include <string.h>

__declspec(dllexport) double keep_xmm(double a, double b, double (*f)(double)) {
  double x = a * b, y = a + b, z = a - b, w = a / (b + 1.0);
  double r = f(x) + f(y);
  return r * x + y * z + w * f(z + w);
}

__declspec(dllexport) int big_frame(const char* s, int n) {
  char buffer[9000];
  memset(buffer, n & 0x7F, sizeof buffer);
  strncpy(buffer, s, sizeof buffer - 1);
  int sum = 0;
  for (int i = 0; i < (int)sizeof buffer; ++i) sum += buffer[i] * (i & 7);
  return sum;
}

__declspec(dllexport) int variable_frame(int n, int seed) {
  if (n <= 0 || n > 4096) return 0;
  int values[n];
  for (int i = 0; i < n; ++i) values[i] = seed = seed * 1103515245 + 12345;
  int best = values[0];
  for (int i = 1; i < n; ++i) if (values[i] > best) best = values[i];
  return best;
}

static int depth(int n, int* out) {
  if (n <= 1) return *out = 1;
  int a = depth(n - 1, out), b = depth(n - 2, out);
  *out += a ^ b;
  return a + b;
}

__declspec(dllexport) int many_registers(int a, int b, int c, int d, int e, int f) {
  int out = 0;
  int x = depth(a & 15, &out), y = depth(b & 15, &out), z = depth(c & 15, &out);
  return x * d + y * e + z * f + out + depth((x ^ y ^ z) & 7, &out);
}

__declspec(dllexport) int sum_args(int count, ...) {
  va_list ap;
  va_start(ap, count);
  int s = 0;
  for (int i = 0; i < count; ++i) s += va_arg(ap, int);
  va_end(ap);
  return s;
}
