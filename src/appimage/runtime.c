// The AppImage runtime: the ELF program at the front of Tavori-<version>-x86_64.AppImage. The
// squashfs image of the AppDir follows it in the same file, starting where this program's ELF
// data ends (the end of its section header table). Offset 8 of the ELF header carries "AI" and
// the format type 2, which the packaging step writes after linking.
//
// Started plainly, it mounts the image read-only with FUSE in a private temporary directory,
// serves it from a thread, runs AppRun from it as a child with the same arguments, forwards the
// usual termination signals to that child, and unmounts when the child has ended, leaving with
// the child's status. Without FUSE, --appimage-extract-and-run (or APPIMAGE_EXTRACT_AND_RUN=1)
// unpacks the image into a temporary directory instead, runs AppRun from there and removes it.
//
// The image is read with libsquashfuse, linked in statically with libfuse3 and zstd, so that the
// runtime needs nothing from the host but the C library and, to mount as a user, fusermount3.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <ftw.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// libsquashfuse's configuration header sets its own feature macros; ours are already in force.
#undef _POSIX_C_SOURCE
#include <ll.h>

#define PRODUCT "Tavori"
#define IMAGE_MAGIC "hsqs"

static const char* self_path;  // the AppImage file, absolute, symbolic links resolved

static void fail_message(const char* what, const char* detail) {
    fprintf(stderr, "%s AppImage: %s%s%s\n", PRODUCT, what, detail ? ": " : "", detail ? detail : "");
}

// The image ---------------------------------------------------------------------------------

// Where the squashfs image begins: right after the runtime's own ELF data, whose last part is the
// section header table. Only 64-bit little-endian files are made, for x86-64.
static int image_offset(const char* path, off_t* offset) {
    unsigned char header[64];
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    ssize_t n = pread(fd, header, sizeof header, 0);
    int ok = n == (ssize_t)sizeof header && memcmp(header, "\177ELF", 4) == 0 && header[4] == 2 && header[5] == 1;
    if (ok) {
        uint64_t shoff;
        uint16_t shentsize, shnum;
        memcpy(&shoff, header + 0x28, sizeof shoff);
        memcpy(&shentsize, header + 0x3A, sizeof shentsize);
        memcpy(&shnum, header + 0x3C, sizeof shnum);
        *offset = (off_t)(shoff + (uint64_t)shentsize * shnum);
        char magic[4];
        ok = pread(fd, magic, sizeof magic, *offset) == (ssize_t)sizeof magic && memcmp(magic, IMAGE_MAGIC, 4) == 0;
    }
    close(fd);
    if (!ok) errno = ENOEXEC;
    return ok ? 0 : -1;
}

// The directory for the mount point or the unpacked copy: TMPDIR when it is an absolute path,
// else /tmp.
static char* temporary_directory(const char* prefix) {
    const char* base = getenv("TMPDIR");
    if (!base || base[0] != '/') base = "/tmp";
    char* path;
    if (asprintf(&path, "%s/%s" PRODUCT "XXXXXX", base, prefix) < 0) return NULL;
    if (!mkdtemp(path)) {
        free(path);
        return NULL;
    }
    return path;
}

// The child and its signals -----------------------------------------------------------------

static volatile sig_atomic_t child_pid = 0;
static volatile sig_atomic_t pending_signal = 0;
static const int forwarded[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2};

// A signal for the runtime is meant for the program: the desktop and the user see only this
// process. It is passed on; the program's end then ends the runtime.
static void forward_signal(int sig) {
    if (child_pid > 0)
        kill((pid_t)child_pid, sig);
    else
        pending_signal = sig;
}

static void forward_signals(void) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = forward_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < sizeof forwarded / sizeof forwarded[0]; ++i) sigaction(forwarded[i], &action, NULL);
}

