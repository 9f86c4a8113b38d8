#ifndef MOXDEFAULTMENU_P_H
#define MOXDEFAULTMENU_P_H

#include <QByteArray>

/**
 * The built-in root menu document (UTF-8): every application directory, every
 * directory-file directory, the merge directory "applications-merged", the legacy
 * directory and a default layout. Written by MoxCadex::setupTestMenu() and evaluated
 * when no "applications.menu" can be found.
 */
QByteArray moxDefaultMenuDocument();

#endif
