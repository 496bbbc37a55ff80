// fxhost render IN... -o DIR: a batch, every input in its own fxhost process.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "batch_plan.h"
#include "commands.h"

namespace fs = std::filesystem;

namespace fxtools {

int renderBatch(const std::vector<std::string>& inputs, const std::vector<std::string>& chainArguments,
                const RenderOptions& options) {
    std::error_code ec;
    fs::create_directories(options.outputDirectory, ec);
    if (ec) return fail("cannot create " + options.outputDirectory + ": " + ec.message());
    const unsigned jobs = options.jobs > 0 ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
    const std::string self = fs::read_symlink("/proc/self/exe", ec).string();
    struct Running {
        pid_t pid;
        std::string input, log;
    };
    std::vector<Running> running;
    size_t next = 0, finished = 0, failed = 0;
    const bool showProgress = isatty(STDERR_FILENO) != 0;
    auto report = [&] {
        if (!showProgress) return;
        std::fprintf(stderr, "\rfxhost: %zu of %zu files done, %zu failed", finished, inputs.size(), failed);
        std::fflush(stderr);
    };
    while (finished < inputs.size()) {
        while (running.size() < jobs && next < inputs.size()) {
            const std::string& input = inputs[next++];
            const std::string output = batchOutputPath(options, input);
            const std::string log = (fs::temp_directory_path(ec) /
                                     ("fxhost-batch-" + std::to_string(getpid()) + "-" + std::to_string(next) + ".log"))
                                        .string();
            std::vector<std::string> argv = {self, "render", input, output};
            argv.insert(argv.end(), chainArguments.begin(), chainArguments.end());
            const pid_t pid = fork();
            if (pid == 0) {
                const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (fd >= 0) dup2(fd, STDERR_FILENO);
                std::vector<char*> raw;
                for (auto& a : argv) raw.push_back(a.data());
                raw.push_back(nullptr);
                execv(self.c_str(), raw.data());
                _exit(127);
            }
            if (pid < 0) return fail("cannot start a process: " + std::string(std::strerror(errno)));
            running.push_back({pid, input, log});
        }
        int status = 0;
        const pid_t done = wait(&status);
        for (auto it = running.begin(); it != running.end(); ++it) {
            if (it->pid != done) continue;
            ++finished;
            const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            std::ifstream log(it->log);
            std::vector<std::string> lines;
            for (std::string line; std::getline(log, line);) lines.push_back(line);
            if (!ok) {
                ++failed;
                std::string text;
                for (const auto& line : lines) text += (text.empty() ? "" : " / ") + line;
                std::fprintf(stderr, "%sfxhost: %s failed: %s\n", showProgress ? "\n" : "", it->input.c_str(),
                             text.c_str());
            } else if (options.stats || options.verbosity == Verbosity::verbose) {
                // Each file's levels, as its process wrote them into its log.
                for (const auto& line : lines)
                    std::fprintf(stderr, "%sfxhost: %s: %s\n", showProgress ? "\n" : "", it->input.c_str(),
                                 line.starts_with("fxhost: ") ? line.c_str() + 8 : line.c_str());
            }
            std::remove(it->log.c_str());
            running.erase(it);
            break;
        }
        report();
    }
    if (showProgress) std::fputc('\n', stderr);
    std::fprintf(stderr, "fxhost: %zu of %zu files rendered into %s\n", inputs.size() - failed, inputs.size(),
                 options.outputDirectory.c_str());
    return failed == 0 ? 0 : 1;
}

} // namespace fxtools
