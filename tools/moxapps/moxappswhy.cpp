/*
 * Explains why an application is or is not registered and shown, and why the applications for a
 * MIME type come in the order they do. runWhy chooses between explainType, explainFile and
 * explainApplicationQuery. The last two walk the desktop files on disk, judge the one that decides
 * for an id and compare that with what MoxService answers. explainType takes the offers from
 * rankedOffers and has OfferExplainer work out, from desktop files and association files, what put
 * each in its place. The findings are Reason values with a file and a line, printed as JSON or
 * text at the end of each path.
 */
#include "moxappswhy.h"

#include "moxappskeyfile.h"
#include "moxappsoutput.h"
#include "moxappsregistry.h"

#include <MoxService/moxservice.h>
#include <MoxService/moxservicegroup.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QMimeDatabase>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>
#include <memory>

// The registry keeps no record of what it left out. The explanations are therefore
// worked out again from the files, by the rules the build applies, and checked against
// what the registry answers: where the two could differ (which file the registry took),
// the registry's answer is the one reported.
namespace MoxApps
{

namespace
{
const QString desktopEntryGroup = QStringLiteral("Desktop Entry");
const QLatin1String desktopSuffix(".desktop");
const QLatin1String schemeHandlerPrefix("x-scheme-handler/");

// Far more desktop files than any system has, and deeper than any vendor directory
// nests: a walk stops there instead of running on through a hostile tree.
constexpr int maxWalkedFiles = 200000;
// Compared with the number of slashes in the path below the applications directory, so a file may
// lie in up to 16 nested sub-directories.
constexpr int maxWalkLevels = 16;
constexpr int maxMenuDepth = 64;

// One finding and the line that causes it. The code is a fixed word for programs, the text is for
// people. An empty code means that no reason was set, which explainOffer tests for.
struct Reason {
    QString code;
    QString file;
    int line = 0;
    QString text;
};

QJsonObject reasonJson(const Reason &reason)
{
    return QJsonObject{
        {QStringLiteral("reason"), reason.code},
        {QStringLiteral("file"), reason.file},
        {QStringLiteral("line"), reason.line},
        {QStringLiteral("text"), reason.text},
    };
}

QJsonArray reasonsJson(const QList<Reason> &reasons)
{
    QJsonArray list;
    for (const Reason &reason : reasons) {
        list.append(reasonJson(reason));
    }
    return list;
}

QString reasonLine(const Reason &reason)
{
    return QStringLiteral("%1:%2: %3").arg(reason.file).arg(reason.line).arg(reason.text);
}

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

QString stepsUp(int steps)
{
    return steps == 1 ? QStringLiteral("one step up") : QStringLiteral("%1 steps up").arg(steps);
}

// The current desktops and where they come from, as "show" says it.
QString desktopSource()
{
    const QString desktops = currentDesktops().join(QLatin1Char(':'));
    return qEnvironmentVariableIsEmpty("XDG_CURRENT_DESKTOP") ? QStringLiteral("the default desktop %1, XDG_CURRENT_DESKTOP is unset").arg(desktops)
                                                              : QStringLiteral("XDG_CURRENT_DESKTOP=%1").arg(desktops);
}

// Shows the entry in the form it has in the file, so that a reader can find the line a message
// speaks of.
QString keyText(const QString &key, const KeyLine &entry)
{
    return key + QLatin1Char('=') + entry.value;
}

// ---- desktop files on disk ------------------------------------------------------

struct DiskFile {
    QString path;
    QString id;
    /// Index of its applications directory; lower is more important.
    int rank = 0;
};

QStringList applicationDirs()
{
    // Qt lists these from the highest priority to the lowest, the user's own directory first. The
    // position in this list becomes DiskFile::rank.
    return QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
}

// Every desktop file below the applications directories with its desktop file id, the
// most important directory first, as the build finds them: sub-directories are part of
// the id, links to directories are not followed.
QList<DiskFile> desktopFilesOnDisk()
{
    QList<DiskFile> files;
    const QStringList dirs = applicationDirs();
    for (int rank = 0; rank < dirs.size(); ++rank) {
        // The clean path has no trailing slash, which the cut below relies on: it drops the length
        // of the base plus one separator. With base "/usr/share/applications", 23 characters, the
        // rest starts at 24 and gives "games/chess.desktop".
        const QString base = QDir::cleanPath(dirs.at(rank));
        // A missing directory is skipped, but the index still counts it, so a rank remains the
        // position in applicationDirs().
        if (!QFileInfo(base).isDir()) {
            continue;
        }
        QDirIterator it(base, {QStringLiteral("*.desktop")}, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        // The list grows across the directories, so the limit holds for all of them together.
        while (it.hasNext() && files.size() < maxWalkedFiles) {
            const QString path = it.next();
            const QString relative = path.mid(base.size() + 1);
            if (relative.count(QLatin1Char('/')) > maxWalkLevels) {
                continue;
            }
            // The replacement changes a string in place, so it works on a copy:
            // "games/chess.desktop" becomes the id "games-chess.desktop".
            files.append(DiskFile{path, QString(relative).replace(QLatin1Char('/'), QLatin1Char('-')), rank});
        }
    }
    // The iterator promises no order. Sorting by path within a rank makes the result repeatable,
    // and explainApplication counts on more important files coming first.
    std::stable_sort(files.begin(), files.end(), [](const DiskFile &a, const DiskFile &b) {
        return a.rank != b.rank ? a.rank < b.rank : a.path < b.path;
    });
    return files;
}

QList<DiskFile> filesWithId(const QList<DiskFile> &files, const QString &id)
{
    QList<DiskFile> found;
    // Keeps the order of the input, so the first file found is the most important one with this
    // id.
    for (const DiskFile &file : files) {
        if (file.id == id) {
            found.append(file);
        }
    }
    return found;
}

// What the build makes of one desktop file on its own.
struct Judgement {
    // Hidden and Skipped both keep a file from being registered. They are kept apart because a
    // hidden entry also deletes its id, which the text about shadowed files mentions.
    enum Kind {
        Usable,
        Hidden,
        Skipped,
    };
    Kind kind = Usable;
    /// Why it is hidden or skipped.
    Reason reason;
    /// The line a less important file of the same id is shadowed by.
    int decidingLine = 1;
};

bool programExists(const QString &program)
{
    QString expanded = program;
    // Has to come before the absolute path test, since "~/bin/tool" is not absolute until the home
    // directory replaces the "~". A form such as "~name/tool" is left as it is.
    if (expanded == QLatin1String("~") || expanded.startsWith(QLatin1String("~/"))) {
        expanded.replace(0, 1, QDir::homePath());
    }
    if (QDir::isAbsolutePath(expanded)) {
        const QFileInfo info(expanded);
        return info.isFile() && info.isExecutable();
    }
    // A program without an absolute path is searched for in PATH, so the answer depends on the
    // environment this tool runs in.
    return !QStandardPaths::findExecutable(expanded).isEmpty();
}

// The checks run from "cannot be read" to single keys, and the first that fails gives the only
// reason. Hidden is tested before Type and TryExec, so a deleting entry is reported as hidden even
// when its program is missing too. The id serves only for the wording.
Judgement judge(const KeyFileLines &file, const QString &id)
{
    Judgement result;
    // Sets the deciding line along with the reason, so that files shadowed by this one are
    // explained with the same line.
    const auto reason = [&](Judgement::Kind kind, const QString &code, int line, const QString &text) {
        result.kind = kind;
        result.reason = Reason{code, file.path(), line, text};
        result.decidingLine = line;
        return result;
    };
    if (!file.isReadable()) {
        return reason(Judgement::Skipped, QStringLiteral("not-a-desktop-entry"), 1, QStringLiteral("not a desktop entry: cannot be read (%1)").arg(file.error()));
    }
    // Line numbers start at 1, so a value above 0 means that such a line was found.
    if (file.binaryLine() > 0) {
        return reason(Judgement::Skipped, QStringLiteral("not-a-desktop-entry"), file.binaryLine(),
                      QStringLiteral("not a desktop entry: this line is not UTF-8 text"));
    }
    if (!file.hasGroup(desktopEntryGroup)) {
        return reason(Judgement::Skipped, QStringLiteral("not-a-desktop-entry"), 1, QStringLiteral("not a desktop entry: no [Desktop Entry] group"));
    }
    // From here on the file is a desktop entry. If no later check fails, files it shadows are
    // explained with its group header.
    result.decidingLine = file.groupLine(desktopEntryGroup);
    if (const auto hidden = file.entry(desktopEntryGroup, QStringLiteral("Hidden")); hidden && isTrue(hidden->value)) {
        return reason(Judgement::Hidden, QStringLiteral("hidden"), hidden->line,
                      QStringLiteral("%1 deletes %2 in every applications directory").arg(keyText(QStringLiteral("Hidden"), *hidden), id));
    }
    // A missing Type key is let through; only a value other than the two accepted ones is a
    // reason.
    if (const auto type = file.entry(desktopEntryGroup, QStringLiteral("Type"));
        type && type->value != QLatin1String("Application") && type->value != QLatin1String("Service")) {
        return reason(Judgement::Skipped, QStringLiteral("not-an-application"), type->line,
                      QStringLiteral("%1: only Application and Service entries are registered").arg(keyText(QStringLiteral("Type"), *type)));
    }
    // A blank TryExec counts as absent. The value is trimmed for the lookup, while the message
    // shows it as the file has it.
    if (const auto tryExec = file.entry(desktopEntryGroup, QStringLiteral("TryExec")); tryExec && !tryExec->value.trimmed().isEmpty()) {
        const QString program = tryExec->value.trimmed();
        if (!programExists(program)) {
            return reason(Judgement::Skipped, QStringLiteral("tryexec-missing"), tryExec->line,
                          QDir::isAbsolutePath(program) ? QStringLiteral("%1: not an executable file").arg(keyText(QStringLiteral("TryExec"), *tryExec))
                                                        : QStringLiteral("%1: no such program in PATH").arg(keyText(QStringLiteral("TryExec"), *tryExec)));
        }
    }
    return result;
}

// The line of @p key in the desktop entry, else the group's header line.
Reason atKey(const KeyFileLines &file, const QString &key, const QString &code, const QString &text)
{
    const auto entry = file.entry(desktopEntryGroup, key);
    return Reason{code, file.path(), entry ? entry->line : std::max(1, file.groupLine(desktopEntryGroup)), text};
}

// Why a registered application is not shown, from the registry's answers and the lines
// of the file it was read from.
QList<Reason> visibilityReasons(const MoxServicePtr &service, const KeyFileLines &file)
{
    // Unlike judge(), this collects each reason that applies. Whether the desktop and platform fit
    // is the service's answer; the file only supplies the line to point at.
    QList<Reason> reasons;
    const auto noDisplay = file.entry(desktopEntryGroup, QStringLiteral("NoDisplay"));
    if (noDisplay && isTrue(noDisplay->value)) {
        reasons.append(Reason{QStringLiteral("nodisplay"), file.path(), noDisplay->line,
                              QStringLiteral("%1: kept out of menus and listings").arg(keyText(QStringLiteral("NoDisplay"), *noDisplay))});
    }
    const QString desktops = desktopSource();
    if (!service->showInCurrentDesktop()) {
        const auto only = file.entry(desktopEntryGroup, QStringLiteral("OnlyShowIn"));
        const auto never = file.entry(desktopEntryGroup, QStringLiteral("NotShowIn"));
        // With both keys present, OnlyShowIn is blamed. With neither, atKey falls back to the line
        // of the group header.
        if (only) {
            reasons.append(Reason{QStringLiteral("other-desktop"), file.path(), only->line,
                                  QStringLiteral("%1: shown only in other desktops (%2)")
                                      .arg(keyText(QStringLiteral("OnlyShowIn"), *only), desktops)});
        } else if (never) {
            reasons.append(Reason{QStringLiteral("other-desktop"), file.path(), never->line,
                                  QStringLiteral("%1: not shown in the current desktop (%2)").arg(keyText(QStringLiteral("NotShowIn"), *never), desktops)});
        } else {
            reasons.append(atKey(file, QStringLiteral("OnlyShowIn"), QStringLiteral("other-desktop"),
                                 QStringLiteral("not meant for the current desktop (%1)").arg(desktops)));
        }
    }
    if (!service->showOnCurrentPlatform()) {
        // Starts from the "only" key and changes to the "not" key when the file lacks it. If that
        // is missing too, atKey reports the header line.
        QString key = QStringLiteral("X-MOX-OnlyShowOnQtPlatforms");
        if (!file.entry(desktopEntryGroup, key)) {
            key = QStringLiteral("X-MOX-NotShowOnQtPlatforms");
        }
        reasons.append(atKey(file, key, QStringLiteral("other-platform"), QStringLiteral("not meant for this Qt platform")));
    }
    if (!service->isApplication()) {
        reasons.append(atKey(file, QStringLiteral("Type"), QStringLiteral("not-an-application"),
                             QStringLiteral("Type=Service: registered, but listed only with --all")));
    }
    return reasons;
}

// The menus that list the application @p storageId, by path.
void collectMenus(const MoxServiceGroupPtr &group, const QString &storageId, int depth, QSet<QString> &visited, QStringList &menus)
{
    // The set of visited paths ends loops between menus and keeps a menu reached twice from being
    // searched again. The depth limit bounds the recursion; the root is depth 0.
    if (!group || depth > maxMenuDepth || visited.contains(group->relPath())) {
        return;
    }
    visited.insert(group->relPath());
    const QList<MoxCadexEntryPtr> children = group->entries(false);
    for (const MoxCadexEntryPtr &child : children) {
        if (!child) {
            continue;
        }
        // An application listed twice in one menu yields that menu once.
        if (child->isType(TypeService) && child->storageId() == storageId && !menus.contains(group->relPath())) {
            menus.append(group->relPath());
        } else if (child->isType(TypeServiceGroup)) {
            // The cast is valid because isType has just confirmed a service group.
            collectMenus(MoxServiceGroupPtr(static_cast<MoxServiceGroup *>(child.data())), storageId, depth + 1, visited, menus);
        }
    }
}

// ---- applications ---------------------------------------------------------------

struct FileState {
    QString path;
    QString id;
    // One of "used", "hidden", "skipped" or "shadowed".
    QString status;
    QList<Reason> reasons;
};

struct AppAnswer {
    QString id;
    // Null when the registry does not hold the id. Then shown stays false and menus stays empty.
    MoxServicePtr service;
    bool shown = false;
    QList<FileState> files;
    QList<Reason> reasons;
    QStringList menus;
};

AppAnswer explainApplication(const QString &id, const QList<DiskFile> &disk)
{
    AppAnswer answer;
    answer.id = id;
    // The registry is asked before any file is judged. An invalid service counts as not
    // registered, and usedPath is then empty, which the loop below takes as "no file was read".
    const MoxServicePtr registered = MoxService::serviceByMenuId(id);
    answer.service = registered && registered->isValid() ? registered : MoxServicePtr();
    const QString usedPath = answer.service ? QFileInfo(answer.service->entryPath()).absoluteFilePath() : QString();

    const QList<DiskFile> files = filesWithId(disk, id);
    // The file that decides for the id: the one the registry read, or else the most
    // important one (hidden or skipped).
    qsizetype decider = -1;
    for (qsizetype i = 0; i < files.size(); ++i) {
        // Both paths are made absolute so that the same file compares equal however the registry
        // wrote it.
        if (!usedPath.isEmpty() && QFileInfo(files.at(i).path).absoluteFilePath() == usedPath) {
            decider = i;
            break;
        }
    }
    // Applies only to an id that is not registered. For a registered one whose file is not among
    // those walked, the decider stays -1 and each file is judged on its own in the last branch
    // below.
    if (decider < 0 && !answer.service && !files.isEmpty()) {
        decider = 0;
    }
    std::unique_ptr<KeyFileLines> deciderLines;
    Judgement deciderJudgement;
    if (decider >= 0) {
        deciderLines = std::make_unique<KeyFileLines>(files.at(decider).path);
        deciderJudgement = judge(*deciderLines, id);
    }

    for (qsizetype i = 0; i < files.size(); ++i) {
        FileState state{files.at(i).path, id, QString(), {}};
        if (i == decider) {
            if (answer.service) {
                state.status = QStringLiteral("used");
            } else {
                // A usable entry has no reason from judge(). Its empty reason is replaced below by
                // "not-registered", so that the output does not contain a blank finding.
                state.status = deciderJudgement.kind == Judgement::Hidden ? QStringLiteral("hidden") : QStringLiteral("skipped");
                state.reasons.append(deciderJudgement.reason);
                if (deciderJudgement.kind == Judgement::Usable) {
                    state.reasons.first() = Reason{QStringLiteral("not-registered"), state.path, deciderJudgement.decidingLine,
                                                   QStringLiteral("a usable desktop entry that the registry does not hold")};
                }
            }
        } else if (decider >= 0 && i > decider) {
            // With files A, B and C for one id and A deciding, B and C are shadowed. The reason
            // points at a line in A, since that is the file to change if B should take effect.
            state.status = QStringLiteral("shadowed");
            const QString because = deciderJudgement.kind == Judgement::Hidden ? QStringLiteral(" and deletes the id") : QString();
            state.reasons.append(Reason{QStringLiteral("shadowed"), files.at(decider).path, deciderJudgement.decidingLine,
                                        QStringLiteral("shadows %1: the more important file decides%2").arg(state.path, because)});
        } else {
            // Reached by files more important than the one the registry read, or by all of them
            // when that file was not found on disk. A usable one is reported as not used, naming
            // the file the registry took.
            const KeyFileLines lines(state.path);
            const Judgement judgement = judge(lines, id);
            state.status = judgement.kind == Judgement::Hidden ? QStringLiteral("hidden") : QStringLiteral("skipped");
            state.reasons.append(judgement.kind == Judgement::Usable
                                     ? Reason{QStringLiteral("not-used"), state.path, judgement.decidingLine,
                                              QStringLiteral("not used: the registry holds %1 from %2").arg(id, usedPath)}
                                     : judgement.reason);
        }
        // Right as it stands only for an unregistered id. For a registered one the list is cleared
        // and rebuilt below.
        answer.reasons += state.reasons;
        answer.files.append(state);
    }

    if (answer.service) {
        // Only the explanations of absence matter for a registered application; its
        // visibility is the registry's own answer, spelled out with the file's lines.
        answer.reasons.clear();
        for (const FileState &state : std::as_const(answer.files)) {
            if (state.status != QLatin1String("used")) {
                answer.reasons += state.reasons;
            }
        }
        // Read again from the entry path because deciderLines is null when the registry's file was
        // not among those walked.
        const KeyFileLines used(answer.service->entryPath());
        answer.reasons += visibilityReasons(answer.service, used);
        // Asked without "all", so this is whether the application appears in a normal listing. One
        // can be shown and still have shadowed files among its reasons.
        answer.shown = isListed(answer.service, false);
        QSet<QString> visited;
        collectMenus(MoxServiceGroup::root(), answer.service->storageId(), 0, visited, answer.menus);
    }
    return answer;
}

QJsonObject appAnswerJson(const AppAnswer &answer)
{
    QJsonArray files;
    for (const FileState &state : answer.files) {
        files.append(QJsonObject{
            {QStringLiteral("path"), state.path},
            {QStringLiteral("desktopId"), state.id},
            {QStringLiteral("status"), state.status},
            {QStringLiteral("reasons"), reasonsJson(state.reasons)},
        });
    }
    // For an unregistered id "application" is null, not left out, so a program reading the answer
    // finds the same keys either way.
    return QJsonObject{
        {QStringLiteral("desktopId"), answer.id},
        {QStringLiteral("application"), answer.service ? QJsonValue(serviceSummary(answer.service)) : QJsonValue()},
        {QStringLiteral("registered"), bool(answer.service)},
        {QStringLiteral("shown"), answer.shown},
        {QStringLiteral("menus"), QJsonArray::fromStringList(answer.menus)},
        {QStringLiteral("files"), files},
        {QStringLiteral("reasons"), reasonsJson(answer.reasons)},
    };
}

QString appAnswerText(const AppAnswer &answer)
{
    QString text;
    if (!answer.service) {
        text = QStringLiteral("%1 is not in the registry").arg(answer.id);
    } else if (answer.shown) {
        text = QStringLiteral("%1 is in the registry and shown").arg(answer.id);
    } else {
        text = QStringLiteral("%1 is in the registry but not shown").arg(answer.id);
    }
    // The sentence ends in a full stop when there is nothing to list, in a colon when reasons
    // follow.
    text += answer.reasons.isEmpty() ? QStringLiteral(".\n") : QStringLiteral(":\n");
    for (const Reason &reason : answer.reasons) {
        text += QStringLiteral("  ") + reasonLine(reason) + QLatin1Char('\n');
    }
    QList<QPair<QString, QString>> lines;
    if (answer.service) {
        lines.append({QStringLiteral("Read from"), answer.service->entryPath()});
        lines.append({QStringLiteral("Menus"), answer.menus.isEmpty() ? QStringLiteral("none") : answer.menus.join(QStringLiteral(", "))});
    }
    // A file's status serves as its label, for example "shadowed" beside the path.
    for (const FileState &state : answer.files) {
        lines.append({state.status, state.path});
    }
    return text + labelled(lines);
}

// The desktop file id that @p query names: the registry's application, else a file on
// disk by its id, by its id's last dotted part or by its Name, in any case. Empty when
// none; @p candidates receives the ids when several match.
QString idForQuery(const QString &query, const QList<DiskFile> &disk, QStringList *candidates)
{
    QStringList registryCandidates;
    // The menu id is preferred because the ids of files on disk have the same form. The storage id
    // stands in for a service without one.
    if (const MoxServicePtr service = findService(query, &registryCandidates)) {
        return service->menuId().isEmpty() ? service->storageId() : service->menuId();
    }
    // If the query fits several registered applications, the search ends here, so that a file on
    // disk cannot quietly settle the question. The candidates pointer is written without a test,
    // so callers must pass one.
    if (registryCandidates.size() > 1) {
        *candidates = registryCandidates;
        return QString();
    }
    QString exact = query;
    if (!exact.endsWith(desktopSuffix)) {
        exact += desktopSuffix;
    }
    // "games/chess" has become "games/chess.desktop" by now and turns into the id
    // "games-chess.desktop".
    exact.replace(QLatin1Char('/'), QLatin1Char('-'));
    QStringList ids;
    for (const DiskFile &file : disk) {
        if (file.id == exact || file.id == query) {
            return file.id;
        }
        // The same id can exist in several directories. It is kept once, or a file and its
        // override would look like two candidates.
        if (!ids.contains(file.id)) {
            ids.append(file.id);
        }
    }
    const QString key = query.endsWith(desktopSuffix) ? query.chopped(desktopSuffix.size()) : query;
    QStringList loose;
    for (const QString &id : std::as_const(ids)) {
        // The walk takes in only names that match "*.desktop", so the suffix can be cut off by its
        // length.
        const QString base = id.chopped(desktopSuffix.size());
        if (base.compare(key, Qt::CaseInsensitive) == 0 || base.section(QLatin1Char('.'), -1).compare(key, Qt::CaseInsensitive) == 0) {
            loose.append(id);
        }
    }
    // Names are tried last because this opens and parses each file on disk, while the earlier
    // steps compare ids already in memory.
    if (loose.isEmpty()) {
        for (const DiskFile &file : disk) {
            const auto name = KeyFileLines(file.path).entry(desktopEntryGroup, QStringLiteral("Name"));
            if (name && name->value.compare(query, Qt::CaseInsensitive) == 0 && !loose.contains(file.id)) {
                loose.append(file.id);
            }
        }
    }
    if (loose.size() == 1) {
        return loose.constFirst();
    }
    // Reached with no match or with several. The caller tells them apart by the number of
    // candidates.
    loose.sort();
    *candidates = loose;
    return QString();
}

// ---- MIME types -----------------------------------------------------------------

struct AssociationFile {
    // Shared, so that copies of this struct use one parsed file.
    std::shared_ptr<KeyFileLines> lines;
    /// A plain "mimeapps.list" adds and removes; a desktop's own file only sets defaults.
    bool plain = true;
};

// The association files as the build finds them, most important first.
QList<AssociationFile> associationFiles()
{
    QStringList names;
    const QStringList desktops = QString::fromLocal8Bit(qgetenv("XDG_CURRENT_DESKTOP")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString &desktop : desktops) {
        // A desktop's name becomes part of a file name. One with a "/" would point into another
        // directory, and one made of dots alone names no desktop, so neither is used.
        const bool onlyDots = std::all_of(desktop.cbegin(), desktop.cend(), [](QChar c) {
            return c == QLatin1Char('.');
        });
        if (!desktop.contains(QLatin1Char('/')) && !onlyDots) {
            // "A:B" gives "a-mimeapps.list" and "b-mimeapps.list", with the plain "mimeapps.list"
            // added after them.
            names.append(desktop.toLower() + QLatin1String("-mimeapps.list"));
        }
    }
    names.append(QStringLiteral("mimeapps.list"));
    const QStringList dirs = QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation) + applicationDirs();
    QList<AssociationFile> files;
    QStringList seen;
    // The directory is the outer loop, so it outweighs the name: the plain file of the first
    // directory comes before a desktop's own file in the second.
    for (const QString &dir : dirs) {
        for (const QString &name : std::as_const(names)) {
            const QString path = dir + QLatin1Char('/') + name;
            // A directory can occur in both location lists. Counting its file twice would shift
            // the preferences basis() derives from the position in this list.
            if (QFileInfo::exists(path) && !seen.contains(path)) {
                seen.append(path);
                files.append(AssociationFile{std::make_shared<KeyFileLines>(path), name == QLatin1String("mimeapps.list")});
            }
        }
    }
    return files;
}

// What gives one application its place in the list of one type, worked out as the
// build does: the type listed in the desktop file, then the association files from the
// least important up, each adding, then removing, then setting defaults.
struct Basis {
    bool offered = false;
    int preference = 0;
    // Describes the strongest line that offered the application. A later removal leaves it in
    // place, so it has to be read together with the offered flag.
    Reason source;
    // Stays set once any file removed the application, even when a more important file adds it
    // back. Both flags can therefore be true.
    bool withdrawn = false;
    Reason removal;
};

// Works out offers from the files for one run of the command. The association files are read once
// at construction; desktop files and resolved names are cached on first use, which is why basis()
// is not const. Changes on disk after that are not seen for what is already loaded.
class OfferExplainer
{
public:
    OfferExplainer()
        : m_files(associationFiles())
    {
    }

