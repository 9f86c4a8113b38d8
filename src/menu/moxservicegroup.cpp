/*
 * Holds a menu group's data, reads and writes its database record, and answers the public
 * accessors from it. A group is filled either from a ".directory" file, with children appended
 * afterwards, or from a record, which carries only the paths of its children. The number of
 * visible services is counted on first demand, at the latest when the group is encoded, and then
 * kept, so children have to be added before that. The static lookups go through the database's
 * group factory.
 */
#include "moxservicegroup.h"
#include "moxservicegroup_p.h"

#include "moxcadex.h"
#include "moxcadex_p.h"
#include "moxcadexencoder_p.h"
#include "moxcadexmemoryreader_p.h"
#include "moxdesktopfile_p.h"
#include "moxservice_p.h"
#include "moxservicegroupfactory_p.h"

#include <QDataStream>

MoxServiceGroupPrivate::MoxServiceGroupPrivate(QDataStream &stream, int offset, bool withChildren)
    : MoxCadexEntryPrivate(stream, offset)
{
    // Records what the caller asked for; this constructor itself fills childPaths and leaves
    // children empty.
    childrenLoaded = withChildren;

    // In the order of MoxCadexFormat's group record.
    MoxCadexMemoryReader::readFrom(stream, [this](MoxCadexMemoryReader &r) {
        // These reads have to follow the order of the writes in encode(); a field added on one
        // side alone shifts every field after it.
        caption = r.string();
        icon = r.string();
        comment = r.string();
        childPaths = r.stringList();
        baseGroupName = r.string();
        childCount = r.i32();
        setFlag(NoDisplayFlag, r.i8() != 0);
        suppressGenericNames = r.stringList();
        directoryEntryPath = r.string();
        layoutInfo = r.stringList();
        setFlag(ShowEmptyMenuFlag, r.i8() != 0);
        setFlag(ShowInlineHeaderFlag, r.i8() != 0);
        setFlag(InlineAliasFlag, r.i8() != 0);
        setFlag(AllowInlineFlag, r.i8() != 0);
    });
}

MoxServiceGroupPrivate::~MoxServiceGroupPrivate() = default;

MoxServiceSeparatorPrivate::~MoxServiceSeparatorPrivate() = default;

void MoxServiceGroupPrivate::encode(MoxCadexEncoder &out)
{
    // The base class's fields lead the record, because the base constructor reads them before the
    // group's own.
    MoxCadexEntryPrivate::encode(out);

    QStringList paths;
    for (const MoxCadexEntryPtr &child : std::as_const(children)) {
        if (child && (child->isType(TypeService) || child->isType(TypeServiceGroup))) {
            paths.append(child->entryPath());
        }
    }
    // Counted before writing, so the record does not carry -1, the mark of a count not yet taken.
    // A group read back then answers its count without having its children.
    if (childCount == -1) {
        computeChildCount();
    }

    out.appendString(caption);
    out.appendString(icon);
    out.appendString(comment);
    out.appendStringList(paths);
    out.appendString(baseGroupName);
    out.appendInt32(qint32(childCount));
    out.appendBool(flag(NoDisplayFlag));
    out.appendStringList(suppressGenericNames);
    out.appendString(directoryEntryPath);
    out.appendStringList(layoutInfo);
    out.appendBool(flag(ShowEmptyMenuFlag));
    out.appendBool(flag(ShowInlineHeaderFlag));
    out.appendBool(flag(InlineAliasFlag));
    out.appendBool(flag(AllowInlineFlag));
}

void MoxServiceGroupPrivate::loadDirectoryFile(const QString &configFile)
{
    // Kept even when the file supplies no values, as the fallbacks below then fill caption and
    // icon.
    directoryEntryPath = configFile;

    const MoxDesktopFile desktopFile(configFile);
    const MoxConfigGroup group = desktopFile.desktopGroup();
    caption = group.readEntry(QStringLiteral("Name"), QString());
    icon = group.readEntry(QStringLiteral("Icon"), QString());
    comment = group.readEntry(QStringLiteral("Comment"), QString());
    deletedFlag = group.readEntry(QStringLiteral("Hidden"), false);
    setFlag(NoDisplayFlag, desktopFile.noDisplay());
    baseGroupName = group.readEntry(QStringLiteral("X-MOX-BaseGroup"), QString());
    suppressGenericNames = group.readEntry(QStringLiteral("X-MOX-SuppressGenericNames"), QStringList());

    // Without a Name the last part of the path becomes the caption: "Settings/System/" loses its
    // final slash, the last remaining slash is at 8, and "System" is left. "Games/" has no other
    // slash and gives "Games"; "/" gives an empty caption.
    if (caption.isEmpty()) {
        QString path = storedPath;
        if (path.endsWith(QLatin1Char('/'))) {
            path.chop(1);
        }
        const int i = path.lastIndexOf(QLatin1Char('/'));
        if (i >= 1) {
            path = path.mid(i + 1);
        }
        caption = path;
    }
    if (icon.isEmpty()) {
        icon = QStringLiteral("folder");
    }
}

