/*
 * Carries out the moxapps subcommands that query or change the application registry. Each run
 * function takes the parsed options, asks the library, builds a JSON answer or a text table,
 * prints the one the options ask for, and returns ExitFound or ExitNothing with a one-line error
 * for the latter. Commands that change the database rebuild it first, then clear the library's
 * caches, and only then ask again, so that the answer comes from the new file. Menus pass through
 * three stages: findMenu resolves a path, MenuReader turns the stored tree into display items, and
 * MenuPrinter renders these. Database state is found by comparing file stamps taken before the
 * first lookup with the file seen afterwards.
 */
#include "moxappscommands.h"

#include "moxappsoutput.h"
#include "moxappsregistry.h"

#include <MoxService/moxapplicationlauncher.h>
#include <MoxService/moxapplicationtrader.h>
#include <MoxService/moxbuildcadex.h>
#include <MoxService/moxcadex.h>
#include <MoxService/moxservice.h>
#include <MoxService/moxserviceaction.h>
#include <MoxService/moxservicegroup.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>
#include <cstdlib>

namespace MoxApps
{

namespace
{
const QLatin1String schemeHandlerPrefix("x-scheme-handler/");

// A menu deeper than this is a damaged database, not a menu a person reads.
constexpr int maxMenuDepth = 64;

QString yesNo(bool value)
{
    return value ? QStringLiteral("yes") : QStringLiteral("no");
}

QString joined(const QStringList &list)
{
    return list.join(QStringLiteral(", "));
}

// A negative number stands for "not given" here and becomes JSON null, while 0 is kept as a real
// value: an inheritance level of -1 gives null, an inline limit of 0 gives 0.
QJsonValue nullableInt(int value)
{
    return value < 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(value);
}

// The table counterpart of nullableInt: -1 prints as "-", 0 as "0".
QString intOrDash(int value)
{
    return value < 0 ? QStringLiteral("-") : QString::number(value);
}

// ISO 8601 local time with its UTC offset always written out ("+00:00" too): Qt writes
// none for local time, and a reader on another machine needs it.
QString isoWithOffset(const QDateTime &time, bool milliseconds)
{
    // offsetFromUtc() is in seconds. An offset of -12600 s becomes -210 minutes, so the sign is
    // "-" and the text "-03:30". The sign is taken out first and the parts use the absolute value,
    // because -210 % 60 is -30 in C++ and would print a second minus.
    const int offsetMinutes = time.offsetFromUtc() / 60;
    const QChar sign = offsetMinutes < 0 ? QLatin1Char('-') : QLatin1Char('+');
    // The quoted T is a literal in Qt's date format. Milliseconds go into the JSON answer; the
    // text for people stops at seconds.
    return time.toString(milliseconds ? QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz") : QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"))
        + QStringLiteral("%1%2:%3")
              .arg(sign)
              .arg(std::abs(offsetMinutes) / 60, 2, 10, QLatin1Char('0'))
              .arg(std::abs(offsetMinutes) % 60, 2, 10, QLatin1Char('0'));
}

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Names the application @p id for the message that none was found.
QString notFoundMessage(const QString &id, const QStringList &candidates)
{
    // Several candidates mean that the id was ambiguous, which needs another remedy than an
    // unknown id: the user must pick one of them. With none or one the application counts as not
    // found.
    if (candidates.size() > 1) {
        return QStringLiteral("%1 could be any of %2; name one by its storage id").arg(quoted(id), candidates.join(QStringLiteral(", ")));
    }
    return QStringLiteral("no application %1 in the registry").arg(quoted(id));
}

// Whether the association file @p path names @p storageId first for @p mimeType: the
// library reports no failure to write it, so the file itself is asked.
bool fileRecords(const QString &path, const QString &mimeType, const QString &storageId)
{
    QFile file(path);
    // A file that is missing or unreadable counts as "not recorded", which runSetDefault reports
    // as a failure.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return false;
    }
    // The storage id must end the line or be followed by a semicolon. Wanting
    // "text/plain=edit.desktop" accepts "text/plain=edit.desktop;view.desktop;" but not
    // "text/plain=edit.desktop.old", which merely begins the same way.
    const QString wanted = mimeType + QLatin1Char('=') + storageId;
    while (!file.atEnd()) {
        // The length limit bounds the memory for one line. A longer line arrives in pieces, and
        // its first piece still holds the key and the first application, which is the part
        // compared.
        const QString line = QString::fromUtf8(file.readLine(64 * 1024)).trimmed();
        if (line == wanted || line.startsWith(wanted + QLatin1Char(';'))) {
            return true;
        }
    }
    return false;
}

// Lists the whole registry, so callers ask it only when a lookup has come back empty and the
// message should say why.
bool noApplicationsInstalled()
{
    return MoxService::allServices().isEmpty();
}

// Reports a MIME type that the MIME database does not know; the JSON answer still comes,
// with an empty result, so scripts always have something to parse.
int unknownMimeType(const Options &options, const QString &mimeType, const QJsonObject &emptyAnswer)
{
    if (options.json) {
        printJson(emptyAnswer);
    }
    printError(QStringLiteral("unknown MIME type %1%2").arg(quoted(mimeType), unknownMimeTypeHint()));
    return ExitNothing;
}

QJsonObject rankedSummary(const MoxServicePtr &service, const QHash<QString, int> &levels)
{
    QJsonObject object = serviceSummary(service);
    // The levels are keyed by storage id. A service that is not among the offers gets -1 and so a
    // null level, which tells it apart from level 0.
    object.insert(QStringLiteral("inheritanceLevel"), nullableInt(levels.value(service->storageId(), -1)));
    return object;
}

// ---- database state -------------------------------------------------------------

struct DatabaseState {
    /// The file read; empty when the database is kept in memory.
    QString path;
    /// Where it lives: "cache" (its own path), "runtime" or "memory".
    QString location;
    /// Why not at its own path; empty when it is there.
    QString reason;
    // Whether there is a database to read once the lookups are done. The build time is shown only
    // when this is true.
    bool available = false;
    // Whether the file finally read was already there when the command started. It stays false for
    // a database in memory.
    bool existedBefore = false;
    // Whether the database was built during this command, judged by a changed file stamp or by its
    // living in memory.
    bool rebuilt = false;
    // For a file this is its modification time, for a database in memory the moment of the report.
    QDateTime built;
    int applications = 0;
    // Stays 0 when the section cannot be opened; the same holds for the menus.
    int mimeTypes = 0;
    int menus = 0;
    // The existing resource directories that hold desktop files; other resource directories are
    // left out.
    QStringList applicationDirs;
};

