#ifndef MOXSORTEDRUNS_P_H
#define MOXSORTEDRUNS_P_H

#include <QStringList>

/**
 * Sorting for key lists that mostly come in order already: the keys of a build arrive
 * a directory at a time, or as an earlier build wrote them, so a list is a few sorted
 * runs one after the other.
 */
namespace MoxSortedRuns
{
/// Sorts @p list as std::sort() would: its sorted runs are merged, neighbours first,
/// so that r runs cost about log2(r) passes (a list in no order at all costs as much
/// as a sort, one already sorted a pass of comparisons).
void sort(QStringList &list);
}

#endif
