// Runs one program and reports its wall time and peak memory, measured from a process
// small enough not to lend the child its own memory high-water mark (a child forked
// from a large interpreter starts with the interpreter's).
//
// Usage: runmeasured RESULT_FILE PROGRAM [ARG...]
// Writes "<nanoseconds> <peak RSS KiB> <exit status>" to RESULT_FILE; the program's
// standard streams are this process's.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: runmeasured RESULT_FILE PROGRAM [ARG...]\n");
        return 2;
    }
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("runmeasured: fork");
        return 2;
    }
    if (pid == 0) {
        execv(argv[2], argv + 2);
        std::perror("runmeasured: exec");
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) < 0) {
        std::perror("runmeasured: wait4");
        return 2;
    }
    timespec end{};
    clock_gettime(CLOCK_MONOTONIC, &end);
    const long long ns = (end.tv_sec - start.tv_sec) * 1000000000LL + (end.tv_nsec - start.tv_nsec);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    FILE *out = std::fopen(argv[1], "w");
    if (!out) {
        std::perror("runmeasured: result file");
        return 2;
    }
    std::fprintf(out, "%lld %ld %d\n", ns, usage.ru_maxrss, code);
    std::fclose(out);
    return 0;
}
