/*
 * Reads key files into groups and layers unsaved changes over them, for one file or for a cascade
 * in which later files override earlier ones. Setters only stage a change in the pending map,
 * which reads consult before the parsed files. sync() merges the persistent changes into the lines
 * of the file on disk under a lock, replaces the file and loads everything again. Raw values
 * travel as views into the loaded texts or the pending changes, so a reload or a new change can
 * invalidate them. Destroying a MoxConfig with persistent changes left writes them.
 */
#include "moxconfig_p.h"
#include "moxconfigprivate_p.h"
#include "moxconfiggroup_p.h"

#include "moxfiletrust_p.h"
#include "moxservicelogging_p.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QVarLengthArray>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using MoxKeyFile::Line;

// With an empty path there is nothing to read, sync() refuses to write persistent changes, and the
// location is simply the given type. With a path, the location stays open until location() derives
// it. load() comes last because it uses the file list and the translation filter set before it.
std::unique_ptr<MoxConfigPrivate> MoxConfigPrivate::singleFile(const QString &name, const QString &path,
                                                               QStandardPaths::StandardLocation type,
                                                               const QString &onlyCurrentTranslationsIn)
{
    auto d = std::make_unique<MoxConfigPrivate>();
    d->name = name;
    d->onlyCurrentTranslationsIn = onlyCurrentTranslationsIn;
    d->type = type;
    if (path.isEmpty()) {
        d->locationType = type;
    }
    if (!path.isEmpty()) {
        d->files = QStringList{path};
    }
    d->writePath = path;
    d->load();
    return d;
}

// Compares cleaned paths as text, without resolving links. The character after the prefix must be
// a slash, so "/a/apps-old/x" is not inside "/a/apps"; a directory such as "/" already ends in
// one, hence the second test. A directory is not inside itself.
bool MoxConfigPrivate::isInside(const QString &path, const QStringList &dirs)
{
    const QString clean = QDir::cleanPath(path);
    return std::any_of(dirs.cbegin(), dirs.cend(), [&](const QString &dir) {
        const QString d = QDir::cleanPath(dir);
        return !d.isEmpty() && clean.size() > d.size() && clean.startsWith(d)
            && (clean.at(d.size()) == QLatin1Char('/') || d.endsWith(QLatin1Char('/')));
    });
}

QStandardPaths::StandardLocation MoxConfigPrivate::locationOf(const QString &path, QStandardPaths::StandardLocation fallback)
{
    if (isInside(path, QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation))) {
        return QStandardPaths::ApplicationsLocation;
    }
    return fallback;
}

// Pending changes are left alone and go on overriding what is loaded here. Views handed out
// earlier into the old texts must not be used afterwards.
void MoxConfigPrivate::load()
{
    groups.clear();
    texts.clear();
    fileStatus.reset();
    localeSuffixes = MoxKeyFile::localeSuffixes();
    if (cascade) {
        // Least important first, so that every later file overrides; the user's own file last.
        files.clear();
        QStringList dirs = QStandardPaths::standardLocations(type);
        const QString writableDir = QStandardPaths::writableLocation(type);
        // The user's directory is taken out so that its file is not read twice: it is appended
        // once, at the end. With the locations [home, site, vendor] the files become vendor, site,
        // home.
        dirs.removeAll(writableDir);
        for (auto it = dirs.crbegin(); it != dirs.crend(); ++it) {
            files.append(*it + QLatin1Char('/') + name);
        }
        files.append(writePath);
    }
    const MoxKeyFile::TranslationFilter filter{onlyCurrentTranslationsIn, &localeSuffixes};
    // Only a null string turns the filter off; an empty string that is not null still filters.
    const MoxKeyFile::TranslationFilter *const filtered = onlyCurrentTranslationsIn.isNull() ? nullptr : &filter;
    for (const QString &file : std::as_const(files)) {
        QByteArray data;
        // A file that cannot be read is skipped, so load() has no failure to report. The status is
        // recorded only for a single file, as it could not describe several at once.
        if (MoxKeyFile::readFile(file, &data, files.size() == 1 ? &fileStatus : nullptr) == MoxKeyFile::ReadResult::Ok) {
            int firstNonTextLine = 0;
            texts.append(MoxKeyFile::decodeAndParse(data, file, groups, &firstNonTextLine, filtered));
            if (fileStatus) {
                fileStatus->firstNonTextLine = firstNonTextLine;
            }
        }
    }
}

