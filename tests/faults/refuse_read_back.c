/* Stands in for a file system that takes a file and will not give it back: while the file that
 * LINGYIN_REFUSE_READ_FLAG names exists, every open for reading of a name that ends in
 * LINGYIN_REFUSE_READ_NAME fails with EACCES. Loaded into the program with LD_PRELOAD. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int refused(const char* path, int flags) {
  const char* name = getenv("LINGYIN_REFUSE_READ_NAME");
  const char* flag = getenv("LINGYIN_REFUSE_READ_FLAG");
  if ((flags & O_ACCMODE) != O_RDONLY || !name || !flag || !path) return 0;
  size_t n = strlen(name), p = strlen(path);
  if (p < n || strcmp(path + p - n, name) != 0) return 0;
  return access(flag, F_OK) == 0;
}

static mode_t mode_of(int flags, va_list ap) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(ap, mode_t) : 0;
}

/* Each of the calls a library may open a file through: refused, or passed on to the real one. */
#define REFUSING(name, ...)                                        \
  {                                                                \
    va_list ap;                                                    \
    va_start(ap, flags);                                           \
    mode_t mode = mode_of(flags, ap);                              \
    va_end(ap);                                                    \
    if (refused(path, flags)) return errno = EACCES, -1;           \
    static int (*real)();                                          \
    if (!real) real = (int (*)())dlsym(RTLD_NEXT, name);           \
    return real(__VA_ARGS__);                                      \
  }

int open(const char* path, int flags, ...) REFUSING("open", path, flags, mode)
int open64(const char* path, int flags, ...) REFUSING("open64", path, flags, mode)
int openat(int dir, const char* path, int flags, ...) REFUSING("openat", dir, path, flags, mode)
int openat64(int dir, const char* path, int flags, ...)
    REFUSING("openat64", dir, path, flags, mode)
