#ifndef MOXBUILDCADEXINTERFACE_P_H
#define MOXBUILDCADEXINTERFACE_P_H

#include <QExplicitlySharedDataPointer>
#include <QString>
#include <QStringList>

class MoxService;
using MoxServicePtr = QExplicitlySharedDataPointer<MoxService>;

/// What the menu evaluator asks of the builder: a service for a desktop file.
class MoxBuildCadexInterface
{
public:
    virtual ~MoxBuildCadexInterface();
    /// A service for the absolute desktop-file path @p file, or null.
    virtual MoxServicePtr createService(const QString &file) = 0;
    /// The desktop files of one directory, about to be asked for one by one: a builder
    /// may read them ahead, all at once.
    virtual void prepareServices(const QStringList &files) { Q_UNUSED(files) }
    /// Whether createService() answered null for @p file because the file deletes its
    /// desktop file id (Hidden, or a TryExec program that is missing).
    virtual bool isDeleted(const QString &file) const
    {
        Q_UNUSED(file)
        return false;
    }
};

#endif
