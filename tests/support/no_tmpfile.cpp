// Loaded into a program under test with LD_PRELOAD, it stands for a file
// system without unnamed files: opening with O_TMPFILE fails as it does there,
// so the program's other way of writing a file in full is the one tested.

// It defines both openat and openat64, so the headers must not turn the
// first name into the second, as they do where off_t is asked to be 64 bits.
#undef _FILE_OFFSET_BITS

#include <cerrno>
#include <cstdarg>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>

namespace {

using openat_fn = int (*)(int, const char*, int, ...);

int pass_on(const char* symbol, int dir, const char* path, int flags, va_list args) {
  // The mode is there only when the flags ask for one.
  const mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE
                          ? static_cast<mode_t>(va_arg(args, unsigned))
                          : 0;
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  const auto real = reinterpret_cast<openat_fn>(dlsym(RTLD_NEXT, symbol));
  return real(dir, path, flags, mode);
}

}  // namespace

extern "C" int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int fd = pass_on("openat", dir, path, flags, args);
  va_end(args);
  return fd;
}

extern "C" int openat64(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int fd = pass_on("openat64", dir, path, flags, args);
  va_end(args);
  return fd;
}
