// A FUSE file system for the store's tests: a folder passed through as it is, except that
//   - every time it reports has the steps of a coarser file system (step_ns=2000000000 for FAT's
//     two seconds, 4000000 for a kernel's 4 ms ticks), so that two writes within one step leave
//     the same times, as they do there;
//   - renameat2 with RENAME_EXCHANGE is refused with EINVAL, as FAT before Linux 6.0 and many
//     network file systems refuse it (unless mounted with -o exchange);
//   - with -o nolinks, hard and symbolic links are refused with EPERM, as FAT refuses them;
//   - an operation can be slowed down (delay_OP_ms=N) or made to fail (fail_OP=ERRNO), where OP is
//     create, write, fsync, fsyncdir, rename, link, unlink or read.
//
//   quillbox-test-coarse-fs BACKING MOUNTPOINT [-f] [-o step_ns=N,exchange,nolinks,delay_fsync_ms=N,...]
//
// With -o control=FILE, FILE is read again at the first operation after it changed (it is looked
// at before each one): the same delay_ and fail_ words, separated by commas, spaces or new lines,
// replacing every delay and fault set so far (an empty or missing file mends everything). Unknown
// words there are reported on standard error and ignored.
#define FUSE_USE_VERSION 35
#define _GNU_SOURCE

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <limits.h>
#include <pthread.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

enum op { OP_CREATE, OP_WRITE, OP_FSYNC, OP_FSYNCDIR, OP_RENAME, OP_LINK, OP_UNLINK, OP_READ, OP_COUNT };
static const char* const op_names[OP_COUNT] = {"create", "write", "fsync", "fsyncdir",
                                               "rename", "link", "unlink", "read"};

static struct {
    char* backing_path;
    int backing;  // the backing folder, for the *at calls
    unsigned long long step_ns;
    int exchange;
    int nolinks;
    char* control;
    unsigned delay_ms[OP_COUNT];
    int fail_errno[OP_COUNT];
    struct stat control_seen;  // the control file as last read
    pthread_mutex_t mutex;     // guards the settings and control_seen
} fs = {.backing = -1, .step_ns = 1, .mutex = PTHREAD_MUTEX_INITIALIZER};

// Path inside the mount ("/a/b") to path inside the backing folder ("a/b", "." for the root).
static const char* inner(const char* path) {
    while (*path == '/') ++path;
    return *path ? path : ".";
}

static void coarsen(struct timespec* t) {
    if (fs.step_ns <= 1) return;
    const unsigned long long ns = (unsigned long long)t->tv_sec * 1000000000ull + (unsigned long long)t->tv_nsec;
    const unsigned long long kept = ns - ns % fs.step_ns;
    t->tv_sec = (time_t)(kept / 1000000000ull);
    t->tv_nsec = (long)(kept % 1000000000ull);
}

static void coarsen_all(struct stat* st) {
    coarsen(&st->st_atim);
    coarsen(&st->st_mtim);
    coarsen(&st->st_ctim);
}

// A word "delay_OP_ms=N" or "fail_OP=ERRNO": 1 when it is one (and sets it), 0 when it is not.
// Called with the mutex held, or before the file system runs.
static int take_setting(const char* word) {
    for (int op = 0; op < OP_COUNT; ++op) {
        char key[32];
        snprintf(key, sizeof key, "delay_%s_ms=", op_names[op]);
        if (strncmp(word, key, strlen(key)) == 0) {
            fs.delay_ms[op] = (unsigned)strtoul(word + strlen(key), NULL, 10);
            return 1;
        }
        snprintf(key, sizeof key, "fail_%s=", op_names[op]);
        if (strncmp(word, key, strlen(key)) == 0) {
            fs.fail_errno[op] = atoi(word + strlen(key));
            return 1;
        }
    }
    return 0;
}

// Reads the control file again when it is not as last read. Called with the mutex held.
static void follow_control(void) {
    struct stat st;
    if (stat(fs.control, &st) != 0) memset(&st, 0, sizeof st);
    if (st.st_ino == fs.control_seen.st_ino && st.st_size == fs.control_seen.st_size &&
        st.st_ctim.tv_sec == fs.control_seen.st_ctim.tv_sec && st.st_ctim.tv_nsec == fs.control_seen.st_ctim.tv_nsec) {
        return;
    }
    fs.control_seen = st;
    memset(fs.delay_ms, 0, sizeof fs.delay_ms);
    memset(fs.fail_errno, 0, sizeof fs.fail_errno);
    FILE* file = fopen(fs.control, "r");
    if (file == NULL) return;
    char word[128];
    while (fscanf(file, " %127[^, \t\n]%*[, \t\n]", word) == 1) {
        if (!take_setting(word)) fprintf(stderr, "coarse-fs: unknown setting %s\n", word);
    }
    fclose(file);
}

