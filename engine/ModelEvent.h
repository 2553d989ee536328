#pragma once

#include <cstdint>

// One event for a circuit model's audio step: the value, pointer and float of
// the vendor-specific call that posted it. The module code gives the fields
// their meaning.
struct ModelEvent
{
    int32_t iValue = 0;
    int64_t iWord = 0;  // a pointer or an integer
    float fAmount = 0.0f;
};
static_assert(sizeof(ModelEvent) == 24, "model events are 24-byte records");
