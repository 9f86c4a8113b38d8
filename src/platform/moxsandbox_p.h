#ifndef MOXSANDBOX_P_H
#define MOXSANDBOX_P_H

namespace MoxSandbox
{
/// True when the process runs inside a Flatpak sandbox (a "/.flatpak-info" file exists).
bool isFlatpak();
}

#endif
