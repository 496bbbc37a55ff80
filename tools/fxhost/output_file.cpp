/*
 * Writes outputs so that a partial file never takes the target's place. A regular file is built in
 * an exclusive, locked temporary beside it, and place renames it over the target. Standard output
 * or a non-regular target is built in an unnamed temporary and copied out by place. Handlers
 * installed by cleanUpOnSignals kill and wait for the watched children, unlink the watched
 * temporaries, then end the process with the same signal. The watch lists change only under
 * HeldSignals. Unseekable input is copied into an unnamed temporary, and removeStaleTemporaries
 * deletes leftover temporaries that no process holds locked.
 */
#include "output_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace fxtools {

namespace {

// These signals get the cleanup handler, and the same set is blocked by HeldSignals.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};

// What the handlers clean up, in memory they may touch: a few named
// temporaries (an output and its picture) and a batch's children. Written
// only with the signals held, so a handler never sees half an entry.
struct Temporary {
    // The handler cannot allocate, so the watch lists are fixed arrays. The flag is atomic so a
    // handler reads it whole; there are four slots.
    std::atomic<bool> used{false};
    char path[4096] = {};
};
Temporary temporaries[4];
// Up to 256 child process ids; 0 marks a free slot.
std::atomic<pid_t> children[256];

bool watchTemporary(const std::string& path) {
    // The path must fit with its terminator. A longer path is not watched, and createTemporary
    // then reports too many temporaries.
    if (path.size() >= sizeof Temporary::path) return false;
    for (Temporary& t : temporaries) {
        if (t.used) continue;
        // The path is copied in before `used` is set, so a handler that sees the slot in use
        // always sees a whole path.
        std::memcpy(t.path, path.c_str(), path.size() + 1);
        t.used = true;
        return true;
    }
    return false;
}

void forgetTemporary(const std::string& path) {
    for (Temporary& t : temporaries)
        if (t.used && path == t.path) t.used = false;
}

extern "C" void endBySignal(int signalNumber) {
    // SIGTERM goes to every child before any is waited for, so the children end side by side.
    // kill, waitpid and unlink are safe to call from a signal handler.
    for (auto& child : children)
        if (const pid_t pid = child; pid > 0) kill(pid, SIGTERM);
    for (auto& child : children)
        if (const pid_t pid = child; pid > 0) waitpid(pid, nullptr, 0);
    for (Temporary& t : temporaries)
        if (t.used) unlink(t.path);
    // Ends as the signal would have ended it (its status tells the parent).
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    // The default action is restored and the signal unblocked (the handler's mask held it), so
    // raise delivers it at once and the exit status shows that signal.
    sigaction(signalNumber, &plain, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signalNumber);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signalNumber);
    _exit(128 + signalNumber); // a signal whose default is to be ignored
}

std::string temporaryFolder() {
    const char* folder = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    return folder != nullptr && folder[0] != 0 ? folder : "/tmp";
}

// Six random letters and digits for a temporary's name.
std::string randomWord() {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[6] = {};
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        static unsigned counter = 0;
        // If getrandom fails, the bytes come from the process id and a call counter, so successive
        // names still differ.
        const auto seed = static_cast<unsigned>(getpid()) * 2654435761u + ++counter * 40503u;
        for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(seed >> (4 * i));
    }
    std::string word;
    // Each byte picks one of the 62 characters by remainder.
    for (const unsigned char b : bytes) word.push_back(kLetters[b % (sizeof kLetters - 1)]);
    return word;
}

// Creates FOLDER/STEM.partial-XXXXXX.EXT exclusively, watched by the
// handlers (the extension kept: libraries pick formats by it), and locked
// while it is open: one no process holds is left over from a killed one.
int createTemporary(const fs::path& beside, mode_t mode, std::string& path, bool watch, std::string& error) {
    const fs::path folder = beside.has_parent_path() ? beside.parent_path() : fs::path(".");
    for (int attempt = 0; attempt < 100; ++attempt) {
        // For example, out/take.mp4 gives out/take.partial-a1B2c3.mp4, in the target's own folder
        // so the later rename stays within one file system.
        path = (folder / (beside.stem().string() + ".partial-" + randomWord() + beside.extension().string())).string();
        // Signals are held from creation to registration, so a handler never finds a created file
        // that is not yet watched.
        const HeldSignals held;
        // O_EXCL and O_NOFOLLOW never reuse or follow an existing name. EEXIST tries a fresh name,
        // up to 100 times.
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        // The lock lasts as long as the descriptor is open; removeStaleTemporaries spares any file
        // that still holds one.
        if (fd >= 0 && watch) (void)flock(fd, LOCK_EX | LOCK_NB);
        if (fd >= 0) {
            if (!watch || watchTemporary(path)) return fd;
            ::close(fd);
            unlink(path.c_str());
            error = "too many temporary files at once";
            return -1;
        }
        if (errno != EEXIST) {
            error = std::strerror(errno);
            return -1;
        }
    }
    error = "no free temporary name beside it";
    return -1;
}

