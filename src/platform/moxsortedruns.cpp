/*
 * Finds where the list's ascending runs begin, then merges neighbouring pairs in passes until a
 * single run remains.
 */
#include "moxsortedruns_p.h"

#include <algorithm>
#include <vector>

void MoxSortedRuns::sort(QStringList &list)
{
    std::vector<qsizetype> bounds{0};
    for (qsizetype i = 1; i < list.size(); ++i) {
        if (list.at(i) < list.at(i - 1)) {
            bounds.push_back(i);
        }
    }
    bounds.push_back(list.size());
    while (bounds.size() > 2) {
        std::vector<qsizetype> merged{0};
        for (size_t r = 0; r + 2 < bounds.size(); r += 2) {
            std::inplace_merge(list.begin() + bounds[r], list.begin() + bounds[r + 1], list.begin() + bounds[r + 2]);
            merged.push_back(bounds[r + 2]);
        }
        // An odd run out has no partner and passes on unmerged: five runs become three, then two,
        // then one.
        if (merged.back() != bounds.back()) {
            merged.push_back(bounds.back());
        }
        bounds = std::move(merged);
    }
}
