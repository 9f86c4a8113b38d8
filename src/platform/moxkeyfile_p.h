#ifndef MOXKEYFILE_P_H
#define MOXKEYFILE_P_H

#include <QByteArray>
#include <QList>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

/**
 * The key-file syntax shared by configuration and desktop files.
 *
 * Values are kept as they stand in the file ("raw": escapes not yet resolved), because
 * how an escape reads depends on the caller: a plain string keeps "\;" as two characters,
 * an XDG list turns it into a literal semicolon.
 *
 * Duplicates: a group that appears again continues the first one; a key that appears
 * again in the same group replaces the earlier value (the last one wins), as a later
 * file of a cascade does.
 */
namespace MoxKeyFile
{
/// Keys, values and group names are views into the decoded text of the file they were
/// read from: parsing copies nothing, and the owner keeps the texts alive (see parse()).
using KeyMap = QHash<QStringView, QStringView>;

struct Entry {
    QStringView key;
    QStringView value;
    /// Where the first "[" of the key stands ("Name[de]": 4); -1 when it has none.
    qint32 bracket = -1;
    /// False once a later line of the group set the same key again.
    bool live = true;
};

/// Keys of a file's lines that belong to one group: from @c first among the keys up to
/// the next run's first; @c group is the group's position (as Groups::obtain() gave it).
struct EntryRun {
    qsizetype group;
    size_t first;
};

/// One group's keys in the order the file wrote them, found through a table of their
/// hashes: a desktop group holds a hundred keys and more, most of them translations.
class Group
{
public:
    explicit Group(QStringView name = {})
        : m_name(name)
    {
    }
    QStringView name() const { return m_name; }
    /// Every line's key, superseded ones marked; iterate and skip those not live.
    const std::vector<Entry> &entries() const { return m_entries; }
    bool isEmpty() const { return m_entries.empty(); }
    /// The value of @p key, the last one the file set.
    std::optional<QStringView> value(QStringView key) const;
    bool contains(QStringView key) const { return find(key) >= 0; }
    /// The position among entries() of @p key's live entry; -1 when it is absent.
    qsizetype find(QStringView key) const;

private:
    friend class Groups;
    /// Indexes the keys added since, marking the values they replace.
    void index();
    QStringView m_name;
    std::vector<Entry> m_entries;
    /// Open addressing: an entry's position plus one, 0 for a free slot.
    std::vector<qint32> m_slots;
    size_t m_indexed = 0;
};

/// The groups of a key file, in the order they first appeared.
class Groups
{
public:
    const Group *find(QStringView name) const;
    /// The position of the group @p name, added (empty) when there is none yet.
    qsizetype obtain(QStringView name);
    /// Adds the keys of a file's lines to their groups (@p runs tells which go where, in
    /// order), each group's list grown once.
    void addEntries(const std::vector<Entry> &entries, const std::vector<EntryRun> &runs);
    /// Removes the unnamed group if no key went into it.
    void dropEmptyUnnamed();
    /// Indexes the keys added since the last call; lookups need it.
    void index();
    qsizetype size() const { return m_groups.size(); }
    bool isEmpty() const { return m_groups.empty(); }
    void clear();
    std::vector<Group>::const_iterator begin() const { return m_groups.cbegin(); }
    std::vector<Group>::const_iterator end() const { return m_groups.cend(); }

private:
    std::vector<Group> m_groups;
    /// Only for files of many groups: a few are found faster by looking at each.
    QHash<QStringView, qsizetype> m_byName;
};

/// Files larger than this are refused: a key file is small, and reading one must not
/// allocate without bound.
constexpr qint64 MaxFileSize = 64 * 1024 * 1024;
/// Groups beyond this many are skipped: each costs a table of its own, and a file within
/// the size limit could hold millions. Desktop files have a few, configuration files at
/// most some hundreds.
constexpr qsizetype MaxGroups = 10000;

enum class ReadResult {
    Ok,
    Missing,
    Failed,
};
/// What the open file was when it was read: the modification time is taken before the
/// contents, so a later change shows as a newer time.
struct FileStatus {
    bool regular = false;
    qint64 modifiedSecs = 0;
    /// The first line (counted from 1) whose bytes are not UTF-8 text; 0 when every line
    /// is. Set by the reader that decodes the contents, not by readFile().
    int firstNonTextLine = 0;
};
/// Reads a regular file whole (bounded by MaxFileSize); a missing file is not an error.
/// @p status, when given, is set once the file is open and its status known (also when
/// reading it then fails), and left alone otherwise.
ReadResult readFile(const QString &path, QByteArray *data, std::optional<FileStatus> *status = nullptr);
/// @p data as text; @p firstNonTextLine, when given, is set to the first line (from 1)
/// that is not valid UTF-8, or 0 (such bytes become replacement characters).
QString decodeText(const QByteArray &data, int *firstNonTextLine = nullptr);

struct Line {
    enum Kind {
        Blank, ///< empty or a comment
        Group,
        Key,
        Invalid, ///< neither of the others, or a key or value that holds a NUL
        InvalidGroup, ///< looks like a group header but is not one
    };
    Kind kind = Blank;
    QString name; ///< group name or key
    QString value; ///< raw value of a key
};
struct LineView {
    Line::Kind kind = Line::Blank;
    QStringView name;
    QStringView value;
};
/// Classifies one line of decoded text (without its line break; a trailing "\r" is ignored).
LineView parseLine(QStringView text);
/// Classifies one line (without its line break; a trailing "\r" is ignored).
Line parseLine(const QByteArray &raw);
QList<QByteArray> splitLines(const QByteArray &data);
/// Translations in one group that a reader passes over unless they are for one of the
/// given locale suffixes: a key that has "[" is kept only as "Key[suffix]" with such a
/// suffix. Keeping, indexing and walking the other languages' lines would cost more than
/// all the rest of a desktop file.
struct TranslationFilter {
    QStringView group;
    const QStringList *suffixes = nullptr;
};
/// Adds the groups and keys of @p text (a whole decoded file) to @p groups; @p path names
/// the file in warnings. The views in @p groups point into @p text, which must outlive
/// them unchanged. With @p filter, the lines it passes over are read (and warned about)
/// as usual but not kept.
void parse(const QString &text, const QString &path, Groups &groups, const TranslationFilter *filter = nullptr);

/// decodeText() and parse() in one, as they would read @p data: the text the views in
/// @p groups point into is answered (keep it unchanged while they are used). Well-formed
/// UTF-8 read into empty groups is decoded only where a key, value or group name is kept.
QString decodeAndParse(const QByteArray &data, const QString &path, Groups &groups, int *firstNonTextLine,
                       const TranslationFilter *filter = nullptr);

/// Equal short strings read from many files, held once: a build reads the same categories,
/// MIME types and key names thousands of times, and a copy of each would be an allocation
/// kept as long as the service that read it. One per thread: it is not locked.
class SharedStrings
{
public:
    /// A string equal to @p text, the same one each time (longer ones are plain copies).
    QString get(QStringView text);
    /// Longer strings are seldom the same twice; leaving them out keeps the table small.
    static constexpr qsizetype MaxLength = 64;
    /// The table starts afresh past this many, so that files of ever new names cannot grow it.
    static constexpr size_t MaxStrings = 4096;

private:
    std::vector<QString> m_strings;
    std::vector<size_t> m_hashes;
    /// Open addressing: a string's position plus one, 0 for a free slot.
    std::vector<qint32> m_slots;
};

/// "\s" "\n" "\t" "\r" "\\" resolved; any other escape (such as "\;") kept as it is.
QString decodeString(QStringView raw);
/// The raw form of @p value that decodeString() turns back into @p value.
QString encodeString(const QString &value);
/// Split at ";", "\;" being a literal semicolon; empty items dropped. With @p shared, the
/// items are taken from it.
QStringList decodeXdgList(QStringView raw, SharedStrings *shared = nullptr);
/// Items joined by ";" (with the customary trailing ";"), semicolons in items escaped.
QString encodeXdgList(const QStringList &items);
/// A decoded value split at ",", "\," being a literal comma; the empty string is the empty list.
QStringList decodeCommaList(const QString &value);
QString encodeCommaList(const QStringList &items);

/// The locale suffixes to try for a translated key, best first ("de_DE@euro", "de_DE",
/// "de@euro", "de", ...), from LANGUAGE, then LC_ALL, LC_MESSAGES or LANG.
QStringList localeSuffixes();

/// Whether @p key / @p group can be written without breaking the file's syntax.
bool isWritableKey(const QString &key);
bool isWritableGroup(const QString &group);
}

#endif