// Opens every section through the ordinary lookups (which build the database when it
// is missing or its sources changed) and compares the file read before and after to tell
// whether the database on disk was current.
DatabaseState readState(const QList<FileStamp> &before)
{
    // The caller must have taken the stamps before any lookup, since the very first one below may
    // already replace the file. The order here matters too: lookups first, then the section
    // counts, then the path and location, which are settled only once the database has been opened
    // or built.
    DatabaseState state;
    state.applications = int(MoxService::allServices().size());
    // The MIME type section opens with the first query by MIME type; a scheme handler
    // needs no MIME database and is never reported as unknown.
    MoxApplicationTrader::queryByMimeType(QStringLiteral("x-scheme-handler/moxapps-status"));
    // The returned root is not read; the lookup is made to open the menu section before its
    // entries are counted.
    const MoxServiceGroupPtr root = MoxServiceGroup::root();
    if (MoxCadexFactory *mimeTypes = openSection(FactoryMimeType)) {
        state.mimeTypes = int(mimeTypes->allEntries().size());
    }
    if (MoxCadexFactory *groups = openSection(FactoryServiceGroup)) {
        state.menus = int(groups->allEntries().size());
    }
    state.path = MoxCadex::currentFilePath();
    state.reason = MoxCadex::fallbackReason();
    if (MoxCadex::isInMemory()) {
        // Only this process can have built what lives in its memory: just now.
        state.location = QStringLiteral("memory");
        state.available = true;
        state.rebuilt = true;
        state.built = QDateTime::currentDateTime();
    } else if (!state.path.isEmpty()) {
        const bool own = state.path == MoxCadex::absoluteFilePath();
        state.location = own ? QStringLiteral("cache") : QStringLiteral("runtime");
        // databaseStamps() must keep its order for this to work: index 0 is the database's own
        // path, index 1 the runtime fallback. Comparing with the other entry would report a
        // rebuild that never happened, or miss one.
        const FileStamp start = before.value(own ? 0 : 1);
        const FileStamp after = stampOf(state.path);
        state.available = after.exists;
        state.existedBefore = start.exists;
        // A stamp that differs from the one at the start means that a lookup replaced the file.
        // The existence test comes first so that a file that is gone is not reported as rebuilt.
        state.rebuilt = after.exists && !(start == after);
        // Stamps are in nanoseconds and QDateTime wants milliseconds: 1700000000123456789 becomes
        // 1700000000123.
        state.built = QDateTime::fromMSecsSinceEpoch(after.modifiedNs / 1000000);
    }
    // With no database at all, the path names the place where it belongs, so the error message in
    // runStatus has something to point to. A database in memory is available and keeps its empty
    // path.
    if (state.path.isEmpty() && !state.available) {
        state.path = MoxCadex::absoluteFilePath();
    }
    const QStringList dirs = MoxBuildCadex::existingResourceDirs();
    for (const QString &dir : dirs) {
        // Directories may be listed with or without a closing slash. The leading slash makes the
        // whole last component count, so "/opt/my-applications" is not taken.
        if (dir.endsWith(QLatin1String("/applications")) || dir.endsWith(QLatin1String("/applications/"))) {
            state.applicationDirs.append(dir);
        }
    }
    return state;
}

// Every key is present in every answer and unknown values are null, so a script need not test for
// keys. "fresh" needs three things: the database is available, it existed at the start and it was
// not rebuilt. A file that was missing and has just been built is therefore not fresh.
QJsonObject stateJson(const DatabaseState &state)
{
    const bool inMemory = state.location == QLatin1String("memory");
    return QJsonObject{
        {QStringLiteral("path"), inMemory ? QJsonValue() : QJsonValue(state.path)},
        {QStringLiteral("location"), state.location.isEmpty() ? QJsonValue() : QJsonValue(state.location)},
        {QStringLiteral("locationReason"), state.reason.isEmpty() ? QJsonValue() : QJsonValue(state.reason)},
        {QStringLiteral("available"), state.available},
        {QStringLiteral("buildTime"), state.available ? QJsonValue(isoWithOffset(state.built, true)) : QJsonValue()},
        {QStringLiteral("fresh"), state.available && state.existedBefore && !state.rebuilt},
        {QStringLiteral("rebuilt"), state.rebuilt},
        {QStringLiteral("applications"), state.applications},
        {QStringLiteral("mimeTypes"), state.mimeTypes},
        {QStringLiteral("menus"), state.menus},
        {QStringLiteral("applicationDirs"), QJsonArray::fromStringList(state.applicationDirs)},
    };
}

// The caller words the freshness, because a rebuild and a status report describe the same state
// differently: after a rebuild the database is current by the command's own doing.
QString stateText(const DatabaseState &state, const QString &freshness)
{
    QList<QPair<QString, QString>> lines{
        {QStringLiteral("Database"), state.location == QLatin1String("memory") ? QStringLiteral("in memory, for this process only") : state.path},
    };
    // A reason is set only when the database is not at its own path, so these two lines show the
    // place it should have had and what kept it from there.
    if (!state.reason.isEmpty()) {
        lines.append({QStringLiteral("Instead of"), MoxCadex::absoluteFilePath()});
        lines.append({QStringLiteral("Because"), state.reason});
    }
    // An unavailable database has no meaningful build time, so the value is left blank.
    lines += {
        {QStringLiteral("Built"), state.available ? isoWithOffset(state.built, false) : QString()},
        {QStringLiteral("Fresh"), freshness},
        {QStringLiteral("Applications"), QString::number(state.applications)},
        {QStringLiteral("MIME types"), QString::number(state.mimeTypes)},
        {QStringLiteral("Menus"), QString::number(state.menus)},
        {QStringLiteral("Application dirs"), state.applicationDirs.isEmpty() ? QStringLiteral("none") : joined(state.applicationDirs)},
    };
    QString text = labelled(lines);
    if (state.applications == 0) {
        text += QStringLiteral("No applications are installed: the applications directories hold no desktop files.\n");
    }
    return text;
}

// ---- search ---------------------------------------------------------------------

enum MatchKind {
    // The declaration order is the ranking: runSearch sorts hits by this value, smallest first. A
    // new kind has to be inserted at its rank, not appended.
    NamePrefix,
    WordPrefix,
    Substring,
    Subsequence,
    NoMatch,
};

// These names appear in the table and in the JSON "match" field, so scripts may depend on them.
// NoMatch has no name; runSearch drops such services before it gets here.
QString matchName(MatchKind kind)
{
    switch (kind) {
    case NamePrefix:
        return QStringLiteral("name-prefix");
    case WordPrefix:
        return QStringLiteral("word-prefix");
    case Substring:
        return QStringLiteral("substring");
    case Subsequence:
        return QStringLiteral("subsequence");
    case NoMatch:
        break;
    }
    return QString();
}

// Tests run from the strongest kind of match to the weakest and the first success wins. With the
// text "edit", the name "Editor" is a name prefix, "Text Editor" a word prefix and "Credit" a
// substring; "etr" finds "Text Editor" only as a subsequence.
MatchKind matchOf(const MoxServicePtr &service, const QString &text)
{
    if (service->name().startsWith(text, Qt::CaseInsensitive)) {
        return NamePrefix;
    }
    QStringList fields{service->name(), service->genericName()};
    fields += service->keywords();
    fields.removeAll(QString());
    // Words end at anything that is neither a letter nor a digit in Unicode, so "Text-Editor"
    // gives "Text" and "Editor", and accented or non-Latin names split properly as well. Being
    // static, the pattern is compiled once for the whole search.
    static const QRegularExpression wordBreak(QStringLiteral("[^\\p{L}\\p{N}]+"));
    for (const QString &field : std::as_const(fields)) {
        // Testing the whole field first catches a text that spans words: "web br" begins the
        // generic name "Web Browser" but none of its single words.
        if (field.startsWith(text, Qt::CaseInsensitive)) {
            return WordPrefix;
        }
        const QStringList words = field.split(wordBreak, Qt::SkipEmptyParts);
        for (const QString &word : words) {
            if (word.startsWith(text, Qt::CaseInsensitive)) {
                return WordPrefix;
            }
        }
    }
    // Each weaker test has its own pass over all the fields. In a single loop, a substring found
    // in the name would hide a word prefix found in a later keyword, and the hit would rank too
    // low.
    for (const QString &field : std::as_const(fields)) {
        if (field.contains(text, Qt::CaseInsensitive)) {
            return Substring;
        }
    }
    for (const QString &field : std::as_const(fields)) {
        if (MoxApplicationTrader::isSubsequence(text, field, Qt::CaseInsensitive)) {
            return Subsequence;
        }
    }
    return NoMatch;
}

