/*
 * Hands out group handles that keep a pointer back to the configuration creating them.
 */
#include "moxconfigbase_p.h"
#include "moxconfiggroup_p.h"

MoxConfigBase::~MoxConfigBase() = default;

MoxConfigGroup MoxConfigBase::group(const QString &name)
{
    return MoxConfigGroup(this, name);
}

const MoxConfigGroup MoxConfigBase::group(const QString &name) const
{
    return MoxConfigGroup(this, name);
}
