#ifndef MOXSERVICEGROUP_P_H
#define MOXSERVICEGROUP_P_H

#include "moxcadexentry_p.h"
#include "moxservicegroup.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

/// The data of a service group; the record fields are written and read in one place.
class MoxServiceGroupPrivate : public MoxCadexEntryPrivate
{
public:
    explicit MoxServiceGroupPrivate(const QString &path)
        : MoxCadexEntryPrivate(path)
    {
    }
    /// Reads the record fields after the entry path; the child paths are kept in childPaths.
    MoxServiceGroupPrivate(QDataStream &stream, int offset, bool withChildren);
    ~MoxServiceGroupPrivate() override;

    void encode(MoxCadexEncoder &out) override;
    bool isType(MoxCadexType type) const override { return type == TypeServiceGroup || type == TypeEntry; }
    MoxCadexType cadexType() const override { return TypeServiceGroup; }
    QString name() const override { return storedPath; }

    /// Fills the fields from the ".directory" file @p configFile.
    void loadDirectoryFile(const QString &configFile);
    int computeChildCount();
    bool noDisplay() const;

    /// The entries of a group whose children are those of @p source, in layout order.
    QList<MoxCadexEntryPtr> orderEntries(const MoxServiceGroupPrivate *source, bool sorted, bool hideNoDisplay, bool withSeparators,
                                         bool byGenericName);
    QList<MoxCadexEntryPtr> orderedEntries(bool sorted, bool hideNoDisplay, bool withSeparators, bool byGenericName);

    /// The locale-aware sort key of @p text.
    static QByteArray sortKey(const QString &text);

    enum Flag : quint8 {
        NoDisplayFlag = 0x1,
        ShowEmptyMenuFlag = 0x2,
        ShowInlineHeaderFlag = 0x4,
        InlineAliasFlag = 0x8,
        AllowInlineFlag = 0x10,
    };
    bool flag(Flag f) const { return flags & f; }
    void setFlag(Flag f, bool on) { flags = on ? quint8(flags | f) : quint8(flags & ~f); }

    quint8 flags = 0;
    int inlineValue = 4;
    QStringList suppressGenericNames;
    QString directoryEntryPath;
    QStringList layoutInfo;
    QString caption;
    QString icon;
    QString comment;
    QList<MoxCadexEntryPtr> children;
    bool childrenLoaded = false;
    QString baseGroupName;
    int childCount = -1;
    /// The stored child paths of a group read from the database.
    QStringList childPaths;
};

class MoxServiceSeparatorPrivate : public MoxCadexEntryPrivate
{
public:
    MoxServiceSeparatorPrivate()
        : MoxCadexEntryPrivate(QStringLiteral("separator"))
    {
    }
    ~MoxServiceSeparatorPrivate() override;

    bool isType(MoxCadexType type) const override { return type == TypeSeparator || type == TypeEntry; }
    MoxCadexType cadexType() const override { return TypeSeparator; }
    QString name() const override { return QStringLiteral("separator"); }
};

#endif
