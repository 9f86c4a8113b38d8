/*
 * Pairs a configuration with a reference count kept inside the object, so that copies of a Ptr
 * share one instance.
 */
#ifndef MOXSHAREDCONFIG_P_H
#define MOXSHAREDCONFIG_P_H

#include "moxconfig_p.h"

#include <QExplicitlySharedDataPointer>
#include <QSharedData>

class MoxSharedConfig;
using MoxSharedConfigPtr = QExplicitlySharedDataPointer<MoxSharedConfig>;

/// A reference-counted MoxConfig; openConfig() answers a fresh object read from disk.
class MoxSharedConfig : public MoxConfig, public QSharedData
{
public:
    using Ptr = MoxSharedConfigPtr;

    static Ptr openConfig(const QString &fileName = QString(), OpenFlags mode = FullConfig,
                          QStandardPaths::StandardLocation type = QStandardPaths::GenericConfigLocation);
    ~MoxSharedConfig() override;

private:
    // Private: objects come from openConfig(), already held by the pointer that will delete them.
    MoxSharedConfig(const QString &fileName, OpenFlags mode, QStandardPaths::StandardLocation type);
};

#endif
