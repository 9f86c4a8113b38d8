// The questions both in-process programs ask, read from the lookups.txt that
// generate_tree.py writes: one "<kind> <value>" per line.

#ifndef BENCHLOOKUPS_H
#define BENCHLOOKUPS_H

#include <fstream>
#include <string>
#include <vector>

namespace BenchHarness
{
// Holds the sample names and MIME types the benchmark programs ask about and fills them from a
// text file. readLookups reports no errors: an unreadable file or an absent kind just leaves a
// field empty, so callers must check complete() before they index the lists or use the types.
struct Lookups {
    std::vector<std::string> desktopNames;
    std::vector<std::string> storageIds;
    std::string popularType;
    std::string rareType;

    bool complete() const
    {
        return !desktopNames.empty() && !storageIds.empty() && !popularType.empty() && !rareType.empty();
    }
};

inline Lookups readLookups(const char *path)
{
    Lookups lookups;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const size_t space = line.find(' ');
        if (space == std::string::npos) {
            continue;
        }
        const std::string kind = line.substr(0, space);
        // Only the first space separates, so a value may contain more. A repeated type line
        // replaces the earlier one, while names and ids accumulate.
        const std::string value = line.substr(space + 1);
        if (kind == "desktop-name") {
            lookups.desktopNames.push_back(value);
        } else if (kind == "storage-id") {
            lookups.storageIds.push_back(value);
        } else if (kind == "popular-type") {
            lookups.popularType = value;
        } else if (kind == "rare-type") {
            lookups.rareType = value;
        }
    }
    return lookups;
}
}

#endif
