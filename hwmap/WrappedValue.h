#pragma once

// A wrapped map value (FloatValue, Int32Value) replaces the default only when
// the map holds it.
template <class Wrapped, class T>
void TakeIfPresent(bool bPresent, const Wrapped& wrapped, T& field)
{
    if (bPresent)
        field = wrapped.value();
}
