#ifndef MOXMENULAYOUT_P_H
#define MOXMENULAYOUT_P_H

#include <QLatin1String>
#include <QString>
#include <QStringList>

/**
 * The words of a menu's layout as the database stores it (a group's layout list) and as
 * the evaluator writes it and the entry ordering reads it: every entry is a desktop file
 * id, a sub-menu as "/" and its name, or one of the tokens below. The words are part of
 * the file format; changing one changes the database.
 */
namespace MoxMenuLayout
{
/// What marks a token, and a sub-menu's name.
constexpr QLatin1Char tokenMark(':');
constexpr QLatin1Char menuMark('/');

/// The sub-menus not named elsewhere in the layout, by caption.
constexpr QLatin1String mergeMenus(":M");
/// The applications not named elsewhere, by name.
constexpr QLatin1String mergeFiles(":F");
/// Both of them interleaved, by their sort text.
constexpr QLatin1String mergeAll(":A");
constexpr QLatin1String separator(":S");
/// The start of an options token: the codes below, each followed by a space but the last.
/// After a sub-menu entry it sets that menu's options, elsewhere those of the sub-menus
/// the merges list.
constexpr QLatin1String options(":O");

/// The codes of an options token; each has its "N" form for false.
constexpr QLatin1String showEmpty("ME");
constexpr QLatin1String noShowEmpty("NME");
constexpr QLatin1String inlineMenu("I");
constexpr QLatin1String noInlineMenu("NI");
constexpr QLatin1String inlineHeader("IH");
constexpr QLatin1String noInlineHeader("NIH");
constexpr QLatin1String inlineAlias("IA");
constexpr QLatin1String noInlineAlias("NIA");
/// Followed by the number and "]".
constexpr QLatin1String inlineLimit("IL[");

/// The layout of a menu that names none, and the one a layout without a merge is given.
inline QStringList defaultMerges()
{
    return QStringList{QString(mergeMenus), QString(mergeFiles)};
}

/// The layout of a group stored without one: the default merges, with inline headers for
/// sub-menus of up to four entries.
inline QStringList storedDefault()
{
    QStringList layout = defaultMerges();
    layout.append(QString(options) + inlineHeader + QLatin1Char(' ') + inlineLimit + QLatin1String("4]"));
    return layout;
}

inline bool isMerge(const QString &entry)
{
    return entry == mergeMenus || entry == mergeFiles || entry == mergeAll;
}
}

#endif
