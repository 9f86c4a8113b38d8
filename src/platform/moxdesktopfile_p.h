#ifndef MOXDESKTOPFILE_P_H
#define MOXDESKTOPFILE_P_H

#include "moxconfig_p.h"
#include "moxconfiggroup_p.h"
#include "moxkeyfile_p.h"

/// A desktop-entry or ".directory" file, read alone; a missing file reads as empty.
class MoxDesktopFile : public MoxConfig
{
public:
    /// What of the file is kept.
    enum class Reading {
        Whole,
        /// The desktop group without translations for other than the current languages:
        /// what making a service reads (every other group is kept whole).
        ForService,
    };
    explicit MoxDesktopFile(const QString &fileName, Reading reading = Reading::Whole);
    /// @p fileName relative to @p resourceType (located there) or absolute.
    MoxDesktopFile(QStandardPaths::StandardLocation resourceType, const QString &fileName);
    ~MoxDesktopFile() override;

    /// The "Desktop Entry" group.
    MoxConfigGroup desktopGroup() const;
    QString readName() const;
    QString readComment() const;
    QString readGenericName() const;
    QString readIcon() const;
    QString readType() const;
    QString readUrl() const;
    bool noDisplay() const;
    /// False only when a TryExec program cannot be found.
    bool tryExec() const;
    /// Whether the program a TryExec value names can be found (true for an empty value).
    static bool tryExecProgramExists(const QString &value);
    /// The Actions list of the desktop group.
    QStringList readActions() const;
    bool hasActionGroup(const QString &group) const;
    /// The group "Desktop Action <group>".
    MoxConfigGroup actionGroup(const QString &group);
    const MoxConfigGroup actionGroup(const QString &group) const;
    /// The path the file was opened with.
    QString fileName() const;
    /// What the file was when it was read; empty when it could not be opened.
    std::optional<MoxKeyFile::FileStatus> fileStatus() const;

    /// The path below XDG_DATA_HOME where the user's copy of @p path belongs.
    static QString locateLocal(const QString &path);
    static bool isDesktopFile(const QString &path);
    /// Whether QDir::cleanPath() gives @p path back unchanged and it is absolute: no empty,
    /// "." or ".." segment and no slash at the end (but for "/" itself).
    static bool isCleanAbsolutePath(QStringView path);
};

#endif
