#ifndef MOXCONFIGBASE_P_H
#define MOXCONFIGBASE_P_H

#include <QString>
#include <QStringList>

class MoxConfigGroup;

/// Anything that holds groups of keys (a configuration file).
class MoxConfigBase
{
public:
    /// Flags for writing an entry; 1 (Persistent) is what the library uses.
    enum WriteConfigFlag {
        Persistent = 0x01,
        Normal = Persistent,
    };
    Q_DECLARE_FLAGS(WriteConfigFlags, WriteConfigFlag)

    virtual ~MoxConfigBase();

    /// The group @p name; an absent group reads as empty and is created on write.
    MoxConfigGroup group(const QString &name);
    const MoxConfigGroup group(const QString &name) const;
    virtual bool hasGroup(const QString &name) const = 0;
    virtual QStringList groupList() const = 0;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(MoxConfigBase::WriteConfigFlags)

#endif
