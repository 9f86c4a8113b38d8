#include "moxdesktopfile_p.h"
#include "moxconfigprivate_p.h"
#include "moxshell_p.h"

#include <QDir>
#include <QFileInfo>

static const QString s_desktopGroup = QStringLiteral("Desktop Entry");

// Whether QDir::cleanPath() would give back @p path as it is: the builder opens thousands
// of absolute paths it put together itself, and cleaning each one costs a copy.
static bool isCleanAbsolutePath(const QString &path)
{
    const qsizetype size = path.size();
    if (size < 2 || path.front() != u'/' || path.back() == u'/') {
        return false;
    }
    const QChar *const data = path.constData();
    for (qsizetype n = 0; n < size; ++n) {
        if (data[n] != u'/') {
            continue;
        }
        // "//", "/./" and "/../" (or such an end) are what cleaning takes out.
        const qsizetype rest = size - n - 1;
        if (rest > 0 && data[n + 1] == u'/') {
            return false;
        }
        if (rest > 0 && data[n + 1] == u'.') {
            if (rest == 1 || data[n + 2] == u'/') {
                return false;
            }
            if (data[n + 2] == u'.' && (rest == 2 || data[n + 3] == u'/')) {
                return false;
            }
        }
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
    } else if (isCleanAbsolutePath(fileName)) {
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
