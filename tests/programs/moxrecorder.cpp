// The application (and terminal) that launching tests start: it writes down how it was
// started and ends. Without MOX_RECORD_DIR it writes nothing.
//
// One file per start, "<MOX_RECORD_DIR>/exec-<pid>.json", renamed into place whole:
// the name it was started as, its arguments, working directory, process, parent and
// session ids, what its standard input is, the descriptors above 2 it found open, and
// the startup notification variables.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <limits.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
std::string jsonString(const char *text)
{
    if (!text) {
        return "null";
    }
    std::string out = "\"";
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        if (*p == '"' || *p == '\\') {
            out += '\\';
            out += char(*p);
        } else if (*p < 0x20) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", *p);
            out += buffer;
        } else {
            out += char(*p);
        }
    }
    return out + "\"";
}

std::vector<int> openDescriptors()
{
    std::vector<int> fds;
    DIR *dir = opendir("/proc/self/fd");
    if (!dir) {
        return fds;
    }
    const int own = dirfd(dir);
    while (const dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        const int fd = std::atoi(entry->d_name);
        if (fd > 2 && fd != own) {
            fds.push_back(fd);
        }
    }
    closedir(dir);
    return fds;
}
}

int main(int argc, char **argv)
{
    // First, before anything of this program opens a descriptor itself.
    const std::vector<int> fds = openDescriptors();
    const char *dir = std::getenv("MOX_RECORD_DIR");
    if (!dir || !*dir) {
        return 0;
    }
    char stdinTarget[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/fd/0", stdinTarget, sizeof stdinTarget - 1);
    if (n < 0) {
        std::strcpy(stdinTarget, "(closed)");
    }
    char cwd[PATH_MAX] = {};
    if (!getcwd(cwd, sizeof cwd)) {
        std::strcpy(cwd, "(unknown)");
    }
    const char *base = std::strrchr(argv[0], '/');

    std::string json = "{\n  \"name\": " + jsonString(base ? base + 1 : argv[0]) + ",\n  \"arguments\": [";
    for (int i = 1; i < argc; ++i) {
        json += (i > 1 ? ", " : "") + jsonString(argv[i]);
    }
    json += "],\n  \"workingDirectory\": " + jsonString(cwd);
    json += ",\n  \"pid\": " + std::to_string(getpid());
    json += ",\n  \"ppid\": " + std::to_string(getppid());
    json += ",\n  \"sid\": " + std::to_string(getsid(0));
    json += ",\n  \"stdin\": " + jsonString(stdinTarget);
    json += ",\n  \"descriptors\": [";
    for (size_t i = 0; i < fds.size(); ++i) {
        json += (i ? ", " : "") + std::to_string(fds[i]);
    }
    json += "],\n  \"DESKTOP_STARTUP_ID\": " + jsonString(std::getenv("DESKTOP_STARTUP_ID"));
    json += ",\n  \"XDG_ACTIVATION_TOKEN\": " + jsonString(std::getenv("XDG_ACTIVATION_TOKEN"));
    json += "\n}\n";

    const std::string finalName = std::string(dir) + "/exec-" + std::to_string(getpid()) + ".json";
    const std::string temporary = finalName + ".part";
    FILE *file = std::fopen(temporary.c_str(), "w");
    if (!file) {
        std::perror(temporary.c_str());
        return 1;
    }
    const bool written = std::fwrite(json.data(), 1, json.size(), file) == json.size();
    if (std::fclose(file) != 0 || !written || std::rename(temporary.c_str(), finalName.c_str()) != 0) {
        std::perror(finalName.c_str());
        return 1;
    }
    return 0;
}