// Copies what is left to read of `from` to `to`.
bool copyAll(int from, int to) {
    // Copies from the current offset of `from`, so callers rewind first when they want the whole
    // file.
    char chunk[65536];
    while (true) {
        const ssize_t n = ::read(from, chunk, sizeof chunk);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to, chunk + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += w;
        }
    }
}

std::string why() { return std::strerror(errno); }

} // namespace

void cleanUpOnSignals() {
    for (const int signalNumber : kEndingSignals) {
        struct sigaction current {};
        // A signal that is already ignored (as under nohup) stays ignored.
        if (sigaction(signalNumber, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
        struct sigaction handler {};
        handler.sa_handler = endBySignal;
        // The full mask blocks every other signal during the handler, so two cleanups never
        // interleave.
        sigfillset(&handler.sa_mask); // one handler at a time, uninterrupted
        sigaction(signalNumber, &handler, nullptr);
    }
}

void defaultSignals() {
    for (const int signalNumber : kEndingSignals) {
        struct sigaction current {};
        // Only signals carrying this file's handler are reset; other handlers are left as they
        // are.
        if (sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler == endBySignal)
            signal(signalNumber, SIG_DFL);
    }
}

void watchChild(pid_t child) {
    for (auto& slot : children) {
        pid_t empty = 0;
        // A compare-exchange claims a free slot atomically. When all 256 are taken the child is
        // simply not watched.
        if (slot.compare_exchange_strong(empty, child)) return;
    }
}

void forgetChild(pid_t child) {
    for (auto& slot : children) {
        pid_t expected = child;
        if (slot.compare_exchange_strong(expected, 0)) return;
    }
}

HeldSignals::HeldSignals() {
    sigset_t ending;
    sigemptyset(&ending);
    for (const int signalNumber : kEndingSignals) sigaddset(&ending, signalNumber);
    // The previous mask is kept in saved_ so release can restore it.
    sigprocmask(SIG_BLOCK, &ending, &saved_);
}

void HeldSignals::release() {
    // held_ makes release safe to call more than once.
    if (held_) sigprocmask(SIG_SETMASK, &saved_, nullptr);
    held_ = false;
}

int unnamedTemporary(std::string& error) {
    const std::string folder = temporaryFolder();
    // O_TMPFILE gives a file with no name, which disappears when its last descriptor closes.
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // A file system without unnamed files: a fresh name, at once removed.
        std::string path, message;
        // The fallback names the file after "fxhost" in the temporary folder and unlinks it at
        // once. Its message is not used: errno is set instead so that why() still gives a reason.
        fd = createTemporary(fs::path(folder) / "fxhost", 0600, path, false, message);
        if (fd >= 0) unlink(path.c_str());
        if (fd < 0) errno = EACCES;
    }
    if (fd < 0) error = "cannot create a temporary file in " + folder + ": " + why();
    return fd;
}

int seekableInput(const std::string& path, std::string& error) {
    const bool standardInput = path == "-";
    // Standard input is duplicated to a close-on-exec descriptor of 3 or more, so closing the
    // result leaves descriptor 0 open.
    const int fd = standardInput ? fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3) : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot read " + path + ": " + why();
        return -1;
    }
    struct stat status {};
    if (fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
        ::close(fd);
        error = "cannot read " + path + ": it is a folder";
        return -1;
    }
    // A seekable descriptor is returned as it is.
    if (lseek(fd, 0, SEEK_CUR) >= 0) return fd;
    // A FIFO, a pipe, a terminal: read once, to its end, into a file.
    const int copy = unnamedTemporary(error);
    if (copy >= 0 && !copyAll(fd, copy)) {
        error = "cannot copy " + std::string(standardInput ? "standard input" : path) + ": " + why();
        ::close(copy);
        ::close(fd);
        return -1;
    }
    ::close(fd);
    // Rewound so the reader starts at the copy's beginning. When no temporary could be made, -1
    // comes back with unnamedTemporary's message.
    if (copy >= 0) lseek(copy, 0, SEEK_SET);
    return copy;
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() {
    if (fd_ >= 0) ::close(fd_);
    // Standard output is never closed.
    if (streamFd_ >= 0 && streamFd_ != STDOUT_FILENO) ::close(streamFd_);
    if (watched_) {
        // The unlink and the slot release happen with signals held, so a handler never acts on a
        // half-forgotten entry.
        const HeldSignals held;
        unlink(name_.c_str());
        forgetTemporary(name_);
    }
    fd_ = streamFd_ = -1;
    watched_ = false;
}

