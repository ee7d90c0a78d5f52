/*
 * Forks a child whose standard output and error go to two temporary files, waits for it to end,
 * then reads both files back. Because these are files and not pipes, a child that prints a lot
 * cannot block on a full pipe while the parent sits in waitpid.
 */
#include "run_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tarnleaf::testing {
namespace {

std::string slurpAndClose(std::FILE* file) {
    std::string text;
    // The child shares this file offset and leaves it after its last output, so reading starts
    // with a rewind.
    std::rewind(file);
    char buffer[65536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, n);
    std::fclose(file);
    return text;
}

}  // namespace

ProcessOutput runProcess(const std::vector<std::string>& argv, const std::string& workingDir) {
    ProcessOutput result;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    if (!out || !err) return result;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(::fileno(out), STDOUT_FILENO);
        ::dup2(::fileno(err), STDERR_FILENO);
        const int devnull = ::open("/dev/null", O_RDONLY);
        if (devnull >= 0) ::dup2(devnull, STDIN_FILENO);
        // Exit code 127 stands for a failed chdir as well as a failed execv.
        if (!workingDir.empty() && ::chdir(workingDir.c_str()) != 0) ::_exit(127);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    }
    result.out = slurpAndClose(out);
    result.err = slurpAndClose(err);
    return result;
}

}  // namespace tarnleaf::testing
