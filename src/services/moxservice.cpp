#include "moxservice.h"
#include "moxservice_p.h"
#include "moxserviceaction_p.h"

#include "moxcadexencoder_p.h"
#include "moxcadexformat_p.h"
#include "moxcadexmapping_p.h"
#include "moxcadexmemoryreader_p.h"
#include "moxconfiggroup_p.h"
#include "moxdesktopfile_p.h"
#include "moxservicelogging_p.h"
#include "moxshell_p.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QMimeDatabase>
#include <QVarLengthArray>
#include <QStandardPaths>

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

namespace
{
// The file name of @p path without directory and without its last extension.
QString baseNameOf(const QString &path)
{
    // Cut as a view: one copy of the name, not of the path.
    QStringView name = QStringView(path).sliced(path.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot != -1) {
        name.truncate(dot);
    }
    return name.toString();
}

QStringList splitAtSpaces(const QString &value)
{
    return value.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// The keys of the desktop group that the service reads into fields of its own (or drops);
// every other plain key becomes a property.
enum KnownKey {
    KeyEncoding,
    KeyVersion,
    KeyHidden,
    KeyName,
    KeyType,
    KeyExec,
    KeyIcon,
    KeyTerminal,
    KeyTerminalOptions,
    KeyPath,
    KeyComment,
    KeyGenericName,
    KeyFormFactors,
    KeyKeywords,
    KeyMoxKeywords,
    KeyCategories,
    KeyMimeType,
    KeyAllowDefault,
    KeyActions,
    KnownKeyCount,
};

int knownKey(QStringView key)
{
    static constexpr QLatin1StringView names[KnownKeyCount] = {
        QLatin1StringView("Encoding"),
        QLatin1StringView("Version"),
        QLatin1StringView("Hidden"),
        QLatin1StringView("Name"),
        QLatin1StringView("Type"),
        QLatin1StringView("Exec"),
        QLatin1StringView("Icon"),
        QLatin1StringView("Terminal"),
        QLatin1StringView("TerminalOptions"),
        QLatin1StringView("Path"),
        QLatin1StringView("Comment"),
        QLatin1StringView("GenericName"),
        QLatin1StringView("X-MOX-FormFactors"),
        QLatin1StringView("Keywords"),
        QLatin1StringView("X-MOX-Keywords"),
        QLatin1StringView("Categories"),
        QLatin1StringView("MimeType"),
        QLatin1StringView("AllowDefault"),
        QLatin1StringView("Actions"),
    };
    // Most keys of a group are none of these: the first letter tells without a call.
    for (int k = 0; k < KnownKeyCount; ++k) {
        if (names[k].size() == key.size() && names[k].front() == key.front() && names[k] == key) {
            return k;
        }
    }
    return -1;
}

using namespace MoxCadexFormat::ServiceRecord;

// Whether the items of the string list @p field are strings that records repeat.
constexpr bool sharedItems(Field field)
{
    return field == Field::Categories || field == Field::FormFactors || field == Field::MimeTypes;
}

// Whether the string list @p field is one of a few lists that records repeat whole.
constexpr bool sharedLists(Field field)
{
    return field == Field::Categories || field == Field::FormFactors;
}

template<Field F>
constexpr bool isStringField()
{
    return std::is_same_v<decltype(MoxServicePrivate::coldMember<F>()), QString MoxServicePrivate::ColdFields::*>;
}

// The properties that decide whether and where a service shows (and, for TryExec,
// whether it exists): read of every service by builds and menus, so taken from the
// encoded map by one walk instead of decoding the map.
constexpr QLatin1StringView shownKeys[] = {
    QLatin1StringView("NoDisplay"),
    QLatin1StringView("OnlyShowIn"),
    QLatin1StringView("NotShowIn"),
    QLatin1StringView("TryExec"),
    QLatin1StringView("X-MOX-OnlyShowOnQtPlatforms"),
    QLatin1StringView("X-MOX-NotShowOnQtPlatforms"),
};

// The value of the property @p name, @p value as stored, as @p type (see property()).
QVariant typedProperty(const QString &name, const QVariant &value, QMetaType::Type type)
{
    if (!value.isValid()) {
        return QVariant();
    }
    if (value.typeId() == int(type)) {
        return value;
    }
    return MoxConfigGroup::convertToQVariant(name.toUtf8().constData(), value.toString().toUtf8(), QVariant(QMetaType(type)));
}

// A boolean property's answer from its typed value: false where it is none.
bool boolOf(const QVariant &value)
{
    if (value.typeId() == QMetaType::Bool) {
        return value.toBool();
    }
    bool result = false;
    if (value.isValid() && QMetaType::convert(value.metaType(), value.constData(), QMetaType::fromType<bool>(), &result)) {
        return result;
    }
    return false;
}

QStringList splitShowList(const QVariant &value)
{
    return value.toString().split(QLatin1Char(';'), Qt::KeepEmptyParts);
}

int shownKeyOf(const QString &name)
{
    for (int k = 0; k < int(std::size(shownKeys)); ++k) {
        // The last letter tells apart the keys of one length.
        if (shownKeys[k].size() == name.size() && shownKeys[k].back() == name.back() && shownKeys[k] == name) {
            return k;
        }
    }
    return -1;
}

// The index in shownKeys of the UTF-16BE key of @p bytes bytes at @p p; -1 for another.
int shownKeyAt(const char *p, quint32 bytes)
{
    for (int k = 0; k < int(std::size(shownKeys)); ++k) {
        const QLatin1StringView key = shownKeys[k];
        if (quint32(key.size()) * 2 != bytes) {
            continue;
        }
        qsizetype i = 0;
        while (i < key.size() && p[2 * i] == 0 && p[2 * i + 1] == key[i].toLatin1()) {
            ++i;
        }
        if (i == key.size()) {
            return k;
        }
    }
    return -1;
}

// Walks the variant map at @p r as MoxCadexMemoryReader::variantMap() reads it, handing
// the value of each key that @p pick names (an index, -1 for none) to @p take decoded and
// stepping over every other; a later key of the same name wins, as in the map. False
// where variantMap() would give an empty map.
template<typename Pick, typename Take>
bool walkVariantMap(MoxCadexMemoryReader &r, Pick pick, Take take)
{
    const quint32 count = r.u32();
    if (!r.fits(count, MoxCadexMemoryReader::MinStringSize + MoxCadexMemoryReader::MinVariantSize)) {
        return false;
    }
    for (quint32 i = 0; i < count && r.ok; ++i) {
        const char *key = r.p;
        r.skipString();
        if (!r.ok) {
            break;
        }
        const quint32 bytes = qFromBigEndian<quint32>(key);
        const int index = bytes == 0xffffffffu ? -1 : pick(key + 4, bytes);
        if (index < 0) {
            r.skipVariant();
        } else {
            take(index, r.variant());
        }
    }
    return r.ok;
}

// How the UTF-16BE key of @p length characters at @p p sorts against @p name, as
// QString's operator< sorts: below 0 when before it, 0 when the same.
int compareKey(const char *p, qsizetype length, QStringView name)
{
    const qsizetype common = std::min(length, name.size());
    for (qsizetype i = 0; i < common; ++i) {
        const char16_t c = char16_t((uchar(p[2 * i]) << 8) | uchar(p[2 * i + 1]));
        if (c != name[i].unicode()) {
            return c < name[i].unicode() ? -1 : 1;
        }
    }
    return length < name.size() ? -1 : (length > name.size() ? 1 : 0);
}

// The encoder that makes the properties of the services read on this thread: its room
// is kept from one service to the next, and the bytes are copied out at their size.
MoxCadexEncoder &propertiesEncoder()
{
    static thread_local MoxCadexEncoder out;
    out.clear();
    return out;
}
}

MoxServiceProperties MoxServiceProperties::take(MoxCadexEncoder &out)
{
    const qsizetype size = out.size();
    if (size == 0) {
        return MoxServiceProperties();
    }
    const auto made = [&out, size] {
        Q_ASSERT(size <= qsizetype(std::numeric_limits<quint32>::max()));
        void *memory = ::operator new(sizeof(Block) + size_t(size));
        MoxServiceProperties properties;
        properties.block = new (memory) Block{{1}, quint32(size)};
        std::copy_n(out.data(), size, static_cast<char *>(memory) + sizeof(Block));
        return properties;
    };
    // Many services hold the same small map (StartupNotify and nothing else): those share
    // one block, kept by the thread with the maps of a few keys it made.
    constexpr qsizetype SharedBytes = 64;
    if (size <= SharedBytes) {
        static thread_local MoxBytesInterner<MoxServiceProperties, 64> kept;
        return kept.intern(out.data(), quint32(size), made);
    }
    MoxServiceProperties properties = made();
    // The room a file of huge values took is not kept for the next.
    if (size > 64 * 1024) {
        out = MoxCadexEncoder();
    }
    return properties;
}

void MoxServiceProperties::release()
{
    if (block && block->ref.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        block->~Block();
        ::operator delete(block);
    }
    block = nullptr;
}

MoxServiceProperties MoxServiceProperties::fromMap(const QVariantMap &map)
{
    if (map.isEmpty()) {
        return MoxServiceProperties();
    }
    MoxCadexEncoder &out = propertiesEncoder();
    out.appendVariantMap(map);
    return take(out);
}

MoxServiceProperties MoxServiceProperties::fromSorted(const std::pair<QString, QVariant> *items, qsizetype count)
{
    if (count == 0) {
        return MoxServiceProperties();
    }
    MoxCadexEncoder &out = propertiesEncoder();
    out.appendInt32(qint32(count));
    for (qsizetype i = 0; i < count; ++i) {
        Q_ASSERT(i == 0 || items[i - 1].first < items[i].first);
        out.appendString(items[i].first);
        out.appendVariant(items[i].second);
    }
    return take(out);
}

QVariant MoxServiceProperties::value(QStringView name) const
{
    // The bytes are this class's own encoding, keys sorted and each once: the walk stops
    // at the first key that sorts after the name. Every step is checked all the same.
    const char *p = data();
    const char *const end = p + size();
    const auto u32At = [&end](const char *at, quint32 &n) {
        if (end - at < 4) {
            return false;
        }
        n = qFromBigEndian<quint32>(at);
        return true;
    };
    quint32 count = 0;
    if (!u32At(p, count)) {
        return QVariant();
    }
    p += 4;
    for (quint32 i = 0; i < count; ++i) {
        quint32 keyBytes = 0;
        if (!u32At(p, keyBytes)) {
            return QVariant();
        }
        p += 4;
        if (keyBytes == 0xffffffffu) {
            keyBytes = 0;
        }
        if (quint64(end - p) < keyBytes) {
            return QVariant();
        }
        const int order = compareKey(p, qsizetype(keyBytes / 2), name);
        p += keyBytes;
        if (order >= 0) {
            if (order > 0) {
                return QVariant();
            }
            MoxCadexMemoryReader r(data(), size(), p - data());
            return r.variant();
        }
        // Most values are strings: stepped over here, any other kind by the reader.
        quint32 type = 0;
        quint32 valueBytes = 0;
        if (u32At(p, type) && type == QMetaType::QString && u32At(p + 5, valueBytes)) {
            const quint64 step = 9 + quint64(valueBytes == 0xffffffffu ? 0 : valueBytes);
            if (quint64(end - p) < step) {
                return QVariant();
            }
            p += step;
            continue;
        }
        MoxCadexMemoryReader r(data(), size(), p - data());
        r.skipVariant();
        if (!r.ok) {
            return QVariant();
        }
        p = r.p;
    }
    return QVariant();
}

QVariantMap MoxServiceProperties::toMap() const
{
    if (!block) {
        return QVariantMap();
    }
    MoxCadexMemoryReader r(data(), size(), 0);
    return r.variantMap();
}

void MoxServiceProperties::appendTo(MoxCadexEncoder &out) const
{
    if (!block) {
        out.appendInt32(0);
    } else {
        out.appendRaw(data(), size());
    }
}

void MoxServiceProperties::appendVariantTo(MoxCadexEncoder &out) const
{
    // The type id and the null flag, as of any map.
    out.appendInt32(QMetaType::QVariantMap);
    out.appendInt8(0);
    appendTo(out);
}

MoxServicePrivate::MoxServicePrivate(const QString &path)
    : MoxCadexEntryPrivate(path)
    , allowAsDefault(true)
    , terminal(false)
    , valid(true)
    , notDesktopEntry(false)
{
}

MoxServicePrivate::MoxServicePrivate(QDataStream &stream, int offset)
    : MoxCadexEntryPrivate(QString())
    , allowAsDefault(true)
    , terminal(false)
    , valid(true)
    , notDesktopEntry(false)
{
    recordOffset = offset;
    // The entry path and the fields in one pass over the bytes; as with the path read
    // by itself, a damaged path leaves the service invalid and the rest unread.
    valid = MoxCadexMemoryReader::readFrom(stream, [this](MoxCadexMemoryReader &r) {
        storedPath = r.string();
        if (r.ok && !readRecordFrom(r)) {
            r.ok = false;
        }
    });
}

MoxServicePrivate::~MoxServicePrivate() = default;

void MoxServicePrivate::encode(MoxCadexEncoder &out)
{
    MoxCadexEntryPrivate::encode(out);
    const ColdFields &c = coldFields();
    forEachField([&](auto field) {
        if constexpr (field == Field::Type) {
            out.appendString(type);
        } else if constexpr (field == Field::Name) {
            out.appendString(nameField());
        } else if constexpr (field == Field::Terminal) {
            out.appendBool(terminal);
        } else if constexpr (field == Field::AllowAsDefault) {
            out.appendBool(allowAsDefault);
        } else if constexpr (field == Field::ReservedFlag) {
            out.appendBool(false);
        } else if constexpr (field == Field::DesktopEntryName) {
            out.appendString(desktopEntryName);
        } else if constexpr (field == Field::MenuId) {
            out.appendString(menuId);
        } else if constexpr (field == Field::Actions) {
            const QList<MoxServiceAction> stored = storedActions();
            out.appendInt32(qint32(stored.size()));
            for (const MoxServiceAction &action : stored) {
                const MoxServiceActionPrivate *a = action.d.constData();
                out.appendString(a->name);
                out.appendString(a->text);
                out.appendString(a->icon);
                out.appendString(a->exec);
                if (a->dataEncoded) {
                    a->encodedData.appendVariantTo(out);
                } else {
                    out.appendVariant(a->data);
                }
                out.appendBool(a->noDisplay);
            }
        } else if constexpr (field == Field::Properties) {
            c.properties.appendTo(out);
        } else if constexpr (isStringField<field>()) {
            out.appendString(c.*coldMember<field>());
        } else {
            out.appendStringList(c.*coldMember<field>());
        }
    });
}

bool MoxServicePrivate::readRecordFrom(MoxCadexMemoryReader &r)
{
    // Only the stream constructor reads a record, into a service that holds nothing yet.
    Q_ASSERT(!lazy && actions.isEmpty() && !cold.isMade());
    // The cold fields are only stepped over: their places are kept, and they are decoded
    // when first asked for, as are the actions.
    auto record = std::make_shared<LazyRecord>();
    const char *recordBegin = r.p;
    forEachField([&](auto field) {
        constexpr int group = coldGroupOf(field);
        if constexpr (group >= 0) {
            if constexpr (startsColdGroup(field)) {
                record->coldAt[group] = quint32(r.p - recordBegin);
            }
            if constexpr (field == Field::Properties) {
                r.skipVariantMap();
            } else if constexpr (isStringField<field>()) {
                r.skipString();
            } else {
                r.skipStringList();
            }
        } else if constexpr (field == Field::Type) {
            type = r.sharedString();
        } else if constexpr (field == Field::Name) {
            if (DeferredReading::active()) {
                record->nameAt = quint32(r.p - recordBegin);
                r.skipString();
            } else {
                serviceName = r.string();
            }
        } else if constexpr (field == Field::Terminal) {
            terminal = r.i8() != 0;
        } else if constexpr (field == Field::AllowAsDefault) {
            allowAsDefault = r.i8() != 0;
        } else if constexpr (field == Field::ReservedFlag) {
            r.i8();
        } else if constexpr (field == Field::DesktopEntryName) {
            desktopEntryName = r.string();
        } else if constexpr (field == Field::MenuId) {
            menuId = r.string();
        } else {
            static_assert(field == Field::Actions);
            const quint32 countAt = quint32(r.p - recordBegin);
            const quint32 actionCount = r.u32();
            if (!r.fits(actionCount, MinActionSize)) {
                return;
            }
            if (actionCount > 0) {
                record->actionsAt = countAt;
            }
            for (quint32 i = 0; i < actionCount && r.ok; ++i) {
                r.skipString();
                r.skipString();
                r.skipString();
                r.skipString();
                r.skipVariant();
                r.i8();
            }
        }
    });
    if (!r.ok) {
        return false;
    }
    // The offsets into the record are 32-bit, as those of the file that holds it.
    if (quint64(r.p - recordBegin) > std::numeric_limits<quint32>::max()) {
        qCWarning(MOXSERVICE_SERVICES) << "A service record of" << qint64(r.p - recordBegin) << "bytes is too large, skipped";
        r.ok = false;
        return false;
    }
    const std::shared_ptr<const MoxCadexMapping> &mapping = MoxMappedBytes::current();
    if (mapping && mapping->data() == r.begin) {
        // Read from this thread's mapping: the bytes stay where they are.
        record->keepAlive = mapping;
        record->base = recordBegin;
    } else {
        record->rare = std::make_unique<LazyRecord::Rare>();
        record->rare->bytes = QByteArray(recordBegin, qsizetype(r.p - recordBegin));
        record->base = record->rare->bytes.constData();
        record->onces.setDone(LazyRecord::RarePart);
    }
    record->size = quint32(r.p - recordBegin);
    lazy = record;
    return true;
}

MoxServicePrivate::LazyRecord::Rare &MoxServicePrivate::LazyRecord::rarePart()
{
    onces.run(RarePart, [this] {
        rare = std::make_unique<Rare>();
    });
    return *rare;
}

MoxServicePrivate::ColdFields &MoxServicePrivate::LazyRecord::rareFields()
{
    Rare &part = rarePart();
    onces.run(FieldsPart, [&part] {
        part.fields = std::make_unique<ColdFields>();
    });
    return *part.fields;
}

// The bytes were checked when the record was read, so decoding cannot fail midway; if
// it did (the mapping changed under us), what was read so far is kept. A mapped file
// that was cut meanwhile is not read at all: the fields stay empty.
const MoxServicePrivate::ColdFields &MoxServicePrivate::LazyRecord::coldGroup(int group)
{
    ColdFields &into = rareFields();
    onces.run(coldPart(group), [this, group, &into] {
        if (!keepAlive || keepAlive->isIntact()) {
            MoxCadexMemoryReader r(base, size, coldAt[group]);
            forEachField([&](auto field) {
                if constexpr (coldGroupOf(field) >= 0 && coldGroupOf(field) != Categories && coldGroupOf(field) != MimeTypes) {
                    if (coldGroupOf(field) != group) {
                        return;
                    }
                    if constexpr (field == Field::Properties) {
                        into.properties = MoxServiceProperties::fromMap(r.variantMap());
                    } else if constexpr (isStringField<field>()) {
                        into.*coldMember<field>() = r.string();
                    } else {
                        into.*coldMember<field>() = sharedLists(field) ? r.sharedStringList() : r.stringList(sharedItems(field));
                    }
                }
            });
        }
    });
    return into;
}

const QStringList &MoxServicePrivate::LazyRecord::coldList(int group)
{
    QStringList &list = group == Categories ? categories : mimeTypes;
    onces.run(coldPart(group), [this, group, &list] {
        if (!keepAlive || keepAlive->isIntact()) {
            MoxCadexMemoryReader r(base, size, coldAt[group]);
            list = group == Categories ? r.sharedStringList() : r.stringList(sharedItems(Field::MimeTypes));
        }
    });
    return list;
}

const QString &MoxServicePrivate::LazyRecord::decodedName()
{
    onces.run(NamePart, [this] {
        if (!keepAlive || keepAlive->isIntact()) {
            MoxCadexMemoryReader r(base, size, nameAt);
            name = r.string();
        }
    });
    return name;
}

const MoxServicePrivate::ColdFields &MoxServicePrivate::LazyRecord::coldFields()
{
    for (int group = 0; group < ColdGroupCount; ++group) {
        if (group == Categories || group == MimeTypes) {
            coldList(group);
        } else {
            coldGroup(group);
        }
    }
    ColdFields &fields = rareFields();
    onces.run(WholePart, [this, &fields] {
        fields.categories = categories;
        fields.mimeTypes = mimeTypes;
    });
    return fields;
}

QVariant MoxServicePrivate::LazyRecord::property(const QString &name)
{
    const int key = shownKeyOf(name);
    // Once the whole map is decoded, it answers.
    if (key < 0 || onces.isDone(coldPart(Properties))) {
        return coldGroup(Properties).properties.value(name);
    }
    readShown();
    if (shown) {
        for (const auto &[index, value] : std::as_const(shown->values)) {
            if (index == key) {
                return value;
            }
        }
    }
    return QVariant();
}

void MoxServicePrivate::LazyRecord::readShown()
{
    onces.run(ShownPart, [this] {
        if (keepAlive && !keepAlive->isIntact()) {
            return;
        }
        MoxCadexMemoryReader r(base, size, coldAt[Properties]);
        QList<std::pair<int, QVariant>> found;
        const bool read = walkVariantMap(r, shownKeyAt, [&found](int index, const QVariant &value) {
            const auto same = std::find_if(found.begin(), found.end(), [index](const auto &item) {
                return item.first == index;
            });
            if (same != found.end()) {
                same->second = value;
            } else {
                found.append({index, value});
            }
        });
        if (read) {
            // Most services have none of them.
            if (found.isEmpty()) {
                rulesValid = true;
                return;
            }
            shown = std::make_unique<Shown>();
            shown->values = std::move(found);
            // The lists by their places in shownKeys (NoDisplay and TryExec are none).
            using Rules = ShowRules;
            static constexpr std::pair<bool Rules::*, QStringList Rules::*> lists[] = {
                {nullptr, nullptr},
                {&Rules::hasOnlyShowIn, &Rules::onlyShowIn},
                {&Rules::hasNotShowIn, &Rules::notShowIn},
                {nullptr, nullptr},
                {&Rules::hasOnlyOnPlatforms, &Rules::onlyOnPlatforms},
                {&Rules::hasNotOnPlatforms, &Rules::notOnPlatforms},
            };
            static_assert(std::size(lists) == std::size(shownKeys));
            ShowRules &rules = shown->rules;
            for (const auto &[index, value] : std::as_const(shown->values)) {
                if (index == 0) {
                    rules.noDisplay = boolOf(typedProperty(QStringLiteral("NoDisplay"), value, QMetaType::Bool));
                } else if (const auto [has, list] = lists[index]; has) {
                    rules.*has = true;
                    rules.*list = splitShowList(value);
                }
            }
            rulesValid = true;
        }
    });
}

const MoxServicePrivate::LazyRecord::ShowRules *MoxServicePrivate::LazyRecord::showRules()
{
    readShown();
    // Once the whole map is decoded, property() answers from it: so do the rules then.
    static const ShowRules none;
    if (!rulesValid || onces.isDone(coldPart(Properties))) {
        return nullptr;
    }
    return shown ? &shown->rules : &none;
}

const QList<MoxServiceAction> &MoxServicePrivate::LazyRecord::actions()
{
    Rare &into = rarePart();
    onces.run(ActionsPart, [this, &into] {
        if (keepAlive && !keepAlive->isIntact()) {
            return;
        }
        MoxCadexMemoryReader r(base, size, actionsAt);
        // The count was checked with the record; a mapping changed since is checked again.
        const quint32 actionCount = r.u32();
        if (!r.fits(actionCount, MinActionSize)) {
            return;
        }
        QList<MoxServiceAction> list;
        list.reserve(actionCount);
        for (quint32 i = 0; i < actionCount && r.ok; ++i) {
            const QString name = r.string();
            const QString text = r.string();
            const QString icon = r.string();
            const QString exec = r.string();
            const QVariant data = r.variant();
            const bool noDisplay = r.i8() != 0;
            if (!r.ok) {
                break;
            }
            MoxServiceAction action(name, text, icon, exec, noDisplay, MoxServicePtr());
            action.setData(data);
            list.append(action);
        }
        into.actions = list;
    });
    return into.actions;
}

void MoxServicePrivate::readRecord(QDataStream &stream)
{
    // A damaged record must not pass for a sound service: valid only once all is read.
    valid = MoxCadexMemoryReader::readFrom(stream, [this](MoxCadexMemoryReader &r) {
        if (!readRecordFrom(r)) {
            r.ok = false;
        }
    });
}

namespace
{
// The strings of the StringSharing that lives on this thread; none without one.
thread_local MoxKeyFile::SharedStrings *sharedStrings = nullptr;

// Sorts @p items, in the file's order, into @p sorted as a map that took them one by one
// keeps them: by the key keyOf() gives, a later key of a name in the place of the earlier
// one. A handful is inserted each in its place, which costs less than sorting; a group of
// thousands of keys (a file may have millions) is sorted, as inserting would cost the
// square of their number.
template<typename Item, qsizetype Prealloc, typename KeyOf>
void sortAsMap(const QVarLengthArray<Item, Prealloc> &items, QVarLengthArray<Item, Prealloc> &sorted, KeyOf keyOf)
{
    sorted.clear();
    constexpr qsizetype InsertedKeys = 32;
    if (items.size() <= InsertedKeys) {
        for (const Item &item : items) {
            const auto at = std::lower_bound(sorted.begin(), sorted.end(), keyOf(item), [&keyOf](const Item &other, QStringView key) {
                return keyOf(other) < key;
            });
            if (at != sorted.end() && keyOf(*at) == keyOf(item)) {
                *at = item;
            } else {
                sorted.insert(at, item);
            }
        }
        return;
    }
    sorted.append(items.constBegin(), items.size());
    // Stable: of the keys of one name, the last in the file ends its run and is kept.
    std::stable_sort(sorted.begin(), sorted.end(), [&keyOf](const Item &a, const Item &b) {
        return keyOf(a) < keyOf(b);
    });
    qsizetype kept = 0;
    for (qsizetype i = 0; i < sorted.size(); ++i) {
        if (i + 1 < sorted.size() && keyOf(sorted.at(i + 1)) == keyOf(sorted.at(i))) {
            continue;
        }
        sorted[kept++] = sorted.at(i);
    }
    sorted.resize(kept);
}

// Keys and values are encoded without being kept as strings: those without an escape are
// written from the file's text as it stands, without a copy.
QString inPlace(QStringView text)
{
    return QString::fromRawData(text.data(), text.size());
}

QString decodedInPlace(QStringView value)
{
    return value.contains(QLatin1Char('\\')) ? MoxKeyFile::decodeString(value) : inPlace(value);
}
}

MoxServicePrivate::StringSharing::StringSharing(MoxKeyFile::SharedStrings *strings)
    : previous(sharedStrings)
{
    sharedStrings = strings;
}

MoxServicePrivate::StringSharing::~StringSharing()
{
    sharedStrings = previous;
}

void MoxServicePrivate::loadFromDesktopFile(const MoxDesktopFile *config, MoxService *q)
{
    const QString path = storedPath;
    if (path.isEmpty()) {
        valid = false;
        return;
    }
    // Every path the builder gives is absolute; Qt's test of a path costs more than the rest.
    const bool relativePath = !path.startsWith(QLatin1Char('/')) && QDir::isRelativePath(path);
    // A file that was read but has no such group is no desktop entry at all (a binary,
    // another format), not an application named after its file.
    const std::optional<MoxKeyFile::FileStatus> read = config->fileStatus();
    if (read && read->regular && !config->hasGroup(QStringLiteral("Desktop Entry"))) {
        valid = false;
        notDesktopEntry = true;
        qCWarning(MOXSERVICE_SERVICES) << "The file" << path << "is not a desktop entry file (it has no [Desktop Entry] group), skipped";
        return;
    }
    // Desktop entries are UTF-8 text; bytes that are not are a binary or another encoding,
    // whose names and command lines would be guesses.
    if (read && read->regular && read->firstNonTextLine > 0) {
        valid = false;
        notDesktopEntry = true;
        qCWarning(MOXSERVICE_SERVICES) << "The file" << path << "is not a desktop entry file (line" << read->firstNonTextLine
                                       << "is not UTF-8 text), skipped";
        return;
    }
    const MoxConfigGroup desktopGroup = config->desktopGroup();
    // Translated keys ("Name[de]") never become properties: only the plain ones matter,
    // read as the user should see them. One pass over the group sorts them into the keys
    // read below and the rest.
    QList<MoxConfig::GroupEntry> keys;
    config->groupEntries(desktopGroup.name(), &keys);
    const MoxConfig::GroupEntry *known[KnownKeyCount] = {};
    QVarLengthArray<const MoxConfig::GroupEntry *, 32> others;
    // A property that is also read here.
    const MoxConfig::GroupEntry *tryExec = nullptr;
    for (const MoxConfig::GroupEntry &entry : std::as_const(keys)) {
        const int k = knownKey(entry.key);
        if (k >= 0) {
            known[k] = &entry;
        } else {
            others.append(&entry);
            if (entry.key == QLatin1String("TryExec")) {
                tryExec = &entry;
            }
        }
    }
    const auto take = [&](KnownKey key) {
        return known[key] ? MoxKeyFile::decodeString(known[key]->value) : QString();
    };
    const auto takeList = [&](KnownKey key, MoxKeyFile::SharedStrings *shared) {
        return known[key] ? MoxKeyFile::decodeXdgList(known[key]->value, shared) : QStringList();
    };
    // @p translated is what take() made of the same key: where no translation stood for the
    // language, both read the one value, and the string is shared.
    const auto untranslated = [&](KnownKey key, const QString &translated) {
        if (!known[key] || !known[key]->untranslated) {
            return QString();
        }
        const QStringView raw = *known[key]->untranslated;
        if (raw.data() == known[key]->value.data() && raw.size() == known[key]->value.size()) {
            return translated;
        }
        return MoxKeyFile::decodeString(raw);
    };

    const auto takeBool = [&](KnownKey key, const char *name, bool aDefault) {
        if (!known[key]) {
            return aDefault;
        }
        // Without an escape the value reads as it stands: no copy is needed to tell it.
        const QStringView raw = known[key]->value;
        if (!raw.contains(QLatin1Char('\\'))) {
            if (const std::optional<bool> b = MoxConfigGroup::parseBool(raw)) {
                return *b;
            }
        }
        const QString value = take(key);
        if (const std::optional<bool> b = MoxConfigGroup::parseBool(value)) {
            return *b;
        }
        // The key is named only in the message about a value that is no boolean.
        return MoxConfigGroup::toBool(QLatin1String(name), value, aDefault);
    };

    q->setDeleted(takeBool(KeyHidden, "Hidden", false));
    if (q->isDeleted()) {
        valid = false;
        return;
    }

    const QString name = take(KeyName);
    serviceName = name.isEmpty() ? baseNameOf(path) : name;

    type = take(KeyType);
    if (type.isEmpty()) {
        qCWarning(MOXSERVICE_SERVICES) << "The desktop entry file" << path << "does not have a \"Type=Application\" set.";
        type = QStringLiteral("Application");
    } else if (type != QLatin1String("Application") && type != QLatin1String("Service")) {
        qCWarning(MOXSERVICE_SERVICES) << "The desktop entry file" << path << "has Type=" << type
                                       << "instead of \"Application\" or \"Service\"";
        valid = false;
        return;
    }

    ColdFields &fields = cold.make();
    fields.exec = take(KeyExec);

    // As MoxDesktopFile::tryExec() reads it: the key itself, never a translation.
    if (!MoxDesktopFile::tryExecProgramExists(tryExec && tryExec->untranslated ? MoxKeyFile::decodeString(*tryExec->untranslated) : QString())) {
        q->setDeleted(true);
        valid = false;
        return;
    }

    if (type == QLatin1String("Application") && relativePath && config->locationType() != QStandardPaths::ApplicationsLocation) {
        // The quotes around the location's name are part of the fixed texts.
        qCWarning(MOXSERVICE_SERVICES) << "The desktop entry file" << path << "has Type=" << type << "but is located under \""
                                       << qUtf8Printable(QStandardPaths::displayName(config->locationType()))
                                       << "\" instead of \"Applications\"";
        valid = false;
        return;
    }

    desktopEntryName = baseNameOf(path);
    fields.icon = take(KeyIcon);
    terminal = takeBool(KeyTerminal, "Terminal", false);
    fields.terminalOptions = take(KeyTerminalOptions);
    fields.workingDirectory = MoxShell::tildeExpand(take(KeyPath));
    fields.comment = take(KeyComment);
    fields.genericName = take(KeyGenericName);
    fields.untranslatedGenericName = untranslated(KeyGenericName, fields.genericName);
    fields.untranslatedName = untranslated(KeyName, name);
    fields.formFactors = splitAtSpaces(take(KeyFormFactors));
    // Keywords are mostly a service's own words: sharing them would cost more than it saves.
    fields.keywords = takeList(KeyKeywords, nullptr);
    fields.keywords += splitAtSpaces(take(KeyMoxKeywords));
    fields.categories = takeList(KeyCategories, sharedStrings);
    fields.mimeTypes = takeList(KeyMimeType, sharedStrings);
    allowAsDefault = takeBool(KeyAllowDefault, "AllowDefault", true);

    QVarLengthArray<const MoxConfig::GroupEntry *, 32> sorted;
    sortAsMap(others, sorted, [](const MoxConfig::GroupEntry *entry) {
        return entry->key;
    });
    QVarLengthArray<std::pair<QString, QVariant>, 32> properties;
    properties.reserve(sorted.size());
    for (const MoxConfig::GroupEntry *entry : std::as_const(sorted)) {
        if (entry->key == QLatin1String("X-Flatpak-RenamedFrom")) {
            properties.append({inPlace(entry->key), MoxKeyFile::decodeXdgList(entry->value)});
        } else {
            properties.append({inPlace(entry->key), decodedInPlace(entry->value)});
        }
    }
    fields.properties = MoxServiceProperties::fromSorted(properties.constData(), properties.size());

    if (known[KeyActions]) {
        collectActions(config, MoxKeyFile::decodeXdgList(known[KeyActions]->value, sharedStrings), q);
    }
}

void MoxServicePrivate::collectActions(const MoxDesktopFile *config, const QStringList &actionNames, MoxService *q)
{
    if (actionNames.isEmpty()) {
        return;
    }
    const MoxServicePtr snapshot(new MoxService(*q));
    const QString separator = QStringLiteral("_SEPARATOR_");

    QList<MoxServiceAction> result;
    result.reserve(actionNames.size());
    QList<MoxConfig::GroupEntry> keys;
    QList<std::pair<QStringView, QStringView>> translations;
    // The group's name is put together for the test, the keys and NoDisplay, in one string
    // that keeps its room from one action to the next.
    const QLatin1StringView prefix("Desktop Action ");
    qsizetype longest = 0;
    for (const QString &actionName : actionNames) {
        longest = std::max(longest, actionName.size());
    }
    // The keys of an action's data and their raw values, in the file's order and sorted.
    QVarLengthArray<std::pair<QStringView, QStringView>, 32> dataKeys;
    QVarLengthArray<std::pair<QStringView, QStringView>, 32> sortedKeys;
    QVarLengthArray<std::pair<QString, QVariant>, 32> data;
    QString groupName;
    groupName.reserve(prefix.size() + longest);
    groupName.append(prefix);
    for (const QString &actionName : actionNames) {
        if (actionName == separator) {
            result.append(MoxServiceAction(actionName, QString(), QString(), QString(), false, snapshot));
            continue;
        }
        groupName.truncate(prefix.size());
        groupName.append(actionName);
        if (!config->hasGroup(groupName)) {
            qCWarning(MOXSERVICE_SERVICES) << "The desktop file" << storedPath << "references the action" << actionName
                                           << "but doesn't define it";
            continue;
        }
        config->groupEntries(groupName, &keys, &translations);
        const MoxConfig::GroupEntry *name = nullptr;
        const MoxConfig::GroupEntry *icon = nullptr;
        const MoxConfig::GroupEntry *exec = nullptr;
        bool noDisplay = false;
        // Every key but the four an action has fields for is kept as it reads, translations
        // of any language among them.
        dataKeys.clear();
        for (const auto &[key, value] : std::as_const(translations)) {
            dataKeys.append({key, value});
        }
        for (const MoxConfig::GroupEntry &entry : std::as_const(keys)) {
            if (entry.key == QLatin1String("Name")) {
                name = &entry;
            } else if (entry.key == QLatin1String("Icon")) {
                icon = &entry;
            } else if (entry.key == QLatin1String("Exec")) {
                exec = &entry;
            } else if (entry.key == QLatin1String("NoDisplay")) {
                noDisplay = true;
            } else {
                dataKeys.append({entry.key, entry.value});
            }
        }
        if (!name || !exec) {
            qCWarning(MOXSERVICE_SERVICES) << "The action" << actionName << "in the desktop file" << storedPath
                                           << "has no Name or no Exec key";
            continue;
        }
        MoxServiceAction action(actionName, MoxKeyFile::decodeString(name->value),
                                icon ? MoxKeyFile::decodeString(icon->value) : QString(), MoxKeyFile::decodeString(exec->value),
                                noDisplay && MoxConfigGroup(config, groupName).readEntry(QStringLiteral("NoDisplay"), false), snapshot);
        sortAsMap(dataKeys, sortedKeys, [](const std::pair<QStringView, QStringView> &item) {
            return item.first;
        });
        data.clear();
        for (const auto &[key, value] : std::as_const(sortedKeys)) {
            data.append({inPlace(key), decodedInPlace(value)});
        }
        action.d->encodedData = MoxServiceProperties::fromSorted(data.constData(), data.size());
        action.d->dataEncoded = true;
        result.append(action);
    }
    actions = result;

    // The snapshot lists the same actions, but without a service: were they to point back
    // at the snapshot, it would keep itself alive forever. A service read from the
    // database has the same shape.
    QList<MoxServiceAction> snapshotActions = result;
    for (MoxServiceAction &action : snapshotActions) {
        action.attachService(MoxServicePtr());
    }
    get(snapshot.data())->actions = snapshotActions;
}

MoxService::MoxService(const QString &entryPath)
    : MoxCadexEntry(new MoxServicePrivate(entryPath))
{
    // An empty name would open the application's own configuration instead of a file.
    if (entryPath.isEmpty()) {
        d_func()->valid = false;
        return;
    }
    const MoxDesktopFile config(entryPath, MoxDesktopFile::Reading::ForService);
    d_func()->loadFromDesktopFile(&config, this);
}

MoxService::MoxService(const MoxDesktopFile *desktopFile, const QString &entryPath)
    : MoxCadexEntry(new MoxServicePrivate(entryPath.isEmpty() && desktopFile ? desktopFile->fileName() : entryPath))
{
    if (!desktopFile) {
        d_func()->valid = false;
        return;
    }
    d_func()->loadFromDesktopFile(desktopFile, this);
}

MoxService::MoxService(const QString &name, const QString &exec, const QString &icon)
    : MoxCadexEntry(new MoxServicePrivate(QString()))
{
    MoxServicePrivate *d = d_func();
    d->type = QStringLiteral("Application");
    d->serviceName = name;
    MoxServicePrivate::ColdFields &fields = d->cold.make();
    fields.exec = exec;
    fields.icon = icon;
}

namespace
{
// The copy of @p service that its actions point to, for a service whose read left it to
// be made when needed; threads may ask at once.
MoxServicePtr deferredSnapshotOf(const MoxService *service)
{
    MoxServicePrivate *d = MoxServicePrivate::get(service);
    static std::mutex making;
    const std::lock_guard<std::mutex> lock(making);
    if (!d->actionSnapshot && d->hasLazyActions()) {
        auto *snapshot = new MoxService(*service);
        MoxServicePrivate::get(snapshot)->snapshotDeferred = false;
        d->actionSnapshot = MoxServicePtr(snapshot);
    }
    return d->actionSnapshot;
}

// Before the actions are decoded into the service itself, they need their copy.
void takeDeferredSnapshot(const MoxService *service)
{
    if (MoxServicePrivate::get(service)->snapshotDeferred) {
        deferredSnapshotOf(service);
    }
}
}

MoxService::MoxService(const MoxService &other)
    : MoxCadexEntry(new MoxServicePrivate(*other.d_func()))
{
}

MoxService::MoxService(QDataStream &stream, int offset)
    : MoxCadexEntry(new MoxServicePrivate(stream, offset))
{
    MoxServicePrivate *d = d_func();
    if (d->actions.isEmpty() && !d->hasLazyActions()) {
        return;
    }
    if (d->hasLazyActions() && MoxServicePrivate::DeferredReading::active()) {
        d->snapshotDeferred = true;
        return;
    }
    // Actions point to a copy of the service, never to the service that owns them.
    const MoxServicePtr snapshot(new MoxService(*this));
    if (d->hasLazyActions()) {
        d->actionSnapshot = snapshot;
        return;
    }
    for (MoxServiceAction &action : d->actions) {
        action.attachService(snapshot);
    }
}

MoxService::~MoxService() = default;

MoxServicePrivate *MoxService::d_func() const
{
    return static_cast<MoxServicePrivate *>(d_ptr.get());
}

bool MoxService::isApplication() const
{
    return d_func()->type == QLatin1String("Application");
}

QString MoxService::exec() const
{
    return d_func()->coldField<Field::Exec>();
}

QString MoxService::icon() const
{
    return d_func()->coldField<Field::Icon>();
}

bool MoxService::terminal() const
{
    return d_func()->terminal;
}

QString MoxService::terminalOptions() const
{
    return d_func()->coldField<Field::TerminalOptions>();
}

QString MoxService::workingDirectory() const
{
    return d_func()->coldField<Field::WorkingDirectory>();
}

QString MoxService::comment() const
{
    return d_func()->coldField<Field::Comment>();
}

QString MoxService::genericName() const
{
    return d_func()->coldField<Field::GenericName>();
}

QString MoxService::untranslatedGenericName() const
{
    return d_func()->coldField<Field::UntranslatedGenericName>();
}

QString MoxService::untranslatedName() const
{
    return d_func()->coldField<Field::UntranslatedName>();
}

QString MoxService::desktopEntryName() const
{
    return d_func()->desktopEntryName;
}

QStringList MoxService::keywords() const
{
    return d_func()->coldField<Field::Keywords>();
}

QStringList MoxService::categories() const
{
    return d_func()->coldField<Field::Categories>();
}

QString MoxService::menuId() const
{
    return d_func()->menuId;
}

QList<MoxServiceAction> MoxService::actions() const
{
    const MoxServicePrivate *d = d_func();
    if (!d->hasLazyActions()) {
        return d->actions;
    }
    QList<MoxServiceAction> list = d->lazy->actions();
    const MoxServicePtr snapshot = d->snapshotDeferred ? deferredSnapshotOf(this) : d->actionSnapshot;
    if (snapshot) {
        for (MoxServiceAction &action : list) {
            action.attachService(snapshot);
        }
    }
    return list;
}

QVariant MoxService::property(const QString &name, QMetaType::Type type) const
{
    const MoxServicePrivate *d = d_func();
    if (name == QLatin1String("Terminal")) {
        return QVariant(bool(d->terminal));
    }
    if (name == QLatin1String("Keywords")) {
        return QVariant(d->coldField<Field::Keywords>());
    }
    if (name == QLatin1String("Categories")) {
        return QVariant(d->coldField<Field::Categories>());
    }
    if (name == QLatin1String("FormFactors")) {
        return QVariant(d->coldField<Field::FormFactors>());
    }
    if (name == QLatin1String("AllowAsDefault")) {
        return QVariant(bool(d->allowAsDefault));
    }
    return typedProperty(name, d->coldProperty(name), type);
}

template<>
QString MoxService::property<QString>(const QString &name) const
{
    const MoxServicePrivate *d = d_func();
    if (name == QLatin1String("Type")) {
        return d->type;
    } else if (name == QLatin1String("Name")) {
        return d->nameField();
    } else if (name == QLatin1String("Exec")) {
        return d->coldField<Field::Exec>();
    } else if (name == QLatin1String("Icon")) {
        return d->coldField<Field::Icon>();
    } else if (name == QLatin1String("Path")) {
        return d->coldField<Field::WorkingDirectory>();
    } else if (name == QLatin1String("Comment")) {
        return d->coldField<Field::Comment>();
    } else if (name == QLatin1String("GenericName")) {
        return d->coldField<Field::GenericName>();
    } else if (name == QLatin1String("TerminalOptions")) {
        return d->coldField<Field::TerminalOptions>();
    } else if (name == QLatin1String("DesktopEntryPath")) {
        return d->storedPath;
    } else if (name == QLatin1String("DesktopEntryName")) {
        return d->desktopEntryName;
    } else if (name == QLatin1String("UntranslatedName")) {
        return d->coldField<Field::UntranslatedName>();
    } else if (name == QLatin1String("UntranslatedGenericName")) {
        return d->coldField<Field::UntranslatedGenericName>();
    }
    return d->coldProperty(name).toString();
}

namespace
{
bool boolProperty(const MoxService *service, const QString &name)
{
    return boolOf(service->property(name, QMetaType::Bool));
}
}

bool MoxService::noDisplay() const
{
    return MoxServicePrivate::noDisplayIn(this, MoxServicePrivate::currentDesktops(), MoxServicePrivate::currentPlatform());
}

bool MoxServicePrivate::noDisplayIn(const MoxService *service, const QStringList &desktops, const QString &platform)
{
    const MoxServicePrivate *d = get(service);
    if (const LazyRecord::ShowRules *rules = d->showRules()) {
        return rules->noDisplay || !d->showInDesktops(desktops) || !d->showOnPlatform(platform);
    }
    return boolProperty(service, QStringLiteral("NoDisplay")) || !d->showInDesktops(desktops) || !d->showOnPlatform(platform);
}

bool MoxService::substituteUid() const
{
    return boolProperty(this, QStringLiteral("X-MOX-SubstituteUID"));
}

QString MoxService::username() const
{
    QString user = property<QString>(QStringLiteral("X-MOX-Username"));
    if (user.isEmpty()) {
        user = QString::fromLocal8Bit(qgetenv("ADMIN_ACCOUNT"));
    }
    if (user.isEmpty()) {
        user = QStringLiteral("root");
    }
    return user;
}

QString MoxService::docPath() const
{
    const MoxServicePrivate *d = d_func();
    for (const char *key : {"X-DocPath", "DocPath"}) {
        const QString value = d->coldProperty(QLatin1String(key)).toString();
        if (!value.isEmpty()) {
            return value;
        }
    }
    return QString();
}

bool MoxService::allowMultipleFiles() const
{
    const QString &exec = d_func()->coldField<Field::Exec>();
    return exec.contains(QLatin1String("%F")) || exec.contains(QLatin1String("%U")) || exec.contains(QLatin1String("%N"))
        || exec.contains(QLatin1String("%D"));
}

bool MoxService::runOnDiscreteGpu() const
{
    QVariant value = property(QStringLiteral("PrefersNonDefaultGPU"), QMetaType::Bool);
    if (!value.isValid()) {
        value = property(QStringLiteral("X-MOX-RunOnDiscreteGpu"), QMetaType::Bool);
    }
    return value.isValid() && value.toBool();
}

std::optional<bool> MoxService::startupNotify() const
{
    const MoxServicePrivate *d = d_func();
    QVariant value = d->coldProperty(QStringLiteral("StartupNotify"));
    if (!value.isValid()) {
        value = d->coldProperty(QStringLiteral("X-MOX-StartupNotify"));
    }
    if (!value.isValid()) {
        return std::nullopt;
    }
    return value.toBool();
}

QString MoxService::aliasFor() const
{
    return baseNameOf(property<QString>(QStringLiteral("X-MOX-AliasFor")));
}

QStringList MoxService::mimeTypes() const
{
    const QMimeDatabase db;
    QStringList known;
    for (const QString &name : std::as_const(d_func()->coldField<Field::MimeTypes>())) {
        if (db.mimeTypeForName(name).isValid()) {
            known.append(name);
        }
    }
    return known;
}

QStringList MoxService::schemeHandlers() const
{
    const QLatin1String prefix("x-scheme-handler/");
    QStringList schemes;
    for (const QString &name : std::as_const(d_func()->coldField<Field::MimeTypes>())) {
        if (name.startsWith(prefix)) {
            schemes.append(name.mid(prefix.size()));
        }
    }
    return schemes;
}

QStringList MoxService::supportedProtocols() const
{
    QStringList protocols = schemeHandlers();
    const QVariant value = property(QStringLiteral("X-MOX-Protocols"), QMetaType::QStringList);
    QStringList extra;
    if (value.typeId() == QMetaType::QStringList) {
        extra = value.toStringList();
    } else if (value.isValid()) {
        QMetaType::convert(value.metaType(), value.constData(), QMetaType::fromType<QStringList>(), &extra);
    }
    for (const QString &protocol : std::as_const(extra)) {
        if (!protocols.contains(protocol)) {
            protocols.append(protocol);
        }
    }
    return protocols;
}

bool MoxService::showInCurrentDesktop() const
{
    return d_func()->showInDesktops(MoxServicePrivate::currentDesktops());
}

QStringList MoxServicePrivate::currentDesktops()
{
    // Menus ask this of every service: the list is split again only when the variable
    // changed since this thread last asked.
    struct Seen {
        QByteArray value;
        QStringList desktops;
        bool valid = false;
    };
    static thread_local Seen seen;
    const QByteArray value = qgetenv("XDG_CURRENT_DESKTOP");
    if (seen.valid && value == seen.value) {
        return seen.desktops;
    }
    QStringList desktops = QString::fromLatin1(value).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (desktops.isEmpty()) {
        desktops.append(QStringLiteral("MOX"));
    }
    seen = {value, desktops, true};
    return desktops;
}

bool MoxServicePrivate::showInDesktops(const QStringList &desktops) const
{
    if (const LazyRecord::ShowRules *rules = showRules()) {
        const auto listed = [&desktops](const QStringList &list) {
            return std::any_of(desktops.cbegin(), desktops.cend(), [&list](const QString &desktop) {
                return list.contains(desktop);
            });
        };
        if (rules->hasOnlyShowIn) {
            return listed(rules->onlyShowIn);
        }
        return !rules->hasNotShowIn || !listed(rules->notShowIn);
    }
    const auto matches = [&desktops](const QVariant &value) {
        const QStringList listed = splitShowList(value);
        return std::any_of(desktops.cbegin(), desktops.cend(), [&listed](const QString &desktop) {
            return listed.contains(desktop);
        });
    };
    const QVariant onlyShowIn = coldProperty(QStringLiteral("OnlyShowIn"));
    if (onlyShowIn.isValid()) {
        return matches(onlyShowIn);
    }
    const QVariant notShowIn = coldProperty(QStringLiteral("NotShowIn"));
    if (notShowIn.isValid()) {
        return !matches(notShowIn);
    }
    return true;
}

bool MoxService::showOnCurrentPlatform() const
{
    return d_func()->showOnPlatform(MoxServicePrivate::currentPlatform());
}

QString MoxServicePrivate::currentPlatform()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app ? app->property("platformName").toString() : QString();
}

