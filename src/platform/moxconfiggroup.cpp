/*
 * Reads and writes the keys of one named group by forwarding to the configuration behind it; a
 * group itself stores nothing but that pointer and its name. Reads fetch a value, answer the
 * caller's default when the key is absent, and otherwise decode it, with the type of the default
 * choosing the conversion. Writes are turned into text and handed to setValue(), and the
 * configuration keeps them pending until it is synced. Without a configuration, reads answer the
 * default or an empty result and writes do nothing.
 */
#include "moxconfiggroup_p.h"
#include "moxconfig_p.h"
#include "moxkeyfile_p.h"

#include "moxservicelogging_p.h"

std::optional<bool> MoxConfigGroup::parseBool(QStringView text)
{
    // Lower-cased in place: no letter beyond ASCII lower-cases to one of these words'.
    const QStringView trimmed = text.trimmed();
    // The longest accepted word, "false", has five letters, and the limit also keeps the loop
    // inside word. Empty text passes but matches nothing below.
    if (trimmed.size() > 5) {
        return std::nullopt;
    }
    char word[6] = {};
    for (qsizetype n = 0; n < trimmed.size(); ++n) {
        const char16_t c = trimmed[n].unicode();
        // Must come before the narrowing to char, which drops the high byte: U+0174 would become
        // 0x74, "t", and could pass for the start of "true".
        if (c >= 0x80 || c == 0) {
            return std::nullopt;
        }
        word[n] = char(c >= u'A' && c <= u'Z' ? c + (u'a' - u'A') : c);
    }
    const QLatin1StringView t(word, trimmed.size());
    if (t == QLatin1String("true") || t == QLatin1String("1") || t == QLatin1String("yes") || t == QLatin1String("on")) {
        return true;
    }
    if (t == QLatin1String("false") || t == QLatin1String("0") || t == QLatin1String("no") || t == QLatin1String("off")) {
        return false;
    }
    return std::nullopt;
}

MoxConfigGroup::MoxConfigGroup() = default;

MoxConfigGroup::MoxConfigGroup(MoxConfigBase *master, const QString &group)
    : m_master(master)
    , m_name(group)
{
}

MoxConfigGroup::MoxConfigGroup(const MoxConfigBase *master, const QString &group)
    : m_master(master)
    , m_name(group)
{
}

// Null for a default-constructed group and for a master that is not a MoxConfig, so callers test
// the result before using it.
MoxConfig *MoxConfigGroup::config() const
{
    // Groups of a const configuration are still written through: the configuration
    // object owns the pending changes, not the group.
    return const_cast<MoxConfig *>(dynamic_cast<const MoxConfig *>(m_master));
}

QString MoxConfigGroup::name() const
{
    return m_name;
}

bool MoxConfigGroup::exists() const
{
    MoxConfig *c = config();
    return c && c->hasGroup(m_name);
}

// True says only that a configuration is attached; the group itself may still be absent, which
// exists() tells.
bool MoxConfigGroup::isValid() const
{
    return config() != nullptr;
}

QString MoxConfigGroup::readEntry(const QString &key, const QString &aDefault) const
{
    MoxConfig *c = config();
    if (!c) {
        return aDefault;
    }
    return c->entry(m_name, key, true).value_or(aDefault);
}

QString MoxConfigGroup::readEntry(const QString &key, const char *aDefault) const
{
    return readEntry(key, QString::fromUtf8(aDefault));
}

QString MoxConfigGroup::readEntry(const char *key, const char *aDefault) const
{
    return readEntry(QString::fromUtf8(key), QString::fromUtf8(aDefault));
}

// The default stands in for an absent key only; a key with an empty value is still decoded.
QStringList MoxConfigGroup::readEntry(const QString &key, const QStringList &aDefault) const
{
    MoxConfig *c = config();
    const auto value = c ? c->entry(m_name, key, true) : std::nullopt;
    if (!value) {
        return aDefault;
    }
    return MoxKeyFile::decodeCommaList(*value);
}

