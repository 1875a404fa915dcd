// SPDX-License-Identifier: MIT
// Runs the tool with fork and exec, reading its standard output and error
// together (poll) so that neither pipe can fill up and stall the child.
#include "run_tool.h"

#include "process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/resource.h>
#include <unistd.h>

namespace vorntest {

ToolRun runTool(const std::vector<std::string> &args, const ToolOptions &options) {
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0)
        throw std::runtime_error("pipe failed");
    // The strings must all be in place before their pointers are taken below, because a later
    // insertion could move them and leave argv dangling.
    std::vector<std::string> argvStore{VORNCD_TOOL};
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : argvStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = spawn([&] {
        int in = options.stdinFd >= 0
                     ? options.stdinFd
                     : open(options.stdinPath.empty() ? "/dev/null" : options.stdinPath.c_str(),
                            O_RDONLY);
        if (in < 0 || dup2(in, 0) < 0)
            _exit(kCouldNotStart);
        // The file is opened without O_CREAT, so it has to exist already; run.out then stays
        // empty, as nothing is written to the pipe.
        if (options.stdoutPath.empty())
            dup2(outPipe[1], 1);
        else if (int fd = open(options.stdoutPath.c_str(), O_WRONLY); fd < 0 || dup2(fd, 1) < 0)
            _exit(kCouldNotStart);
        dup2(errPipe[1], 2);
        close(outPipe[0]);
        close(errPipe[0]);
        // This comes after the redirections, so relative stdinPath and stdoutPath are resolved
        // against the test's directory, while a relative tool path would be resolved against cwd.
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
            _exit(kCouldNotStart);
        // Groups and gid go first: once setuid has given up root, the child may no longer change
        // them.
        if (options.uid >= 0 && (setgroups(0, nullptr) != 0 || setgid(gid_t(options.uid)) != 0 ||
                                 setuid(uid_t(options.uid)) != 0))
            _exit(kCouldNotStart);
        if (options.fileSizeLimit >= 0) {
            // Ignored, the signal stays ignored across exec, and a write past
            // the limit fails with EFBIG instead of killing the tool.
            signal(SIGXFSZ, SIG_IGN);
            rlimit limit{rlim_t(options.fileSizeLimit), rlim_t(options.fileSizeLimit)};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(kCouldNotStart);
        }
        // putenv keeps the pointer itself, which is enough here since options outlives the exec.
        for (const std::string &setting : options.env)
            putenv(const_cast<char *>(setting.c_str()));
        // Closing comes last, so that no open above can be handed a freed number such as 0.
        for (int fd : options.closed)
            close(fd);
        execv(argv[0], argv.data());
        return kCouldNotStart;
    });
    // While the parent holds a write end, read never reports end of file and the loop below would
    // not finish.
    close(outPipe[1]);
    close(errPipe[1]);
    if (options.stdinFd >= 0)
        close(options.stdinFd);

    ToolRun run;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string *sinks[2] = {&run.out, &run.err};
    int live = 2;
    while (live > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A finished pipe has fd -1, which poll skips. POLLHUP also leads to a read, so output
            // left by an ended child is drained before read returns 0.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, size_t(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --live;
            }
        }
    }
    // Reaping waits until both pipes are drained; waiting earlier could hang on a child blocked by
    // a full pipe.
    rusage usage{};
    run.status = reap(pid, &usage);
    run.maxRssKiB = usage.ru_maxrss;
    return run;
}

std::string describe(const ToolRun &r) {
    return describeEnd(r.status) + "\nstdout:\n" + r.out + "\nstderr:\n" + r.err;
}

} // namespace vorntest
