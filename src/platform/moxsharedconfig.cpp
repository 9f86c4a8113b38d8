/*
 * Creates each configuration on the heap and hands it at once to a counting pointer, whose last
 * copy deletes it.
 */
#include "moxsharedconfig_p.h"

MoxSharedConfig::MoxSharedConfig(const QString &fileName, OpenFlags mode, QStandardPaths::StandardLocation type)
    : MoxConfig(fileName, mode, type)
{
}

MoxSharedConfig::~MoxSharedConfig() = default;

MoxSharedConfig::Ptr MoxSharedConfig::openConfig(const QString &fileName, OpenFlags mode, QStandardPaths::StandardLocation type)
{
    return Ptr(new MoxSharedConfig(fileName, mode, type));
}
