#ifndef MOXCADEXFORMAT_P_H
#define MOXCADEXFORMAT_P_H

#include <QDataStream>
#include <QList>
#include <QMap>
#include <QString>

#include <iterator>
#include <optional>
#include <type_traits>
#include <utility>

class MoxCadexEncoder;
class MoxCadexMemoryReader;

// The layout of the database file, shared by reader and builder, so that a field is
// never written one way and read another. Every number is big-endian; a string is its
// byte length (0xFFFFFFFF for a null string) and then UTF-16; a list is its count and
// then the items; a flag is one byte, 1 or 0 (any other value reads as true).
//
//   global header    version, factory table, header fields   (at 0)
//   per factory      factory header, entry records, entry-offset list, dictionary,
//                    and what the kind adds (the service section its offer list)
namespace MoxCadexFormat
{
/// QDataStream version of every database stream (QDataStream::Qt_5_2, big-endian, the
/// default byte order): the encoding above.
constexpr int StreamVersion = 15;
/// The database version written into the global header; older files are refused.
constexpr int DatabaseVersion = 306;

inline void prepare(QDataStream &stream)
{
    stream.setVersion(StreamVersion);
    stream.setByteOrder(QDataStream::BigEndian);
}

/**
 * The global header: the version (qint32) at VersionAt, then the factory table from
 * FactoryTableAt, pairs of factory id and section position (qint32 each) ended by an id
 * of 0, then the header fields: data directories (string), build time (qint64, ms since
 * the epoch), language (string), resource hash (qint32), and two stamp tables, of
 * directories and of files, each a string list of paths followed by one qint64 stamp
 * per path.
 */
namespace GlobalHeader
{
constexpr qint64 VersionAt = 0;
constexpr qint64 FactoryTableAt = 4;
/// Bytes of one pair of the factory table.
constexpr int FactoryTableEntrySize = 8;
/// More factories than any database holds: a table that goes on longer is damage.
constexpr int MaxFactories = 16;
}

/// One pair of the factory table.
struct FactoryTableEntry {
    qint32 id = 0;
    qint32 position = 0;
};

/// The header fields behind the factory table (and the version before it).
struct HeaderFields {
    qint32 version = DatabaseVersion;
    QString dataDirs;
    qint64 buildTime = 0;
    QString language;
    quint32 resourceHash = 0;
    QMap<QString, qint64> dirStamps;
    QMap<QString, qint64> fileStamps;
};

/// Appends the version and the factory table of @p table.
void encodeFactoryTable(MoxCadexEncoder &out, qint32 version, const QList<FactoryTableEntry> &table);
/// Appends the header fields that follow the factory table.
void encodeHeaderFields(MoxCadexEncoder &out, const HeaderFields &header);
/// The factory table, read from FactoryTableAt; null when it is cut off or has more
/// than MaxFactories pairs. @p r stands behind the table's end afterwards.
std::optional<QList<FactoryTableEntry>> readFactoryTable(MoxCadexMemoryReader &r);
/// The header fields (the version among them), read from @p r standing behind the
/// factory table; null when they are cut off or their counts cannot be.
std::optional<HeaderFields> readHeaderFields(MoxCadexMemoryReader &r, qint32 version);

/**
 * The header of a factory's section, at the position the factory table gives: three
 * qint32 positions. The entry records begin at EntriesBegin; at EntriesEnd stands the
 * entry-offset list (qint32 count, then one qint32 record position per entry, in
 * storage-id order); the dictionary (see MoxCadexDict) at DictOffset. A kind may add
 * positions of its own behind these (the service section its offer list, the group
 * section its base-name dictionary).
 */
namespace FactoryHeader
{
constexpr qint64 DictOffsetAt = 0;
constexpr qint64 EntriesBeginAt = 4;
constexpr qint64 EntriesEndAt = 8;
constexpr int Size = 12;
/// Bytes of one record position of the entry-offset list.
constexpr int EntryOffsetSize = 4;
}

/// The positions of a factory's header.
struct FactorySection {
    qint32 dictOffset = 0;
    qint32 entriesBegin = 0;
    qint32 entriesEnd = 0;
};
/// The header of the section at @p position; null when it lies outside the bytes.
std::optional<FactorySection> readFactoryHeader(MoxCadexMemoryReader &r, qint64 position);
/// Appends the header of @p section.
void encodeFactoryHeader(MoxCadexEncoder &out, const FactorySection &section);

/**
 * A name dictionary (MoxCadexDict), at the position its owner stores: the table size
 * (qint32), the hash positions (qint32 count, then the positions), then the table, one
 * qint32 slot each: 0 when empty, the record position of the one key there, or minus
 * the position of a duplicate list. The duplicate lists follow the table in slot order,
 * each pairs of record position (qint32) and key (string) ended by a 0.
 *
 * The stamp dictionary of the stamp section: pairs of path (string) and stamp (qint32),
 * sorted by path, ended by a null string and a 0.
 */
namespace Dictionary
{
constexpr int SlotSize = 4;
}

/**
 * Every entry record begins with the entry framing: its kind (qint32, a MoxCadexType),
 * then its path (string). The kinds' fields follow.
 *
 * MIME type record: name (string), the position of its offer list relative to the offer
 * block (qint32, -1 without offers).
 *
 * Group record: caption, icon, comment (strings), the child paths (string list), the base
 * group name (string), the child count (qint32), the no-display flag, the suppressed
 * generic names (string list), the directory entry's path (string), the layout (string
 * list), and the show-empty, inline-header, inline-alias and allow-inline flags.
 */
namespace EntryRecord
{
constexpr qint64 TypeAt = 0;
constexpr qint64 PathAt = 4;
}

/**
 * Service record, after the framing: the fields of Order. Lookups decode the hot fields
 * at once and step over the cold ones, which are decoded on first use, a group of
 * neighbouring cold fields at a time (coldGroupOf()).
 */
namespace ServiceRecord
{
enum class Field {
    Type, ///< string
    Name, ///< string
    Exec, ///< string
    Icon, ///< string
    Terminal, ///< flag
    TerminalOptions, ///< string
    WorkingDirectory, ///< string
    Comment, ///< string
    AllowAsDefault, ///< flag
    Properties, ///< the other keys: variant map of string or string list values
    ReservedString, ///< string, never filled
    ReservedFlag, ///< flag, always 0
    DesktopEntryName, ///< string
    Keywords, ///< string list
    GenericName, ///< string
    Categories, ///< string list
    MenuId, ///< string
    Actions, ///< qint32 count, then per action name, text, icon, exec (strings), data (variant), no-display flag
    FormFactors, ///< string list
    UntranslatedName, ///< string
    UntranslatedGenericName, ///< string
    MimeTypes, ///< string list
};
/// The fields in the order the record holds them.
inline constexpr Field Order[] = {
    Field::Type,        Field::Name,         Field::Exec,           Field::Icon,          Field::Terminal,
    Field::TerminalOptions, Field::WorkingDirectory, Field::Comment, Field::AllowAsDefault, Field::Properties,
    Field::ReservedString, Field::ReservedFlag, Field::DesktopEntryName, Field::Keywords, Field::GenericName,
    Field::Categories,  Field::MenuId,       Field::Actions,        Field::FormFactors,   Field::UntranslatedName,
    Field::UntranslatedGenericName, Field::MimeTypes,
};
enum ColdGroup { Launch, Texts, Properties, Names, Categories, Tail, MimeTypes, ColdGroupCount };
/// The group of cold fields @p field belongs to; -1 for a field decoded at once. The
/// fields a build reads of every service (categories, MIME types) have groups of their
/// own, so that reading them decodes nothing else.
constexpr int coldGroupOf(Field field)
{
    switch (field) {
    case Field::Exec:
    case Field::Icon:
        return Launch;
    case Field::TerminalOptions:
    case Field::WorkingDirectory:
    case Field::Comment:
        return Texts;
    case Field::Properties:
    case Field::ReservedString:
        return Properties;
    case Field::Keywords:
    case Field::GenericName:
        return Names;
    case Field::Categories:
        return Categories;
    case Field::FormFactors:
    case Field::UntranslatedName:
    case Field::UntranslatedGenericName:
        return Tail;
    case Field::MimeTypes:
        return MimeTypes;
    default:
        return -1;
    }
}
/// Whether @p field is the first of its cold group in Order (the fields of one group
/// stand together).
constexpr bool startsColdGroup(Field field)
{
    int previous = -1;
    for (const Field f : Order) {
        if (f == field) {
            return coldGroupOf(f) >= 0 && coldGroupOf(f) != previous;
        }
        previous = coldGroupOf(f);
    }
    return false;
}
/// Calls @p step with each field of Order in turn, as a std::integral_constant, so that
/// what is done per field is chosen when compiling: a record is read per lookup.
template<typename Step>
constexpr void forEachField(Step &&step)
{
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (step(std::integral_constant<Field, Order[I]>()), ...);
    }(std::make_index_sequence<std::size(Order)>());
}
/// The smallest action: four empty strings, an invalid variant and the flag.
constexpr int MinActionSize = 4 * 4 + 5 + 1;
}

/**
 * The offer block of the service section (its position stands behind the factory
 * header): one MIME type's records after the other, each MIME type's best first, ended
 * by a single 0 where the next record's MIME type position would be. A list ends at the
 * first record of another MIME type or at the terminator; no length is stored.
 */
namespace OfferRecord
{
/// Position of the MIME type record (qint32; 0 is the terminator).
constexpr qint64 MimeTypeAt = 0;
/// Position of the service record (qint32).
constexpr qint64 ServiceAt = 4;
/// Preference (qint32), which only ordered the list.
constexpr qint64 PreferenceAt = 8;
/// Inheritance level (qint32): 0 for the type itself, 1 for its parent, ...
constexpr qint64 LevelAt = 12;
constexpr int Size = 16;
constexpr int TerminatorSize = 4;
}
}

#endif
