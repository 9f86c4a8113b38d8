#ifndef MOXCONFIGGROUP_P_H
#define MOXCONFIGGROUP_P_H

#include "moxconfigbase_p.h"

#include <QByteArray>
#include <QExplicitlySharedDataPointer>
#include <QMap>
#include <QStringList>
#include <QVariant>

#include <optional>

class MoxConfig;

/**
 * One group of a configuration file. Reads of a plain key answer the best translation
 * for the message locale ("Key[ll_CC@mod]" rules); readEntryUntranslated the plain value.
 * A group holds a pointer to its configuration, which must outlive it.
 */
class MoxConfigGroup
{
public:
    MoxConfigGroup();
    MoxConfigGroup(MoxConfigBase *master, const QString &group);
    MoxConfigGroup(const MoxConfigBase *master, const QString &group);

    QString name() const;
    bool exists() const;
    bool isValid() const;

    QString readEntry(const QString &key, const QString &aDefault) const;
    QString readEntry(const QString &key, const char *aDefault = nullptr) const;
    QString readEntry(const char *key, const char *aDefault = nullptr) const;
    QStringList readEntry(const QString &key, const QStringList &aDefault) const;
    QVariant readEntry(const QString &key, const QVariant &aDefault) const;
    bool readEntry(const QString &key, bool aDefault) const;
    bool readEntry(const char *key, bool aDefault) const;
    int readEntry(const QString &key, int aDefault) const;
    template<typename T>
    T readEntry(const QString &key, const T &aDefault) const;

    QString readEntryUntranslated(const QString &key, const QString &aDefault = QString()) const;
    /// The value split as an XDG list (";" separated, "\;" a literal semicolon, empty items dropped).
    QStringList readXdgListEntry(const QString &key, const QStringList &aDefault = QStringList()) const;

    void writeEntry(const QString &key, const QVariant &value, MoxConfigBase::WriteConfigFlags flags = MoxConfigBase::Normal);
    void writeEntry(const QString &key, const QString &value, MoxConfigBase::WriteConfigFlags flags = MoxConfigBase::Normal);
    void writeEntry(const QString &key, const char *value, MoxConfigBase::WriteConfigFlags flags = MoxConfigBase::Normal);
    void writeEntry(const QString &key, const QStringList &value, MoxConfigBase::WriteConfigFlags flags = MoxConfigBase::Normal);
    template<typename T>
    void writeEntry(const QString &key, const T &value, MoxConfigBase::WriteConfigFlags flags = MoxConfigBase::Normal);
    void writeXdgListEntry(const QString &key, const QStringList &value, MoxConfigBase::WriteConfigFlags flags = MoxConfigBase::Normal);
    /// Removes the key from the user's file; in a cascade, a value of a system file shows
    /// through again once the configuration is synced.
    void deleteEntry(const QString &key, MoxConfigBase::WriteConfigFlags flags = MoxConfigBase::Normal);

    /// Every key with its raw value; plain keys carry their best translation, and every
    /// translated variant is listed under its own key ("Comment[de]").
    QMap<QString, QString> entryMap() const;
    QStringList keyList() const;
    /// The keys without a locale suffix (a current translation stands for its plain key), unsorted.
    QStringList plainKeyList() const;
    bool hasKey(const QString &key) const;
    bool hasKey(const char *key) const;

    /// Converts a stored string to the type of @p aDefault (bool, int, double, QString,
    /// QStringList split at ",", ...); answers @p aDefault when it cannot.
    static QVariant convertToQVariant(const char *pKey, const QByteArray &value, const QVariant &aDefault);
    /// A decoded @p value of @p key read as a boolean, as readEntry() reads one; @p aDefault
    /// when it is none.
    static bool toBool(const QString &key, const QString &value, bool aDefault);
    /// @p text as a boolean ("true", "1", "yes", "on" and their opposites, in any case,
    /// white space around them ignored); empty for anything else.
    static std::optional<bool> parseBool(QStringView text);

private:
    MoxConfig *config() const;
    const MoxConfigBase *m_master = nullptr;
    QString m_name;
};

template<>
bool MoxConfigGroup::readEntry<bool>(const QString &key, const bool &aDefault) const;
template<>
void MoxConfigGroup::writeEntry<bool>(const QString &key, const bool &value, MoxConfigBase::WriteConfigFlags flags);

// Any other type goes through QVariant and convertToQVariant.
template<typename T>
T MoxConfigGroup::readEntry(const QString &key, const T &aDefault) const
{
    return qvariant_cast<T>(readEntry(key, QVariant::fromValue(aDefault)));
}

template<typename T>
void MoxConfigGroup::writeEntry(const QString &key, const T &value, MoxConfigBase::WriteConfigFlags flags)
{
    writeEntry(key, QVariant::fromValue(value), flags);
}

#endif