// Sets what the program reads about its AppImage: APPIMAGE (this file), APPDIR (where the AppDir
// is), and, as users of AppImages expect, ARGV0 and OWD (the directory it was started in).
static void set_environment(const char* appdir, const char* argv0) {
    setenv("APPIMAGE", self_path, 1);
    setenv("APPDIR", appdir, 1);
    setenv("ARGV0", argv0, 1);
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd)) setenv("OWD", cwd, 1);
}

// Runs APPDIR/AppRun with our arguments and waits for it. Returns its wait status, or -1 when it
// could not be started.
static int run_apprun(const char* appdir, int argc, char** argv) {
    char* apprun;
    if (asprintf(&apprun, "%s/AppRun", appdir) < 0) return -1;
    char** args = calloc((size_t)argc + 1, sizeof *args);
    if (!args) return -1;
    args[0] = apprun;
    for (int i = 1; i < argc; ++i) args[i] = argv[i];

    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        execv(apprun, args);
        fprintf(stderr, PRODUCT " AppImage: can't run %s: %s\n", apprun, strerror(errno));
        _exit(127);
    }
    child_pid = pid;
    if (pending_signal) kill(pid, pending_signal);
    int status;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    child_pid = 0;
    free(args);
    free(apprun);
    return status;
}

// Leaves as the child left: with its exit status, or by the same signal.
static int exit_like(int status) {
    if (status < 0) return 127;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) {
        // The program's core file, if any, was its own to write; the runtime writes none.
        int sig = WTERMSIG(status);
        struct rlimit no_core = {0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        signal(sig, SIG_DFL);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, sig);
        sigprocmask(SIG_UNBLOCK, &set, NULL);
        raise(sig);
        return 128 + sig;
    }
    return 1;
}

// Mounting ----------------------------------------------------------------------------------

static struct fuse_session* session;

static void* serve(void* unused) {
    (void)unused;
    fuse_session_loop(session);
    return NULL;
}

// Option values are separated by commas; a comma or backslash in the file's name is escaped.
static char* mount_options(void) {
    size_t n = strlen(self_path);
    char* escaped = malloc(2 * n + 1);
    if (!escaped) return NULL;
    char* out = escaped;
    for (const char* p = self_path; *p; ++p) {
        if (*p == ',' || *p == '\\') *out++ = '\\';
        *out++ = *p;
    }
    *out = '\0';
    char* options;
    int r = asprintf(&options, "ro,fsname=%s,subtype=%s", escaped, "tavori");
    free(escaped);
    return r < 0 ? NULL : options;
}

// Mounts the image at a fresh directory and serves it from a thread. Returns the directory.
static char* mount_image(off_t offset) {
    char* mountpoint = temporary_directory(".mount_");
    if (!mountpoint) {
        fail_message("can't make a mount point", strerror(errno));
        return NULL;
    }
    sqfs_ll* ll = sqfs_ll_open(self_path, (size_t)offset);
    char* options = mount_options();
    if (!ll || !options) {
        fail_message("can't read the image in", self_path);
        rmdir(mountpoint);
        return NULL;
    }
    struct fuse_lowlevel_ops ops;
    memset(&ops, 0, sizeof ops);
    ops.getattr = sqfs_ll_op_getattr;
    ops.opendir = sqfs_ll_op_opendir;
    ops.releasedir = sqfs_ll_op_releasedir;
    ops.readdir = sqfs_ll_op_readdir;
    ops.lookup = sqfs_ll_op_lookup;
    ops.open = sqfs_ll_op_open;
    ops.create = sqfs_ll_op_create;
    ops.release = sqfs_ll_op_release;
    ops.read = sqfs_ll_op_read;
    ops.readlink = sqfs_ll_op_readlink;
    ops.listxattr = sqfs_ll_op_listxattr;
    ops.getxattr = sqfs_ll_op_getxattr;
    ops.forget = sqfs_ll_op_forget;
    ops.statfs = stfs_ll_op_statfs;

    char* fuse_argv[] = {(char*)"tavori-appimage", (char*)"-o", options, NULL};
    struct fuse_args args = FUSE_ARGS_INIT(3, fuse_argv);
    sqfs_ll_chan channel;
    if (sqfs_ll_mount(&channel, mountpoint, &args, &ops, sizeof ops, ll) != SQFS_OK) {
        // libfuse has said why on the line before.
        fprintf(stderr,
                PRODUCT " AppImage: can't mount the image with FUSE. FUSE 3 comes in the fuse3 package on\n"
                "Debian and Ubuntu; without it, run %s --appimage-extract-and-run,\n"
                "or set APPIMAGE_EXTRACT_AND_RUN=1.\n",
                self_path);
        rmdir(mountpoint);
        return NULL;
    }
    session = channel.session;
    // The program and what it starts must not hold the FUSE connection open.
    fcntl(fuse_session_fd(session), F_SETFD, FD_CLOEXEC);
    pthread_t thread;
    if (pthread_create(&thread, NULL, serve, NULL) != 0) {
        fail_message("can't serve the image", NULL);
        fuse_session_unmount(session);
        rmdir(mountpoint);
        return NULL;
    }
    pthread_detach(thread);
    return mountpoint;
}

