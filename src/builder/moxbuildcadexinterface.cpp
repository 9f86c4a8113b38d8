/*
 * Defines the interface's defaulted destructor out of line, with moxservice.h included.
 */
#include "moxbuildcadexinterface_p.h"

#include "moxservice.h"

MoxBuildCadexInterface::~MoxBuildCadexInterface() = default;