// A pending change wins over the files, and a pending removal answers nullopt even when a file has
// the key. An empty optional therefore means "no such key", while an existing key with an empty
// value gives an empty view.
std::optional<QStringView> MoxConfigPrivate::raw(QStringView group, QStringView key) const
{
    if (!pending.isEmpty()) {
        const auto g = pending.constFind(group.toString());
        if (g != pending.cend()) {
            const auto k = g->constFind(key.toString());
            if (k != g->cend()) {
                if (!k->raw) {
                    return std::nullopt;
                }
                return QStringView(*k->raw);
            }
        }
    }
    if (const MoxKeyFile::Group *g = groups.find(group)) {
        return g->value(key);
    }
    return std::nullopt;
}

// Tries the locale suffixes in their order and falls back to the plain key. With the suffixes
// "de_DE" and "de", and a group holding Name and Name[de], the lookup misses Name[de_DE] and
// returns the value of Name[de]. A key that already contains a bracket is read literally.
std::optional<QStringView> MoxConfigPrivate::translatedRaw(QStringView group, QStringView key) const
{
    if (key.contains(QLatin1Char('['))) {
        return raw(group, key);
    }
    // Without pending changes the group is looked up once for every candidate name.
    const MoxKeyFile::Group *keys = nullptr;
    if (pending.isEmpty()) {
        keys = groups.find(group);
        if (!keys) {
            return std::nullopt;
        }
    }
    // "Key[suffix]" is put together on the stack: this runs for every translated read.
    QVarLengthArray<QChar, 128> name;
    for (const QString &suffix : localeSuffixes) {
        name.clear();
        name.append(key.data(), key.size());
        name.append(QLatin1Char('['));
        name.append(suffix.constData(), suffix.size());
        name.append(QLatin1Char(']'));
        const QStringView candidate(name.constData(), name.size());
        if (keys) {
            if (auto value = keys->value(candidate)) {
                return value;
            }
        } else if (auto value = raw(group, candidate)) {
            return value;
        }
    }
    if (keys) {
        return keys->value(key);
    }
    return raw(group, key);
}

// The map holds views, not copies: keys and values point into the loaded texts or the pending
// changes and outlive the map itself, but not a reload. Pending changes go in last, so that they
// replace or remove what the files say.
MoxKeyFile::KeyMap MoxConfigPrivate::rawGroup(QStringView group) const
{
    MoxKeyFile::KeyMap result;
    if (const MoxKeyFile::Group *g = groups.find(group)) {
        result.reserve(g->entries().size());
        for (const MoxKeyFile::Entry &entry : g->entries()) {
            if (entry.live) {
                result.insert(entry.key, entry.value);
            }
        }
    }
    if (pending.isEmpty()) {
        return result;
    }
    const auto g = pending.constFind(group.toString());
    if (g != pending.cend()) {
        for (auto it = g->cbegin(); it != g->cend(); ++it) {
            if (it->raw) {
                result.insert(QStringView(it.key()), QStringView(*it->raw));
            } else {
                result.remove(QStringView(it.key()));
            }
        }
    }
    return result;
}

bool MoxConfigPrivate::isCurrentTranslation(QStringView key, QStringView *plain) const
{
    // For "Name[de]" the bracket is at 4 and the size is 8, so the suffix is the 8 - 4 - 2 = 2
    // characters from position 5, "de", and the plain key is "Name". A key that begins with a
    // bracket has no plain key and is refused.
    const qsizetype bracket = key.indexOf(QLatin1Char('['));
    if (bracket <= 0 || !key.endsWith(QLatin1Char(']'))) {
        return false;
    }
    const QStringView suffix = key.mid(bracket + 1, key.size() - bracket - 2);
    for (const QString &s : localeSuffixes) {
        if (s == suffix) {
            *plain = key.left(bracket);
            return true;
        }
    }
    return false;
}

QStandardPaths::StandardLocation MoxConfigPrivate::location() const
{
    // Worked out on the first call and then kept, so the standard locations are searched at most
    // once.
    if (!locationType) {
        locationType = writePath.isEmpty() ? type : locationOf(writePath, type);
    }
    return *locationType;
}

