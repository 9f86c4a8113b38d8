#ifndef MOXCONFIG_P_H
#define MOXCONFIG_P_H

#include "moxconfigbase_p.h"

#include <QMap>
#include <QStandardPaths>
#include <QVariant>

#include <memory>
#include <optional>

class MoxConfigPrivate;

/**
 * A key file (Desktop Entry Specification syntax), optionally cascaded over the
 * configuration directories.
 *
 * Open flags: 0 (SimpleConfig) reads exactly the given file; CascadeConfig (2) reads
 * every file of that name in the configuration directories, the user's winning, and
 * writes only to the user's own file; FullConfig (3) is the same for the library's
 * purposes. An empty name means the application's own file ("<appname>rc").
 */
class MoxConfig : public MoxConfigBase
{
public:
    enum OpenFlag {
        SimpleConfig = 0x00,
        IncludeGlobals = 0x01,
        CascadeConfig = 0x02,
        FullConfig = IncludeGlobals | CascadeConfig,
    };
    Q_DECLARE_FLAGS(OpenFlags, OpenFlag)

    explicit MoxConfig(const QString &file = QString(), OpenFlags mode = FullConfig,
                       QStandardPaths::StandardLocation type = QStandardPaths::GenericConfigLocation);
    ~MoxConfig() override;

    /// The name the configuration was opened with (a path for absolute names).
    QString name() const;
    /// The file that writes go to (the user's own copy for cascaded files).
    QString writableFilePath() const;
    /// The standard location the file was found in or opened from (see locationType rules).
    QStandardPaths::StandardLocation locationType() const;

    bool hasGroup(const QString &name) const override;
    QStringList groupList() const override;

    /**
     * Writes the changed keys to the user's file: the file is re-read under a lock
     * ("<file>.lock"), only the changed keys are replaced or removed, and the result is
     * committed by one rename; a symbolic link is written through. Pending changes are kept
     * when writing fails. True on success (and when nothing was changed). Destroying a
     * configuration with pending changes syncs it.
     */
    bool sync();
    /// Drops unsaved changes and reads the files again.
    void reparseConfiguration();
    bool isDirty() const;

    // Used by MoxConfigGroup.
    QString lookup(const QString &group, const QString &key, bool translated) const;
    bool hasKey(const QString &group, const QString &key) const;
    QMap<QString, QString> entryMap(const QString &group) const;
    /// The value with escapes resolved; empty when the key is absent.
    std::optional<QString> entry(const QString &group, const QString &key, bool translated) const;
    /// The value as it stands in the file; empty when the key is absent.
    std::optional<QString> rawEntry(const QString &group, const QString &key, bool translated) const;
    QStringList keyList(const QString &group) const;
    QStringList plainKeyList(const QString &group) const;
    /// A key of a group as a translated read sees it (see groupEntries()).
    struct GroupEntry {
        QStringView key;
        /// The raw value of the key's best translation, else of the key itself.
        QStringView value;
        /// The raw value of the key itself; empty when only translations of it stand there.
        std::optional<QStringView> untranslated;
    };
    /// What a reader of every key of @p group needs, in one pass over it: @p plain gets the
    /// keys that plainKeyList() lists (in no particular order), @p bracketed, when given,
    /// every other key (one with "[") and its raw value. The views last until the next
    /// change or load.
    void groupEntries(const QString &group, QList<GroupEntry> *plain,
                      QList<std::pair<QStringView, QStringView>> *bracketed = nullptr) const;
    void setValue(const QString &group, const QString &key, const QString &rawValue, WriteConfigFlags flags);
    void removeKey(const QString &group, const QString &key, WriteConfigFlags flags);

protected:
    /// For subclasses that locate their file themselves.
    explicit MoxConfig(std::unique_ptr<MoxConfigPrivate> dd);

    std::unique_ptr<MoxConfigPrivate> d;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(MoxConfig::OpenFlags)

#endif