QVariant MoxConfigGroup::readEntry(const QString &key, const QVariant &aDefault) const
{
    MoxConfig *c = config();
    const auto value = c ? c->entry(m_name, key, true) : std::nullopt;
    if (!value) {
        return aDefault;
    }
    return convertToQVariant(key.toUtf8().constData(), value->toUtf8(), aDefault);
}

bool MoxConfigGroup::readEntry(const QString &key, bool aDefault) const
{
    // The explicit <bool> selects the specialization; a plain call would prefer this overload and
    // recurse without end.
    return readEntry<bool>(key, aDefault);
}

bool MoxConfigGroup::readEntry(const char *key, bool aDefault) const
{
    return readEntry<bool>(QString::fromUtf8(key), aDefault);
}

// Text that is no int, such as "abc", fails in convertToQVariant(), which hands back aDefault, so
// toInt() yields the caller's number.
int MoxConfigGroup::readEntry(const QString &key, int aDefault) const
{
    return readEntry(key, QVariant(aDefault)).toInt();
}

template<>
bool MoxConfigGroup::readEntry<bool>(const QString &key, const bool &aDefault) const
{
    // Read for several keys of every desktop file: parsed here without a variant.
    MoxConfig *c = config();
    const auto value = c ? c->entry(m_name, key, true) : std::nullopt;
    if (!value) {
        return aDefault;
    }
    return toBool(key, *value, aDefault);
}

bool MoxConfigGroup::toBool(const QString &key, const QString &value, bool aDefault)
{
    if (const auto b = parseBool(value)) {
        return *b;
    }
    // Reached only for a key that is present but unreadable, such as "maybe"; an absent key takes
    // its default without a message.
    qCDebug(MOXSERVICE_CADEX) << "Cannot read the value" << value << "of" << key << "as" << QMetaType::fromType<bool>().name()
                              << "- using the default";
    return aDefault;
}

template<>
void MoxConfigGroup::writeEntry<bool>(const QString &key, const bool &value, MoxConfigBase::WriteConfigFlags flags)
{
    // Wrapped in a QVariant to reach the overload that spells out "true" or "false"; a bare bool
    // would select this specialization again.
    writeEntry(key, QVariant(value), flags);
}

QString MoxConfigGroup::readEntryUntranslated(const QString &key, const QString &aDefault) const
{
    MoxConfig *c = config();
    if (!c) {
        return aDefault;
    }
    return c->entry(m_name, key, false).value_or(aDefault);
}

// Takes the raw value because the split needs the backslash of "\;" to tell a literal semicolon
// from a separator.
QStringList MoxConfigGroup::readXdgListEntry(const QString &key, const QStringList &aDefault) const
{
    MoxConfig *c = config();
    const auto raw = c ? c->rawEntry(m_name, key, true) : std::nullopt;
    if (!raw) {
        return aDefault;
    }
    return MoxKeyFile::decodeXdgList(*raw);
}

void MoxConfigGroup::writeEntry(const QString &key, const QVariant &value, MoxConfigBase::WriteConfigFlags flags)
{
    QString text;
    switch (value.typeId()) {
    case QMetaType::Bool:
        text = value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        break;
    case QMetaType::QStringList:
    case QMetaType::QVariantList:
        text = MoxKeyFile::encodeCommaList(value.toStringList());
        break;
    case QMetaType::QByteArray:
        text = QString::fromUtf8(value.toByteArray());
        break;
    default:
        // A type that QVariant cannot turn into a string gives empty text here, and the key is
        // then written with an empty value.
        text = value.toString();
        break;
    }
    // Since text is a QString, this calls the overload that adds the key file escapes.
    writeEntry(key, text, flags);
}

void MoxConfigGroup::writeEntry(const QString &key, const QString &value, MoxConfigBase::WriteConfigFlags flags)
{
    if (MoxConfig *c = config()) {
        c->setValue(m_name, key, MoxKeyFile::encodeString(value), flags);
    }
}

void MoxConfigGroup::writeEntry(const QString &key, const char *value, MoxConfigBase::WriteConfigFlags flags)
{
    writeEntry(key, QString::fromUtf8(value), flags);
}