    // Schemes are lower-cased without a lookup. A name the MIME database does not know gives an
    // empty string, which ancestors() answers by keeping the name as it was.
    QString canonical(const QString &name) const
    {
        if (name.startsWith(schemeHandlerPrefix, Qt::CaseInsensitive)) {
            return name.toLower();
        }
        return m_db.mimeTypeForName(name).name();
    }

    const QList<AssociationFile> &files() const { return m_files; }

    Basis basis(const QString &type, const MoxServicePtr &service)
    {
        Basis basis;
        const KeyFileLines &desktop = desktopLines(service);
        // An application not meant for the current desktop gets nothing from its own MimeType
        // list. The association files below still apply to it.
        if (service->showInCurrentDesktop()) {
            if (const auto listed = desktop.entry(desktopEntryGroup, QStringLiteral("MimeType"))) {
                for (const QString &name : listValue(listed->value)) {
                    if (canonical(name) == type) {
                        basis.offered = true;
                        // Far below the 1000 and more at which association lines start, so being
                        // named in an association file normally outranks merely listing the type.
                        basis.preference = 1;
                        basis.source = Reason{QStringLiteral("lists-type"), desktop.path(), listed->line,
                                              QStringLiteral("%1 lists %2").arg(keyText(QStringLiteral("MimeType"), *listed), type)};
                        break;
                    }
                }
            }
        }
        const qsizetype count = m_files.size();
        // Runs from the least important file to the most important, so a stronger file acts later
        // and can undo what a weaker one did.
        for (qsizetype i = count - 1; i >= 0; --i) {
            const AssociationFile &file = m_files.at(i);
            // Each file gets a band of 50. With three files the bases are 1000, 1050 and 1100, the
            // last for the most important. Defaults start 25 higher: the weakest file's default,
            // 1025, beats its own added line at 1000 but loses to the next file's at 1050.
            const int base = int(1000 + 50 * (count - 1 - i));
            // The order of the calls matters: a removal acts on what was added before it, so
            // within the first pair it beats an addition. The second pair can add back what the
            // first removed.
            if (file.plain) {
                apply(basis, type, service, file, QStringLiteral("Added Associations"), base);
                remove(basis, type, service, file, QStringLiteral("Removed Associations"));
                apply(basis, type, service, file, QStringLiteral("Added MOX Service Associations"), base);
                remove(basis, type, service, file, QStringLiteral("Removed MOX Service Associations"));
            }
            // Runs after the removals, so a default offers the application again even if the same
            // file has just removed it.
            apply(basis, type, service, file, QStringLiteral("Default Applications"), base + 25);
        }
        return basis;
    }

