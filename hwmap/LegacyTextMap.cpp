#include "hwmap/LegacyTextMap.h"

void ReadLegacyTextMap(std::istream&, std::int32_t, const std::string&, const std::string&,
                       std::vector<CQuorvelPluginPagetable>&)
{
    // The text form is not read yet: such maps add no page tables.
}