// ---- menu -----------------------------------------------------------------------

QString normalisedMenuPath(const QString &path)
{
    // Brings a path to the form the library stores: no leading slash, one at the end, and "/"
    // alone for the root. "Games" becomes "Games/", "/Games/Arcade" becomes "Games/Arcade/", and
    // an empty path or "//" becomes "/".
    QString rel = path.trimmed();
    while (rel.startsWith(QLatin1Char('/'))) {
        rel.remove(0, 1);
    }
    if (rel.isEmpty()) {
        return QStringLiteral("/");
    }
    if (!rel.endsWith(QLatin1Char('/'))) {
        rel += QLatin1Char('/');
    }
    return rel;
}

// Inline limit of a layout that asks to inline a menu without giving one.
constexpr int defaultInlineLimit = 4;

// One line of a menu as a menu client shows it, or, in the stored structure, one child.
struct MenuItem {
    // The kind decides which fields are filled. An application has a service; a menu, a header and
    // an alias have a group; a separator has neither. Children belong to menus and aliases.
    enum Kind {
        Application,
        Menu,
        Separator,
        // The caption of a menu whose entries follow inline.
        Header,
        // A menu with a single entry, shown as that entry under the menu's caption.
        Alias,
    };
    // An item built without further settings is a separator, which MenuReader::read relies on when
    // it appends a plain MenuItem.
    Kind kind = Separator;
    // Set for applications, null for the other kinds.
    MoxServicePtr service;
    // Set for menus, headers and aliases. For an alias it is the menu whose caption is shown, not
    // the entry behind it.
    MoxServiceGroupPtr group;
    // The path of the menu an inlined entry comes from; empty when it is the menu's own.
    QString inlinedFrom;
    // A menu's entries; an alias's one entry.
    QList<MenuItem> children;
};

// Tells entries a user can choose from mere decoration. Whether a menu is empty, fits its inline
// limit or can become an alias all depends on this count, so a separator or a nested header never
// uses up a place.
bool isCounted(const MenuItem &item)
{
    return item.kind != MenuItem::Separator && item.kind != MenuItem::Header;
}

qsizetype countedItems(const QList<MenuItem> &items)
{
    return std::count_if(items.cbegin(), items.cend(), isCounted);
}

// Separators only between entries, never two in a row: inlining can bring a menu's
// separators to the edge of its parent, or next to the parent's own.
void tidySeparators(QList<MenuItem> &items)
{
    // The kept items are moved into a new list that replaces the old one. For example, separator,
    // A, separator, separator, B, separator becomes A, separator, B: the loop drops leading and
    // doubled ones, the step after it the trailing one.
    QList<MenuItem> tidy;
    tidy.reserve(items.size());
    for (MenuItem &item : items) {
        if (item.kind == MenuItem::Separator && (tidy.isEmpty() || tidy.constLast().kind == MenuItem::Separator)) {
            continue;
        }
        tidy.append(std::move(item));
    }
    while (!tidy.isEmpty() && tidy.constLast().kind == MenuItem::Separator) {
        tidy.removeLast();
    }
    items = std::move(tidy);
}

// Reads the menu tree, as a menu client shows it or, with @p raw, as it is stored.
class MenuReader
{
public:
    explicit MenuReader(bool raw)
        : m_raw(raw)
    {
    }

    // Works bottom-up: a sub-menu is read, and its own sub-menus placed, before this menu decides
    // how to show it. The number of entries that place() compares with the limit therefore already
    // includes whatever was inlined further down.
    QList<MenuItem> read(const MoxServiceGroupPtr &group, int depth)
    {
        QList<MenuItem> items;
        // A menu that is reached again inside itself answers with no entries, which ends a cycle
        // in the stored tree; the depth limit stops chains that are endless without repeating a
        // path.
        if (depth > maxMenuDepth || m_visiting.contains(group->relPath())) {
            return items;
        }
        m_visiting.insert(group->relPath());
        // The layout hands its display options to the sub-menus it answers.
        const QList<MoxCadexEntryPtr> children = group->entries(true, !m_raw, true, false);
        for (const MoxCadexEntryPtr &child : children) {
            if (!child) {
                continue;
            }
            if (child->isSeparator()) {
                items.append(MenuItem{});
            } else if (child->isType(TypeService)) {
                MenuItem item;
                // The type test just above is what makes the cast to MoxService valid; the branch
                // for groups relies on its own test in the same way.
                item.kind = MenuItem::Application;
                item.service = MoxServicePtr(static_cast<MoxService *>(child.data()));
                items.append(std::move(item));
            } else if (child->isType(TypeServiceGroup)) {
                MenuItem item;
                item.kind = MenuItem::Menu;
                item.group = MoxServiceGroupPtr(static_cast<MoxServiceGroup *>(child.data()));
                item.children = read(item.group, depth + 1);
                // The stored structure keeps every sub-menu, including empty ones, exactly where
                // it is.
                if (m_raw) {
                    items.append(std::move(item));
                } else {
                    place(std::move(item), items);
                }
            }
        }
        // Done before returning, so the parent receives a list without separators at its edges.
        // After inlining it into its own list, the parent tidies once more at its own level.
        if (!m_raw) {
            tidySeparators(items);
        }
        // Only the menus on the way down to the current one may be marked. Without this removal, a
        // menu that appears in two separate branches would come out empty the second time.
        m_visiting.remove(group->relPath());
        return items;
    }

private:
    // Appends the sub-menu @p item to @p items as a client shows it: left out when it
    // has nothing to show (unless its layout asks to show it empty), its entries in its
    // place when its layout inlines it, else as a sub-menu.
    void place(MenuItem item, QList<MenuItem> &items)
    {
        // This refers into the item itself, so the item as a whole may be moved away only just
        // before returning, as the branches below do.
        const MoxServiceGroupPtr &sub = item.group;
        const qsizetype count = countedItems(item.children);
        // A menu left with nothing to choose disappears. If its layout wants it shown empty, it
        // stays a sub-menu and is never inlined.
        if (count == 0) {
            if (sub->showEmptyMenu()) {
                items.append(std::move(item));
            }
            return;
        }
        // A negative value means that the layout gave no limit, so 4 applies: four entries are
        // inlined, five stay a sub-menu. A limit of 0 means no limit at all.
        const int limit = sub->inlineValue() < 0 ? defaultInlineLimit : sub->inlineValue();
        if (!sub->allowInline() || (limit != 0 && count > limit)) {
            items.append(std::move(item));
            return;
        }
        // An alias also needs permission to inline, which has been checked by now. It replaces the
        // entry's own caption with the menu's, so no header is added.
        if (count == 1 && sub->inlineAlias()) {
            MenuItem alias;
            alias.kind = MenuItem::Alias;
            alias.group = sub;
            for (MenuItem &child : item.children) {
                // Headers and separators may stand before the single entry, so the first counted
                // one is searched for. The count of 1 guarantees that it exists, and an alias thus
                // always has exactly one child.
                if (isCounted(child)) {
                    // An alias of an alias stands for what that one stands for.
                    alias.children.append(child.kind == MenuItem::Alias ? child.children.constFirst() : std::move(child));
                    break;
                }
            }
            items.append(std::move(alias));
            return;
        }
        // The header has to go in before the entries it announces. It stands for the menu itself,
        // so at this level it gets no origin path.
        if (sub->showInlineHeader()) {
            MenuItem header;
            header.kind = MenuItem::Header;
            header.group = sub;
            items.append(std::move(header));
        }
        for (MenuItem &child : item.children) {
            // An origin that is already set is kept, so an entry names the innermost menu it came
            // from. If "Games/Arcade/" is inlined into "Games/" and that into the root, an Arcade
            // application keeps "Games/Arcade/", while the Arcade header and the entries of Games
            // itself get "Games/". Separators have no origin.
            if (child.inlinedFrom.isEmpty() && child.kind != MenuItem::Separator) {
                child.inlinedFrom = sub->relPath();
            }
            items.append(std::move(child));
        }
    }

