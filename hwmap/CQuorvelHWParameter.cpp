/*
 * Sorts a parameter by its availability and by whether anything about it departs from an ordinary
 * control, each check building on the one before.
 */
#include "hwmap/CQuorvelHWParameter.h"

#include "hwmap/HWMapConfig.h"

bool CQuorvelHWParameter::IsPlain() const
{
    return !kEverythingSpecial && !map_value.foreign_platform && aux_index == -1 && !map_value.multi_control &&
           !map_value.is_virtual && map_value.virtual_input == -1 && kind == kKindPlain;
}

bool CQuorvelHWParameter::IsPlainActive() const
{
    return IsPlain() && (availability == kMapped || availability == kActive);
}

bool CQuorvelHWParameter::IsMappedOrSpecial() const
{
    if (IsPlainActive())
        return false;
    // A plain parameter that is still unresolved gets here and counts as special.
    return availability != kNotMapped;
}
