/*
 * Turns a request into C arrays, forks a helper that forks the program, and learns the outcome
 * from Report records sent through a pipe. start() runs in the caller and does all allocation
 * before the first fork; runProgram() runs in the grandchild and ends in execve() or failChild().
 * The caller then reads records until the pipe ends, and describe() turns a failure into text.
 */
#include "moxprocessstarter_p.h"

#include <QtGlobal>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifndef CLOSE_RANGE_CLOEXEC
// Headers without this flag still allow the raw system call below, so the kernel's bit is defined
// here.
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace
{
// Travels in a Report so that describe() can word the error; the session and fork steps share its
// default text.
enum Step : qint32 {
    StepNone,
    StepSession,
    StepFork,
    StepChangeDirectory,
    StepStandardInput,
    StepExecute,
};

enum Kind : qint32 {
    KindProcessId = 1,
    KindFailure = 2,
};

// One message through the pipe; small enough that a write is never split.
struct Report {
    // Zero means that no report has been stored, which start() relies on to keep the first
    // failure.
    qint32 kind = 0;
    qint32 step = StepNone;
    qint32 error = 0;
    // Fills the gap before the 8-byte id, so the 24 bytes sent hold no unset padding.
    qint32 padding = 0;
    qint64 processId = 0;
};

// Only async-signal-safe calls from here on: the caller may have other threads, whose
// locks a forked child would find taken.
void send(int fd, const Report &report)
{
    const char *bytes = reinterpret_cast<const char *>(&report);
    size_t left = sizeof report;
    while (left > 0) {
        const ssize_t written = ::write(fd, bytes, left);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        // A short write continues with the bytes still left.
        bytes += written;
        left -= size_t(written);
    }
}

// Ends with _exit(), not exit(), so that the caller's exit handlers do not run and its copied
// stdio buffers are not flushed a second time.
[[noreturn]] void failChild(int fd, Step step, int error)
{
    Report report;
    report.kind = KindFailure;
    report.step = step;
    report.error = error;
    send(fd, report);
    ::_exit(127);
}

// Every descriptor above standard error closes when the program is executed: the
// report pipe (already close-on-exec) keeps working until then.
void closeOnExecAbove2(int maxDescriptor)
{
#ifdef SYS_close_range
    // Marks everything from descriptor 3 upwards in one call. A kernel that lacks the call or the
    // flag returns an error, and the loop below does the work.
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) {
        return;
    }
#endif
    for (int fd = 3; fd < maxDescriptor; ++fd) {
        // Fails for a number that is not open, which is then passed over.
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC)) {
            ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
        }
    }
}

[[noreturn]] void runProgram(int reportFd, int devNull, const char *program, char *const *argv, char *const *envp,
                             const char *workingDirectory, int maxDescriptor)
{
    // Ignored signals stay ignored across execve(), so each disposition is reset explicitly.
    // SIGKILL and SIGSTOP refuse the change, and that result is ignored. This comes before the
    // mask is cleared: a pending signal would otherwise run a handler copied from the caller.
    struct sigaction defaultAction = {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        ::sigaction(sig, &defaultAction, nullptr);
    }
    // The signal mask survives execve() too; without this the program would start with the signals
    // blocked that start() blocked around the fork.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    if (workingDirectory && ::chdir(workingDirectory) != 0) {
        failChild(reportFd, StepChangeDirectory, errno);
    }
    if (::dup2(devNull, STDIN_FILENO) < 0) {
        failChild(reportFd, StepStandardInput, errno);
    }
    closeOnExecAbove2(maxDescriptor);
    ::execve(program, argv, envp);
    // Reached only when execve() failed, as it does not return on success; errno is still its own.
    failChild(reportFd, StepExecute, errno);
}

// Runs in the caller, where allocating is allowed. Both values go into one arg() call, so a "%2"
// inside a path is not taken for a placeholder.
QString describe(const Report &report, const MoxProcessStarter::Request &request)
{
    const QString reason = qt_error_string(report.error);
    switch (report.step) {
    case StepChangeDirectory:
        return QStringLiteral("cannot change to the working directory %1: %2").arg(QString::fromLocal8Bit(request.workingDirectory), reason);
    case StepExecute:
        return QStringLiteral("cannot execute %1: %2").arg(QString::fromLocal8Bit(request.program), reason);
    case StepStandardInput:
        return QStringLiteral("cannot give %1 its standard input: %2").arg(QString::fromLocal8Bit(request.program), reason);
    default:
        return QStringLiteral("cannot start a process for %1: %2").arg(QString::fromLocal8Bit(request.program), reason);
    }
}
}

