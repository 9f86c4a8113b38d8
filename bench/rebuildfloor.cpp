// The lower bound for a rebuild after a small change: stamp every source file (one
// status call each, directories listed), read the old database once and write a file of
// its bytes beside it the way a save file is committed (write, fdatasync, rename), with
// nothing parsed or encoded. The written copy is removed again; the database itself is
// not touched.
//
// Usage: rebuildfloor DATABASE PATH...
// PATH is a file or a directory walked recursively.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{
long long stampTree(const std::string &path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        return 0;
    }
    if (!S_ISDIR(st.st_mode)) {
        return 1;
    }
    DIR *dir = opendir(path.c_str());
    if (!dir) {
        return 0;
    }
    long long stamped = 0;
    while (dirent *entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            stamped += stampTree(path + "/" + entry->d_name);
        }
    }
    closedir(dir);
    return stamped;
}

bool readAll(const std::string &path, std::vector<char> &bytes)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    bool ok = fstat(fd, &st) == 0;
    if (ok) {
        bytes.resize(size_t(st.st_size));
        size_t done = 0;
        while (ok && done < bytes.size()) {
            const ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
            ok = n > 0;
            done += ok ? size_t(n) : 0;
        }
    }
    close(fd);
    return ok;
}

bool writeCommitted(const std::string &target, const std::vector<char> &bytes)
{
    std::string temporary = target + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        return false;
    }
    size_t done = 0;
    bool ok = true;
    while (ok && done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        ok = n > 0;
        done += ok ? size_t(n) : 0;
    }
    ok = ok && fdatasync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok) {
        unlink(temporary.c_str());
    }
    return ok;
}
}

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: rebuildfloor DATABASE PATH...\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    long long stamped = 0;
    for (int i = 2; i < argc; ++i) {
        stamped += stampTree(argv[i]);
    }
    const auto stampedAt = std::chrono::steady_clock::now();
    std::vector<char> bytes;
    const std::string copy = std::string(argv[1]) + ".floor";
    if (!readAll(argv[1], bytes) || !writeCommitted(copy, bytes)) {
        std::perror("rebuildfloor");
        return 1;
    }
    unlink(copy.c_str());
    const auto end = std::chrono::steady_clock::now();
    std::printf("stamped %lld files in %.1f ms, wrote %zu bytes in %.1f ms\n", stamped,
                std::chrono::duration<double, std::milli>(stampedAt - start).count(), bytes.size(),
                std::chrono::duration<double, std::milli>(end - stampedAt).count());
    return 0;
}