    bool m_raw;
    // Paths of the menus being read right now, from the starting menu down to the current one. It
    // is empty again when the outermost read returns.
    QSet<QString> m_visiting;
};

// The part that menus, headers and aliases share; callers add the type and the entries. The inline
// limit is null when the layout gave none, and 0 when it asked for no limit.
QJsonObject groupJson(const MoxServiceGroupPtr &group)
{
    return QJsonObject{
        {QStringLiteral("path"), group->relPath()},
        {QStringLiteral("caption"), group->caption()},
        {QStringLiteral("icon"), group->icon()},
        {QStringLiteral("comment"), group->comment()},
        {QStringLiteral("hidden"), group->noDisplay()},
        {QStringLiteral("inline"), group->allowInline()},
        {QStringLiteral("inlineLimit"), nullableInt(group->inlineValue())},
        {QStringLiteral("inlineHeader"), group->showInlineHeader()},
        {QStringLiteral("inlineAlias"), group->inlineAlias()},
        {QStringLiteral("showEmpty"), group->showEmptyMenu()},
    };
}

// The display options a layout gave a menu, in words; empty when it gave none.
QString inlineFlagsText(const MoxServiceGroupPtr &group)
{
    QStringList flags;
    // Header and alias have an effect only on a menu that may be inlined, so they are named only
    // together with it. A layout with a limit of 3 and a header reads "inline limit 3, header".
    if (group->allowInline()) {
        flags.append(group->inlineValue() < 0 ? QStringLiteral("inline") : QStringLiteral("inline limit %1").arg(group->inlineValue()));
        if (group->showInlineHeader()) {
            flags.append(QStringLiteral("header"));
        }
        if (group->inlineAlias()) {
            flags.append(QStringLiteral("alias"));
        }
    }
    if (group->showEmptyMenu()) {
        flags.append(QStringLiteral("show empty"));
    }
    if (group->noDisplay()) {
        flags.append(QStringLiteral("hidden"));
    }
    return flags.join(QStringLiteral(", "));
}

// Prints menu items as an indented table and as JSON entries.
class MenuPrinter
{
public:
    // One pass fills the table and returns the JSON entries, and the caller prints whichever is
    // wanted. Rows and count add up over calls, so each menu needs a printer of its own.
    explicit MenuPrinter(bool raw)
        : m_raw(raw)
    {
    }

    // Each level is indented by two spaces. The caller starts at depth 1 because the row of the
    // menu itself stands unindented above its entries.
    QJsonArray print(const QList<MenuItem> &items, int depth)
    {
        QJsonArray entries;
        const QString indent(depth * 2, QLatin1Char(' '));
        for (const MenuItem &item : items) {
            QJsonObject object;
            switch (item.kind) {
            case MenuItem::Separator:
                m_table.addRow({indent + QStringLiteral("--------")});
                object.insert(QStringLiteral("type"), QStringLiteral("separator"));
                break;
            case MenuItem::Application:
                m_table.addRow({indent + item.service->name(), item.service->storageId(),
                                m_raw && item.service->noDisplay() ? QStringLiteral("hidden") : QString()});
                ++m_count;
                object = applicationJson(item.service);
                break;
            case MenuItem::Menu:
                // The menu's own row must be added before the recursive call below, as rows appear
                // in the order in which they are added.
                m_table.addRow({indent + item.group->caption() + QLatin1Char('/'), item.group->relPath(),
                                m_raw ? inlineFlagsText(item.group) : QString()});
                ++m_count;
                object = groupJson(item.group);
                object.insert(QStringLiteral("type"), QStringLiteral("menu"));
                object.insert(QStringLiteral("entries"), print(item.children, depth + 1));
                break;
            case MenuItem::Header:
                m_table.addRow({indent + QLatin1Char('[') + item.group->caption() + QLatin1Char(']'), item.group->relPath()});
                object = groupJson(item.group);
                object.insert(QStringLiteral("type"), QStringLiteral("header"));
                break;
            case MenuItem::Alias: {
                // MenuReader gives an alias exactly one child and resolves nested aliases, so the
                // target is either a menu or an application and the two branches below cover every
                // case.
                const MenuItem &target = item.children.constFirst();
                ++m_count;
                object = groupJson(item.group);
                object.insert(QStringLiteral("type"), QStringLiteral("alias"));
                if (target.kind == MenuItem::Menu) {
                    // The caption comes from the aliased menu, but the second column names what
                    // the line really leads to. The same holds for an application, whose storage
                    // id is shown.
                    m_table.addRow({indent + item.group->caption() + QLatin1Char('/'), target.group->relPath()});
                    QJsonObject menu = groupJson(target.group);
                    menu.insert(QStringLiteral("type"), QStringLiteral("menu"));
                    menu.insert(QStringLiteral("entries"), print(target.children, depth + 1));
                    object.insert(QStringLiteral("entry"), menu);
                } else {
                    m_table.addRow({indent + item.group->caption(), target.service->storageId()});
                    object.insert(QStringLiteral("entry"), applicationJson(target.service));
                }
                break;
            }
            }
            if (!item.inlinedFrom.isEmpty()) {
                object.insert(QStringLiteral("inlinedFrom"), item.inlinedFrom);
            }
            entries.append(object);
        }
        return entries;
    }

    // Handed out for changes so that runMenu can put the title row in before the entries are
    // printed.
    Table &table() { return m_table; }
    // Counts applications, menus and aliases on all levels. The title row, headers and separators
    // are left out, so 0 means that the menu offers nothing.
    int count() const { return m_count; }

private:
    static QJsonObject applicationJson(const MoxServicePtr &service)
    {
        QJsonObject object = serviceSummary(service);
        object.insert(QStringLiteral("type"), QStringLiteral("application"));
        object.insert(QStringLiteral("hidden"), service->noDisplay());
        return object;
    }

    bool m_raw;
    Table m_table;
    int m_count = 0;
};

// The last component of a menu path ("Arcade" for "Games/Arcade/").
QString menuName(const MoxServiceGroupPtr &group)
{
    // The closing slash leaves an empty last field, so the name is the field before it:
    // "Games/Arcade/" splits into "Games", "Arcade" and "", and index -2 is "Arcade". A path
    // without that slash would yield the parent's name.
    return group->relPath().section(QLatin1Char('/'), -2, -2);
}

