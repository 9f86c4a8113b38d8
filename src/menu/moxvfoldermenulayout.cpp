/*
 * Turns the layout elements kept on each menu node into flat lists of strings, stored in
 * layoutInfo. The walk goes from a node down to its sub-menus and hands the default layout in
 * force along. Each element is read into ordered entries, with display options packed into a
 * single string entry. The nodes must already hold their layout elements and final sub-menus,
 * since the walk visits just what it finds in the tree.
 */
#include "moxvfoldermenu_p.h"

#include "moxmenulayout_p.h"
#include "moxservicelogging_p.h"

#include <QDebug>

// The list is passed by value, so a DefaultLayout changes it for this node and its descendants but
// not for siblings. A Layout element affects this node alone: the sub-menus still receive the
// inherited list.
void MoxVFolderMenu::applyLayouts(MoxMenuNode *node, QStringList inherited)
{
    if (!node->defaultLayoutElement.isNull()) {
        inherited = readLayout(node->defaultLayoutElement);
    }
    if (node->layoutElement.isNull()) {
        node->layoutInfo = inherited;
    } else {
        node->layoutInfo = readLayout(node->layoutElement);
        // An empty result is possible when the sole child is a Merge of unknown type, which adds
        // no entry yet counts as a Merge.
        if (node->layoutInfo.isEmpty()) {
            node->layoutInfo = inherited;
        }
    }
    for (MoxMenuNode *sub : std::as_const(node->subNodes)) {
        applyLayouts(sub, inherited);
    }
}

// Entry order matters: a DefaultLayout's own options come first, while a Menuname's options
// directly follow the entry of that menu.
QStringList MoxVFolderMenu::readLayout(const QDomElement &element) const
{
    QStringList layout;
    if (element.tagName() == QLatin1String("DefaultLayout")) {
        const QString options = readInlineAttributes(element);
        if (!options.isEmpty()) {
            layout.append(options);
        }
    }

    bool sawMerge = false;
    for (QDomElement e = element.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        const QString tag = e.tagName();
        if (tag == QLatin1String("Separator")) {
            layout.append(MoxMenuLayout::separator);
        } else if (tag == QLatin1String("Filename")) {
            layout.append(e.text());
        } else if (tag == QLatin1String("Menuname")) {
            // The mark tells a menu name from a Filename entry, which is stored as bare text.
            layout.append(MoxMenuLayout::menuMark + e.text());
            const QString options = readInlineAttributes(e);
            if (!options.isEmpty()) {
                layout.append(options);
            }
        } else if (tag == QLatin1String("Merge")) {
            const QString type = e.attribute(QStringLiteral("type"));
            if (type == QLatin1String("menus")) {
                layout.append(MoxMenuLayout::mergeMenus);
            } else if (type == QLatin1String("files")) {
                layout.append(MoxMenuLayout::mergeFiles);
            } else if (type == QLatin1String("all")) {
                layout.append(MoxMenuLayout::mergeAll);
            }
            sawMerge = true;
        }
    }

    if (!sawMerge) {
        layout += MoxMenuLayout::defaultMerges();
        qCWarning(MOXSERVICE_CADEX) << "The menu spec file (" << fileContext.path
                                    << ") contains a Layout or DefaultLayout tag without the mandatory Merge tag inside. Please fix it.";
    }
    return layout;
}

// Returns one string of codes in fixed order, or an empty one when no attribute is usable. With
// inline="true" and inline_limit="4" it holds the options prefix, the inlineMenu code, a space,
// the inlineLimit code and "4] ".
QString MoxVFolderMenu::readInlineAttributes(const QDomElement &element) const
{
    QString codes;
    const auto boolAttribute = [&](const QString &attribute, QLatin1String yes, QLatin1String no, const char *error, bool last = false) {
        if (!element.hasAttribute(attribute)) {
            return;
        }
        const QString value = element.attribute(attribute);
        if (value == QLatin1String("true")) {
            codes += yes;
        } else if (value == QLatin1String("false")) {
            codes += no;
        } else {
            if (error) {
                qCDebug(MOXSERVICE_CADEX) << error << value;
            }
            // A value other than "true" or "false" adds neither code nor space, as if the
            // attribute were absent.
            return;
        }
        if (!last) {
            codes += QLatin1Char(' ');
        }
    };

    boolAttribute(QStringLiteral("show_empty"), MoxMenuLayout::showEmpty, MoxMenuLayout::noShowEmpty, nullptr);
    boolAttribute(QStringLiteral("inline"), MoxMenuLayout::inlineMenu, MoxMenuLayout::noInlineMenu, " Error in parsing inline attribute :");
    if (element.hasAttribute(QStringLiteral("inline_limit"))) {
        bool ok = false;
        const int limit = element.attribute(QStringLiteral("inline_limit")).toInt(&ok, 10);
        // Text that is not a decimal int, or overflows one, is dropped silently; zero and negative
        // numbers pass.
        if (ok) {
            codes += MoxMenuLayout::inlineLimit + QString::number(limit) + QLatin1String("] ");
        }
    }
    boolAttribute(QStringLiteral("inline_header"), MoxMenuLayout::inlineHeader, MoxMenuLayout::noInlineHeader,
                  " Error in parsing of inline_header attribute :");
    boolAttribute(QStringLiteral("inline_alias"), MoxMenuLayout::inlineAlias, MoxMenuLayout::noInlineAlias, " Error in parsing inline_alias attribute :",
                  true);

    if (codes.isEmpty()) {
        return codes;
    }
    return MoxMenuLayout::options + codes;
}