    /// The types @p type inherits from, nearest first, with their distance.
    QList<QPair<QString, int>> ancestors(const QString &type) const
    {
        QList<QPair<QString, int>> found;
        // Starts with the type itself, so a cycle among the parents cannot make it its own
        // ancestor.
        QSet<QString> seen{type};
        QList<QPair<QString, int>> queue{{type, 0}};
        // A breadth-first walk over a list that grows as it is read, hence the index and not an
        // iterator, which append would invalidate. If A inherits from B and C, and both from D,
        // the result is B at 1, C at 1 and D once at 2. At most 256 types are expanded.
        for (qsizetype i = 0; i < queue.size() && i < 256; ++i) {
            const QMimeType mime = m_db.mimeTypeForName(queue.at(i).first);
            if (!mime.isValid()) {
                continue;
            }
            const QStringList parents = mime.parentMimeTypes();
            for (const QString &parent : parents) {
                const QString name = canonical(parent).isEmpty() ? parent : canonical(parent);
                if (!seen.contains(name)) {
                    seen.insert(name);
                    queue.append({name, queue.at(i).second + 1});
                    found.append(queue.constLast());
                }
            }
        }
        return found;
    }

    const KeyFileLines &desktopLines(const MoxServicePtr &service)
    {
        auto it = m_desktops.find(service->storageId());
        if (it == m_desktops.end()) {
            it = m_desktops.insert(service->storageId(), std::make_shared<KeyFileLines>(service->entryPath()));
        }
        // The reference is to the object behind the shared pointer, so it stays valid when the
        // hash grows later, for as long as this explainer lives.
        return **it;
    }

private:
    // The storage id of the application an association line names; empty when none.
    QString resolved(const QString &entry)
    {
        auto it = m_resolved.constFind(entry);
        if (it == m_resolved.cend()) {
            const MoxServicePtr named = MoxService::serviceByStorageId(entry);
            // A name that leads to no application is stored as an empty string, so the registry is
            // asked only once about it too.
            it = m_resolved.insert(entry, named && named->isValid() ? named->storageId() : QString());
        }
        return *it;
    }

