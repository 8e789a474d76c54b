// The C runtime generator the programs' formulas expect: 15-bit results (0..32767).
#pragma once

#define CRT_RAND_MAX 32767

// Classic LCG (x = x * 214013 + 2531011, result bits 16..30), one state per thread as in the
// multithreaded C runtime; the Linux rand() is never used by product code.
int crt_rand();
void crt_srand(unsigned int seed);