// Counts the services shown on the current desktop and platform, through all levels of sub-groups;
// a sub-group adds its own count, not one for itself. Two visible services, a hidden one and a
// sub-group counting 3 make 5. The result is cached, so a later change of children does not alter
// it.
int MoxServiceGroupPrivate::computeChildCount()
{
    if (childCount != -1) {
        return childCount;
    }
    // Set before walking, so that a group reached again through its own children counts 0.
    childCount = 0;
    // Summed apart from childCount, which has to stay 0 during the walk for a group that contains
    // itself.
    int count = 0;
    // The environment is asked once for all the services counted, not once per service.
    const QStringList desktops = MoxServicePrivate::currentDesktops();
    const QString platform = MoxServicePrivate::currentPlatform();
    for (const MoxCadexEntryPtr &child : std::as_const(children)) {
        if (!child) {
            continue;
        }
        if (child->isType(TypeService)) {
            if (!MoxServicePrivate::noDisplayIn(static_cast<const MoxService *>(child.data()), desktops, platform)) {
                ++count;
            }
        } else if (child->isType(TypeServiceGroup)) {
            count += static_cast<MoxServiceGroup *>(child.data())->childCount();
        }
    }
    childCount = count;
    return childCount;
}

bool MoxServiceGroupPrivate::noDisplay() const
{
    // A caption with a leading dot hides the group just as the flag does; the path is not looked
    // at.
    return flag(NoDisplayFlag) || caption.startsWith(QLatin1Char('.'));
}

MoxServiceGroup::MoxServiceGroup(const QString &name)
    : MoxCadexEntry(new MoxServiceGroupPrivate(name))
{
}

MoxServiceGroup::MoxServiceGroup(const QString &configFile, const QString &relPath)
    : MoxCadexEntry(new MoxServiceGroupPrivate(relPath))
{
    // With no file given the name is derived from the path as it stands: "Games/" gives
    // "Games/.directory".
    d_func()->loadDirectoryFile(configFile.isEmpty() ? relPath + QStringLiteral(".directory") : configFile);
}

MoxServiceGroup::MoxServiceGroup(QDataStream &stream, int offset, bool withChildren)
    : MoxCadexEntry(new MoxServiceGroupPrivate(stream, offset, withChildren))
{
}

// Creates no private data, so d_func() is null: the getters answer their fallbacks, and the
// setters and addEntry() do nothing.
MoxServiceGroup::MoxServiceGroup(std::nullptr_t)
    : MoxCadexEntry()
{
}

MoxServiceGroup::~MoxServiceGroup() = default;

MoxServiceGroupPrivate *MoxServiceGroup::d_func() const
{
    // The cast holds because each constructor of this class passes a MoxServiceGroupPrivate or,
    // for a bare group, nothing.
    return static_cast<MoxServiceGroupPrivate *>(entryPrivate());
}

// A bare group (a separator placeholder) answers the defaults.
#define MOX_GROUP_GET(expr, fallback)                                                                                                      \
    const MoxServiceGroupPrivate *d = d_func();                                                                                            \
    return d ? (expr) : (fallback)

QString MoxServiceGroup::relPath() const
{
    return entryPath();
}

QString MoxServiceGroup::caption() const
{
    MOX_GROUP_GET(d->caption, QString());
}

QString MoxServiceGroup::icon() const
{
    MOX_GROUP_GET(d->icon, QString());
}

QString MoxServiceGroup::comment() const
{
    MOX_GROUP_GET(d->comment, QString());
}

int MoxServiceGroup::childCount() const
{
    // Needs a non-const pointer, unlike the other getters, since the first call stores the count.
    MoxServiceGroupPrivate *d = d_func();
    return d ? d->computeChildCount() : 0;
}

bool MoxServiceGroup::noDisplay() const
{
    MOX_GROUP_GET(d->noDisplay(), false);
}

bool MoxServiceGroup::showEmptyMenu() const
{
    MOX_GROUP_GET(d->flag(MoxServiceGroupPrivate::ShowEmptyMenuFlag), false);
}