    void apply(Basis &basis, const QString &type, const MoxServicePtr &service, const AssociationFile &file, const QString &group, int start)
    {
        const QStringList keys = file.lines->keys(group);
        // Several keys of a group can mean the same type, for example an alias beside its
        // canonical name. Each is looked at and counts from the full start value.
        for (const QString &key : keys) {
            if (canonical(key) != type) {
                continue;
            }
            // The key was just taken from this group, so the entry exists and can be dereferenced.
            const KeyLine entry = *file.lines->entry(group, key);
            int preference = start;
            for (const QString &storageId : listValue(entry.value)) {
                const QString id = resolved(storageId);
                // Each application the line names takes one step of preference.
                if (id.isEmpty()) {
                    continue;
                }
                if (id == service->storageId()) {
                    // A weaker line does not replace a stronger one. After a removal the first
                    // test lets any new line in, whatever preference was left over from before.
                    if (!basis.offered || preference > basis.preference) {
                        basis.offered = true;
                        basis.preference = preference;
                        const QString verb = group == QLatin1String("Default Applications") ? QStringLiteral("makes it a default")
                                                                                             : QStringLiteral("adds it");
                        basis.source = Reason{group == QLatin1String("Default Applications") ? QStringLiteral("default-application")
                                                                                              : QStringLiteral("added-association"),
                                              file.lines->path(), entry.line,
                                              QStringLiteral("[%1] %2 %3").arg(group, keyText(key, entry), verb)};
                    }
                    // The first mention on a line is the strongest, so a repeat further on cannot
                    // matter.
                    break;
                }
                // With start 1050 and the line "a;b;c", where b is not installed, a gets 1050 and
                // c 1049: the unknown name is skipped before this step.
                --preference;
            }
        }
    }

