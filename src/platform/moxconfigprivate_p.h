#ifndef MOXCONFIGPRIVATE_P_H
#define MOXCONFIGPRIVATE_P_H

#include "moxconfig_p.h"
#include "moxkeyfile_p.h"

#include <optional>

class MoxConfigPrivate
{
public:
    /// Reads @p path alone; writes go back to it.
    /// @p onlyCurrentTranslationsIn, when not null, names a group whose translations for
    /// other languages are not kept (see MoxKeyFile::TranslationFilter).
    static std::unique_ptr<MoxConfigPrivate> singleFile(const QString &name, const QString &path,
                                                        QStandardPaths::StandardLocation type,
                                                        const QString &onlyCurrentTranslationsIn = QString());
    /// Whether @p path lies inside one of @p dirs.
    static bool isInside(const QString &path, const QStringList &dirs);
    /// ApplicationsLocation for a file inside an applications directory, else @p fallback.
    static QStandardPaths::StandardLocation locationOf(const QString &path, QStandardPaths::StandardLocation fallback);

    void load();
    bool sync();

    /// The raw value of exactly this key, pending changes first. The view lasts until the
    /// next load or change.
    std::optional<QStringView> raw(QStringView group, QStringView key) const;
    /// The raw value of the best translation of @p key, else of the key itself.
    std::optional<QStringView> translatedRaw(QStringView group, QStringView key) const;
    /// Every raw key of the group, pending changes included (views as for raw()).
    MoxKeyFile::KeyMap rawGroup(QStringView group) const;
    /// Whether @p key is a translation ("Name[de]") for one of the current locale suffixes;
    /// @p plain is then the key it translates.
    bool isCurrentTranslation(QStringView key, QStringView *plain) const;
    /// The standard location of the file, worked out when first asked.
    QStandardPaths::StandardLocation location() const;

    QString name;
    /// Read in this order, later files overriding earlier ones.
    QStringList files;
    QString writePath;
    /// Cascaded: files is recomputed from the standard locations on every load.
    bool cascade = false;
    QStandardPaths::StandardLocation type = QStandardPaths::GenericConfigLocation;
    /// Unset until location() is asked for a single file found by path.
    mutable std::optional<QStandardPaths::StandardLocation> locationType;
    /// The decoded text of every file read; the views in groups point into them.
    QList<QString> texts;
    MoxKeyFile::Groups groups;
    QStringList localeSuffixes;
    /// A group read without other languages' translations; null for none.
    QString onlyCurrentTranslationsIn;
    /// For a configuration of one file: what that file was when last read.
    std::optional<MoxKeyFile::FileStatus> fileStatus;

    struct Change {
        std::optional<QString> raw; ///< empty: the key is deleted
        bool persistent = true;
    };
    QMap<QString, QMap<QString, Change>> pending;
};

#endif
