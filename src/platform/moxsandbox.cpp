/*
 * Looks the marker file up anew on each call, caching nothing.
 */
#include "moxsandbox_p.h"

#include <QFileInfo>
#include <QString>

bool MoxSandbox::isFlatpak()
{
    return QFileInfo::exists(QStringLiteral("/.flatpak-info"));
}