    void remove(Basis &basis, const QString &type, const MoxServicePtr &service, const AssociationFile &file, const QString &group)
    {
        const QStringList keys = file.lines->keys(group);
        for (const QString &key : keys) {
            // Removals count under the key as written (only a scheme's case does not matter).
            const QString name = key.startsWith(schemeHandlerPrefix, Qt::CaseInsensitive) ? key.toLower() : key;
            if (name != type) {
                continue;
            }
            const KeyLine entry = *file.lines->entry(group, key);
            for (const QString &storageId : listValue(entry.value)) {
                if (resolved(storageId) == service->storageId()) {
                    // Preference and source are left as they were. apply() ignores them while the
                    // offered flag is false.
                    basis.offered = false;
                    basis.withdrawn = true;
                    basis.removal = Reason{QStringLiteral("removed"), file.lines->path(), entry.line,
                                           QStringLiteral("[%1] %2 removes it").arg(group, keyText(key, entry))};
                }
            }
        }
    }

    QMimeDatabase m_db;
    QList<AssociationFile> m_files;
    QHash<QString, std::shared_ptr<KeyFileLines>> m_desktops;
    // Keyed by the name as the association line has it, since one application can be named in
    // several ways.
    QHash<QString, QString> m_resolved;
};

struct Offer {
    QString type;
    MoxServicePtr service;
    int level = 0;
    // For an inherited offer this becomes the ancestor's basis when one is found, so rankedAbove
    // compares the preferences that placed each application.
    Basis basis;
    /// What places it: its basis, or, when inherited, the ancestor's.
    Reason source;
};

// The basis of an offer the registry made at @p level: the type's own, or that of the
// nearest ancestor at that distance that offers it.
Offer explainOffer(OfferExplainer &explainer, const QString &type, const RankedService &ranked)
{
    // RankedService starts out with level -1. The clamp treats such a value as an offer for the
    // type itself.
    Offer offer{type, ranked.service, std::max(ranked.level, 0), explainer.basis(type, ranked.service), Reason()};
    if (offer.level == 0) {
        offer.source = offer.basis.source;
        // The registry makes the offer but no line explains it. The desktop file's MimeType line,
        // or its group header, is named so that the offer still has a reason.
        if (offer.source.code.isEmpty()) {
            offer.source = atKey(explainer.desktopLines(ranked.service), QStringLiteral("MimeType"), QStringLiteral("lists-type"),
                                 QStringLiteral("offered for %1 itself").arg(type));
        }
        return offer;
    }
    for (const auto &[ancestor, distance] : explainer.ancestors(type)) {
        // The registry's level is taken as given. For level 2, ancestors one step up are passed
        // over even if they offer the application too.
        if (distance != offer.level) {
            continue;
        }
        const Basis inherited = explainer.basis(ancestor, ranked.service);
        if (inherited.offered) {
            offer.basis = inherited;
            offer.source = inherited.source;
            // Only the code and text change. File and line still point at the entry that offers
            // the application for the ancestor.
            offer.source.code = QStringLiteral("inherited");
            offer.source.text = QStringLiteral("inherited from %1, %2: %3").arg(ancestor, stepsUp(distance), inherited.source.text);
            return offer;
        }
    }
    // No ancestor at that distance accounts for the offer, so the text gives the distance without
    // naming a type.
    offer.source = atKey(explainer.desktopLines(ranked.service), QStringLiteral("MimeType"), QStringLiteral("inherited"),
                         QStringLiteral("inherited from a type %1").arg(stepsUp(offer.level)));
    return offer;
}

// Why @p service, which the registry does not offer for @p type, is not offered.
QList<Reason> whyNotOffered(OfferExplainer &explainer, const QString &type, const MoxServicePtr &service)
{
    QList<Reason> reasons;
    const Basis own = explainer.basis(type, service);
    if (own.withdrawn) {
        reasons.append(own.removal);
    }
    // An offer could also have come down from an ancestor, so a removal there counts as a reason
    // and the text says which type it was made for.
    for (const auto &[ancestor, distance] : explainer.ancestors(type)) {
        const Basis inherited = explainer.basis(ancestor, service);
        if (inherited.withdrawn) {
            Reason removal = inherited.removal;
            removal.text += QStringLiteral(" from %1, which %2 inherits from").arg(ancestor, type);
            reasons.append(removal);
        }
    }
    const KeyFileLines &desktop = explainer.desktopLines(service);
    if (!service->showInCurrentDesktop()) {
        for (const Reason &reason : visibilityReasons(service, desktop)) {
            // Of the visibility reasons only this one bears on offers here: it is the case in
            // which basis() passes over the MimeType list.
            if (reason.code == QLatin1String("other-desktop")) {
                Reason offers = reason;
                offers.text += QStringLiteral("; such an application gets no offers from its MimeType list");
                reasons.append(offers);
            }
        }
    }
    // Guarantees at least one reason. The text differs by whether the file has a MimeType key at
    // all; without one, atKey points at the group header.
    if (reasons.isEmpty()) {
        const auto listed = desktop.entry(desktopEntryGroup, QStringLiteral("MimeType"));
        reasons.append(atKey(desktop, QStringLiteral("MimeType"), QStringLiteral("not-listed"),
                             listed ? QStringLiteral("%1 lists neither %2 nor a type it inherits from, and no association line adds it")
                                          .arg(keyText(QStringLiteral("MimeType"), *listed), type)
                                    : QStringLiteral("no MimeType key, and no association line adds it for %1").arg(type)));
    }
    return reasons;
}

// Why @p above ranks above @p offer.
Reason rankedAbove(const Offer &above, const Offer &offer)
{
    // The caller passes an offer that precedes the other one. Copying its source keeps the file
    // and line of the entry that makes it stronger.
    Reason reason = above.source;
    reason.code = QStringLiteral("ranked-below");
    const QString name = above.service->storageId();
    // The level is compared first, as a closer type wins whatever the preference: level 0 with
    // preference 1 stands above level 1 with 1100. The preference decides only within a level.
    if (above.level < offer.level) {
        reason.text = QStringLiteral("%1 ranks above, offered for a type closer to %2: %3").arg(name, offer.type, above.source.text);
    } else if (above.basis.preference > offer.basis.preference) {
        reason.text = QStringLiteral("%1 ranks above: %2").arg(name, above.source.text);
    } else {
        reason.text = QStringLiteral("%1 ranks above: as strong (%2), and its storage id sorts first").arg(name, above.source.text);
    }
    return reason;
}

QJsonObject offerJson(const Offer &offer, int position)
{
    QJsonObject object = serviceSummary(offer.service);
    object.insert(QStringLiteral("position"), position);
    object.insert(QStringLiteral("inheritanceLevel"), offer.level);
    // A list of one, so that "reasons" has the same shape here as for applications that are not
    // offered.
    object.insert(QStringLiteral("reasons"), reasonsJson({offer.source}));
    return object;
}

// The offers the registry makes for @p canonical, best first, each application once,
// with what places each.
QList<Offer> explainedOffers(OfferExplainer &explainer, const QString &query, const QString &canonical)
{
    QList<Offer> offers;
    QSet<QString> offered;
    for (const RankedService &entry : rankedOffers(query, canonical)) {
        // The first occurrence fixes the place of an application stored twice. A repeat would
        // shift the positions of those after it.
        if (!offered.contains(entry.service->storageId())) {
            offered.insert(entry.service->storageId());
            offers.append(explainOffer(explainer, canonical, entry));
        }
    }
    return offers;
}

struct NotOffered {
    MoxServicePtr service;
    QList<Reason> reasons;
};

// Applications that are not offered for @p canonical but were meant to be: an
// association line names them for the type or a type it inherits from, or their file
// lists one. Ordered by storage id.
QList<MoxServicePtr> meantToBeOffered(OfferExplainer &explainer, const QString &canonical, const QSet<QString> &offered)
{
    // The type together with its ancestors, since an entry for any of them could have led to an
    // offer.
    QSet<QString> related{canonical};
    for (const auto &ancestor : explainer.ancestors(canonical)) {
        related.insert(ancestor.first);
    }
    QList<MoxServicePtr> missing;
    const QList<MoxServicePtr> all = MoxService::allServices();
    for (const MoxServicePtr &service : all) {
        if (!service->isValid() || offered.contains(service->storageId())) {
            continue;
        }
        bool relates = false;
        if (const auto listed = explainer.desktopLines(service).entry(desktopEntryGroup, QStringLiteral("MimeType"))) {
            for (const QString &name : listValue(listed->value)) {
                // Reads the list without asking about the current desktop, unlike basis(). An
                // application kept out for that reason is found here and can be explained.
                relates |= related.contains(explainer.canonical(name));
            }
        }
        // Working out the basis goes through the association files for each related type, so it is
        // done only when the application's own list did not settle it.
        if (!relates) {
            for (const QString &type : std::as_const(related)) {
                const Basis basis = explainer.basis(type, service);
                relates |= basis.withdrawn || basis.offered;
            }
        }
        if (relates) {
            missing.append(service);
        }
    }
    // Makes the output independent of the order in which the registry returns its services.
    std::sort(missing.begin(), missing.end(), [](const MoxServicePtr &a, const MoxServicePtr &b) {
        return a->storageId() < b->storageId();
    });
    return missing;
}

// What is not offered for @p canonical, with why: @p asked alone when it is asked about,
// else every application that was meant to be offered.
QList<NotOffered> notOffered(OfferExplainer &explainer, const QString &canonical, const QList<Offer> &offers, const MoxServicePtr &asked)
{
    QSet<QString> offered;
    for (const Offer &offer : offers) {
        offered.insert(offer.service->storageId());
    }
    QList<MoxServicePtr> missing;
    if (asked) {
        // An application that was asked about and is offered leaves the result empty;
        // explainAskedPlace then explains its rank instead.
        if (!offered.contains(asked->storageId())) {
            missing.append(asked);
        }
    } else {
        missing = meantToBeOffered(explainer, canonical, offered);
    }
    QList<NotOffered> result;
    for (const MoxServicePtr &service : std::as_const(missing)) {
        result.append(NotOffered{service, whyNotOffered(explainer, canonical, service)});
    }
    return result;
}

QJsonArray notOfferedJson(const QList<NotOffered> &missing)
{
    QJsonArray array;
    for (const NotOffered &entry : missing) {
        QJsonObject object = serviceSummary(entry.service);
        object.insert(QStringLiteral("reasons"), reasonsJson(entry.reasons));
        array.append(object);
    }
    return array;
}

QJsonArray offersJson(const QList<Offer> &offers)
{
    QJsonArray array;
    for (qsizetype i = 0; i < offers.size(); ++i) {
        array.append(offerJson(offers.at(i), int(i + 1)));
    }
    return array;
}

// The whole list for the type: the offers in order, then what was meant to be offered.
QString typeExplanationText(const QString &canonical, const QList<Offer> &offers, const QList<NotOffered> &missing)
{
    QString text = offers.isEmpty() ? QStringLiteral("No application opens %1.\n").arg(canonical)
                                    : QStringLiteral("%1, best first:\n").arg(canonical);
    for (qsizetype i = 0; i < offers.size(); ++i) {
        // The two strings are filled in by one arg() call, so a "%" followed by a digit in a
        // storage id is not taken for a placeholder of the reason.
        text += QStringLiteral("  %1. %2\n      %3\n").arg(i + 1).arg(offers.at(i).service->storageId(), reasonLine(offers.at(i).source));
    }
    if (!missing.isEmpty()) {
        text += QStringLiteral("Not offered:\n");
    }
    for (const NotOffered &entry : missing) {
        text += QStringLiteral("  %1\n").arg(entry.service->storageId());
        for (const Reason &reason : entry.reasons) {
            text += QStringLiteral("      ") + reasonLine(reason) + QLatin1Char('\n');
        }
    }
    return text;
}

// The place of @p asked among the offers and why, added to @p answer; returns the text.
QString explainAskedPlace(QJsonObject &answer, const MoxServicePtr &asked, const QString &canonical, const QList<Offer> &offers,
                          const QList<NotOffered> &missing)
{
    QList<Reason> reasons;
    for (const NotOffered &entry : missing) {
        // Comparing pointers is enough: when an application is asked about, notOffered stores that
        // same object.
        if (entry.service == asked) {
            reasons = entry.reasons;
        }
    }
    qsizetype position = -1;
    for (qsizetype i = 0; i < offers.size(); ++i) {
        // Offers come from a separate lookup and may hold another object for the same application,
        // so the storage id is compared.
        if (offers.at(i).service->storageId() == asked->storageId()) {
            position = i;
        }
    }
    QString text;
    if (position >= 0) {
        reasons.append(offers.at(position).source);
        // Each application ahead gets a line of its own. In third place the list holds the
        // application's own source, then two reasons for those above it.
        for (qsizetype i = 0; i < position; ++i) {
            reasons.append(rankedAbove(offers.at(i), offers.at(position)));
        }
        text = QStringLiteral("%1 is offered for %2 in place %3 of %4:\n").arg(asked->storageId(), canonical).arg(position + 1).arg(offers.size());
    } else {
        text = QStringLiteral("%1 is not offered for %2:\n").arg(asked->storageId(), canonical);
    }
    for (const Reason &reason : std::as_const(reasons)) {
        text += QStringLiteral("  ") + reasonLine(reason) + QLatin1Char('\n');
    }
    answer.insert(QStringLiteral("application"), serviceSummary(asked));
    answer.insert(QStringLiteral("offered"), position >= 0);
    // Counts from 1, and is null when the application is not offered.
    answer.insert(QStringLiteral("position"), position >= 0 ? QJsonValue(int(position + 1)) : QJsonValue());
    answer.insert(QStringLiteral("reasons"), reasonsJson(reasons));
    return text;
}

int explainType(const Options &options, const QString &query, const QString &appQuery)
{
    QString canonical = canonicalMimeType(query);
    // OfferExplainer::canonical lower-cases scheme types as a whole. The name has to be in the
    // same form here, or no entry would compare equal to it.
    if (canonical.startsWith(schemeHandlerPrefix, Qt::CaseInsensitive)) {
        canonical = canonical.toLower();
    }
    QJsonObject answer{
        {QStringLiteral("query"), query},
        {QStringLiteral("kind"), QStringLiteral("mimeType")},
        {QStringLiteral("mimeType"), canonical.isEmpty() ? QJsonValue() : QJsonValue(canonical)},
    };
    if (canonical.isEmpty()) {
        // In JSON mode the answer is printed for a failure as well, with a null type, so a program
        // gets an object to read beside the error message.
        if (options.json) {
            printJson(answer);
        }
        printError(QStringLiteral("unknown MIME type %1%2").arg(quoted(query), unknownMimeTypeHint()));
        return ExitNothing;
    }
    MoxServicePtr asked;
    if (!appQuery.isEmpty()) {
        QStringList candidates;
        asked = findService(appQuery, &candidates);
        // An application that cannot be found ends the command. More than one candidate means the
        // name was ambiguous, otherwise the user is pointed to the query about the application
        // alone.
        if (!asked) {
            answer.insert(QStringLiteral("application"), QJsonValue());
            if (options.json) {
                printJson(answer);
            }
            printError(candidates.size() > 1
                           ? QStringLiteral("%1 could be any of %2; name one by its storage id").arg(quoted(appQuery), candidates.join(QStringLiteral(", ")))
                           : QStringLiteral("no application %1 in the registry (moxapps why %2 tells why)").arg(quoted(appQuery), appQuery));
            return ExitNothing;
        }
    }

    // Created only now because its constructor reads the association files, which the early
    // returns above do not need.
    OfferExplainer explainer;
    const QList<Offer> offers = explainedOffers(explainer, query, canonical);
    const QList<NotOffered> missing = notOffered(explainer, canonical, offers, asked);
    answer.insert(QStringLiteral("offers"), offersJson(offers));
    answer.insert(QStringLiteral("notOffered"), notOfferedJson(missing));
    // explainAskedPlace also adds its fields to the answer, so it has to run before the JSON is
    // printed, even though the text is then unused.
    const QString text = asked ? explainAskedPlace(answer, asked, canonical, offers, missing) : typeExplanationText(canonical, offers, missing);
    if (options.json) {
        printJson(answer);
    } else {
        printOut(text);
    }
    // Can only happen for a type asked about on its own: an application that was asked about is in
    // one of the two lists.
    if (offers.isEmpty() && missing.isEmpty()) {
        printError(QStringLiteral("no application opens %1 or was meant to").arg(canonical));
        return ExitNothing;
    }
    return ExitFound;
}

// The desktop file id of the file @p path: its path below the applications directory
// it lies in, with "/" turned into "-"; empty when it lies in none.
QString idOfFile(const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const QStringList dirs = applicationDirs();
    for (const QString &dir : dirs) {
        // Directory and file are each tried in their plain and their canonical form, so a link on
        // either side does not hide that the file lies below the directory.
        for (const QString &base : {QFileInfo(dir).canonicalFilePath(), QDir::cleanPath(QFileInfo(dir).absoluteFilePath())}) {
            // canonicalFilePath() is empty for a directory that does not exist. An empty base
            // would become "/" below and match any absolute path.
            if (base.isEmpty()) {
                continue;
            }
            for (const QString &candidate : {absolute, canonical}) {
                // The added slash keeps "/a/applications2/x.desktop" from counting as a file in
                // "/a/applications".
                if (candidate.startsWith(base + QLatin1Char('/'))) {
                    return candidate.mid(base.size() + 1).replace(QLatin1Char('/'), QLatin1Char('-'));
                }
            }
        }
    }
    return QString();
}

int explainFile(const Options &options, const QString &query)
{
    const QString path = QFileInfo(query).absoluteFilePath();
    const QString id = idOfFile(path);
    QJsonObject answer{
        {QStringLiteral("query"), query},
        {QStringLiteral("kind"), QStringLiteral("file")},
        {QStringLiteral("path"), path},
    };
    QList<Reason> reasons;
    // At most one of the two reasons is given, the name before the place, as a wrong name rules
    // the file out wherever it lies.
    if (!path.endsWith(desktopSuffix)) {
        reasons.append(Reason{QStringLiteral("not-a-desktop-file"), path, 1, QStringLiteral("the registry reads only files whose names end in .desktop")});
    } else if (id.isEmpty()) {
        reasons.append(Reason{QStringLiteral("outside-applications-dirs"), path, 1,
                              QStringLiteral("not below an applications directory (%1): the registry does not read it")
                                  .arg(applicationDirs().join(QStringLiteral(", ")))});
    }
    if (!reasons.isEmpty()) {
        const KeyFileLines lines(path);
        // The file's own content is judged too, so someone about to move it learns of a second
        // obstacle at once. It has no id here, so its file name stands in for the wording.
        const Judgement judgement = judge(lines, QFileInfo(path).fileName());
        if (judgement.kind != Judgement::Usable) {
            reasons.append(judgement.reason);
        }
        answer.insert(QStringLiteral("desktopId"), QJsonValue());
        answer.insert(QStringLiteral("status"), QStringLiteral("not-read"));
        answer.insert(QStringLiteral("reasons"), reasonsJson(reasons));
        QString text = QStringLiteral("%1 is not read by the registry:\n").arg(path);
        for (const Reason &reason : std::as_const(reasons)) {
            text += QStringLiteral("  ") + reasonLine(reason) + QLatin1Char('\n');
        }
        options.json ? printJson(answer) : printOut(text);
        // The question was answered, so this counts as found although the registry does not read
        // the file.
        return ExitFound;
    }

    const AppAnswer app = explainApplication(id, desktopFilesOnDisk());
    // Stays when no file of the walk has this absolute path, for instance when it was reached
    // through a linked directory, which the walk does not enter.
    QString status = QStringLiteral("unknown");
    for (const FileState &state : app.files) {
        if (QFileInfo(state.path).absoluteFilePath() == path) {
            status = state.status;
        }
    }
    const QJsonObject appJson = appAnswerJson(app);
    // Puts the application's fields beside query, kind and path. appAnswerJson uses none of those
    // three names, so nothing is overwritten.
    for (auto it = appJson.begin(); it != appJson.end(); ++it) {
        answer.insert(it.key(), it.value());
    }
    answer.insert(QStringLiteral("status"), status);
    if (options.json) {
        printJson(answer);
    } else {
        printOut(QStringLiteral("%1 is %2 for the desktop file id %3.\n").arg(path, status, id) + appAnswerText(app));
    }
    return ExitFound;
}

int explainApplicationQuery(const Options &options, const QString &query)
{
    // Walked once and used both to resolve the query and to explain the result, so the two see the
    // same files.
    const QList<DiskFile> disk = desktopFilesOnDisk();
    QStringList candidates;
    const QString id = idForQuery(query, disk, &candidates);
    QJsonObject answer{
        {QStringLiteral("query"), query},
        {QStringLiteral("kind"), QStringLiteral("application")},
    };
    if (id.isEmpty()) {
        answer.insert(QStringLiteral("desktopId"), QJsonValue());
        answer.insert(QStringLiteral("application"), QJsonValue());
        answer.insert(QStringLiteral("files"), QJsonArray());
        answer.insert(QStringLiteral("reasons"), QJsonArray());
        if (options.json) {
            printJson(answer);
        }
        if (candidates.size() > 1) {
            printError(QStringLiteral("%1 could be any of %2; name one by its desktop file id").arg(quoted(query), candidates.join(QStringLiteral(", "))));
        } else if (query.contains(QLatin1Char('/')) && !query.endsWith(desktopSuffix)) {
            printError(QStringLiteral("unknown MIME type %1, and no such desktop file in the applications directories%2")
                           .arg(quoted(query), unknownMimeTypeHint()));
        } else {
            printError(QStringLiteral("no desktop file %1 in the applications directories (%2)")
                           .arg(quoted(query), applicationDirs().join(QStringLiteral(", "))));
        }
        return ExitNothing;
    }
    const AppAnswer app = explainApplication(id, disk);
    const QJsonObject appJson = appAnswerJson(app);
    for (auto it = appJson.begin(); it != appJson.end(); ++it) {
        answer.insert(it.key(), it.value());
    }
    options.json ? printJson(answer) : printOut(appAnswerText(app));
    return ExitFound;
}
} // namespace

int runWhy(const Options &options, const QStringList &args)
{
    // There must be at least one argument, since at(0) does not allow an empty list. With two, the
    // first is a type and the second an application.
    const QString &first = args.at(0);
    if (args.size() == 2) {
        return explainType(options, first, args.at(1));
    }
    const QFileInfo file(first);
    // An existing file comes before a type of the same spelling. A bare word with neither a slash
    // nor the suffix is not taken for a file even if one exists.
    if ((first.contains(QLatin1Char('/')) || first.endsWith(desktopSuffix)) && file.isFile()) {
        return explainFile(options, first);
    }
    if (!first.endsWith(desktopSuffix) && first.contains(QLatin1Char('/')) && !canonicalMimeType(first).isEmpty()) {
        return explainType(options, first, QString());
    }
    // Takes what is left: plain names, ids, and paths that are neither a file on disk nor a known
    // type.
    return explainApplicationQuery(options, first);
}

}
