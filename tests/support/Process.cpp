/*
 * Runs a child program to its end, feeding its input and collecting its two output streams through
 * pipes served by one poll loop, and redirects this process's own standard output into a temporary
 * file. The capture swaps descriptor 1 itself, so text from every thread that prints through it
 * lands in the file. That file can be searched while the capture runs; ending the capture restores
 * the saved descriptor, reads the file and deletes it.
 */
#include "support/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testsupport {

ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& input) {
    int in[2], out[2], err[2];
    // Close-on-exec, so that a program started at the same time by another
    // thread does not inherit these ends and keep this one's output open.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    // Made before the fork: the child of a process with other threads must
    // not allocate, since another thread may have held the allocator's lock.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // dup2 leaves close-on-exec off on the copies, so 0, 1 and 2 survive the exec.
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        execvp(args[0], args.data());
        // Skips exit handlers and stdio flushing, which could print the parent's buffered text a
        // second time.
        _exit(127);
    }
    // If this process kept out[1] or err[1], the reads below would never report the end of the
    // output.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // A child that ends without reading its input now makes write fail, which closes the pipe
    // below, instead of killing the test program.
    signal(SIGPIPE, SIG_IGN);
    ProcessResult result;
    std::size_t written = 0;
    if (input.empty()) {
        close(in[1]);
        in[1] = -1;
    }
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen || in[1] >= 0) {
        pollfd fds[3];
        int n = 0;
        if (outOpen) fds[n++] = {out[0], POLLIN, 0};
        if (errOpen) fds[n++] = {err[0], POLLIN, 0};
        if (in[1] >= 0) fds[n++] = {in[1], POLLOUT, 0};
        if (poll(fds, static_cast<nfds_t>(n), -1) < 0) continue;
        for (int i = 0; i < n; ++i) {
            // A hangup counts too: read then returns what is left and finally 0, which ends that
            // stream.
            if (!fds[i].revents) continue;
            if (fds[i].fd == in[1]) {
                ssize_t w = write(in[1], input.data() + written, input.size() - written);
                if (w > 0) written += static_cast<std::size_t>(w);
                if (w < 0 || written == input.size()) {
                    close(in[1]);
                    in[1] = -1;
                }
                continue;
            }
            char buffer[65536];
            ssize_t r = read(fds[i].fd, buffer, sizeof buffer);
            bool isOut = fds[i].fd == out[0];
            if (r <= 0) {
                (isOut ? outOpen : errOpen) = false;
                continue;
            }
            (isOut ? result.output : result.errors).append(buffer, static_cast<std::size_t>(r));
        }
    }
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal is reported as shells do: SIGKILL, 9, gives 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

StdoutCapture::StdoutCapture() {
    // Text printed earlier must leave the buffer before descriptor 1 changes, or it would land in
    // the capture.
    std::fflush(stdout);
    char name[] = "/tmp/wendgate-stdout-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    path_ = name;
    savedFd_ = dup(1);
    dup2(fd, 1);
    close(fd);
}

std::string StdoutCapture::finish() {
    if (finished_) return captured_;
    finished_ = true;
    // Flushed while descriptor 1 is still the file, or the last text would go to the restored
    // output.
    std::fflush(stdout);
    dup2(savedFd_, 1);
    close(savedFd_);
    std::ifstream in(path_, std::ios::binary);
    std::stringstream contents;
    contents << in.rdbuf();
    captured_ = contents.str();
    std::remove(path_.c_str());
    return captured_;
}

// Rereads the whole file every 5 ms. Text still in stdio's buffer is not found, as nothing is
// flushed here.
bool StdoutCapture::waitFor(std::string_view text) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream contents;
        contents << in.rdbuf();
        if (contents.str().find(text) != std::string::npos) return true;
        if (finished_ || std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

StdoutCapture::~StdoutCapture() { finish(); }

}  // namespace testsupport
