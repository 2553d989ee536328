#pragma once

// How the table generators write their C++ source: float arrays as
// hexadecimal literals, so the compiled tables hold the generator's floats bit
// for bit.

#include <cstdio>
#include <string>
#include <vector>

namespace gensrc
{

// "alignas(16) const float <name>[<size>] = { … };" and a newline, six values
// a line. With bSized false the bound is left to the compiler ("<name>[]").
inline void EmitFloatArray(FILE* pFile, const std::string& name, const std::vector<float>& table, bool bSized = true)
{
    if (bSized)
        std::fprintf(pFile, "alignas(16) const float %s[%zu] = {", name.c_str(), table.size());
    else
        std::fprintf(pFile, "alignas(16) const float %s[] = {", name.c_str());
    for (size_t i = 0; i < table.size(); ++i)
        std::fprintf(pFile, "%s%s%af", i ? "," : "", (i % 6) ? " " : "\n    ", static_cast<double>(table[i]));
    std::fprintf(pFile, "\n};\n");
}

} // namespace gensrc