// The menu that @p relPath names, each component a menu name or a caption: the stored
// path first, else component by component, among the sub-menus: a menu name, a caption,
// then the same ignoring case. Null when none; then
// @p candidates lists the paths of the menus a component could mean, when several.
MoxServiceGroupPtr findMenu(const QString &relPath, QStringList *candidates)
{
    // Expects a path as normalisedMenuPath returns it. The root is taken apart because it has no
    // components to search for.
    if (relPath == QLatin1String("/")) {
        return MoxServiceGroup::root();
    }
    if (const MoxServiceGroupPtr direct = MoxServiceGroup::group(relPath)) {
        return direct;
    }
    MoxServiceGroupPtr current = MoxServiceGroup::root();
    const QStringList components = relPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &component : components) {
        // The root lookup, or the lookup at the end of the previous round, may have come back
        // null; there is then nothing to descend into.
        if (!current) {
            return MoxServiceGroupPtr();
        }
        QList<MoxServiceGroupPtr> subs;
        const QList<MoxCadexEntryPtr> children = current->entries(false);
        for (const MoxCadexEntryPtr &child : children) {
            if (child && child->isType(TypeServiceGroup)) {
                subs.append(MoxServiceGroupPtr(static_cast<MoxServiceGroup *>(child.data())));
            }
        }
        const auto matching = [&](auto matches) {
            QList<MoxServiceGroupPtr> found;
            for (const MoxServiceGroupPtr &sub : std::as_const(subs)) {
                if (matches(sub)) {
                    found.append(sub);
                }
            }
            return found;
        };
        QList<MoxServiceGroupPtr> found;
        // The four tests run in this order: exact name, exact caption, name ignoring case, caption
        // ignoring case. The first that finds anything stops the others, so for "games" a menu
        // captioned exactly "games" is preferred to one named "Games".
        for (const Qt::CaseSensitivity sensitivity : {Qt::CaseSensitive, Qt::CaseInsensitive}) {
            if (found.isEmpty()) {
                found = matching([&](const MoxServiceGroupPtr &sub) {
                    return menuName(sub).compare(component, sensitivity) == 0;
                });
            }
            if (found.isEmpty()) {
                found = matching([&](const MoxServiceGroupPtr &sub) {
                    return sub->caption().compare(component, sensitivity) == 0;
                });
            }
        }
        // The search goes on only with a single match. With several, their paths go to the caller,
        // which can then say that the name is ambiguous; with none, the candidates stay empty.
        if (found.size() != 1) {
            if (candidates && found.size() > 1) {
                for (const MoxServiceGroupPtr &sub : std::as_const(found)) {
                    candidates->append(sub->relPath());
                }
            }
            return MoxServiceGroupPtr();
        }
        current = MoxServiceGroup::group(found.constFirst()->relPath());
    }
    return current;
}

} // namespace

// The query is tried as a MIME type first and as a file only when that fails and the file exists.
// The level column and the JSON field tell how far up the type's inheritance an offer was found,
// when that is known.
int runMime(const Options &options, const QString &query)
{
    QString mimeType = query;
    QString canonical = canonicalMimeType(mimeType);
    QString file;
    // An existing file that is not named like a MIME type stands for its own type.
    if (canonical.isEmpty() && QFileInfo::exists(query)) {
        const QUrl url = MoxApplicationLauncher::urlFromArgument(query);
        mimeType = MoxApplicationLauncher::mimeTypeForUrl(url);
        canonical = canonicalMimeType(mimeType);
        file = url.toLocalFile();
    }
    QJsonObject answer{
        {QStringLiteral("query"), query},
        {QStringLiteral("mimeType"), canonical.isEmpty() ? QJsonValue() : QJsonValue(canonical)},
        {QStringLiteral("file"), file.isEmpty() ? QJsonValue() : QJsonValue(file)},
        {QStringLiteral("applications"), QJsonArray()},
    };
    if (canonical.isEmpty()) {
        return unknownMimeType(options, query, answer);
    }
    // Takes the type as asked as well as its canonical name; for a file both come from the type
    // detected for it.
    const QList<RankedService> offers = rankedOffers(mimeType, canonical);

    if (options.json) {
        QJsonArray list;
        for (const RankedService &offer : offers) {
            QJsonObject object = serviceSummary(offer.service);
            object.insert(QStringLiteral("inheritanceLevel"), nullableInt(offer.level));
            list.append(object);
        }
        answer.insert(QStringLiteral("applications"), list);
        printJson(answer);
    } else if (!offers.isEmpty()) {
        Table table({QStringLiteral("LEVEL"), QStringLiteral("STORAGE ID"), QStringLiteral("NAME")});
        for (const RankedService &offer : offers) {
            table.addRow({intOrDash(offer.level), offer.service->storageId(), offer.service->name()});
        }
        QString title = canonical;
        // The title names the canonical type and, where that differs from the input, how it came
        // about: the file it was detected for, or the alias that was asked, as in "application/pdf
        // (asked as application/x-pdf)".
        if (!file.isEmpty()) {
            title += QStringLiteral(" (the type of %1)").arg(query);
        } else if (canonical != mimeType) {
            title += QStringLiteral(" (asked as %1)").arg(mimeType);
        }
        printOut(title + QStringLiteral(", best first:\n") + table.render());
    }
    // The JSON answer with its empty list has been printed by now; the message and the exit status
    // come on top of it.
    if (offers.isEmpty()) {
        printError(QStringLiteral("no application opens %1%2")
                       .arg(canonical, noApplicationsInstalled() ? QStringLiteral(": no applications are installed") : QString()));
        return ExitNothing;
    }
    return ExitFound;
}

// An unknown type and a known type without an application are separate outcomes: the JSON has a
// null mimeType in the first case and a null application in the second. Both return ExitNothing.
int runDefault(const Options &options, const QString &mimeType)
{
    const QString canonical = canonicalMimeType(mimeType);
    QJsonObject answer{
        {QStringLiteral("query"), mimeType},
        {QStringLiteral("mimeType"), canonical.isEmpty() ? QJsonValue() : QJsonValue(canonical)},
        {QStringLiteral("application"), QJsonValue()},
    };
    if (canonical.isEmpty()) {
        return unknownMimeType(options, mimeType, answer);
    }
    const MoxServicePtr service = MoxApplicationTrader::preferredService(mimeType);
    // Only the JSON answer gives the level, and finding it decodes every offer.
    if (service && options.json) {
        answer.insert(QStringLiteral("application"), rankedSummary(service, storedOfferLevels(canonical)));
    }
    if (options.json) {
        printJson(answer);
    } else if (service) {
        Table table({QStringLiteral("MIME TYPE"), QStringLiteral("STORAGE ID"), QStringLiteral("NAME")});
        table.addRow({canonical, service->storageId(), service->name()});
        printOut(table.render());
    }
    if (!service) {
        printError(QStringLiteral("no application opens %1%2")
                       .arg(canonical, noApplicationsInstalled() ? QStringLiteral(": no applications are installed") : QString()));
        return ExitNothing;
    }
    return ExitFound;
}

