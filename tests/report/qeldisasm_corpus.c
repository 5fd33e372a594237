/*
 * Small independent functions, each built around a different kind of work: integer and
 * floating-point arithmetic, a switch, a list walk, array loops, bit tricks, atomics, and string
 * and math calls. Data passes through parameters and return values, except that globals writes
 * three variables. No function here calls another by name, so each can be changed alone.
 */
#include <string.h>
#include <stdint.h>
#include <math.h>
struct node { struct node* next; int key; double weight; char name[16]; };
static int (*table[4])(int);
int sq(int x) { return x * x; }
int cube(int x) { return x * x * x; }
int pick(int which, int x) { return table[which & 3](x); }
long long mul64(long long a, long long b) { return a * b / (b | 1) + (a >> 7); }
unsigned long long udiv(unsigned long long a, unsigned long long b) { return a / (b + 1) + a % 7; }
double poly(double x) { return ((3.0 * x + 2.0) * x - 1.5) * x / (x + 0.25); }
float fpoly(float x, float y) { return sqrtf(x * x + y * y) + floorf(x) - (float)(int)y; }
long double ld(long double a, long double b) { return a * b - a / b + sinl(a); }
int classify(int c) {
  switch (c) { case 0: return 10; case 1: return 20; case 2: return 31; case 3: return 45; case 4: return 7; case 5: return 99; case 6: return -3; default: return c; }
}
struct node* find(struct node* n, int key) { while (n && n->key != key) n = n->next; return n; }
/* Writes n bytes and then 16 zeros, so d needs room for n + 16. A zero byte inside s makes the
   result shorter than n. */
size_t copy(char* d, const char* s, size_t n) { memcpy(d, s, n); memset(d + n, 0, 16); return strlen(d); }
/* The weights repeat 0, 1, 2, 3, so {5, 6, 7, 8, 9} gives 0 + 6 + 14 + 24 + 0 = 44. */
int sum(const int* a, int n) { int s = 0; for (int i = 0; i < n; ++i) s += a[i] * (i & 3); return s; }
void scale(float* a, int n, float f) { for (int i = 0; i < n; ++i) a[i] = a[i] * f + 1.0f; }
void dscale(double* a, int n, double f) { for (int i = 0; i < n; ++i) a[i] = a[i] * f - a[i] / f; }
/* Setting bit 0 keeps ctz and clz defined when x is 0. */
uint32_t bits(uint32_t x) { return __builtin_popcount(x) + __builtin_ctz(x | 1) + __builtin_clz(x | 1) + (x << 3 | x >> 29); }
uint16_t bswap16(uint16_t x) { return (uint16_t)(x >> 8 | x << 8); }
uint32_t bswap32(uint32_t x) { return __builtin_bswap32(x); }
int cmpset(int a, int b) { return (a < b) + (a == b) * 2 + ((unsigned)a > (unsigned)b) * 4; }
int minmax(int a, int b, int c) { int m = a < b ? a : b; return m > c ? m : c; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 32) : c; }
int div7(int x) { return x / 7 + x % 13; }
void shifts(uint64_t* p, int s) { p[0] <<= s; p[1] >>= s; ((int64_t*)p)[2] >>= s; }
/* Starting from 2, the add returns 2, the swap sees 3 and stores 4, and the result is 5. */
int atomic_inc(int* p) { return __sync_fetch_and_add(p, 1) + __sync_val_compare_and_swap(p, 3, 4); }
int vararg_like(int n, ...) { return n; }
double conv(int i, unsigned u, long long l) { return (double)i + (double)u + (double)l; }
int trunc_(double d, float f) { return (int)d + (int)f + (int)(long long)d; }
const char* msg(int i) { static const char* m[] = {"alpha", "beta", "gamma"}; return m[i % 3]; }
int g_counter; short g_s; signed char g_c;
void globals(int v) { g_counter += v; g_s = (short)v; g_c = (signed char)v; }
int string_ops(const char* a, const char* b) { return strcmp(a, b) + (int)strchr(a, 'x') ; }
double fmath(double a) { return fabs(a) + fmod(a, 3.0) + pow(a, 2.5) + exp(a) + log(a) + atan2(a, 1.0); }
