#pragma once

// How the table generators write their C++ source: float arrays as
// hexadecimal literals, so the compiled tables hold the generator's floats bit
// for bit, and one main for all of them.

#include <cstdio>
#include <string>
#include <vector>

namespace gensrc
{

// Values as hexadecimal literals separated by ", "; with iPerLine > 0,
// szBreak (a newline and the indent) stands before every iPerLine-th value,
// the first included, in place of the space.
inline void WriteFloats(FILE* pFile, const float* pValues, size_t iCount, int iPerLine = 0,
                        const char* szBreak = "")
{
    for (size_t i = 0; i < iCount; ++i)
    {
        const bool bBreak = iPerLine > 0 && i % static_cast<size_t>(iPerLine) == 0;
        std::fprintf(pFile, "%s%s%af", i ? "," : "", bBreak ? szBreak : (i ? " " : ""),
                     static_cast<double>(pValues[i]));
    }
}

// "alignas(16) const float <name>[<size>] = { … };" and a newline, six values
// a line. With bSized false the bound is left to the compiler ("<name>[]").
inline void EmitFloatArray(FILE* pFile, const std::string& name, const std::vector<float>& table, bool bSized = true)
{
    if (bSized)
        std::fprintf(pFile, "alignas(16) const float %s[%zu] = {", name.c_str(), table.size());
    else
        std::fprintf(pFile, "alignas(16) const float %s[] = {", name.c_str());
    WriteFloats(pFile, table.data(), table.size(), 6, "\n    ");
    std::fprintf(pFile, "\n};\n");
}

// One array member of an aggregate initialiser: "     {…},\n".
inline void EmitFloatMember(FILE* pFile, const std::vector<float>& values, int iPerLine = 0,
                            const char* szBreak = "")
{
    std::fprintf(pFile, "     {");
    WriteFloats(pFile, values.data(), values.size(), iPerLine, szBreak);
    std::fprintf(pFile, "},\n");
}

// A generator's main: "<program> <output.cpp>". The source goes to a
// temporary file renamed into place at the end, so a failed run leaves no
// half-written source. write(FILE*) answers nullptr, or what went wrong.
template <class Write>
int RunGenerator(int argc, char** argv, Write&& write)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <output.cpp>\n", argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    const std::string temp = path + ".tmp";
    FILE* pFile = std::fopen(temp.c_str(), "w");
    if (!pFile)
    {
        std::perror(temp.c_str());
        return 1;
    }
    if (const char* szError = write(pFile))
    {
        std::fprintf(stderr, "%s: %s\n", argv[0], szError);
        std::fclose(pFile);
        std::remove(temp.c_str());
        return 1;
    }
    if (std::fclose(pFile) != 0 || std::rename(temp.c_str(), path.c_str()) != 0)
    {
        std::perror(path.c_str());
        return 1;
    }
    return 0;
}

} // namespace gensrc