// The delay and the fault set for an operation: 0 to go on, else the negative errno to return.
static int enter(enum op op) {
    pthread_mutex_lock(&fs.mutex);
    if (fs.control != NULL) follow_control();
    const unsigned delay = fs.delay_ms[op];
    const int fail = fs.fail_errno[op];
    pthread_mutex_unlock(&fs.mutex);
    if (delay > 0) {
        struct timespec pause = {delay / 1000, (long)(delay % 1000) * 1000000L};
        while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
        }
    }
    return fail > 0 ? -fail : 0;
}

static int result(int status) { return status < 0 ? -errno : 0; }

static void* coarse_init(struct fuse_conn_info* conn, struct fuse_config* cfg) {
    (void)conn;
    // Every stat reaches this file system, so every time it reports is a coarse one.
    cfg->attr_timeout = 0;
    cfg->entry_timeout = 0;
    cfg->negative_timeout = 0;
    cfg->use_ino = 1;
    cfg->hard_remove = 1;
    return NULL;
}

static int coarse_getattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
    const int status = fi != NULL ? fstat((int)fi->fh, st) : fstatat(fs.backing, inner(path), st, AT_SYMLINK_NOFOLLOW);
    if (status != 0) return -errno;
    coarsen_all(st);
    return 0;
}

static int coarse_access(const char* path, int mask) {
    return result(faccessat(fs.backing, inner(path), mask, AT_EACCESS));
}

static int coarse_readlink(const char* path, char* buffer, size_t size) {
    const ssize_t got = readlinkat(fs.backing, inner(path), buffer, size - 1);
    if (got < 0) return -errno;
    buffer[got] = '\0';
    return 0;
}

