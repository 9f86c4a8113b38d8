// The lower bound for a database build: open and read every source file once, and list
// the directories whose file names alone matter, with nothing parsed or written.
//
// Usage: readsources [--list DIR]... PATH...
// PATH is a file or a directory read recursively; --list DIR only walks DIR's names.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{
struct Totals {
    long long files = 0;
    long long bytes = 0;
    long long listed = 0;
};

void readFile(const std::string &path, Totals &totals)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    char buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
        totals.bytes += n;
    }
    close(fd);
    ++totals.files;
}

void walk(const std::string &path, bool readContents, Totals &totals)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        return;
    }
    if (!S_ISDIR(st.st_mode)) {
        if (readContents) {
            readFile(path, totals);
        } else {
            ++totals.listed;
        }
        return;
    }
    DIR *dir = opendir(path.c_str());
    if (!dir) {
        return;
    }
    while (dirent *entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        walk(path + "/" + entry->d_name, readContents, totals);
    }
    closedir(dir);
}
}

int main(int argc, char **argv)
{
    const auto start = std::chrono::steady_clock::now();
    Totals totals;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--list") == 0 && i + 1 < argc) {
            walk(argv[++i], false, totals);
        } else {
            walk(argv[i], true, totals);
        }
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("read %lld files (%lld bytes), listed %lld names in %.1f ms\n", totals.files, totals.bytes, totals.listed, ms);
    return 0;
}