// Runs in a fixed order: resolve type and application, write the association, check the file,
// rebuild the database, ask it who comes first. Only when the answer is the requested application
// does it return ExitFound; every earlier end has its own message.
int runSetDefault(const Options &options, const QString &mimeType, const QString &application)
{
    const QString canonical = canonicalMimeType(mimeType);
    // "recorded" starts as false and turns true only after the file has been checked.
    // "application" is whatever opens the type after the rebuild, which may be another application
    // than the one asked for.
    QJsonObject answer{
        {QStringLiteral("query"), mimeType},
        {QStringLiteral("mimeType"), canonical.isEmpty() ? QJsonValue() : QJsonValue(canonical)},
        {QStringLiteral("application"), QJsonValue()},
        {QStringLiteral("recorded"), false},
    };
    if (canonical.isEmpty()) {
        return unknownMimeType(options, mimeType, answer);
    }
    QStringList candidates;
    const MoxServicePtr service = findService(application, &candidates);
    if (!service) {
        if (options.json) {
            printJson(answer);
        }
        printError(notFoundMessage(application, candidates));
        return ExitNothing;
    }
    // Recorded under the canonical name, so the user's file does not collect aliases.
    MoxApplicationTrader::setPreferredService(canonical, service);
    const QString userFile = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/mimeapps.list");
    // Without the record a rebuild would change nothing, so the command ends here and leaves the
    // database alone.
    if (!fileRecords(userFile, canonical, service->storageId())) {
        if (options.json) {
            printJson(answer);
        }
        printError(QStringLiteral("could not record %1 for %2 in %3").arg(service->storageId(), canonical, userFile));
        return ExitNothing;
    }
    answer.insert(QStringLiteral("recorded"), true);
    MoxBuildCadex builder;
    // The argument allows reuse of existing data, as in a rebuild without --full.
    const bool built = builder.recreate(true);
    // This thread's reader still maps the old file; the next lookup opens the new one.
    MoxCadex::clearCaches();
    // Asked anew instead of assuming success, since a record in the user's file does not by itself
    // decide the order.
    const MoxServicePtr now = MoxApplicationTrader::preferredService(canonical);
    if (now) {
        answer.insert(QStringLiteral("application"), rankedSummary(now, storedOfferLevels(canonical)));
    }
    if (options.json) {
        printJson(answer);
    }
    // The JSON answer is out by now and says "recorded": true, so a script learns of the failed
    // rebuild from the exit status.
    if (!built) {
        printError(QStringLiteral("recorded %1 for %2, but the database could not be rebuilt at %3")
                       .arg(service->storageId(), canonical, MoxCadex::absoluteFilePath()));
        return ExitNothing;
    }
    // When another application still comes first, the file is read a second time to tell two
    // causes apart: the record has vanished since it was checked, or it is still there and is
    // outranked, which the next test reports.
    if ((!now || now->storageId() != service->storageId()) && !fileRecords(userFile, canonical, service->storageId())) {
        // Another program rewrote the file after we did, without taking the lock.
        printError(QStringLiteral("could not record %1 for %2 in %3: another program rewrote the file").arg(service->storageId(), canonical, userFile));
        return ExitNothing;
    }
    if (!now || now->storageId() != service->storageId()) {
        printError(QStringLiteral("recorded %1 for %2, but %3 still comes first (a more important association file decides)")
                       .arg(service->storageId(), canonical, now ? now->storageId() : QStringLiteral("nothing")));
        return ExitNothing;
    }
    if (!options.json) {
        printOut(QStringLiteral("%1 now opens %2 (%3)\n").arg(printable(service->name()), printable(canonical), printable(service->storageId())));
    }
    return ExitFound;
}

namespace
{
// The keys of the desktop file that the database kept and no field answers, with their
// values as text, in the file's order: what "show" calls the properties.
QList<QPair<QString, QString>> storedProperties(const MoxServicePtr &service)
{
    // These keys have fields of their own in the details, so listing them among the properties
    // would show them twice.
    static const QSet<QString> fieldKeys{QStringLiteral("Terminal"), QStringLiteral("Keywords"), QStringLiteral("Categories"),
                                         QStringLiteral("FormFactors"), QStringLiteral("AllowAsDefault"), QStringLiteral("Actions")};
    QList<QPair<QString, QString>> properties;
    // The file supplies the key names and their order, the database the values. A key that the
    // database did not keep gives an invalid value and is skipped.
    const QStringList keys = desktopEntryKeys(service->entryPath());
    for (const QString &key : keys) {
        if (fieldKeys.contains(key)) {
            continue;
        }
        const QVariant value = service->property(key, QMetaType::QString);
        if (!value.isValid()) {
            continue;
        }
        QString text = value.toString();
        // A value stored as a list can read as an empty string, so it is asked for again as a list
        // and joined: the entries "a" and "b" give "a;b". A key that is empty either way stays,
        // with an empty value.
        if (text.isEmpty()) {
            const QStringList list = service->property(key, QMetaType::QStringList).toStringList();
            text = list.join(QLatin1Char(';'));
        }
        properties.append({key, text});
    }
    return properties;
}

// An absent property yields an empty list, which the text answer then leaves out.
QStringList formFactorsOf(const MoxServicePtr &service)
{
    return service->property(QStringLiteral("FormFactors"), QMetaType::QStringList).toStringList();
}

// An absent property is an invalid variant and reads as false.
bool allowedAsDefault(const MoxServicePtr &service)
{
    return service->property(QStringLiteral("AllowAsDefault"), QMetaType::Bool).toBool();
}

// Separators stay in the array, marked as such, so the actions keep their order and grouping.
QJsonArray actionsJson(const MoxServicePtr &service)
{
    QJsonArray actions;
    const QList<MoxServiceAction> serviceActions = service->actions();
    for (const MoxServiceAction &action : serviceActions) {
        actions.append(QJsonObject{
            {QStringLiteral("name"), action.name()},
            {QStringLiteral("text"), action.text()},
            {QStringLiteral("icon"), action.icon()},
            {QStringLiteral("exec"), action.exec()},
            {QStringLiteral("noDisplay"), action.noDisplay()},
            {QStringLiteral("separator"), action.isSeparator()},
        });
    }
    return actions;
}

QJsonObject propertiesJson(const MoxServicePtr &service)
{
    QJsonObject properties;
    // QJsonObject keeps its keys sorted, so the order of the desktop file is lost here;
    // propertyTable preserves it.
    for (const auto &[key, text] : storedProperties(service)) {
        properties.insert(key, text);
    }
    return properties;
}

// Everything "show --json" says about @p service.
QJsonObject applicationDetailsJson(const MoxServicePtr &service)
{
    const Visibility visibility = visibilityOf(service);
    // Has three states: yes, no and not stated. The last becomes null in JSON, so a script can
    // tell it from an explicit false.
    const std::optional<bool> startupNotify = service->startupNotify();
    QJsonObject object = serviceSummary(service);
    object.insert(QStringLiteral("type"), service->property<QString>(QStringLiteral("Type")));
    object.insert(QStringLiteral("untranslatedName"), service->untranslatedName());
    object.insert(QStringLiteral("untranslatedGenericName"), service->untranslatedGenericName());
    object.insert(QStringLiteral("comment"), service->comment());
    object.insert(QStringLiteral("exec"), service->exec());
    object.insert(QStringLiteral("icon"), service->icon());
    object.insert(QStringLiteral("terminal"), service->terminal());
    object.insert(QStringLiteral("terminalOptions"), service->terminalOptions());
    object.insert(QStringLiteral("workingDirectory"), service->workingDirectory());
    object.insert(QStringLiteral("categories"), QJsonArray::fromStringList(service->categories()));
    object.insert(QStringLiteral("keywords"), QJsonArray::fromStringList(service->keywords()));
    object.insert(QStringLiteral("formFactors"), QJsonArray::fromStringList(formFactorsOf(service)));
    object.insert(QStringLiteral("mimeTypes"), QJsonArray::fromStringList(service->mimeTypes()));
    object.insert(QStringLiteral("schemeHandlers"), QJsonArray::fromStringList(service->schemeHandlers()));
    object.insert(QStringLiteral("supportedProtocols"), QJsonArray::fromStringList(service->supportedProtocols()));
    object.insert(QStringLiteral("allowAsDefault"), allowedAsDefault(service));
    object.insert(QStringLiteral("allowMultipleFiles"), service->allowMultipleFiles());
    object.insert(QStringLiteral("runOnDiscreteGpu"), service->runOnDiscreteGpu());
    object.insert(QStringLiteral("startupNotify"), startupNotify ? QJsonValue(*startupNotify) : QJsonValue());
    object.insert(QStringLiteral("docPath"), service->docPath());
    object.insert(QStringLiteral("aliasFor"), service->aliasFor());
    object.insert(QStringLiteral("substituteUid"), service->substituteUid());
    object.insert(QStringLiteral("username"), service->username());
    object.insert(QStringLiteral("actions"), actionsJson(service));
    object.insert(QStringLiteral("properties"), propertiesJson(service));
    object.insert(QStringLiteral("visibility"),
                  QJsonObject{
                      {QStringLiteral("shown"), visibility.shown},
                      {QStringLiteral("showInCurrentDesktop"), service->showInCurrentDesktop()},
                      {QStringLiteral("showOnCurrentPlatform"), service->showOnCurrentPlatform()},
                      {QStringLiteral("currentDesktops"), QJsonArray::fromStringList(currentDesktops())},
                      {QStringLiteral("reasons"), QJsonArray::fromStringList(visibility.reasons)},
                  });
    return object;
}

// Without actions no row is added, and applicationDetailsText then leaves out the whole section.
Table actionTable(const MoxServicePtr &service)
{
    Table table({QStringLiteral("ACTION"), QStringLiteral("TEXT"), QStringLiteral("EXEC"), QStringLiteral("HIDDEN")});
    const QList<MoxServiceAction> actions = service->actions();
    for (const MoxServiceAction &action : actions) {
        if (action.isSeparator()) {
            table.addRow({QStringLiteral("--------")});
        } else {
            table.addRow({action.name(), action.text(), action.exec(), action.noDisplay() ? QStringLiteral("yes") : QString()});
        }
    }
    return table;
}

Table propertyTable(const MoxServicePtr &service)
{
    Table table({QStringLiteral("KEY"), QStringLiteral("VALUE")});
    for (const auto &[key, value] : storedProperties(service)) {
        table.addRow({key, value});
    }
    return table;
}

// Everything "show" tells a person about @p service: the fields that have a value, the
// desktop actions and the further properties.
QString applicationDetailsText(const MoxServicePtr &service)
{
    const Visibility visibility = visibilityOf(service);
    const std::optional<bool> startupNotify = service->startupNotify();
    QString shown = yesNo(visibility.shown);
    // The reasons follow the yes or no on the same line, as in "no: first reason; second reason".
    if (!visibility.reasons.isEmpty()) {
        shown += QStringLiteral(": ") + visibility.reasons.join(QStringLiteral("; "));
    }
    // Rows with a yes or no always have a value and therefore always appear. The user name is
    // filled in only when the application runs as another user; otherwise the row is blank and is
    // dropped.
    const QList<QPair<QString, QString>> lines{
        {QStringLiteral("Name"), service->name()},
        {QStringLiteral("Generic name"), service->genericName()},
        {QStringLiteral("Comment"), service->comment()},
        {QStringLiteral("Storage id"), service->storageId()},
        {QStringLiteral("Desktop name"), service->desktopEntryName()},
        {QStringLiteral("Menu id"), service->menuId()},
        {QStringLiteral("Entry path"), service->entryPath()},
        {QStringLiteral("Type"), service->property<QString>(QStringLiteral("Type"))},
        {QStringLiteral("Exec"), service->exec()},
        {QStringLiteral("Icon"), service->icon()},
        {QStringLiteral("Terminal"), yesNo(service->terminal())},
        {QStringLiteral("Terminal options"), service->terminalOptions()},
        {QStringLiteral("Working directory"), service->workingDirectory()},
        {QStringLiteral("Categories"), joined(service->categories())},
        {QStringLiteral("Keywords"), joined(service->keywords())},
        {QStringLiteral("Form factors"), joined(formFactorsOf(service))},
        {QStringLiteral("MIME types"), joined(service->mimeTypes())},
        {QStringLiteral("Protocols"), joined(service->supportedProtocols())},
        {QStringLiteral("Allow as default"), yesNo(allowedAsDefault(service))},
        {QStringLiteral("Multiple files"), yesNo(service->allowMultipleFiles())},
        {QStringLiteral("Discrete GPU"), yesNo(service->runOnDiscreteGpu())},
        {QStringLiteral("Startup notify"), startupNotify ? yesNo(*startupNotify) : QStringLiteral("not said")},
        {QStringLiteral("Documentation"), service->docPath()},
        {QStringLiteral("Alias for"), service->aliasFor()},
        {QStringLiteral("Run as"), service->substituteUid() ? service->username() : QString()},
        {QStringLiteral("Current desktops"), currentDesktops().join(QLatin1Char(':'))},
        {QStringLiteral("Shown"), shown},
    };
    // Empty fields say nothing to a person; the JSON answer keeps every key.
    QString text = labelled(lines, true);
    const Table actions = actionTable(service);
    if (!actions.isEmpty()) {
        text += QStringLiteral("\nActions:\n") + actions.render();
    }
    const Table properties = propertyTable(service);
    if (!properties.isEmpty()) {
        text += QStringLiteral("\nProperties:\n") + properties.render();
    }
    return text;
}
}

