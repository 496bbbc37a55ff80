// How fxhost's files come and go: every file it writes appears whole or not
// at all, and nothing of its own is left behind, whatever ends the process.
//
// - A named temporary is created exclusively (a fresh random name, never an
//   existing one, never through a symbolic link), beside the file it
//   becomes, and renamed onto it when complete.
// - Everything else is an unnamed temporary file in $TMPDIR (or /tmp), which
//   disappears with the process even when it is killed.
// - A signal that ends the process (INT, TERM, HUP, PIPE, XFSZ, QUIT, USR1,
//   USR2, ALRM) first stops the batch's children and removes the named
//   temporaries, then ends it as the signal would have; one the process was
//   started ignoring (nohup) stays ignored.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>

namespace fxtools {

// Installs the handlers for the signals above; once, before any file is written.
void cleanUpOnSignals();
// In a child between fork and exec: the signals back to their defaults.
void defaultSignals();

// Children the handlers stop (with SIGTERM) and wait for before the process
// ends. Call with the signals held (`HeldSignals`) from before the fork.
void watchChild(pid_t child);
void forgetChild(pid_t child);

// Holds the ending signals for its life: what it brackets completes before
// a handler runs.
class HeldSignals {
public:
    HeldSignals();
    ~HeldSignals() { release(); }
    void release(); // the mask as it was, before the end of the bracket
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;

private:
    sigset_t saved_;
    bool held_ = true;
};

// Removes the named temporaries of `path` (STEM.partial-XXXXXX.EXT beside
// it) that no process holds open: left by a process killed outright.
void removeStaleTemporaries(const std::string& path);

// An unnamed read-write file in $TMPDIR (or /tmp), closed on exec; -1 with a
// message on failure.
int unnamedTemporary(std::string& error);

// A read-only descriptor of `path` that can seek: the file itself, or, for
// a FIFO, a pipe or a terminal, an unnamed copy of all it gives (read to its
// end first). -1 with a message on failure; `path` "-" is standard input.
int seekableInput(const std::string& path, std::string& error);

// Where an output's bytes go, decided before any work:
// - a regular file, or a name that does not exist yet: written into a named
//   temporary beside it and renamed onto it on `place` (an existing file's
//   permissions are kept);
// - a symbolic link: written through to the file it points to, as cp and SoX
//   do; a link to nothing is refused;
// - "-" (standard output) and anything else that exists (a FIFO, a device):
//   written into an unnamed temporary and copied there on `place`, so that a
//   format whose header is written last streams too.
// Whatever `place` has not placed is removed when the object goes.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool open(const std::string& path, std::string& error);
    const std::string& path() const { return path_; } // as the user gave it
    // The writer's seekable descriptor, and a name that opens the same file.
    int descriptor() const { return fd_; }
    const std::string& name() const { return name_; }
    // A file that stays where it is put (false: a stream, copied on `place`).
    bool isFile() const { return !streams_; }
    // The file the output becomes (a link's target), for comparisons.
    const std::string& target() const { return target_; }
    bool place(std::string& error);

private:
    void discard();

    std::string path_, target_, name_;
    int fd_ = -1;
    int streamFd_ = -1; // where a stream is copied on `place`
    bool streams_ = false, watched_ = false;
};

} // namespace fxtools