// Detaches the mount (lazily, as libfuse does: a process that still has a file of it open keeps
// it until it lets go) and removes the mount point. The serving thread ends with the process.
static void unmount_image(char* mountpoint) {
    fuse_session_exit(session);
    fuse_session_unmount(session);
    rmdir(mountpoint);
    free(mountpoint);
}

static int mount_and_run(off_t offset, int argc, char** argv) {
    forward_signals();
    char* mountpoint = mount_image(offset);
    if (!mountpoint) return 127;
    set_environment(mountpoint, argv[0]);
    int status = run_apprun(mountpoint, argc, argv);
    if (status < 0) fail_message("can't start AppRun", strerror(errno));
    unmount_image(mountpoint);
    return exit_like(status);
}

// --appimage-mount: mounts, prints the mount point and keeps the mount until interrupted.
static volatile sig_atomic_t stop_requested = 0;
static void request_stop(int sig) {
    (void)sig;
    stop_requested = 1;
}

static int mount_and_wait(off_t offset) {
    signal(SIGINT, request_stop);
    signal(SIGTERM, request_stop);
    signal(SIGHUP, request_stop);
    char* mountpoint = mount_image(offset);
    if (!mountpoint) return 127;
    printf("%s\n", mountpoint);
    fflush(stdout);
    while (!stop_requested) pause();
    unmount_image(mountpoint);
    return 0;
}

// Extracting --------------------------------------------------------------------------------

// Everything is written relative to the destination's directory descriptor, one path component at
// a time, and no component is ever followed as a symbolic link: whatever the destination holds (a
// stale copy, or links that someone put there) cannot send a file or a mode change elsewhere. A
// link or file where the image has a directory is replaced, as a stale file is.

// Opens the directory `name` inside `parent`, making it (mode 0755) when it is missing and
// replacing a link or other file that stands in its place. Returns the descriptor, or -1.
static int enter_directory(int parent, const char* name) {
    for (int tries = 0; tries < 3; ++tries) {
        int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) return fd;
        if (errno == ELOOP || errno == ENOTDIR) {
            if (unlinkat(parent, name, 0) < 0) return -1;
        } else if (errno != ENOENT) {
            return -1;
        }
        if (mkdirat(parent, name, 0755) < 0 && errno != EEXIST) return -1;
    }
    errno = ELOOP;
    return -1;
}

// Opens the directory that holds `path` (relative to root) and points *leaf at the path's last
// component. Directories on the way are made when missing. Returns the descriptor, or -1.
static int open_parent(int root, const char* path, char** copy, const char** leaf) {
    *copy = strdup(path);
    if (!*copy) return -1;
    int fd = dup(root);
    char* component = *copy;
    for (char* slash; fd >= 0 && (slash = strchr(component, '/')) != NULL; component = slash + 1) {
        *slash = '\0';
        if (component[0] == '\0' || strcmp(component, ".") == 0) continue;
        int next = strcmp(component, "..") == 0 ? (errno = EINVAL, -1) : enter_directory(fd, component);
        close(fd);
        fd = next;
    }
    *leaf = component;
    return fd;
}

