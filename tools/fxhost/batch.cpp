// fxhost render IN... -o DIR: a batch, every input in its own fxhost process.
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "batch_plan.h"
#include "commands.h"
#include "output_file.h"

namespace fs = std::filesystem;

namespace fxtools {

namespace {

// All a child wrote into its log (an unnamed file), line by line.
std::vector<std::string> linesOf(int log) {
    // Returns no lines for an empty log; reading stops at the first short or failed pread, keeping
    // what came before.
    std::vector<std::string> lines;
    std::string text;
    char chunk[4096];
    for (off_t at = 0;;) {
        // The child's stderr was a dup of this descriptor, so its writes moved the shared file
        // offset to the end; pread reads from explicit offsets and starts at 0 regardless.
        const ssize_t n = pread(log, chunk, sizeof chunk, at);
        if (n <= 0) break;
        text.append(chunk, static_cast<size_t>(n));
        at += n;
    }
    // "a\nb" gives "a" and "b"; a final newline adds no empty last line ("a\n" gives just "a").
    for (size_t start = 0; start < text.size();) {
        // find returns npos on the last piece; min turns it into the text's end.
        const size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

} // namespace

// Keeps at most `jobs` children running, each this same binary run as "render IN OUT CHAIN...". It
// waits for any one child, reports it from its log and refills the free slot. Returns 0 only when
// every input rendered and 1 otherwise; it returns at once on failure to create the folder, a log,
// a process or to wait.
int renderBatch(const std::vector<std::string>& inputs, const std::vector<std::string>& chainArguments,
                const RenderOptions& options) {
    std::error_code ec;
    fs::create_directories(options.outputDirectory, ec);
    if (ec) return fail("cannot create " + options.outputDirectory + ": " + ec.message());
    // --jobs 0 means one per core; hardware_concurrency may report 0, hence the floor of 1.
    const unsigned jobs = options.jobs > 0 ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
    const std::string self = fs::read_symlink("/proc/self/exe", ec).string();
    // Each child writes its messages into an unnamed file of its own; a
    // signal that ends the batch stops the children first (output_file.h).
    struct Running {
        pid_t pid;
        std::string input;
        int log;
    };
    std::vector<Running> running;
    // next indexes the next input to start, finished counts reaped children, failed those that did
    // not exit with 0.
    size_t next = 0, finished = 0, failed = 0;
    // The progress line rewrites itself with \r, so it is shown only on a terminal.
    const bool showProgress = isatty(STDERR_FILENO) != 0;
    auto report = [&] {
        if (!showProgress) return;
        std::fprintf(stderr, "\rfxhost: %zu of %zu files done, %zu failed", finished, inputs.size(), failed);
        std::fflush(stderr);
    };
    while (finished < inputs.size()) {
        while (running.size() < jobs && next < inputs.size()) {
            const std::string& input = inputs[next++];
            std::vector<std::string> argv = {self, "render", input, batchOutputPath(options, input)};
            argv.insert(argv.end(), chainArguments.begin(), chainArguments.end());
            std::vector<char*> raw;
            // The pointers point into argv's strings, which live until execv replaces the child.
            for (auto& a : argv) raw.push_back(a.data());
            raw.push_back(nullptr);
            std::string error;
            const int log = unnamedTemporary(error);
            if (log < 0) return fail(error);
            pid_t pid = 0;
            {
                HeldSignals held; // the child is watched before any handler can run
                // Taken before fork so the child can tell whether it has already been reparented.
                const pid_t parent = getpid();
                pid = fork();
                if (pid == 0) {
                    // A batch killed outright (SIGKILL runs no handler) still ends its children.
                    (void)prctl(PR_SET_PDEATHSIG, SIGTERM);
                    // If the batch died before prctl took effect, the child has a new parent and
                    // would never get SIGTERM, so it exits instead of rendering unowned.
                    if (getppid() != parent) _exit(127);
                    defaultSignals();
                    held.release();
                    // Only stderr goes to the log; its lines come back through linesOf after the
                    // child ends.
                    dup2(log, STDERR_FILENO);
                    execv(self.c_str(), raw.data());
                    // Reached only if execv fails; _exit skips the atexit handlers and the stdio
                    // buffers copied from the parent.
                    _exit(127);
                }
                // Registered while signals are still held, so no handler can run without this
                // child on its list.
                if (pid > 0) watchChild(pid);
            }
            if (pid < 0) {
                close(log);
                return fail("cannot start a process: " + std::string(std::strerror(errno)));
            }
            running.push_back({pid, input, log});
        }
        int status = 0;
        // EINTR restarts the outer loop; the refill step then starts nothing new, because every
        // slot is busy or no input is left.
        const pid_t done = wait(&status);
        if (done < 0) {
            if (errno == EINTR) continue;
            return fail("cannot wait for a process: " + std::string(std::strerror(errno)));
        }
        forgetChild(done);
        for (auto it = running.begin(); it != running.end(); ++it) {
            if (it->pid != done) continue;
            ++finished;
            // Only a clean exit with status 0 counts; an ended-by-signal child also gets a line
            // naming the signal.
            const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            std::vector<std::string> lines = linesOf(it->log);
            close(it->log);
            if (WIFSIGNALED(status)) lines.push_back("ended by signal " + std::to_string(WTERMSIG(status)));
            if (!ok) {
                ++failed;
                std::string text;
                // All log lines are joined with " / " into one message line per failed input.
                for (const auto& line : lines) text += (text.empty() ? "" : " / ") + line;
                // The leading newline moves off the \r progress line, so the message does not
                // overwrite it.
                std::fprintf(stderr, "%sfxhost: %s failed: %s\n", showProgress ? "\n" : "", it->input.c_str(),
                             text.c_str());
            } else if (options.stats || options.verbosity == Verbosity::verbose) {
                // Each file's levels, as its process wrote them into its log.
                for (const auto& line : lines)
                    std::fprintf(stderr, "%sfxhost: %s: %s\n", showProgress ? "\n" : "", it->input.c_str(),
                                 line.starts_with("fxhost: ") ? line.c_str() + 8 : line.c_str());
            }
            // erase invalidates `it`, so the loop must break right after.
            running.erase(it);
            break;
        }
        report();
    }
    if (showProgress) std::fputc('\n', stderr);
    // Counts every input that did not fail, so it equals `finished - failed` once the loop ends.
    std::fprintf(stderr, "fxhost: %zu of %zu files rendered into %s\n", inputs.size() - failed, inputs.size(),
                 options.outputDirectory.c_str());
    return failed == 0 ? 0 : 1;
}

} // namespace fxtools
