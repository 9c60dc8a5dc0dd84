// Preloaded ahead of umockdev's preload library: every call in which that library adds a
// file descriptor to its tables or takes one out (the open and fopen family, socket, close
// and fclose) runs under one lock of the process's, then goes on to umockdev's own.
//
// umockdev keeps the descriptors of emulated nodes (and of its netlink sockets) in fixed
// tables that it reads and writes without a lock, while our test programs open emulated
// nodes from several threads at once (libusb's, an emulation's, the test's) and every other
// thread closes descriptors of its own. Six threads opening two emulated nodes beside six
// that open and close sockets made umockdev abort ("fd_map_remove(): did not find fd") within
// 15 s, twice in two runs; in the test programs the same tables gave a double free in close()
// and a crash in getenv() on a corrupted heap. Reads and writes of emulated descriptors only
// look the tables up, and are left unlocked: a lock over a blocking read would stall every
// other thread's close.
//
// An open of an emulated node connects to umockdev's worker, which closes descriptors too,
// and waits there only while the worker has a full backlog of connections not yet taken.
// Each open of ours is followed by ioctls that wait for the worker, so that backlog stays at
// a few; opening nodes in a loop with nothing after would fill it and deadlock here.
//
// The lock is held only for the call, and is a word that names its holder's process and
// thread. A child made while another thread held it (by fork(), or by clone() directly, as Qt
// starts its processes, which skips fork's handlers) has a copy that names a thread it does
// not have: the child takes it over rather than wait for ever.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

// The holder's process in the high half, its thread in the low half; 0 while nobody holds it.
static _Atomic uint64_t holder;
// umockdev's wrappers may call each other; the lock is taken once per thread.
static _Thread_local int depth;

static void take(void)
{
    if (depth++ > 0)
        return;
    const uint64_t self = (uint64_t)getpid() << 32 | (uint32_t)gettid();
    for (unsigned tries = 0;; ++tries) {
        uint64_t seen = 0;
        if (atomic_compare_exchange_weak(&holder, &seen, self))
            return;
        if (seen >> 32 != self >> 32 && atomic_compare_exchange_weak(&holder, &seen, self))
            return;
        // Held for an open or a close of another thread's: a few microseconds, unless the
        // machine keeps that thread waiting.
        if (tries < 64) {
            sched_yield();
        } else {
            const struct timespec pause = {0, 50 * 1000};
            nanosleep(&pause, NULL);
        }
    }
}

static void give(void)
{
    if (--depth > 0)
        return;
    atomic_store(&holder, 0);
}

// The next definition of name: umockdev's, which comes after this library.
static void *next(const char *name)
{
    void *function = dlsym(RTLD_NEXT, name);
    if (!function) {
        fprintf(stderr, "umockdev's descriptor lock: no %s after it\n", name);
        abort();
    }
    return function;
}

#define NEXT(name, result, parameters)                                                                                 \
    static result(*real) parameters;                                                                                   \
    if (!real)                                                                                                         \
        real = (result(*) parameters)next(name);

// open(2)'s mode argument is there only when the file may be created.
#define MODE(flags)                                                                                                    \
    mode_t mode = 0;                                                                                                   \
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {                                                       \
        va_list arguments;                                                                                             \
        va_start(arguments, flags);                                                                                    \
        mode = va_arg(arguments, mode_t);                                                                              \
        va_end(arguments);                                                                                             \
    }

#define OPEN(name)                                                                                                     \
    int name(const char *path, int flags, ...)                                                                         \
    {                                                                                                                  \
        NEXT(#name, int, (const char *, int, ...))                                                                     \
        MODE(flags)                                                                                                    \
        take();                                                                                                        \
        const int fd = real(path, flags, mode);                                                                        \
        give();                                                                                                        \
        return fd;                                                                                                     \
    }

#define OPEN_2(name)                                                                                                   \
    int name(const char *path, int flags)                                                                              \
    {                                                                                                                  \
        NEXT(#name, int, (const char *, int))                                                                          \
        take();                                                                                                        \
        const int fd = real(path, flags);                                                                              \
        give();                                                                                                        \
        return fd;                                                                                                     \
    }

#define OPENAT(name)                                                                                                   \
    int name(int directory, const char *path, int flags, ...)                                                          \
    {                                                                                                                  \
        NEXT(#name, int, (int, const char *, int, ...))                                                                \
        MODE(flags)                                                                                                    \
        take();                                                                                                        \
        const int fd = real(directory, path, flags, mode);                                                             \
        give();                                                                                                        \
        return fd;                                                                                                     \
    }

#define FOPEN(name)                                                                                                    \
    FILE *name(const char *path, const char *mode)                                                                     \
    {                                                                                                                  \
        NEXT(#name, FILE *, (const char *, const char *))                                                              \
        take();                                                                                                        \
        FILE *file = real(path, mode);                                                                                 \
        give();                                                                                                        \
        return file;                                                                                                   \
    }

OPEN(open)
OPEN(open64)
OPEN_2(__open_2)
OPEN_2(__open64_2)
OPENAT(openat)
OPENAT(openat64)
FOPEN(fopen)
FOPEN(fopen64)

int socket(int domain, int type, int protocol)
{
    NEXT("socket", int, (int, int, int))
    take();
    const int fd = real(domain, type, protocol);
    give();
    return fd;
}

int close(int fd)
{
    NEXT("close", int, (int))
    take();
    const int result = real(fd);
    give();
    return result;
}

int fclose(FILE *file)
{
    NEXT("fclose", int, (FILE *))
    take();
    const int result = real(file);
    give();
    return result;
}