static int coarse_readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset,
                          struct fuse_file_info* fi, enum fuse_readdir_flags flags) {
    (void)offset;
    (void)fi;
    (void)flags;
    const int fd = openat(fs.backing, inner(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -errno;
    DIR* dir = fdopendir(fd);
    if (dir == NULL) {
        close(fd);
        return -errno;
    }
    for (struct dirent* entry; (entry = readdir(dir)) != NULL;) {
        struct stat st = {.st_ino = entry->d_ino, .st_mode = (mode_t)DTTOIF(entry->d_type)};
        if (fill(buffer, entry->d_name, &st, 0, 0) != 0) break;
    }
    closedir(dir);
    return 0;
}

static int coarse_mkdir(const char* path, mode_t mode) { return result(mkdirat(fs.backing, inner(path), mode)); }

static int coarse_unlink(const char* path) {
    const int fail = enter(OP_UNLINK);
    if (fail) return fail;
    return result(unlinkat(fs.backing, inner(path), 0));
}

static int coarse_rmdir(const char* path) { return result(unlinkat(fs.backing, inner(path), AT_REMOVEDIR)); }

static int coarse_symlink(const char* target, const char* path) {
    if (fs.nolinks) return -EPERM;
    return result(symlinkat(target, fs.backing, inner(path)));
}

static int coarse_rename(const char* from, const char* to, unsigned int flags) {
    const int fail = enter(OP_RENAME);
    if (fail) return fail;
    if ((flags & RENAME_EXCHANGE) && !fs.exchange) return -EINVAL;
    return result(renameat2(fs.backing, inner(from), fs.backing, inner(to), flags));
}

static int coarse_link(const char* from, const char* to) {
    const int fail = enter(OP_LINK);
    if (fail) return fail;
    if (fs.nolinks) return -EPERM;
    return result(linkat(fs.backing, inner(from), fs.backing, inner(to), 0));
}

static int coarse_chmod(const char* path, mode_t mode, struct fuse_file_info* fi) {
    if (fi != NULL) return result(fchmod((int)fi->fh, mode));
    return result(fchmodat(fs.backing, inner(path), mode, 0));
}

static int coarse_chown(const char* path, uid_t uid, gid_t gid, struct fuse_file_info* fi) {
    if (fi != NULL) return result(fchown((int)fi->fh, uid, gid));
    return result(fchownat(fs.backing, inner(path), uid, gid, AT_SYMLINK_NOFOLLOW));
}

static int coarse_truncate(const char* path, off_t size, struct fuse_file_info* fi) {
    if (fi != NULL) return result(ftruncate((int)fi->fh, size));
    const int fd = openat(fs.backing, inner(path), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return -errno;
    const int status = result(ftruncate(fd, size));
    close(fd);
    return status;
}

static int coarse_utimens(const char* path, const struct timespec times[2], struct fuse_file_info* fi) {
    if (fi != NULL) return result(futimens((int)fi->fh, times));
    return result(utimensat(fs.backing, inner(path), times, AT_SYMLINK_NOFOLLOW));
}

static int coarse_create(const char* path, mode_t mode, struct fuse_file_info* fi) {
    const int fail = enter(OP_CREATE);
    if (fail) return fail;
    const int fd = openat(fs.backing, inner(path), fi->flags | O_CLOEXEC, mode);
    if (fd < 0) return -errno;
    fi->fh = (uint64_t)fd;
    return 0;
}

static int coarse_open(const char* path, struct fuse_file_info* fi) {
    const int fd = openat(fs.backing, inner(path), fi->flags | O_CLOEXEC);
    if (fd < 0) return -errno;
    fi->fh = (uint64_t)fd;
    return 0;
}

static int coarse_read(const char* path, char* buffer, size_t size, off_t offset, struct fuse_file_info* fi) {
    (void)path;
    const int fail = enter(OP_READ);
    if (fail) return fail;
    const ssize_t got = pread((int)fi->fh, buffer, size, offset);
    return got < 0 ? -errno : (int)got;
}

static int coarse_write(const char* path, const char* buffer, size_t size, off_t offset, struct fuse_file_info* fi) {
    (void)path;
    const int fail = enter(OP_WRITE);
    if (fail) return fail;
    const ssize_t put = pwrite((int)fi->fh, buffer, size, offset);
    return put < 0 ? -errno : (int)put;
}

static int coarse_statfs(const char* path, struct statvfs* st) {
    (void)path;
    return result(fstatvfs(fs.backing, st));
}

static int coarse_release(const char* path, struct fuse_file_info* fi) {
    (void)path;
    close((int)fi->fh);
    return 0;
}

static int coarse_fsync(const char* path, int datasync, struct fuse_file_info* fi) {
    (void)path;
    const int fail = enter(OP_FSYNC);
    if (fail) return fail;
    return result(datasync ? fdatasync((int)fi->fh) : fsync((int)fi->fh));
}

static int coarse_fsyncdir(const char* path, int datasync, struct fuse_file_info* fi) {
    (void)datasync;
    (void)fi;
    const int fail = enter(OP_FSYNCDIR);
    if (fail) return fail;
    const int fd = openat(fs.backing, inner(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -errno;
    const int status = result(fsync(fd));
    close(fd);
    return status;
}

static const struct fuse_operations operations = {
    .init = coarse_init,
    .getattr = coarse_getattr,
    .access = coarse_access,
    .readlink = coarse_readlink,
    .readdir = coarse_readdir,
    .mkdir = coarse_mkdir,
    .unlink = coarse_unlink,
    .rmdir = coarse_rmdir,
    .symlink = coarse_symlink,
    .rename = coarse_rename,
    .link = coarse_link,
    .chmod = coarse_chmod,
    .chown = coarse_chown,
    .truncate = coarse_truncate,
    .utimens = coarse_utimens,
    .create = coarse_create,
    .open = coarse_open,
    .read = coarse_read,
    .write = coarse_write,
    .statfs = coarse_statfs,
    .release = coarse_release,
    .fsync = coarse_fsync,
    .fsyncdir = coarse_fsyncdir,
};

enum { KEY_EXCHANGE, KEY_NOLINKS };

static const struct fuse_opt options[] = {
    {"step_ns=%llu", offsetof(__typeof__(fs), step_ns), 0},
    {"control=%s", offsetof(__typeof__(fs), control), 0},
    FUSE_OPT_KEY("exchange", KEY_EXCHANGE),
    FUSE_OPT_KEY("nolinks", KEY_NOLINKS),
    FUSE_OPT_END,
};

static int take_option(void* data, const char* arg, int key, struct fuse_args* args) {
    (void)data;
    (void)args;
    if (key == KEY_EXCHANGE) {
        fs.exchange = 1;
        return 0;
    }
    if (key == KEY_NOLINKS) {
        fs.nolinks = 1;
        return 0;
    }
    if (key == FUSE_OPT_KEY_NONOPT && fs.backing_path == NULL) {
        fs.backing_path = realpath(arg, NULL);
        if (fs.backing_path == NULL) {
            fprintf(stderr, "coarse-fs: %s: %s\n", arg, strerror(errno));
            exit(2);
        }
        return 0;
    }
    if (key == FUSE_OPT_KEY_OPT && take_setting(arg)) return 0;
    return 1;
}

int main(int argc, char* argv[]) {
    struct fuse_args args = FUSE_ARGS_INIT(argc, argv);
    if (fuse_opt_parse(&args, &fs, options, take_option) != 0) return 2;
    if (fs.backing_path == NULL || fs.step_ns == 0) {
        fprintf(stderr, "usage: %s BACKING MOUNTPOINT [-f] [-o step_ns=N,exchange,nolinks,control=FILE,"
                        "delay_OP_ms=N,fail_OP=ERRNO]\n", argv[0]);
        return 2;
    }
    fs.backing = open(fs.backing_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fs.backing < 0) {
        fprintf(stderr, "coarse-fs: %s: %s\n", fs.backing_path, strerror(errno));
        return 2;
    }
    if (fs.control != NULL) {
        char* control = realpath(fs.control, NULL);  // fuse_main may change the folder
        if (control != NULL) fs.control = control;
    }
    // Permissions as the backing folder has them, checked by the kernel.
    fuse_opt_add_arg(&args, "-odefault_permissions");
    const int status = fuse_main(args.argc, args.argv, &operations, NULL);
    fuse_opt_free_args(&args);
    return status;
}
