#define FFI_SCOPE "bench_libc"
#define FFI_LIB "libc.so.6"
/* The libc functions the forking peer of scripts/bench calls through PHP's FFI, preloaded by its
   php-fpm (ffi.preload): php-fpm has no process-control extension. The two lines above must come
   first. */
int fork(void);
void _exit(int status);
int waitpid(int pid, int *status, int options);