static int extract_file(sqfs* fs, sqfs_inode* inode, int parent, const char* name) {
    unlinkat(parent, name, 0);
    int fd = openat(parent, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    static char buffer[1 << 17];
    sqfs_off_t position = 0, total = (sqfs_off_t)inode->xtra.reg.file_size;
    while (position < total) {
        sqfs_off_t size = total - position < (sqfs_off_t)sizeof buffer ? total - position : (sqfs_off_t)sizeof buffer;
        if (sqfs_read_range(fs, inode, position, &size, buffer) != SQFS_OK || size <= 0) {
            close(fd);
            errno = EIO;
            return -1;
        }
        for (sqfs_off_t written = 0; written < size;) {
            ssize_t n = write(fd, buffer + written, (size_t)(size - written));
            if (n < 0) {
                if (errno == EINTR) continue;
                close(fd);
                return -1;
            }
            written += n;
        }
        position += size;
    }
    struct timespec times[2] = {{(time_t)inode->base.mtime, 0}, {(time_t)inode->base.mtime, 0}};
    int r = fchmod(fd, inode->base.mode & 07777);
    futimens(fd, times);
    return close(fd) < 0 || r < 0 ? -1 : 0;
}

static int extract_link(sqfs* fs, sqfs_inode* inode, int parent, const char* name) {
    size_t size = 0;
    if (sqfs_readlink(fs, inode, NULL, &size) != SQFS_OK) return errno = EIO, -1;
    char* target = malloc(size + 1);
    if (!target) return -1;
    size_t capacity = size + 1;
    if (sqfs_readlink(fs, inode, target, &capacity) != SQFS_OK) {
        free(target);
        return errno = EIO, -1;
    }
    unlinkat(parent, name, 0);
    int r = symlinkat(target, parent, name);
    free(target);
    return r;
}

// Writes one entry of the image at `name` below root.
static int extract_entry(sqfs* fs, sqfs_inode* inode, int root, const char* name) {
    char* copy;
    const char* leaf;
    int parent = open_parent(root, name, &copy, &leaf);
    int result = -1;
    if (parent >= 0) {
        mode_t mode = inode->base.mode;
        if (S_ISDIR(mode)) {
            int fd = enter_directory(parent, leaf);
            result = fd < 0 ? -1 : close(fd);
        } else if (S_ISREG(mode)) {
            result = extract_file(fs, inode, parent, leaf);
        } else if (S_ISLNK(mode)) {
            result = extract_link(fs, inode, parent, leaf);
        } else {
            result = 0;
        }
        int error = errno;
        close(parent);
        errno = error;
    }
    free(copy);
    return result;
}

// Sets a directory's permission bits through a descriptor, never through a link.
static void set_directory_mode(int root, const char* name, mode_t mode) {
    char* copy;
    const char* leaf;
    int parent = open_parent(root, name, &copy, &leaf);
    if (parent >= 0) {
        int fd = openat(parent, leaf, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            fchmod(fd, mode);
            close(fd);
        }
        close(parent);
    }
    free(copy);
}

// The destination's directory: made when missing, else it must be a plain directory (not a link)
// that belongs to this user. Another user's directory in a shared temporary directory could hold
// links into this user's files. Returns its descriptor, or -1 after saying why.
static int open_destination(const char* destination) {
    if (mkdir(destination, 0755) < 0 && errno != EEXIST) {
        fail_message(destination, strerror(errno));
        return -1;
    }
    int fd = open(destination, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat status;
    if (fd < 0 && errno != ELOOP && errno != ENOTDIR) {
        fail_message(destination, strerror(errno));
        return -1;
    }
    if (fd < 0 || fstat(fd, &status) < 0 || status.st_uid != geteuid()) {
        if (fd >= 0) close(fd);
        fprintf(stderr,
                PRODUCT " AppImage: %s exists and is not a directory of yours; nothing was written.\n"
                "Move it away, or extract in another directory.\n",
                destination);
        return -1;
    }
    return fd;
}

struct directory_mode {
    char* path;
    mode_t mode;
};

// Writes the image's files below destination, those whose path inside the image matches pattern
// when one is given. Directories get their own permission bits last, so that a read-only one can
// still be filled. Each path written is printed when verbose.
static int extract(off_t offset, const char* destination, const char* pattern, int verbose) {
    sqfs fs;
    if (sqfs_open_image(&fs, self_path, (size_t)offset) != SQFS_OK) {
        fail_message("can't read the image in", self_path);
        return -1;
    }
    int root = open_destination(destination);
    if (root < 0) {
        sqfs_destroy(&fs);
        return -1;
    }
    sqfs_traverse traverse;
    if (sqfs_traverse_open(&traverse, &fs, sqfs_inode_root(&fs)) != SQFS_OK) {
        fail_message("can't read the image in", self_path);
        close(root);
        sqfs_destroy(&fs);
        return -1;
    }
    struct directory_mode* directories = NULL;
    size_t directory_count = 0;
    int result = 0;
    sqfs_err err = SQFS_OK;
    while (result == 0 && sqfs_traverse_next(&traverse, &err)) {
        if (traverse.dir_end) continue;
        // Paths come from the image; one that could climb out of the destination is not followed.
        const char* name = traverse.path;
        if (strcmp(name, "..") == 0 || strncmp(name, "../", 3) == 0 || strstr(name, "/../") ||
            (strlen(name) >= 3 && strcmp(name + strlen(name) - 3, "/..") == 0))
            continue;
        if (pattern && fnmatch(pattern, name, 0) != 0) continue;
        sqfs_inode inode;
        if (sqfs_inode_get(&fs, &inode, sqfs_dentry_inode(&traverse.entry)) != SQFS_OK) {
            errno = EIO;
            result = -1;
            break;
        }
        if (verbose) printf("%s/%s\n", destination, name);
        result = extract_entry(&fs, &inode, root, name);
        if (result < 0) {
            char* path;
            int error = errno;
            if (asprintf(&path, "%s/%s", destination, name) >= 0) {
                fail_message(path, strerror(error));
                free(path);
            }
        } else if (S_ISDIR(inode.base.mode)) {
            struct directory_mode* grown = realloc(directories, (directory_count + 1) * sizeof *directories);
            if (grown) {
                directories = grown;
                directories[directory_count].path = strdup(name);
                directories[directory_count++].mode = inode.base.mode & 07777;
            }
        }
    }
    if (err != SQFS_OK && result == 0) {
        fail_message("can't read the image in", self_path);
        result = -1;
    }
    for (size_t i = directory_count; i-- > 0;) {
        if (directories[i].path) set_directory_mode(root, directories[i].path, directories[i].mode);
        free(directories[i].path);
    }
    free(directories);
    close(root);
    sqfs_traverse_close(&traverse);
    sqfs_destroy(&fs);
    return result;
}

static int remove_entry(const char* path, const struct stat* st, int type, struct FTW* ftw) {
    (void)st;
    (void)ftw;
    return type == FTW_DP ? rmdir(path) : unlink(path);
}

static int extract_and_run(off_t offset, int argc, char** argv) {
    forward_signals();
    char* directory = temporary_directory(".extract_");
    if (!directory) {
        fail_message("can't make a temporary directory", strerror(errno));
        return 127;
    }
    int status = -1;
    if (extract(offset, directory, NULL, 0) == 0) {
        set_environment(directory, argv[0]);
        status = run_apprun(directory, argc, argv);
        if (status < 0) fail_message("can't start AppRun", strerror(errno));
    }
    // The unpacked directory may hold read-only directories; open them before removing.
    chmod(directory, 0700);
    nftw(directory, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    free(directory);
    return exit_like(status);
}

// Decompressors ----------------------------------------------------------------------------

// The packaging step compresses the image with zstd, and this runtime reads only its own image.
// libsquashfuse can also call the other squashfs decompressors; they answer with a failure here,
// so that none of them is linked into the runtime.
int uncompress(unsigned char* dest, unsigned long* dest_len, const unsigned char* source, unsigned long source_len) {
    (void)dest, (void)dest_len, (void)source, (void)source_len;
    return -3;  // zlib's Z_DATA_ERROR
}
int lzma_stream_buffer_decode(uint64_t* memlimit, uint32_t flags, const void* allocator, const uint8_t* in,
                              size_t* in_pos, size_t in_size, uint8_t* out, size_t* out_pos, size_t out_size) {
    (void)memlimit, (void)flags, (void)allocator, (void)in, (void)in_pos, (void)in_size, (void)out, (void)out_pos,
        (void)out_size;
    return 9;  // LZMA_DATA_ERROR
}
int LZ4_decompress_safe(const char* source, char* dest, int compressed_size, int capacity) {
    (void)source, (void)dest, (void)compressed_size, (void)capacity;
    return -1;
}
int lzo1x_decompress_safe(const unsigned char* source, unsigned long source_len, unsigned char* dest,
                          unsigned long* dest_len, void* work) {
    (void)source, (void)source_len, (void)dest, (void)dest_len, (void)work;
    return -1;  // LZO_E_ERROR
}

// Start ------------------------------------------------------------------------------------

static void usage(void) {
    printf("%s AppImage runtime. Options (any other arguments go to the program):\n"
           "  --appimage-extract [PATTERN]   write the AppDir (or the paths that match PATTERN) to ./squashfs-root\n"
           "  --appimage-extract-and-run     unpack into a temporary directory, run from there, remove it\n"
           "                                 (for machines without FUSE; APPIMAGE_EXTRACT_AND_RUN=1 does the same)\n"
           "  --appimage-mount               mount the AppDir, print where, and keep it until interrupted\n"
           "  --appimage-offset              print where the image starts in this file\n"
           "  --appimage-help                print this\n",
           PRODUCT);
}

int main(int argc, char** argv) {
    char* self = realpath("/proc/self/exe", NULL);
    if (!self) {
        fail_message("can't find its own file", strerror(errno));
        return 127;
    }
    self_path = self;
    off_t offset;
    if (image_offset(self_path, &offset) < 0) {
        fail_message("no image in", self_path);
        return 127;
    }

    const char* option = argc > 1 && strncmp(argv[1], "--appimage-", 11) == 0 ? argv[1] : NULL;
    if (!option) {
        const char* extract_and_run_env = getenv("APPIMAGE_EXTRACT_AND_RUN");
        if (extract_and_run_env && strcmp(extract_and_run_env, "1") == 0) return extract_and_run(offset, argc, argv);
        return mount_and_run(offset, argc, argv);
    }
    if (strcmp(option, "--appimage-extract-and-run") == 0) {
        // The option is the runtime's; the program gets the arguments after it.
        argv[1] = argv[0];
        return extract_and_run(offset, argc - 1, argv + 1);
    }
    if (strcmp(option, "--appimage-extract") == 0) {
        if (argc > 3) {
            fail_message("--appimage-extract takes at most one pattern", NULL);
            return 1;
        }
        return extract(offset, "squashfs-root", argc == 3 ? argv[2] : NULL, 1) == 0 ? 0 : 1;
    }
    if (strcmp(option, "--appimage-mount") == 0) return mount_and_wait(offset);
    if (strcmp(option, "--appimage-offset") == 0) {
        printf("%lld\n", (long long)offset);
        return 0;
    }
    if (strcmp(option, "--appimage-help") == 0) {
        usage();
        return 0;
    }
    fail_message("unknown option", option);
    usage();
    return 1;
}
