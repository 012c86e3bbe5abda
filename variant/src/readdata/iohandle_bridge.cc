/*
 * Each C stream call forwards to one virtual IOHandle operation and only reshapes the arguments or
 * the result: read and write turn size * count into one byte count, seek turns any negative
 * position into -1, and tell is a seek of 0 from the current position.
 */
#include "readdata/iohandle_bridge.h"

#include "readdata/bgzfhandle_gzip.h"
#include "readdata/iohandle.h"
#include "readdata/iohandle_file.h"

using talvoren::GzipHandle;
using talvoren::IOHandle;
using talvoren::POSIXIOHandle;

extern "C" {

iohandle_t* iohandle_open(const char* path, const char* mode) { return IOHandle::create(path, mode); }

// Only the first mode character is checked, so "r+" or "a" gives a read handle.
iohandle_t* iohandle_fdopen(int fd, const char* mode) { return new POSIXIOHandle(fd, mode[0] == 'w'); }

iohandle_t* iohandle_gzopen(const char* path, const char* mode) {
    IOHandle* h = IOHandle::create(path, mode);
    return h ? new GzipHandle(h, talvoren::mode2level(mode)) : nullptr;
}

int iohandle_close(iohandle_t* h) {
    int r = h->close();
    delete h;
    return r;
}

iohandle_t* iohandle_dup(iohandle_t* h) { return h->dup(); }

ssize_t iohandle_read(void* ptr, size_t size, size_t count, iohandle_t* h) { return h->read(ptr, size * count); }

ssize_t iohandle_write(const void* ptr, size_t size, size_t count, iohandle_t* h) {
    return h->write(ptr, size * count);
}

int iohandle_getc(iohandle_t* h) {
    unsigned char c;
    return h->read(&c, 1) == 1 ? c : -1;
}

int iohandle_putc(int c, iohandle_t* h) {
    unsigned char b = static_cast<unsigned char>(c);
    return h->write(&b, 1) == 1 ? c : -1;
}

off_t iohandle_tell(iohandle_t* h) { return h->seek(0, SEEK_CUR); }

int iohandle_seek(iohandle_t* h, off_t offset, int whence) { return h->seek(offset, whence) < 0 ? -1 : 0; }

int iohandle_flush(iohandle_t* h) { return h->flush(); }

char* iohandle_gets(char* buf, int n, iohandle_t* h) {
    if (n < 1) return nullptr;
    // With n == 1 the buffer has room only for the NUL, so nothing is read and null is returned,
    // as at the end of the data.
    ssize_t got = n > 1 ? h->read_until(buf, size_t(n - 1), '\n') : 0;
    if (got <= 0) return nullptr;
    buf[got] = '\0';
    return buf;
}

}  // extern "C"
