/*
 * Builds the child's environment and argument arrays, forks, and in the child points the standard
 * streams at files before execve replaces the process. From then on the parent learns about the
 * child by polling. running() is the one place that reaps it and stores the result in status_, and
 * waitForExit and the destructor both go through it. Output is read back from the files on each
 * call.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testsupport {
namespace {

std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<EnvSetting>& environment,
                           const std::string& workingDirectory) {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        auto equals = text.find('=');
        // The split is at the first '=', so "A=b=c" gives the name A and the value "b=c".
        if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& setting : environment) {
        if (setting.value)
            variables[setting.name] = *setting.value;
        else
            variables.erase(setting.name);
    }
    // Everything the child needs is made before the fork: after it only
    // async-signal-safe calls are allowed.
    std::vector<std::string> envTexts;
    for (const auto& [name, value] : variables) envTexts.push_back(name + "=" + value);
    std::vector<char*> envp, args;
    // The pointers go into the strings themselves, so envTexts must be complete first: growing it
    // later could move them.
    for (auto& text : envTexts) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<std::string> argTexts = argv;
    for (auto& text : argTexts) args.push_back(text.data());
    args.push_back(nullptr);
    std::string outPath = files_.file("stdout"), errPath = files_.file("stderr");

    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int in = open("/dev/null", O_RDONLY);
        // 126 means the setup failed, 127 below that execve did. After the chdir, a relative
        // args[0] is resolved against workingDirectory, and execve does not search PATH.
        if (out < 0 || err < 0 || in < 0 || chdir(workingDirectory.c_str()) != 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // The test's own signal settings must not reach the child.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // An ignored signal stays ignored across execve, while a caught one is reset by it.
        signal(SIGPIPE, SIG_DFL);
        signal(SIGINT, SIG_DFL);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
}

ChildProcess::~ChildProcess() {
    if (running()) {
        sendSignal(SIGKILL);
        waitForExit();
    }
}

void ChildProcess::sendSignal(int signal) const {
    if (pid_ > 0) kill(pid_, signal);
}

bool ChildProcess::running() {
    // Once the child is reaped its status is kept, and waitpid is not called for it again.
    if (status_ || pid_ <= 0) return false;
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done != pid_) return true;
    // An exit code of 3 is stored as 3, an end by SIGKILL (9) as 137.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
}

std::optional<int> ChildProcess::waitForExit(std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // The state is checked before the deadline, so even a zero limit returns the status of a child
    // that has already ended.
    while (running()) {
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
}

std::string ChildProcess::output() const { return readWhole(files_.file("stdout")); }

std::string ChildProcess::errors() const { return readWhole(files_.file("stderr")); }

bool ChildProcess::waitForOutput(std::string_view text, std::chrono::seconds limit) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (output().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace testsupport