void MoxServiceGroup::setShowEmptyMenu(bool show)
{
    if (MoxServiceGroupPrivate *d = d_func()) {
        d->setFlag(MoxServiceGroupPrivate::ShowEmptyMenuFlag, show);
    }
}

bool MoxServiceGroup::showInlineHeader() const
{
    MOX_GROUP_GET(d->flag(MoxServiceGroupPrivate::ShowInlineHeaderFlag), false);
}

void MoxServiceGroup::setShowInlineHeader(bool show)
{
    if (MoxServiceGroupPrivate *d = d_func()) {
        d->setFlag(MoxServiceGroupPrivate::ShowInlineHeaderFlag, show);
    }
}

bool MoxServiceGroup::inlineAlias() const
{
    MOX_GROUP_GET(d->flag(MoxServiceGroupPrivate::InlineAliasFlag), false);
}

void MoxServiceGroup::setInlineAlias(bool alias)
{
    if (MoxServiceGroupPrivate *d = d_func()) {
        d->setFlag(MoxServiceGroupPrivate::InlineAliasFlag, alias);
    }
}

bool MoxServiceGroup::allowInline() const
{
    MOX_GROUP_GET(d->flag(MoxServiceGroupPrivate::AllowInlineFlag), false);
}

void MoxServiceGroup::setAllowInline(bool inlineMenu)
{
    if (MoxServiceGroupPrivate *d = d_func()) {
        d->setFlag(MoxServiceGroupPrivate::AllowInlineFlag, inlineMenu);
    }
}

int MoxServiceGroup::inlineValue() const
{
    // The fallback equals the default of the field, so a bare group and an untouched one answer
    // alike.
    MOX_GROUP_GET(d->inlineValue, 4);
}

// The value lives in memory only: encode() does not write it, and a group read from a record
// starts at 4.
void MoxServiceGroup::setInlineValue(int value)
{
    if (MoxServiceGroupPrivate *d = d_func()) {
        d->inlineValue = value;
    }
}

QStringList MoxServiceGroup::layoutInfo() const
{
    MOX_GROUP_GET(d->layoutInfo, QStringList());
}

void MoxServiceGroup::setLayoutInfo(const QStringList &layout)
{
    if (MoxServiceGroupPrivate *d = d_func()) {
        d->layoutInfo = layout;
    }
}

QStringList MoxServiceGroup::suppressGenericNames() const
{
    MOX_GROUP_GET(d->suppressGenericNames, QStringList());
}

QString MoxServiceGroup::baseGroupName() const
{
    MOX_GROUP_GET(d->baseGroupName, QString());
}

QString MoxServiceGroup::directoryEntryPath() const
{
    MOX_GROUP_GET(d->directoryEntryPath, QString());
}

#undef MOX_GROUP_GET

// Appends without looking for duplicates or null; encoding and counting skip null children. The
// cached count is not reset, so call this before childCount() or encode().
void MoxServiceGroup::addEntry(const MoxCadexEntryPtr &entry)
{
    if (MoxServiceGroupPrivate *d = d_func()) {
        d->children.append(entry);
    }
}

namespace
{
MoxServiceGroupPtr lookupGroup(const QString &relPath)
{
    MoxCadex *database = MoxCadex::self();
    // The validity check precedes fetching the factory, so the lookup works on the database as
    // that check leaves it. Without a factory the answer is a null group.
    database->ensureCacheValid();
    MoxServiceGroupFactory *factory = database->d->serviceGroupFactory();
    return factory ? factory->groupByPath(relPath, true) : MoxServiceGroupPtr();
}
}

MoxServiceGroupPtr MoxServiceGroup::root()
{
    return lookupGroup(QStringLiteral("/"));
}

MoxServiceGroupPtr MoxServiceGroup::group(const QString &relPath)
{
    // An empty path stands for the root, which is looked up as "/".
    if (relPath.isEmpty()) {
        return root();
    }
    return lookupGroup(relPath);
}

MoxServiceGroupPtr MoxServiceGroup::childGroup(const QString &parent)
{
    // The prefix marks the request within the ordinary path argument: "settings" is looked up as
    // "#parent#settings". An empty name is not turned into the root here, as it is in group().
    return lookupGroup(QStringLiteral("#parent#") + parent);
}

// A separator's private data answers only to TypeSeparator and TypeEntry, so a separator among a
// group's children is neither stored nor counted.
MoxServiceSeparator::MoxServiceSeparator()
    : MoxCadexEntry(new MoxServiceSeparatorPrivate)
{
}

MoxServiceSeparator::~MoxServiceSeparator() = default;
