#pragma once
// Stream bridges for the CRAM layer: plain functions over an opaque handle,
// shaped like the C library's stream functions, each a thin call of one
// IOHandle operation. The read and write bridges count bytes, not items.
// Usable from C: there the handle is an incomplete struct.

#include <sys/types.h>

#ifdef __cplusplus
namespace talvoren {
class IOHandle;
}
typedef talvoren::IOHandle iohandle_t;
extern "C" {
#else
typedef struct iohandle iohandle_t;
#endif

// IOHandle::create; null with errno set.
iohandle_t* iohandle_open(const char* path, const char* mode);
// Adopts `fd` (write when the mode begins with 'w'); a bad descriptor gives a
// handle whose operations fail with EBADF.
iohandle_t* iohandle_fdopen(int fd, const char* mode);
// A gzip stream over IOHandle::create at the mode's level; null when the file
// cannot be opened.
iohandle_t* iohandle_gzopen(const char* path, const char* mode);
// Closes and deletes `h`, also when closing failed; the result of close.
int iohandle_close(iohandle_t* h);
iohandle_t* iohandle_dup(iohandle_t* h);
// Bytes read (size * count requested), 0 at the end, -1 on failure.
ssize_t iohandle_read(void* ptr, size_t size, size_t count, iohandle_t* h);
// Bytes written or -1.
ssize_t iohandle_write(const void* ptr, size_t size, size_t count, iohandle_t* h);
// The byte as 0..255, or -1 at the end or on failure.
int iohandle_getc(iohandle_t* h);
// `c`, or -1 when nothing was written.
int iohandle_putc(int c, iohandle_t* h);
// The position (a virtual offset on BGZF handles) or -1.
off_t iohandle_tell(iohandle_t* h);
// 0 on success, -1 on failure.
int iohandle_seek(iohandle_t* h, off_t offset, int whence);
int iohandle_flush(iohandle_t* h);
// At most n - 1 bytes through a newline, NUL-terminated; `buf`, or null when
// nothing was read.
char* iohandle_gets(char* buf, int n, iohandle_t* h);

#ifdef __cplusplus
}
#endif
