/*
 * Anchors the interface's vtable through its out-of-line virtual destructor.
 */
#include "moxbuildcadexinterface_p.h"

MoxBuildCadexInterface::~MoxBuildCadexInterface() = default;
