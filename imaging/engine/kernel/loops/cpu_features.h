// Processor features that choose between the plain loops and their fast twins. Every fast loop
// gives the same bytes as its plain loop, so the answers change speed only. The answers come from
// the processor identification once per process; a test override makes all of them answer 0 so
// that tests can run the plain loops on any machine and compare.
#pragma once

// 1 when MMX instructions can be executed, else 0 (always 1 on x86-64 unless overridden).
int HasMMX();
// 1 when the processor reports SSE, else 0.
int HasSSE();
// 1 when the kernel's AVX2 loops may run, else 0.
int HasKernelAVX2();

// true: every feature test answers 0 until switched back. For tests only.
void SetKernelPlainLoopsOnly(bool plainOnly);