// An ambiguous id counts as not found, since picking one of several could describe the wrong
// application. The JSON answer has a null application in both cases; the error message tells them
// apart.
int runShow(const Options &options, const QString &id)
{
    QStringList candidates;
    const MoxServicePtr service = findService(id, &candidates);
    if (!service) {
        if (options.json) {
            printJson(QJsonObject{{QStringLiteral("query"), id}, {QStringLiteral("application"), QJsonValue()}});
        }
        printError(notFoundMessage(id, candidates));
        return ExitNothing;
    }
    if (options.json) {
        printJson(QJsonObject{{QStringLiteral("query"), id}, {QStringLiteral("application"), applicationDetailsJson(service)}});
    } else {
        printOut(applicationDetailsText(service));
    }
    return ExitFound;
}

int runList(const Options &options)
{
    QList<MoxServicePtr> services = MoxService::allServices();
    // The predicate answers true for what is to go: first whatever isListed rejects, then, if a
    // category was given, services outside it.
    services.removeIf([&](const MoxServicePtr &service) {
        if (!isListed(service, options.all)) {
            return true;
        }
        if (options.category.isEmpty()) {
            return false;
        }
        const QStringList categories = service->categories();
        // Compares whole category names without regard to case: "game" finds "Game" but not
        // "BoardGame".
        return !categories.contains(options.category, Qt::CaseInsensitive);
    });
    std::sort(services.begin(), services.end(), lessByName);

    QJsonArray list;
    QStringList headers{QStringLiteral("STORAGE ID"), QStringLiteral("NAME"), QStringLiteral("GENERIC NAME")};
    // The extra header and the extra cell further down depend on the same option and must stay
    // paired, or rows and columns no longer line up.
    if (options.all) {
        headers.append(QStringLiteral("NOTE"));
    }
    Table table(headers);
    for (const MoxServicePtr &service : std::as_const(services)) {
        QJsonObject object = serviceSummary(service);
        object.insert(QStringLiteral("categories"), QJsonArray::fromStringList(service->categories()));
        object.insert(QStringLiteral("hidden"), service->noDisplay());
        object.insert(QStringLiteral("application"), service->isApplication());
        list.append(object);
        QStringList row{service->storageId(), service->name(), service->genericName()};
        if (options.all) {
            // An entry that is both hidden and not an application gets the second note, as it
            // would not be listed as an application even if it were shown.
            row.append(!service->isApplication() ? QStringLiteral("not an application")
                           : service->noDisplay() ? QStringLiteral("hidden")
                                                  : QString());
        }
        table.addRow(row);
    }
    if (options.json) {
        printJson(QJsonObject{{QStringLiteral("category"), options.category.isEmpty() ? QJsonValue() : QJsonValue(options.category)},
                              {QStringLiteral("applications"), list}});
    } else if (!services.isEmpty()) {
        printOut(table.render());
    }
    if (services.isEmpty()) {
        // With a category the empty result may only mean that the category has no members, so the
        // message does not claim that nothing is installed.
        if (!options.category.isEmpty()) {
            printError(QStringLiteral("no application in the category %1").arg(quoted(options.category)));
        } else {
            printError(QStringLiteral("no applications are installed"));
        }
        return ExitNothing;
    }
    return ExitFound;
}

