/* WASI has no setjmp. FreeType jumps only out of its rasterizers (on a pool overflow), and the
   PDF package never rasterizes, so a jump that could happen stops the module instead. Only on
   FreeType's include path in the WebAssembly build. */
#pragma once
typedef int jmp_buf[1];
#define setjmp(env) ((void)(env), 0)
#define longjmp(env, val) ((void)(env), (void)(val), __builtin_trap())
