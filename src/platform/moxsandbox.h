#ifndef MOXSANDBOX_H
#define MOXSANDBOX_H

namespace MoxSandbox
{
/// True when the process runs inside a Flatpak sandbox (a "/.flatpak-info" file exists).
bool isFlatpak();
}

#endif