int runSearch(const Options &options, const QString &text)
{
    struct Hit {
        MoxServicePtr service;
        MatchKind kind;
    };
    QList<Hit> hits;
    const QList<MoxServicePtr> services = MoxService::allServices();
    for (const MoxServicePtr &service : services) {
        if (!isListed(service, options.all)) {
            continue;
        }
        // The kind is kept with the service because it is needed twice, for sorting and for the
        // output.
        const MatchKind kind = matchOf(service, text);
        if (kind != NoMatch) {
            hits.append(Hit{service, kind});
        }
    }
    // The better kind of match comes first, and within one kind the order is by name.
    std::sort(hits.begin(), hits.end(), [](const Hit &a, const Hit &b) {
        if (a.kind != b.kind) {
            return a.kind < b.kind;
        }
        return lessByName(a.service, b.service);
    });

    QJsonArray list;
    Table table({QStringLiteral("MATCH"), QStringLiteral("STORAGE ID"), QStringLiteral("NAME"), QStringLiteral("GENERIC NAME")});
    for (const Hit &hit : std::as_const(hits)) {
        QJsonObject object = serviceSummary(hit.service);
        object.insert(QStringLiteral("match"), matchName(hit.kind));
        list.append(object);
        table.addRow({matchName(hit.kind), hit.service->storageId(), hit.service->name(), hit.service->genericName()});
    }
    if (options.json) {
        printJson(QJsonObject{{QStringLiteral("query"), text}, {QStringLiteral("applications"), list}});
    } else if (!hits.isEmpty()) {
        printOut(table.render());
    }
    if (hits.isEmpty()) {
        printError(QStringLiteral("no application matches %1").arg(quoted(text)));
        return ExitNothing;
    }
    return ExitFound;
}

// An empty path means the root. The path in the JSON answer is the normalised one, not what was
// typed: "games" is echoed as "games/" even if the menu found is "Games/".
int runMenu(const Options &options, const QString &path)
{
    const QString relPath = normalisedMenuPath(path);
    QStringList candidates;
    const MoxServiceGroupPtr group = findMenu(relPath, &candidates);
    if (!group) {
        if (options.json) {
            printJson(QJsonObject{{QStringLiteral("path"), relPath}, {QStringLiteral("menu"), QJsonValue()}});
        }
        // A missing root means that there is no menu at all, whereas any other path may be
        // ambiguous or simply wrong; each case gets its own message.
        if (relPath == QLatin1String("/")) {
            printError(QStringLiteral("there is no application menu%1")
                           .arg(noApplicationsInstalled() ? QStringLiteral(": no applications are installed") : QString()));
        } else if (!candidates.isEmpty()) {
            printError(QStringLiteral("%1 could be any of the menus %2; name one by its path").arg(quoted(relPath), joined(candidates)));
        } else {
            printError(QStringLiteral("no menu %1").arg(quoted(relPath)));
        }
        return ExitNothing;
    }

    // The starting depth of 1 counts the requested menu itself towards the depth limit.
    const QList<MenuItem> items = MenuReader(options.raw).read(group, 1);
    MenuPrinter printer(options.raw);
    // A menu without a caption is titled by its path alone.
    if (group->caption().isEmpty()) {
        printer.table().addRow({group->relPath()});
    } else {
        printer.table().addRow({group->caption() + QLatin1Char('/'), group->relPath()});
    }
    const QJsonArray entries = printer.print(items, 1);
    if (options.json) {
        QJsonObject menu = groupJson(group);
        menu.insert(QStringLiteral("entries"), entries);
        printJson(QJsonObject{{QStringLiteral("path"), relPath}, {QStringLiteral("raw"), options.raw}, {QStringLiteral("menu"), menu}});
    } else {
        printOut(printer.table().render());
    }
    // Judged after printing, so the title row or the JSON object still appears for an empty menu.
    // Separators and headers alone do not make a menu count as filled.
    if (printer.count() == 0) {
        printError(QStringLiteral("the menu %1 is empty%2")
                       .arg(quoted(relPath), noApplicationsInstalled() ? QStringLiteral(": no applications are installed") : QString()));
        return ExitNothing;
    }
    return ExitFound;
}

int runRebuild(const Options &options)
{
    bool built = false;
    // Filled inside the block below, because the builder and its counts are gone once the block
    // ends.
    int written[3] = {0, 0, 0};
    {
        MoxBuildCadex builder;
        // The builder's argument asks for reuse, the option for its opposite, hence the negation.
        built = builder.recreate(!options.full);
        written[0] = builder.writtenServiceCount();
        written[1] = builder.writtenMimeTypeCount();
        written[2] = builder.writtenGroupCount();
    }
    // Must follow the build and precede readState, whose lookups would otherwise still be answered
    // from the old file.
    MoxCadex::clearCaches();
    if (!built) {
        if (options.json) {
            printJson(QJsonObject{{QStringLiteral("path"), MoxCadex::absoluteFilePath()}, {QStringLiteral("built"), false}});
        }
        printError(QStringLiteral("could not build the database at %1").arg(MoxCadex::absoluteFilePath()));
        return ExitNothing;
    }
    // Reads the new database back, so the counts shown are those found in it; the builder's own
    // counts are given separately under "written".
    const DatabaseState state = readState(options.databaseAtStart);
    if (options.json) {
        QJsonObject object = stateJson(state);
        // These replace the values from stateJson. A comparison with the stamps from the start
        // would call the database not fresh, although this command has just brought it up to date.
        object.insert(QStringLiteral("built"), true);
        object.insert(QStringLiteral("rebuilt"), true);
        object.insert(QStringLiteral("fresh"), true);
        object.insert(QStringLiteral("full"), options.full);
        object.insert(QStringLiteral("written"),
                      QJsonObject{{QStringLiteral("applications"), written[0]},
                                  {QStringLiteral("mimeTypes"), written[1]},
                                  {QStringLiteral("menus"), written[2]}});
        printJson(object);
    } else {
        printOut(stateText(state, QStringLiteral("yes, built now")));
    }
    return ExitFound;
}

// Merely reading the state may build the database, so the report compares with the stamps from the
// start of the command. They stay the same if the query is run a second time, so a rebuild in the
// first run is still reported.
int runStatus(const Options &options)
{
    const DatabaseState state = readState(options.databaseAtStart);
    // Printed before the availability check, so a script gets the full state even when there is no
    // database.
    if (options.json) {
        printJson(stateJson(state));
    }
    if (!state.available) {
        printError(QStringLiteral("no database at %1, and none could be built").arg(state.path));
        return ExitNothing;
    }
    if (!options.json) {
        // The order of the tests matters. A database in memory also has no earlier file, and one
        // built for the first time may also count as rebuilt, so the more specific case is asked
        // first: memory, then no earlier file, then a replaced file, else current.
        const QString freshness = state.location == QLatin1String("memory") ? QStringLiteral("no, built now in memory")
            : !state.existedBefore                                       ? QStringLiteral("no, there was none: built now")
            : state.rebuilt                                              ? QStringLiteral("no, it was outdated or damaged: rebuilt now")
                                                                         : QStringLiteral("yes");
        printOut(stateText(state, freshness));
    }
    return ExitFound;
}

}
