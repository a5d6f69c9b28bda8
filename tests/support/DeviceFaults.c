// A device that fails, for the save tests: preloaded (LD_PRELOAD) into a program under test, it makes
// the calls that write files below one folder fail with an I/O error, as a failing disk would. It
// counts those calls (writes, syncs, closes, truncations, space taken ahead, renames and links), so a
// test can first count them on a save that runs whole and then make each one fail in turn.
//
//   QUORVAN_FAULT_DIR    the folder (absolute): calls on files below it count
//   QUORVAN_FAULT_AT     the number of the call that fails, from 1 (unset or 0: none fails)
//   QUORVAN_FAULT_FROM   "1": that call and every later one fail (a device that is gone for good)
//   QUORVAN_FAULT_ERRNO  the error given (EIO when unset)
//   QUORVAN_FAULT_COUNT  a file that gets the number of calls counted when the program ends
//
// A failing write writes nothing; a failing close still closes the descriptor (as close(2) does), and
// a failing rename or link leaves both names as they were.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

static char g_dir[4096];
static size_t g_dirLength;
static long g_at;
static int g_from;
static int g_errno = EIO;
static long g_count; // calls counted so far (atomic)

__attribute__((constructor)) static void Setup(void)
{
    const char* dir = getenv("QUORVAN_FAULT_DIR");
    if (!dir || !*dir || strlen(dir) + 2 > sizeof g_dir)
        return;
    strcpy(g_dir, dir);
    g_dirLength = strlen(g_dir);
    while (g_dirLength > 1 && g_dir[g_dirLength - 1] == '/')
        g_dir[--g_dirLength] = '\0';
    const char* at = getenv("QUORVAN_FAULT_AT");
    g_at = at ? atol(at) : 0;
    const char* from = getenv("QUORVAN_FAULT_FROM");
    g_from = from && strcmp(from, "1") == 0;
    const char* error = getenv("QUORVAN_FAULT_ERRNO");
    if (error && atoi(error) > 0)
        g_errno = atoi(error);
}

__attribute__((destructor)) static void Report(void)
{
    const char* path = getenv("QUORVAN_FAULT_COUNT");
    if (!path || !*path || !g_dirLength)
        return;
    FILE* file = fopen(path, "w");
    if (!file)
        return;
    fprintf(file, "%ld\n", __atomic_load_n(&g_count, __ATOMIC_SEQ_CST));
    fclose(file);
}

static int Below(const char* path)
{
    return g_dirLength && path && strncmp(path, g_dir, g_dirLength) == 0 &&
           (path[g_dirLength] == '/' || path[g_dirLength] == '\0');
}

static int FileBelow(int fd)
{
    if (!g_dirLength || fd < 0)
        return 0;
    char link[64], target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0)
        return 0;
    target[n] = '\0';
    return Below(target);
}

// Counts one call on a file below the folder; true when it is to fail (errno is then set).
static int Fails(int counted)
{
    if (!counted)
        return 0;
    const long number = __atomic_add_fetch(&g_count, 1, __ATOMIC_SEQ_CST);
    if (g_at > 0 && (number == g_at || (g_from && number > g_at))) {
        errno = g_errno;
        return 1;
    }
    return 0;
}

// The system's own function, looked up once (every thread finds the same one).
#define REAL(name)                                                                                    \
    (__extension__({                                                                                  \
        static __typeof__(&name) found;                                                               \
        __typeof__(&name) real = __atomic_load_n(&found, __ATOMIC_ACQUIRE);                          \
        if (!real) {                                                                                  \
            real = (__typeof__(&name))dlsym(RTLD_NEXT, #name);                                        \
            __atomic_store_n(&found, real, __ATOMIC_RELEASE);                                         \
        }                                                                                             \
        real;                                                                                         \
    }))

ssize_t write(int fd, const void* buffer, size_t count)
{
    if (Fails(FileBelow(fd)))
        return -1;
    return REAL(write)(fd, buffer, count);
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset)
{
    if (Fails(FileBelow(fd)))
        return -1;
    return REAL(pwrite)(fd, buffer, count, offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t count, off64_t offset)
{
    if (Fails(FileBelow(fd)))
        return -1;
    return REAL(pwrite64)(fd, buffer, count, offset);
}

ssize_t writev(int fd, const struct iovec* parts, int count)
{
    if (Fails(FileBelow(fd)))
        return -1;
    return REAL(writev)(fd, parts, count);
}

ssize_t pwritev(int fd, const struct iovec* parts, int count, off_t offset)
{
    if (Fails(FileBelow(fd)))
        return -1;
    return REAL(pwritev)(fd, parts, count, offset);
}

int fsync(int fd)
{
    if (Fails(FileBelow(fd)))
        return -1;
    return REAL(fsync)(fd);
}

int fdatasync(int fd)
{
    if (Fails(FileBelow(fd)))
        return -1;
    return REAL(fdatasync)(fd);
}

int ftruncate(int fd, off_t length)
{
    if (Fails(FileBelow(fd)))
        return -1;
    return REAL(ftruncate)(fd, length);
}

int fallocate(int fd, int mode, off_t offset, off_t length)
{
    if (Fails(FileBelow(fd)))
        return -1;
    return REAL(fallocate)(fd, mode, offset, length);
}

int close(int fd)
{
    const int counted = FileBelow(fd);
    const int result = REAL(close)(fd);
    if (result == 0 && Fails(counted))
        return -1; // the descriptor is gone all the same, as after a close that reports a failed write-back
    return result;
}

int rename(const char* from, const char* to)
{
    if (Fails(Below(to)))
        return -1;
    return REAL(rename)(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to)
{
    if (Fails(toDir == AT_FDCWD && Below(to)))
        return -1;
    return REAL(renameat)(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags)
{
    if (Fails(toDir == AT_FDCWD && Below(to)))
        return -1;
    return REAL(renameat2)(fromDir, from, toDir, to, flags);
}

int link(const char* from, const char* to)
{
    if (Fails(Below(to)))
        return -1;
    return REAL(link)(from, to);
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags)
{
    if (Fails(toDir == AT_FDCWD && Below(to)))
        return -1;
    return REAL(linkat)(fromDir, from, toDir, to, flags);
}
