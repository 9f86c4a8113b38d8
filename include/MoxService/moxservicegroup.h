#ifndef MOXSERVICEGROUP_H
#define MOXSERVICEGROUP_H

#include "moxcadexentry.h"
#include "moxservice.h"
#include "moxservice_export.h"

#include <QExplicitlySharedDataPointer>
#include <QFlags>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstddef>

class MoxServiceGroupPrivate;
class QDataStream;

class MoxServiceGroup;
/// An explicitly shared pointer to a group; null means no group.
using MoxServiceGroupPtr = QExplicitlySharedDataPointer<MoxServiceGroup>;

/**
 * One menu of the application menu: a caption, icon and comment from its ".directory"
 * file, its children (services and sub-menus), the layout that orders them and a few
 * display flags.
 *
 * A group is addressed by its relative menu path: "/" for the root menu, otherwise the
 * chain of menu names each followed by "/" ("Games/Arcade/"). Every lookup answers a new
 * object; setters only change that object, never the database. A group may be handed
 * to another thread, but the lookups and entries() use the calling thread's database.
 */
class MOXSERVICE_EXPORT MoxServiceGroup : public MoxCadexEntry
{
public:
    /// How groupEntries() and serviceEntries() order and filter the children.
    enum EntriesOption {
        /// As stored: hidden entries included, no separators.
        NoOptions = 0x0,
        /// Apply the layout and sort by caption or name.
        EntriesSorted = 0x1,
        /// Leave out entries whose noDisplay() is true.
        EntriesHideNoDisplay = 0x2,
        /// Emit separators; implies sorting.
        EntriesWithSeparators = 0x4,
        /// Services sort by generic name first.
        EntriesByGenericName = 0x8,
    };
    Q_DECLARE_FLAGS(EntriesOptions, EntriesOption)

    /// A group whose relative path is @p name, with nothing read from any file.
    explicit MoxServiceGroup(const QString &name);
    /**
     * The group at @p relPath, read from the ".directory" file @p configFile (an empty
     * name means @p relPath followed by ".directory"). A missing file gives a valid group
     * whose caption is the last component of the path and whose icon is "folder".
     */
    MoxServiceGroup(const QString &configFile, const QString &relPath);
    /// Reads a group record; the stream stands after the record's type field. Internal.
    MOXSERVICE_NO_EXPORT MoxServiceGroup(QDataStream &stream, int offset, bool withChildren);
    /// Runs when the last MoxServiceGroupPtr lets go; releases the children.
    ~MoxServiceGroup() override;

    /// The relative menu path ("/", "Games/").
    QString relPath() const;
    /// The menu's display name: "Name" of its ".directory" file, else the last component
    /// of its path (empty for the root menu without one).
    QString caption() const;
    /// The icon name; "folder" when the ".directory" file names none.
    QString icon() const;
    /// The comment in the user's language; empty when none.
    QString comment() const;
    /// Number of displayable services in this menu and all menus below it.
    int childCount() const;
    /// True when the menu is marked NoDisplay or its caption begins with ".".
    bool noDisplay() const;

    /// Display options handed over from the layout; entries() sets them on the sub-groups it answers.
    /// Whether the menu is shown even when it has no entries.
    bool showEmptyMenu() const;
    /// Changes this object only, never the database.
    void setShowEmptyMenu(bool show);
    /// Whether an inlined menu shows its caption as a header.
    bool showInlineHeader() const;
    /// Changes this object only, never the database.
    void setShowInlineHeader(bool show);
    /// Whether a menu with a single entry is replaced by that entry.
    bool inlineAlias() const;
    /// Changes this object only, never the database.
    void setInlineAlias(bool alias);
    /// Whether the menu's entries may be shown inline in its parent.
    bool allowInline() const;
    /// Changes this object only, never the database.
    void setAllowInline(bool inlineMenu);
    /// The inline limit; 4 unless set.
    int inlineValue() const;
    /// Changes this object only, never the database.
    void setInlineValue(int value);

    /// The layout strings (":M" sub-menus, ":F" applications, ":A" both, ":S" separator,
    /// ":O..." options, "/name" a sub-menu, anything else a menu id).
    QStringList layoutInfo() const;
    /// Replaces the layout strings of this object (the builder stores them).
    void setLayoutInfo(const QStringList &layout);
    /// Generic names that should not be shown for the services of this menu.
    QStringList suppressGenericNames() const;
    /// The "X-MOX-BaseGroup" name of this menu; empty when none.
    QString baseGroupName() const;
    /// Path of the ".directory" file the group was read from.
    QString directoryEntryPath() const;

    /// Appends @p entry to the children (no check for duplicates).
    void addEntry(const MoxCadexEntryPtr &entry);

    /**
     * The children. Unsorted: as stored, hidden ones included, no separators. Sorted: in
     * layout order (sub-menus by caption, services by name); @p hideNoDisplay leaves out
     * hidden entries (the one-argument form hides them), @p withSeparators adds
     * MoxServiceSeparator entries, and @p byGenericName sorts services by generic name
     * first. Sorting hands the layout's display options to the sub-groups answered.
     * Empty when the group is not in the calling thread's database.
     */
    QList<MoxCadexEntryPtr> entries(bool sorted);
    /// entries() without separators, services sorted by name.
    QList<MoxCadexEntryPtr> entries(bool sorted, bool hideNoDisplay);
    /// entries() with every option given.
    QList<MoxCadexEntryPtr> entries(bool sorted, bool hideNoDisplay, bool withSeparators, bool byGenericName);
    /// The sub-groups in order; a separator is a bare entry (isSeparator() true). With
    /// EntriesSorted, the list ends where the first service stands in the layout.
    QList<MoxServiceGroupPtr> groupEntries(EntriesOptions options = NoOptions);
    /// The services in order; a separator is a bare entry (isSeparator() true), never the first.
    QList<MoxServicePtr> serviceEntries(EntriesOptions options = NoOptions);

    /// The root menu with its children; null when the database has no menu.
    static MoxServiceGroupPtr root();
    /// The menu at @p relPath with its children; an empty path means root(); null when none.
    static MoxServiceGroupPtr group(const QString &relPath);
    /// The group stored as "#parent#" followed by @p parent; null when none.
    static MoxServiceGroupPtr childGroup(const QString &parent);

    /// The private data, for the library's own classes. Internal.
    MOXSERVICE_NO_EXPORT MoxServiceGroupPrivate *d_func() const;

private:
    /// A group without data: the separator placeholder of groupEntries().
    MOXSERVICE_NO_EXPORT explicit MoxServiceGroup(std::nullptr_t);
    friend class MoxServiceGroupPrivate;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(MoxServiceGroup::EntriesOptions)

/// A separator in the list answered by MoxServiceGroup::entries(); never stored.
class MOXSERVICE_EXPORT MoxServiceSeparator : public MoxCadexEntry
{
public:
    /// A separator entry: path and name "separator", type TypeSeparator.
    MoxServiceSeparator();
    /// Runs when the last pointer to the separator lets go.
    ~MoxServiceSeparator() override;
};

#endif
