/*
 * Finds the rate record that matches a sample rate exactly, or nullptr for unlisted rates.
 */
#include "models/input/InputTables.h"

namespace Quorvel {

const InputRateData* FindInputRateData(int64_t iSampleRate)
{
    for (const InputRateData& rate : kInputRateData)
        if (rate.iSampleRate == iSampleRate)
            return &rate;
    return nullptr;
}

} // namespace Quorvel