MoxProcessStarter::Result MoxProcessStarter::start(const Request &request)
{
    Result result;
    if (request.program.isEmpty() || request.arguments.isEmpty()) {
        result.error = QStringLiteral("no program to start");
        return result;
    }

    // Everything the children use is made here: after fork() they may not allocate.
    std::vector<QByteArray> storage(request.arguments.cbegin(), request.arguments.cend());
    std::vector<char *> argv;
    // One slot more than the arguments, for the null pointer that ends the array: three arguments
    // need four. The pointers lead into storage, which must stay unchanged until the fork.
    argv.reserve(storage.size() + 1);
    for (QByteArray &argument : storage) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::vector<QByteArray> environmentStorage(request.environment.cbegin(), request.environment.cend());
    std::vector<char *> envp;
    envp.reserve(environmentStorage.size() + 1);
    for (QByteArray &entry : environmentStorage) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    const QByteArray program = request.program;
    const QByteArray workingDirectory = request.workingDirectory;
    rlimit limit = {};
    // Bounds the fallback loop in closeOnExecAbove2(). An unknown or unlimited limit gives 1024, a
    // limit of 4096 gives 4096, and anything above 1048576 is cut to that.
    int maxDescriptor = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        maxDescriptor = int(qMin<rlim_t>(limit.rlim_cur, 1 << 20));
    }

    const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (devNull < 0) {
        result.error = QStringLiteral("cannot open /dev/null: %1").arg(qt_error_string(errno));
        return result;
    }
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        result.error = QStringLiteral("cannot start a process for %1: %2").arg(QString::fromLocal8Bit(program), qt_error_string(errno));
        ::close(devNull);
        return result;
    }

    // Signals stay blocked across fork() so that no handler of the caller runs in a
    // child before the program's defaults are in place.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t helper = ::fork();
    if (helper == 0) {
        ::close(pipeFds[0]);
        if (::setsid() < 0) {
            failChild(pipeFds[1], StepSession, errno);
        }
        // The second fork leaves the program in the new session without being its leader, so
        // opening a terminal does not make that its controlling terminal.
        const pid_t child = ::fork();
        if (child < 0) {
            failChild(pipeFds[1], StepFork, errno);
        }
        if (child == 0) {
            runProgram(pipeFds[1], devNull, program.constData(), argv.data(), envp.data(),
                       workingDirectory.isEmpty() ? nullptr : workingDirectory.constData(), maxDescriptor);
        }
        // The program may already have sent a failure by now; the reader accepts the two reports
        // in either order.
        Report report;
        report.kind = KindProcessId;
        report.processId = child;
        send(pipeFds[1], report);
        ::_exit(0);
    }
    // Saved before the calls below can change errno. The caller's write end is closed there as
    // well, because the read loop would never see the end of the pipe while it stayed open.
    const int forkError = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(pipeFds[1]);
    ::close(devNull);
    if (helper < 0) {
        ::close(pipeFds[0]);
        result.error = QStringLiteral("cannot start a process for %1: %2").arg(QString::fromLocal8Bit(program), qt_error_string(forkError));
        return result;
    }
    // Only an interrupted wait is repeated. Other errors, such as ECHILD when the caller ignores
    // SIGCHLD, end the loop; the outcome comes from the pipe, not from the exit status.
    while (::waitpid(helper, nullptr, 0) < 0 && errno == EINTR) {
    }

    // The pipe reaches its end once the helper has ended and the program has been
    // executed (or has given up).
    Report failure;
    for (;;) {
        Report report;
        char *bytes = reinterpret_cast<char *>(&report);
        size_t got = 0;
        // A read may return part of a record, so the bytes are gathered until one is complete.
        while (got < sizeof report) {
            const ssize_t n = ::read(pipeFds[0], bytes + got, sizeof report - got);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            got += size_t(n);
        }
        // An incomplete record means the end of the pipe or a read error, and finishes the
        // reading.
        if (got < sizeof report) {
            break;
        }
        if (report.kind == KindProcessId) {
            result.processId = report.processId;
        } else if (report.kind == KindFailure && failure.kind == 0) {
            failure = report;
        }
    }
    ::close(pipeFds[0]);
    // A failure outweighs a process id: if the helper sent 4321 and execve() then failed, the
    // result holds the error and id 0. With neither report, as when the helper was killed early,
    // the general error below is set.
    if (failure.kind == KindFailure) {
        result.error = describe(failure, request);
        result.processId = 0;
    } else if (result.processId <= 0) {
        result.error = QStringLiteral("cannot start a process for %1").arg(QString::fromLocal8Bit(program));
        result.processId = 0;
    }
    return result;
}