// The user's file may be a link into a dotfiles repository: write to what it points at,
// so the link survives (a save file would otherwise replace the link with a file). A
// link is only followed when it and its directory belong to the user: one planted by
// somebody else (in a directory others may write) would make the user write wherever it
// points. Answers an empty string, with @p problem set, for a loop of links and for a
// link that may not be followed.
static QString resolveLinks(const QString &path, QString *problem)
{
    QString current = path;
    // Each round follows one link and repeats the ownership checks, as every link of a chain could
    // lead elsewhere. The limit of 40 is what ends a loop.
    for (int hops = 0; hops < 40; ++hops) {
        const QByteArray encoded = QFile::encodeName(current);
        struct stat link;
        // A path that does not exist ends the search as well: the target of a dangling link is
        // returned, so that sync() can create the file there.
        if (::lstat(encoded.constData(), &link) != 0 || !S_ISLNK(link.st_mode)) {
            return current;
        }
        const QString dir = MoxFileTrust::directoryOf(current);
        struct stat dirInfo;
        if (link.st_uid != ::geteuid()) {
            *problem = QStringLiteral("it is a symbolic link of another user (uid %1)").arg(link.st_uid);
            return QString();
        }
        if (::stat(QFile::encodeName(dir).constData(), &dirInfo) != 0 || dirInfo.st_uid != ::geteuid()
            || !MoxFileTrust::directoryProblem(dirInfo).isEmpty()) {
            *problem = QStringLiteral("the symbolic link %1 lies in %2, a directory that is not the user's alone").arg(current, dir);
            return QString();
        }
        // readlink rather than QFileInfo: the latter cannot name the target of a loop.
        char buffer[4096];
        const ssize_t length = ::readlink(encoded.constData(), buffer, sizeof(buffer) - 1);
        if (length < 0) {
            return current;
        }
        const QString target = QFile::decodeName(QByteArray(buffer, int(length)));
        // A relative target counts from the directory of the link: "../dot/apprc" read from
        // /home/u/.config/apprc becomes /home/u/dot/apprc.
        current = QDir::isAbsolutePath(target) ? target : QDir::cleanPath(QFileInfo(current).absolutePath() + QLatin1Char('/') + target);
    }
    *problem = QStringLiteral("its symbolic links form a loop");
    return QString();
}

// Replaces (or removes) one key in the lines of a file, leaving every other line as it was.
// A key that appears twice is set in its last occurrence, the one that is read.
static void applyChange(QList<QByteArray> &lines, const QString &group, const QString &key, const std::optional<QString> &raw)
{
    QList<qsizetype> keyLines;
    // The place for a new key: after the last key of the group, or directly below its header when
    // it has none. For the lines "[A]", "x=1", "", "[B]" a new key of A goes to index 2, above the
    // blank line. It stays -1 when the group does not occur.
    qsizetype insertAt = -1;
    // Lines before the first header belong to the unnamed group.
    bool inGroup = group.isEmpty();
    if (inGroup) {
        insertAt = 0;
    }
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const Line line = MoxKeyFile::parseLine(lines.at(i));
        switch (line.kind) {
        case Line::Group:
            inGroup = line.name == group;
            if (inGroup) {
                insertAt = i + 1;
            }
            break;
        case Line::InvalidGroup:
            inGroup = false;
            break;
        case Line::Key:
            if (inGroup) {
                if (line.name == key) {
                    keyLines.append(i);
                }
                insertAt = i + 1;
            }
            break;
        case Line::Blank:
        case Line::Invalid:
            break;
        }
    }
    if (!raw) {
        // Every occurrence goes, since removing just the last would bring an earlier one back into
        // effect. Going backwards keeps the remaining indexes right while lines disappear.
        for (auto it = keyLines.crbegin(); it != keyLines.crend(); ++it) {
            lines.removeAt(*it);
        }
        return;
    }
    const QByteArray text = key.toUtf8() + '=' + raw->toUtf8();
    if (!keyLines.isEmpty()) {
        lines[keyLines.constLast()] = text;
    } else if (insertAt >= 0) {
        lines.insert(insertAt, text);
    } else {
        // A new group is set off from what precedes it by one blank line, unless the last line is
        // blank already.
        if (!lines.isEmpty() && !lines.constLast().trimmed().isEmpty()) {
            lines.append(QByteArray());
        }
        lines.append('[' + group.toUtf8() + ']');
        lines.append(text);
    }
}

