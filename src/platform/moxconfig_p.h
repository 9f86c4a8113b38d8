#ifndef MOXCONFIG_P_H
#define MOXCONFIG_P_H

#include "moxconfig.h"
#include "moxkeyfile_p.h"

#include <optional>

class MoxConfigPrivate
{
public:
    /// Reads @p path alone; writes go back to it.
    static std::unique_ptr<MoxConfigPrivate> singleFile(const QString &name, const QString &path,
                                                        QStandardPaths::StandardLocation type);
    /// Whether @p path lies inside one of @p dirs.
    static bool isInside(const QString &path, const QStringList &dirs);
    /// ApplicationsLocation for a file inside an applications directory, else @p fallback.
    static QStandardPaths::StandardLocation locationOf(const QString &path, QStandardPaths::StandardLocation fallback);

    void load();
    bool sync();

    /// The raw value of exactly this key, pending changes first.
    std::optional<QString> raw(const QString &group, const QString &key) const;
    /// The raw value of the best translation of @p key, else of the key itself.
    std::optional<QString> translatedRaw(const QString &group, const QString &key) const;
    /// Every raw key of the group, pending changes included.
    MoxKeyFile::KeyMap rawGroup(const QString &group) const;

    QString name;
    /// Read in this order, later files overriding earlier ones.
    QStringList files;
    QString writePath;
    /// Cascaded: files is recomputed from the standard locations on every load.
    bool cascade = false;
    QStandardPaths::StandardLocation type = QStandardPaths::GenericConfigLocation;
    QStandardPaths::StandardLocation locationType = QStandardPaths::GenericConfigLocation;
    MoxKeyFile::GroupMap groups;
    QStringList localeSuffixes;

    struct Change {
        std::optional<QString> raw; ///< empty: the key is deleted
        bool persistent = true;
    };
    QMap<QString, QMap<QString, Change>> pending;
};

#endif
