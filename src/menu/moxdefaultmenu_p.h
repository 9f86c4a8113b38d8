#ifndef MOXDEFAULTMENU_P_H
#define MOXDEFAULTMENU_P_H

#include <QByteArray>
#include <QStringList>

/**
 * The test root menu document (UTF-8): every application directory, every
 * directory-file directory, the merge directory "applications-merged", the legacy
 * directory and a default layout. Written by MoxCadex::setupTestMenu().
 */
QByteArray moxDefaultMenuDocument();

/**
 * The root menu document (UTF-8) evaluated when no root menu file exists: the same
 * directories as the test menu, with one sub-menu per main category and a last "Other"
 * menu for every application that none of them takes. Each sub-menu is named by a plain
 * English caption and uses the first of the usual ".directory" file names for its
 * category that exists in one of @p directoryDirs (the "desktop-directories"
 * directories); without one it keeps its name as caption.
 */
QByteArray moxBuiltInMenuDocument(const QStringList &directoryDirs);

#endif
