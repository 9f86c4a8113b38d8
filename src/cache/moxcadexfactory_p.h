#ifndef MOXCADEXFACTORY_P_H
#define MOXCADEXFACTORY_P_H

#include "moxcadexdict.h"
#include "moxcadexfactory.h"

#include <memory>

class MoxCadexFactoryData
{
public:
    /// Position of the factory header; set by save(), 0 otherwise.
    qint32 factoryOffset = 0;
    qint32 dictOffset = 0;
    qint32 entriesBegin = 0;
    /// Position of the entry-offset list, right behind the last entry record.
    qint32 entriesEnd = 0;
    std::unique_ptr<MoxCadexDict> dict;
};

#endif