bool MoxConfigPrivate::sync()
{
    // Works on a copy of the persistent changes. The pending map stays untouched until the file
    // has been replaced, so every failure below keeps the changes for another attempt.
    QMap<QString, QMap<QString, Change>> changes;
    for (auto g = pending.cbegin(); g != pending.cend(); ++g) {
        for (auto k = g->cbegin(); k != g->cend(); ++k) {
            if (k->persistent) {
                changes[g.key()].insert(k.key(), *k);
            }
        }
    }
    if (changes.isEmpty()) {
        return true;
    }
    if (writePath.isEmpty()) {
        qCWarning(MOXSERVICE_CADEX) << "No file to write the configuration" << name << "to";
        return false;
    }
    QString problem;
    // From here on the directory, the lock and the file are those of the link's target, so that
    // programs reaching the same file through different links share one lock.
    const QString target = resolveLinks(writePath, &problem);
    if (target.isEmpty()) {
        qCWarning(MOXSERVICE_CADEX).noquote() << "Not writing" << writePath << "because" << problem;
        return false;
    }
    const QString dir = QFileInfo(target).absolutePath();
    if (!QDir().mkpath(dir)) {
        qCWarning(MOXSERVICE_CADEX) << "Cannot create the directory" << dir << "for" << target;
        return false;
    }

    // Re-read and merge under the lock, so that a concurrent writer's keys are kept.
    QLockFile lock(target + QLatin1String(".lock"));
    if (!lock.tryLock(20000)) {
        qCWarning(MOXSERVICE_CADEX) << "Cannot lock" << target << "for writing, error" << lock.error();
        return false;
    }
    QByteArray data;
    // Other results than Failed go on, with whatever data was read; the changes are then applied
    // to possibly no lines at all.
    if (MoxKeyFile::readFile(target, &data) == MoxKeyFile::ReadResult::Failed) {
        // Writing now would replace content that could not be read.
        qCWarning(MOXSERVICE_CADEX) << "Not writing" << target << "because it cannot be read";
        return false;
    }
    QList<QByteArray> lines = MoxKeyFile::splitLines(data);
    for (auto g = changes.cbegin(); g != changes.cend(); ++g) {
        for (auto k = g->cbegin(); k != g->cend(); ++k) {
            applyChange(lines, g.key(), k.key(), k->raw);
        }
    }
    QByteArray contents;
    for (const QByteArray &line : std::as_const(lines)) {
        contents += line;
        contents += '\n';
    }
    // Renamed into place, never written through a link that appeared since the check;
    // the mode of the file it replaces is kept.
    const MoxFileTrust::Fd dirFd(::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    QString error = dirFd.isOpen() ? QString() : QString::fromLocal8Bit(std::strerror(errno));
    if (!dirFd.isOpen() || !MoxFileTrust::replaceFile(dirFd.get(), MoxFileTrust::fileNameOf(target), contents, std::nullopt, &error)) {
        qCWarning(MOXSERVICE_CADEX) << "Cannot write" << target << ":" << error;
        return false;
    }
    lock.unlock();

    // Changes that are not persistent were not written and must survive to keep overriding the
    // file. Emptied groups are dropped too, because the shorter read paths depend on
    // pending.isEmpty().
    for (auto g = pending.begin(); g != pending.end();) {
        for (auto k = g->begin(); k != g->end();) {
            k = k->persistent ? g->erase(k) : std::next(k);
        }
        g = g->isEmpty() ? pending.erase(g) : std::next(g);
    }
    // Brings in the values just written together with keys that another writer added since the
    // last load.
    load();
    return true;
}

// An absolute name is used as it is, and its location is derived from the path. Any other name is
// placed in the writable directory of the type, and only then does the cascade flag count. An
// empty name becomes the application's name plus "rc".
MoxConfig::MoxConfig(const QString &file, OpenFlags mode, QStandardPaths::StandardLocation type)
    : d(std::make_unique<MoxConfigPrivate>())
{
    d->name = file.isEmpty() ? QCoreApplication::applicationName() + QLatin1String("rc") : file;
    d->type = type;
    d->locationType = type;
    if (QDir::isAbsolutePath(d->name)) {
        d->writePath = QDir::cleanPath(d->name);
        d->files = QStringList{d->writePath};
        d->locationType = MoxConfigPrivate::locationOf(d->writePath, type);
    } else {
        d->writePath = QStandardPaths::writableLocation(type) + QLatin1Char('/') + d->name;
        d->cascade = mode & CascadeConfig;
        d->files = QStringList{d->writePath};
    }
    d->load();
}

// Takes over private data that is already loaded, as singleFile() returns it. It must not be null:
// the destructor already uses it.
MoxConfig::MoxConfig(std::unique_ptr<MoxConfigPrivate> dd)
    : d(std::move(dd))
{
}

MoxConfig::~MoxConfig()
{
    // The result of this sync() is lost, so a caller that must know about a failed write has to
    // call sync() itself first.
    if (isDirty()) {
        d->sync();
    }
}

QString MoxConfig::name() const
{
    return d->name;
}

QString MoxConfig::writableFilePath() const
{
    return d->writePath;
}

QStandardPaths::StandardLocation MoxConfig::locationType() const
{
    return d->location();
}

bool MoxConfig::hasGroup(const QString &name) const
{
    if (d->groups.find(name)) {
        return true;
    }
    const auto g = d->pending.constFind(name);
    // A group known only from pending changes exists once one of them sets a value; removals alone
    // do not create it.
    return g != d->pending.cend() && std::any_of(g->cbegin(), g->cend(), [](const MoxConfigPrivate::Change &c) {
               return c.raw.has_value();
           });
}

QStringList MoxConfig::groupList() const
{
    QStringList names;
    names.reserve(d->groups.size());
    for (const MoxKeyFile::Group &group : d->groups) {
        names.append(group.name().toString());
    }
    for (auto g = d->pending.cbegin(); g != d->pending.cend(); ++g) {
        if (!names.contains(g.key()) && hasGroup(g.key())) {
            names.append(g.key());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool MoxConfig::sync()
{
    return d->sync();
}

// Throws away all unsaved changes, persistent or not, before reading the files again.
void MoxConfig::reparseConfiguration()
{
    d->pending.clear();
    d->load();
}

bool MoxConfig::isDirty() const
{
    for (const auto &g : std::as_const(d->pending)) {
        for (const auto &change : g) {
            if (change.persistent) {
                return true;
            }
        }
    }
    return false;
}

QString MoxConfig::lookup(const QString &group, const QString &key, bool translated) const
{
    const auto value = translated ? d->translatedRaw(group, key) : d->raw(group, key);
    // A missing key gives a null string here; entry() answers nullopt instead, which tells it
    // apart from an empty value.
    return value ? MoxKeyFile::decodeString(*value) : QString();
}

bool MoxConfig::hasKey(const QString &group, const QString &key) const
{
    // Also true for a plain key of which only a translation for the current locale exists.
    return d->translatedRaw(group, key).has_value();
}

QMap<QString, QString> MoxConfig::entryMap(const QString &group) const
{
    const MoxKeyFile::KeyMap raw = d->rawGroup(group);
    QMap<QString, QString> result;
    QList<QStringView> plainKeys;
    for (auto it = raw.cbegin(); it != raw.cend(); ++it) {
        result.insert(it.key().toString(), MoxKeyFile::decodeString(it.value()));
        QStringView plain;
        if (!it.key().contains(QLatin1Char('['))) {
            plainKeys.append(it.key());
        } else if (d->isCurrentTranslation(it.key(), &plain)) {
            // A translation for the current locale stands for the plain key even without it.
            plainKeys.append(plain);
        }
    }
    // Runs after every raw value is in the map, so that the translation wins. With Name=File and
    // Name[de]=Datei in a German locale, both Name and Name[de] end up as Datei. A key listed
    // twice is just inserted twice with the same value.
    for (const QStringView key : std::as_const(plainKeys)) {
        const auto value = d->translatedRaw(group, key);
        if (value) {
            result.insert(key.toString(), MoxKeyFile::decodeString(*value));
        }
    }
    return result;
}

QStringList MoxConfig::keyList(const QString &group) const
{
    // The keys of entryMap() without decoding or translating a single value.
    const MoxKeyFile::KeyMap raw = d->rawGroup(group);
    QList<QStringView> keys;
    keys.reserve(raw.size());
    for (auto it = raw.cbegin(); it != raw.cend(); ++it) {
        keys.append(it.key());
        QStringView plain;
        if (d->isCurrentTranslation(it.key(), &plain) && !raw.contains(plain)) {
            keys.append(plain);
        }
    }
    std::sort(keys.begin(), keys.end());
    // Two current translations without their plain key add that key twice; std::unique() only
    // drops neighbours, hence the sort before it.
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    QStringList result;
    result.reserve(keys.size());
    for (const QStringView key : std::as_const(keys)) {
        result.append(key.toString());
    }
    return result;
}

// The plain keys of @p raw, sorted, each once: those without "[" and those that current
// translations stand for; @p bracketed, when given, gets every other key and its value.
static QList<QStringView> plainKeysOf(const MoxConfigPrivate &d, const MoxKeyFile::KeyMap &raw,
                                      QList<std::pair<QStringView, QStringView>> *bracketed = nullptr)
{
    QList<QStringView> keys;
    keys.reserve(raw.size());
    for (auto it = raw.cbegin(); it != raw.cend(); ++it) {
        const QStringView key = it.key();
        const qsizetype bracket = key.indexOf(QLatin1Char('['));
        if (bracket < 0) {
            keys.append(key);
            continue;
        }
        if (bracketed) {
            bracketed->append({key, it.value()});
        }
        // Most translations stand beside their plain key: that one is listed anyway.
        QStringView plain;
        // The cheap tests come first, so suffixes are compared only for a translation whose plain
        // key is absent.
        if (bracket > 0 && !raw.contains(key.left(bracket)) && d.isCurrentTranslation(key, &plain)) {
            keys.append(plain);
        }
    }
    // Two translations (say "de" and "de_DE") can stand for the same plain key.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

QStringList MoxConfig::plainKeyList(const QString &group) const
{
    // The temporary map is gone after this line, but the key views remain valid because they point
    // into the texts or the pending changes.
    const QList<QStringView> keys = plainKeysOf(*d, d->rawGroup(group));
    QStringList result;
    result.reserve(keys.size());
    for (const QStringView key : keys) {
        result.append(key.toString());
    }
    return result;
}

// Pending changes take a slower path through the single reads, which lists the keys sorted.
// Without them the entries are walked directly: plain keys come in entry order, followed by keys
// that only have translations. Callers cannot count on one order. The views last until the next
// change or reload.
void MoxConfig::groupEntries(const QString &group, QList<GroupEntry> *plain, QList<std::pair<QStringView, QStringView>> *bracketed) const
{
    plain->clear();
    if (bracketed) {
        bracketed->clear();
    }
    if (!d->pending.isEmpty()) {
        // Unsaved changes: each key read as a single read would read it. The views point
        // into the files' texts or the changes.
        const MoxKeyFile::KeyMap raw = d->rawGroup(group);
        for (const QStringView key : plainKeysOf(*d, raw, bracketed)) {
            plain->append(GroupEntry{key, d->translatedRaw(group, key).value_or(QStringView()), d->raw(group, key)});
        }
        return;
    }
    const MoxKeyFile::Group *keys = d->groups.find(group);
    if (!keys) {
        return;
    }
    const std::vector<MoxKeyFile::Entry> &entries = keys->entries();
    plain->reserve(qsizetype(entries.size()));
    // Where each plain key went in the list, by its position among the entries.
    QVarLengthArray<qint32, 256> listedAt(qsizetype(entries.size()), -1);
    // The entry's index, the position of its bracket, and the index of its suffix in
    // localeSuffixes, where a lower rank is the better match.
    struct Translation {
        qsizetype entry;
        qsizetype bracket;
        qsizetype rank;
    };
    QVarLengthArray<Translation, 32> translations;
    const QString *const suffixes = d->localeSuffixes.constData();
    const qsizetype suffixCount = d->localeSuffixes.size();
    // Most translations are of other languages: a filter of the suffixes' lengths and first
    // letters passes over them without comparing.
    const auto filterBit = [](QStringView suffix) {
        // For "de" this is 2 * 7 + 100 = 114, and 114 & 63 selects bit 50; "fr" gives 116 and bit
        // 52. "da" shares bit 50 with "de", so a set bit only means "maybe" and the exact
        // comparison must follow. The suffix must not be empty, since front() is read.
        return quint64(1) << ((quint64(suffix.size()) * 7 + suffix.front().unicode()) & 63);
    };
    quint64 filter = 0;
    for (qsizetype rank = 0; rank < suffixCount; ++rank) {
        filter |= filterBit(suffixes[rank]);
    }
    for (size_t n = 0; n < entries.size(); ++n) {
        const MoxKeyFile::Entry &entry = entries[n];
        if (!entry.live) {
            continue;
        }
        const QStringView key = entry.key;
        const qsizetype bracket = entry.bracket;
        if (bracket < 0) {
            listedAt[n] = qint32(plain->size());
            plain->append(GroupEntry{key, entry.value, entry.value});
            continue;
        }
        if (bracketed) {
            bracketed->append({key, entry.value});
        }
        // A translation for one of the current languages ("Name[de]"), best first.
        if (bracket == 0 || key.back() != u']') {
            continue;
        }
        const QStringView suffix = key.sliced(bracket + 1, key.size() - bracket - 2);
        if (suffix.isEmpty() || !(filter & filterBit(suffix))) {
            continue;
        }
        for (qsizetype rank = 0; rank < suffixCount; ++rank) {
            if (QStringView(suffixes[rank]) == suffix) {
                translations.append(Translation{qsizetype(n), bracket, rank});
                break;
            }
        }
    }
    // Entries from this index on are keys without a plain entry, appended by the loop below; only
    // that tail needs searching for them.
    const qsizetype plainCount = plain->size();
    // Starts one past the worst rank, so that any translation beats the plain value. With the
    // suffixes "de_DE" and "de" the start is 2: Name[de] has rank 1 and replaces the plain value,
    // then Name[de_DE] with rank 0 replaces that, in whichever order they stand.
    QVarLengthArray<qsizetype, 32> rankOf(plainCount, d->localeSuffixes.size());
    for (const Translation &t : std::as_const(translations)) {
        const MoxKeyFile::Entry &entry = entries[t.entry];
        const QStringView key = entry.key.first(t.bracket);
        qsizetype at = -1;
        const qsizetype plainEntry = keys->find(key);
        if (plainEntry >= 0) {
            at = listedAt[plainEntry];
        } else {
            // Only translations of this key stand in the group: it is listed all the same.
            for (qsizetype n = plainCount; n < plain->size(); ++n) {
                if (plain->at(n).key == key) {
                    at = n;
                    break;
                }
            }
            if (at < 0) {
                at = plain->size();
                plain->append(GroupEntry{key, entry.value, std::nullopt});
                // Keeps rankOf in step with the list, so that a better translation of the same key
                // can still replace this value.
                rankOf.append(t.rank);
                continue;
            }
        }
        if (t.rank < rankOf[at]) {
            rankOf[at] = t.rank;
            (*plain)[at].value = entry.value;
        }
    }
}

void MoxConfig::setValue(const QString &group, const QString &key, const QString &rawValue, WriteConfigFlags flags)
{
    if (!MoxKeyFile::isWritableKey(key) || !MoxKeyFile::isWritableGroup(group)) {
        qCWarning(MOXSERVICE_CADEX) << "Refusing to write the key" << key << "in group" << group << "of" << d->name
                                    << "- it cannot be stored in a key file";
        return;
    }
    // The value is stored in its raw form, since reads decode it. Reads see it at once, but only a
    // persistent change reaches the file, at the next sync(). A second change to the same key
    // replaces the first, flag included.
    d->pending[group].insert(key, MoxConfigPrivate::Change{rawValue, flags.testFlag(Persistent)});
}

void MoxConfig::removeKey(const QString &group, const QString &key, WriteConfigFlags flags)
{
    // The removal is recorded as a change without a value rather than by dropping the pending
    // entry, as it has to hide the key in the files until sync() deletes it there.
    d->pending[group].insert(key, MoxConfigPrivate::Change{std::nullopt, flags.testFlag(Persistent)});
}

std::optional<QString> MoxConfig::entry(const QString &group, const QString &key, bool translated) const
{
    const auto value = translated ? d->translatedRaw(group, key) : d->raw(group, key);
    if (!value) {
        return std::nullopt;
    }
    return MoxKeyFile::decodeString(*value);
}

std::optional<QString> MoxConfig::rawEntry(const QString &group, const QString &key, bool translated) const
{
    const auto value = translated ? d->translatedRaw(group, key) : d->raw(group, key);
    if (!value) {
        return std::nullopt;
    }
    // Copies the text, so the result stays usable after later changes or a reload.
    return value->toString();
}