bool MoxServicePrivate::showOnPlatform(const QString &platform) const
{
    if (platform.isEmpty()) {
        return true;
    }
    if (const LazyRecord::ShowRules *rules = showRules()) {
        return !(rules->hasOnlyOnPlatforms && !rules->onlyOnPlatforms.contains(platform))
            && !(rules->hasNotOnPlatforms && rules->notOnPlatforms.contains(platform));
    }
    const QVariant onlyOn = coldProperty(QStringLiteral("X-MOX-OnlyShowOnQtPlatforms"));
    if (onlyOn.isValid() && !splitShowList(onlyOn).contains(platform)) {
        return false;
    }
    const QVariant notOn = coldProperty(QStringLiteral("X-MOX-NotShowOnQtPlatforms"));
    if (notOn.isValid() && splitShowList(notOn).contains(platform)) {
        return false;
    }
    return true;
}

QString MoxService::locateLocal() const
{
    const MoxServicePrivate *d = d_func();
    if (d->menuId.isEmpty() || d->storedPath.startsWith(QLatin1String(".hidden"))
        || (QDir::isRelativePath(d->storedPath) && d->coldField<Field::Categories>().isEmpty())) {
        return MoxDesktopFile::locateLocal(d->storedPath);
    }
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1String("/applications/") + d->menuId;
}

void MoxService::setMenuId(const QString &menuId)
{
    d_func()->menuId = menuId;
}

void MoxService::setTerminal(bool terminal)
{
    d_func()->terminal = terminal;
}

void MoxService::setTerminalOptions(const QString &options)
{
    takeDeferredSnapshot(this);
    d_func()->ownColdFields().terminalOptions = options;
}

void MoxService::setExec(const QString &exec)
{
    if (exec.isEmpty()) {
        return;
    }
    takeDeferredSnapshot(this);
    MoxServicePrivate *d = d_func();
    d->ownColdFields().exec = exec;
    d->storedPath.clear();
}

void MoxService::setWorkingDirectory(const QString &workingDir)
{
    if (workingDir.isEmpty()) {
        return;
    }
    takeDeferredSnapshot(this);
    MoxServicePrivate *d = d_func();
    d->ownColdFields().workingDirectory = workingDir;
    d->storedPath.clear();
}

void MoxService::setActions(const QList<MoxServiceAction> &actions)
{
    MoxServicePrivate *d = d_func();
    d->ownColdFields();
    d->actions = actions;
    d->actionSnapshot.reset();
}
