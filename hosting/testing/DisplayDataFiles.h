#pragma once
// Display-data files written by the tests: a QSX folder of their own (through
// QUORVEL_QSX_PATH), display tables built field by field, value-name files.

#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace hosting_test {

// A fresh QSX folder with an empty DisplayData folder, for the test's life.
class QsxFolder
{
public:
    QsxFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "qsx-XXXXXX").string();
        m_Root = ::mkdtemp(pattern.data());
        std::filesystem::create_directories(m_Root + "/DisplayData");
        ::setenv("QUORVEL_QSX_PATH", m_Root.c_str(), 1);
    }
    ~QsxFolder()
    {
        ::unsetenv("QUORVEL_QSX_PATH");
        std::error_code ignored;
        std::filesystem::remove_all(m_Root, ignored);
    }
    QsxFolder(const QsxFolder&) = delete;
    QsxFolder& operator=(const QsxFolder&) = delete;

    const std::string& Root() const { return m_Root; }
    void Write(const std::string& relative, const std::string& bytes) const
    {
        std::ofstream(m_Root + "/" + relative, std::ios::binary) << bytes;
    }
    void WriteDisplayData(const std::string& name, const std::string& bytes) const
    {
        Write("DisplayData/" + name, bytes);
    }

private:
    std::string m_Root;
};

inline void PutInt(std::string& bytes, int32_t v) { bytes.append(reinterpret_cast<const char*>(&v), 4); }
inline void PutFloat(std::string& bytes, float v) { bytes.append(reinterpret_cast<const char*>(&v), 4); }

// One axis of a display table.
struct Axis {
    int32_t parameter = 0;
    int32_t stride = 1;
    int32_t grid = 2;
    std::vector<float> map;  // 24 entries k / 23 unless set
};

inline std::vector<float> IdentityMap()
{
    std::vector<float> map(24);
    for (int k = 0; k < 24; ++k)
        map[static_cast<size_t>(k)] = static_cast<float>(k) / 23.0f;
    return map;
}

// A display table whose curve c holds the values 10 c + point; fields can be
// overwritten after Build (as words) to break it.
struct TableLayout {
    int32_t points = 6;  // m
    int32_t half = 2;    // b
    float scale = 1.0f;
    std::vector<Axis> axes{Axis{0, 1, 2, IdentityMap()}};
    int32_t curves = -1;  // curves in the block; -1: the grid's size

    std::vector<uint32_t> Build() const
    {
        int32_t count = 1;
        for (const Axis& axis : axes)
            count += (axis.grid - 1) * axis.stride;
        if (curves >= 0)
            count = curves;
        std::string bytes;
        PutInt(bytes, static_cast<int32_t>(axes.size()));
        PutInt(bytes, points);
        PutInt(bytes, count * points);
        PutInt(bytes, half);
        for (const Axis& axis : axes)
            PutInt(bytes, axis.stride);
        PutFloat(bytes, scale);
        for (int32_t c = 0; c < count; ++c)
            for (int32_t k = 0; k < points; ++k)
                PutFloat(bytes, static_cast<float>(10 * c + k));
        for (const Axis& axis : axes) {
            const std::vector<float> map = axis.map.empty() ? IdentityMap() : axis.map;
            PutInt(bytes, axis.parameter);
            PutInt(bytes, static_cast<int32_t>(map.size()));
            PutInt(bytes, axis.grid);
            for (float v : map)
                PutFloat(bytes, v);
        }
        std::vector<uint32_t> words(bytes.size() / 4);
        std::memcpy(words.data(), bytes.data(), bytes.size());
        return words;
    }
};

// The file: an ignored word, W, then the words.
inline std::string TableFile(const std::vector<uint32_t>& words, int32_t declared = -1)
{
    std::string bytes;
    PutInt(bytes, 0x51444154);
    PutInt(bytes, declared >= 0 ? declared : static_cast<int32_t>(words.size()));
    bytes.append(reinterpret_cast<const char*>(words.data()), words.size() * 4);
    return bytes;
}

inline uint32_t FloatBits(float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return bits;
}

// P, N, then per parameter its count and names.
inline std::string ValueNamesFile(int32_t length, const std::vector<std::vector<std::string>>& lists)
{
    std::string bytes;
    PutInt(bytes, static_cast<int32_t>(lists.size()));
    PutInt(bytes, length);
    for (const auto& list : lists) {
        PutInt(bytes, static_cast<int32_t>(list.size()));
        for (const std::string& name : list)
            bytes += name + "\n";
    }
    return bytes;
}

}  // namespace hosting_test