bool OutputFile::open(const std::string& path, std::string& error) {
    discard();
    path_ = target_ = path;
    auto failed = [&](const std::string& message) {
        error = "cannot write " + path + ": " + message;
        discard();
        return false;
    };
    struct stat link {
    }, status{};
    // lstat shows a link as a link. errno is read only when lstat itself failed.
    const bool exists = path != "-" && lstat(path.c_str(), &link) == 0;
    if (path != "-" && !exists && errno != ENOENT) return failed(why());
    if (exists && S_ISLNK(link.st_mode)) {
        if (stat(path.c_str(), &status) != 0) {
            std::error_code ec;
            const std::string to = fs::read_symlink(path, ec).string();
            return failed("a symbolic link to " + (to.empty() ? std::string("nothing") : to) +
                          ", which does not exist (fxhost writes through a link only to a file)");
        }
        std::error_code ec;
        // A link to an existing file resolves to its target, so the rename replaces that file and
        // the link itself stays. A dangling link is refused above.
        target_ = fs::canonical(path, ec).string();
        if (ec) return failed(ec.message());
    } else if (exists) {
        status = link;
    }
    // "-" and existing non-regular targets (FIFOs, devices) are streamed. name_ as /proc/self/fd/N
    // lets libraries open the unnamed file by name.
    streams_ = path == "-" || (exists && !S_ISREG(status.st_mode));
    if (exists && S_ISDIR(status.st_mode)) return failed("it is a folder");
    if (streams_) {
        streamFd_ = path == "-" ? STDOUT_FILENO : ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (streamFd_ < 0) return failed(why());
        fd_ = unnamedTemporary(error);
        if (fd_ < 0) return failed(error);
        name_ = "/proc/self/fd/" + std::to_string(fd_);
        return true;
    }
    std::string message;
    // A new file asks for 0666, which the umask reduces. An existing file's bits are set again
    // with fchmod below, where the umask has no effect.
    fd_ = createTemporary(target_, exists ? status.st_mode & 07777 : 0666, name_, true, message);
    if (fd_ < 0) return failed(message);
    watched_ = true;
    // An existing file's owner (where this user may give it) and
    // permissions, the umask aside.
    if (exists) (void)fchown(fd_, status.st_uid, status.st_gid);
    if (exists) (void)fchmod(fd_, status.st_mode & 07777);
    return true;
}

bool OutputFile::place(std::string& error) {
    if (fd_ < 0) {
        error = "cannot write " + path_;
        return false;
    }
    if (streams_) {
        // Rewinds the temporary and copies it out. The reason is read before discard, whose closes
        // could change errno.
        const bool copied = lseek(fd_, 0, SEEK_SET) == 0 && copyAll(fd_, streamFd_);
        const std::string reason = why();
        discard();
        if (!copied) error = "cannot write " + (path_ == "-" ? std::string("standard output") : path_) + ": " + reason;
        return copied;
    }
    // Renamed while still open, so still locked: never taken for a stale one.
    const HeldSignals held;
    // The rename and forgetting the name both run under held signals, so a handler never unlinks a
    // name that has already been renamed.
    if (std::rename(name_.c_str(), target_.c_str()) != 0) {
        error = "cannot write " + path_ + ": " + why();
        discard();
        return false;
    }
    ::close(fd_);
    fd_ = -1;
    forgetTemporary(name_);
    watched_ = false;
    return true;
}

void removeStaleTemporaries(const std::string& path) {
    const fs::path beside(path);
    const fs::path folder = beside.has_parent_path() ? beside.parent_path() : fs::path(".");
    const std::string stem = beside.stem().string() + ".partial-", extension = beside.extension().string();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        // Only names of createTemporary's shape count: STEM.partial-, exactly six letters or
        // digits, then EXT.
        if (name.size() != stem.size() + 6 + extension.size() || !name.starts_with(stem) ||
            !name.ends_with(extension) ||
            !std::all_of(name.begin() + static_cast<ptrdiff_t>(stem.size()),
                         name.begin() + static_cast<ptrdiff_t>(stem.size() + 6),
                         [](unsigned char c) { return std::isalnum(c) != 0; }))
            continue;
        // O_NONBLOCK keeps a FIFO of that name from hanging the open, and O_NOFOLLOW skips links.
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        struct stat status {};
        if (fd < 0) continue;
        // A live writer's lock makes flock fail, so only unlocked regular files are removed.
        if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0)
            unlink(entry.path().c_str());
        ::close(fd);
    }
}

} // namespace fxtools
