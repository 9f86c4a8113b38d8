#include "moxdesktopfile_p.h"
#include "moxconfigprivate_p.h"
#include "moxshell_p.h"

#include <QDir>
#include <QFileInfo>

static const QString s_desktopGroup = QStringLiteral("Desktop Entry");

bool MoxDesktopFile::isCleanAbsolutePath(QStringView path)
{
    // In one pass, without the copy that cleaning makes: the builder opens and stamps
    // thousands of absolute paths its own walks joined.
    const qsizetype size = path.size();
    if (size == 0 || path.front() != u'/') {
        return false;
    }
    if (size == 1) {
        return true;
    }
    const QChar *const units = path.data();
    qsizetype segment = 1;
    for (qsizetype i = 1; i <= size; ++i) {
        if (i < size && units[i] != u'/') {
            continue;
        }
        // The segment [segment, i) may be neither empty, "." nor "..".
        const qsizetype length = i - segment;
        if (length == 0 || (units[segment] == u'.' && (length == 1 || (length == 2 && units[segment + 1] == u'.')))) {
            return false;
        }
        segment = i + 1;
    }
    return true;
}

// A relative name is a desktop-file id or a data-relative path: looked up in the
// applications directories first, then in the generic data directories, then taken
// relative to the working directory. A name found nowhere reads as an empty file.
static std::unique_ptr<MoxConfigPrivate> openDesktopFile(const QString &fileName, QStandardPaths::StandardLocation type, bool typeGiven,
                                                          MoxDesktopFile::Reading reading = MoxDesktopFile::Reading::Whole)
{
    QString path;
    if (fileName.isEmpty()) {
        path.clear();
    } else if (MoxDesktopFile::isCleanAbsolutePath(fileName)) {
        path = fileName;
    } else if (QDir::isAbsolutePath(fileName)) {
        path = QDir::cleanPath(fileName);
    } else if (typeGiven) {
        path = QStandardPaths::locate(type, fileName);
    } else {
        path = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, fileName);
        if (path.isEmpty()) {
            path = QStandardPaths::locate(QStandardPaths::GenericDataLocation, fileName);
        }
        if (path.isEmpty() && QFileInfo(fileName).isFile()) {
            path = QFileInfo(fileName).absoluteFilePath();
        }
    }
    // Opened by type, the file is known by the path it was found at.
    const QString name = typeGiven && !path.isEmpty() ? path : fileName;
    return MoxConfigPrivate::singleFile(name, path, type, reading == MoxDesktopFile::Reading::ForService ? s_desktopGroup : QString());
}

MoxDesktopFile::MoxDesktopFile(const QString &fileName, Reading reading)
    : MoxConfig(openDesktopFile(fileName, QStandardPaths::GenericDataLocation, false, reading))
{
}

MoxDesktopFile::MoxDesktopFile(QStandardPaths::StandardLocation resourceType, const QString &fileName)
    : MoxConfig(openDesktopFile(fileName, resourceType, true))
{
}

MoxDesktopFile::~MoxDesktopFile() = default;

MoxConfigGroup MoxDesktopFile::desktopGroup() const
{
    return MoxConfigGroup(this, s_desktopGroup);
}

QString MoxDesktopFile::readName() const
{
    return desktopGroup().readEntry(QStringLiteral("Name"), QString());
}

QString MoxDesktopFile::readComment() const
{
    return desktopGroup().readEntry(QStringLiteral("Comment"), QString());
}

QString MoxDesktopFile::readGenericName() const
{
    return desktopGroup().readEntry(QStringLiteral("GenericName"), QString());
}

QString MoxDesktopFile::readIcon() const
{
    return desktopGroup().readEntry(QStringLiteral("Icon"), QString());
}

QString MoxDesktopFile::readType() const
{
    return desktopGroup().readEntry(QStringLiteral("Type"), QString());
}

QString MoxDesktopFile::readUrl() const
{
    return desktopGroup().readEntry(QStringLiteral("URL"), QString());
}

bool MoxDesktopFile::noDisplay() const
{
    return desktopGroup().readEntry(QStringLiteral("NoDisplay"), false);
}

bool MoxDesktopFile::tryExec() const
{
    return tryExecProgramExists(desktopGroup().readEntryUntranslated(QStringLiteral("TryExec")));
}

bool MoxDesktopFile::tryExecProgramExists(const QString &value)
{
    const QString program = MoxShell::tildeExpand(value.trimmed());
    if (program.isEmpty()) {
        return true;
    }
    if (QDir::isAbsolutePath(program)) {
        const QFileInfo info(program);
        return info.isFile() && info.isExecutable();
    }
    return !QStandardPaths::findExecutable(program).isEmpty();
}

QStringList MoxDesktopFile::readActions() const
{
    return desktopGroup().readXdgListEntry(QStringLiteral("Actions"));
}

bool MoxDesktopFile::hasActionGroup(const QString &group) const
{
    return hasGroup(QLatin1String("Desktop Action ") + group);
}

MoxConfigGroup MoxDesktopFile::actionGroup(const QString &group)
{
    return MoxConfigGroup(this, QLatin1String("Desktop Action ") + group);
}

const MoxConfigGroup MoxDesktopFile::actionGroup(const QString &group) const
{
    return MoxConfigGroup(this, QLatin1String("Desktop Action ") + group);
}

QString MoxDesktopFile::fileName() const
{
    return d->name;
}

std::optional<MoxKeyFile::FileStatus> MoxDesktopFile::fileStatus() const
{
    return d->fileStatus;
}

// The user's copy mirrors where the file came from: a file of a data (or configuration)
// directory maps to the same relative path below the user's data (or configuration)
// directory. A relative desktop file is an application id (".../applications/<id>"), a
// relative ".directory" file a menu directory entry (".../desktop-directories/<name>"),
// any other relative path is taken below the user's data directory. An absolute path
// outside all of these keeps only its file name, placed as a relative one would be.
QString MoxDesktopFile::locateLocal(const QString &path)
{
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    QString relative;
    if (QDir::isAbsolutePath(path)) {
        const QString clean = QDir::cleanPath(path);
        for (const auto type : {QStandardPaths::GenericDataLocation, QStandardPaths::GenericConfigLocation}) {
            const QStringList dirs = QStandardPaths::standardLocations(type);
            for (const QString &dir : dirs) {
                const QString cleanDir = QDir::cleanPath(dir);
                if (MoxConfigPrivate::isInside(clean, QStringList{cleanDir})) {
                    return QStandardPaths::writableLocation(type) + clean.mid(cleanDir.size());
                }
            }
        }
        relative = QFileInfo(clean).fileName();
    } else {
        relative = QDir::cleanPath(path);
        // Never climb out of the user's directory.
        if (relative == QLatin1String("..") || relative.startsWith(QLatin1String("../"))) {
            relative = QFileInfo(relative).fileName();
        }
    }
    if (isDesktopFile(relative)) {
        return dataHome + QLatin1String("/applications/") + relative;
    }
    if (relative.endsWith(QLatin1String(".directory"))) {
        return dataHome + QLatin1String("/desktop-directories/") + relative;
    }
    return dataHome + QLatin1Char('/') + relative;
}

bool MoxDesktopFile::isDesktopFile(const QString &path)
{
    return path.endsWith(QLatin1String(".desktop"));
}