// Two layers are applied, the comma list first and the string escapes second; readEntry() undoes
// them in reverse.
void MoxConfigGroup::writeEntry(const QString &key, const QStringList &value, MoxConfigBase::WriteConfigFlags flags)
{
    writeEntry(key, MoxKeyFile::encodeCommaList(value), flags);
}

void MoxConfigGroup::writeXdgListEntry(const QString &key, const QStringList &value, MoxConfigBase::WriteConfigFlags flags)
{
    if (MoxConfig *c = config()) {
        // Stored without encodeString(), matching readXdgListEntry(), which decodes the raw value
        // in one step.
        c->setValue(m_name, key, MoxKeyFile::encodeXdgList(value), flags);
    }
}

void MoxConfigGroup::deleteEntry(const QString &key, MoxConfigBase::WriteConfigFlags flags)
{
    if (MoxConfig *c = config()) {
        c->removeKey(m_name, key, flags);
    }
}

QMap<QString, QString> MoxConfigGroup::entryMap() const
{
    MoxConfig *c = config();
    return c ? c->entryMap(m_name) : QMap<QString, QString>();
}

QStringList MoxConfigGroup::keyList() const
{
    MoxConfig *c = config();
    return c ? c->keyList(m_name) : QStringList();
}

QStringList MoxConfigGroup::plainKeyList() const
{
    MoxConfig *c = config();
    return c ? c->plainKeyList(m_name) : QStringList();
}

// Also false without a configuration; isValid() tells the two cases apart.
bool MoxConfigGroup::hasKey(const QString &key) const
{
    MoxConfig *c = config();
    return c && c->hasKey(m_name, key);
}

bool MoxConfigGroup::hasKey(const char *key) const
{
    return hasKey(QString::fromUtf8(key));
}

QVariant MoxConfigGroup::convertToQVariant(const char *pKey, const QByteArray &value, const QVariant &aDefault)
{
    const QString text = QString::fromUtf8(value);
    // An invalid default names no target type, so the text is returned as a string.
    if (!aDefault.isValid()) {
        return QVariant(text);
    }
    bool ok = true;
    QVariant result;
    // Only the numeric cases use the trimmed copy; strings and lists are converted from the text
    // with its white space intact.
    const QString number = text.trimmed();
    switch (aDefault.typeId()) {
    case QMetaType::QString:
        return QVariant(text);
    case QMetaType::QByteArray:
        return QVariant(value);
    case QMetaType::Bool:
        if (const auto b = parseBool(text)) {
            return QVariant(*b);
        }
        ok = false;
        break;
    case QMetaType::Int:
        // Out of range counts as failure: "3000000000" exceeds 2147483647 and gives the default
        // here, while the UInt case accepts it.
        result = number.toInt(&ok);
        break;
    case QMetaType::UInt:
        result = number.toUInt(&ok);
        break;
    case QMetaType::LongLong:
        result = number.toLongLong(&ok);
        break;
    case QMetaType::ULongLong:
        result = number.toULongLong(&ok);
        break;
    case QMetaType::Double:
        result = number.toDouble(&ok);
        break;
    case QMetaType::Float:
        result = number.toFloat(&ok);
        break;
    case QMetaType::QStringList:
        return QVariant(MoxKeyFile::decodeCommaList(text));
    // Items stay strings whatever the default's items are: "1,2" gives the strings "1" and "2".
    case QMetaType::QVariantList: {
        QVariantList list;
        const QStringList items = MoxKeyFile::decodeCommaList(text);
        for (const QString &item : items) {
            list.append(item);
        }
        return QVariant(list);
    }
    default:
        result = QVariant(text);
        // Other types rely on QVariant's own conversion from a string, and one it does not know
        // ends in the default.
        ok = result.convert(aDefault.metaType());
        break;
    }
    // A failed number conversion has left 0 in result, so aDefault is returned instead of it.
    if (!ok) {
        qCDebug(MOXSERVICE_CADEX) << "Cannot read the value" << text << "of" << QString::fromUtf8(pKey) << "as" << aDefault.metaType().name()
                                  << "- using the default";
        return aDefault;
    }
    return result;
}
