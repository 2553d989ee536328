/*
 * Maps values through a curve that is blended from a table according to the current parameters,
 * and reads the tables and the value names that go with them from bytes. ParseTable is the gate
 * for the table data: it checks the sizes and indices and records where each part lies, and both
 * ParseTableFile and InterpolateDisplayTable go through it. The lookup can therefore index the
 * table without further bounds checks. ReadWholeFile delivers file contents as a string, the form
 * in which ParseTableFile and ParseValueNames take them.
 */
#include "hosting/DisplayTable.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "state/BinaryStreamReader.h"

namespace DisplayData {

namespace {

// Some words of the float table hold integers. Copying the bytes keeps the bit pattern, where a
// cast would convert the value; the caller must have checked that i lies inside the table.
int32_t WordAsInt(const float* pTable, std::size_t i)
{
    int32_t v;
    std::memcpy(&v, pTable + i, sizeof v);
    return v;
}

// The largest float below 1: inputs and map positions stay inside the last interval.
constexpr float kBelowOne = 0.99999988f;

// [lo, hi] with NaN taken as lo.
float ClampOrLow(float v, float lo, float hi)
{
    // The negated comparison is what catches NaN: with v < lo it would pass both tests and be
    // returned.
    if (!(v >= lo))
        return lo;
    return v > hi ? hi : v;
}

// floor(x) for x already bounded, with the result kept in [lo, hi].
int FloorWithin(float x, int lo, int hi)
{
    // A position exactly at the top end is put into the last interval, so the caller's remainder
    // becomes 1 there instead of 0 in an interval that does not exist.
    int k = static_cast<int>(std::floor(x));
    if (k < lo)
        k = lo;
    if (k > hi)
        k = hi;
    return k;
}

}  // namespace

// The words are n axes, m points per curve, d curve words and b, then n strides, the scale, the d
// curve words, and for each axis its parameter, map length, grid size and map. With n = 2 the
// strides are words 4 and 5, the scale is word 6 and the curves start at 7. On false the layout
// may be partly filled and must not be used.
bool ParseTable(const float* pTable, std::size_t words, TableLayout* pLayout)
{
    if (pTable == nullptr || words < 5)
        return false;
    TableLayout& t = *pLayout;
    const int32_t n = WordAsInt(pTable, 0);
    const int32_t m = WordAsInt(pTable, 1);
    const int32_t d = WordAsInt(pTable, 2);
    const int32_t b = WordAsInt(pTable, 3);
    if (n < 0 || n > kMaxAxes || m < 1 || m > kMaxPoints || d < 0 || b < 0)
        return false;
    // For b > 0 the lookup reads points 1 to 2b + 1, so b = 2 needs m of at least 6. The 64-bit
    // product cannot overflow for a large b.
    if (2ll * b + 2 > m)
        return false;
    // A lookup visits up to 2^n curves of m points each, so this caps its cost. The range check on
    // n comes first, as it keeps the shift defined.
    if ((std::int64_t{1} << n) * (m + n) > kMaxLookupWork)
        return false;
    const std::size_t scaleAt = 4 + static_cast<std::size_t>(n);
    if (scaleAt >= words)
        return false;
    t.axes = n;
    t.points = m;
    t.halfWidth = b;
    t.scale = pTable[scaleAt];
    t.curveStart = scaleAt + 1;
    // The test above ensures that curveStart is at most `words`, so this unsigned subtraction
    // cannot wrap.
    if (static_cast<std::size_t>(d) > words - t.curveStart)
        return false;
    // The farthest curve a lookup can read: every axis at its last grid point.
    std::int64_t lastCurve = 0;
    std::size_t at = t.curveStart + static_cast<std::size_t>(d);
    for (int j = 0; j < n; ++j) {
        if (at > words || words - at < 3)
            return false;
        const int32_t stride = WordAsInt(pTable, 4 + static_cast<std::size_t>(j));
        const int32_t parameter = WordAsInt(pTable, at);
        const int32_t mapLength = WordAsInt(pTable, at + 1);
        const int32_t grid = WordAsInt(pTable, at + 2);
        // The lookup indexes pParameters without knowing its length, so the caller's array must
        // cover every parameter the table names. The map needs kMapSteps + 1 entries because the
        // last step reads its right neighbour.
        if (stride < 0 || parameter < 0 || parameter >= kMaxParameters || mapLength < kMapSteps + 1 || grid < 1)
            return false;
        at += 3;
        if (static_cast<std::size_t>(mapLength) > words - at)
            return false;
        for (int32_t k = 0; k < mapLength; ++k) {
            const float v = pTable[at + static_cast<std::size_t>(k)];
            // Written so that NaN is refused as well.
            if (!(v >= 0.0f && v <= 1.0f))
                return false;
        }
        lastCurve += static_cast<std::int64_t>(grid - 1) * stride;
        // Stopping as soon as the sum passes d also keeps it from overflowing over many axes.
        if (lastCurve > d)
            return false;
        t.stride[j] = stride;
        t.parameter[j] = parameter;
        t.gridPoints[j] = grid;
        t.mapStart[j] = at;
        at += static_cast<std::size_t>(mapLength);
    }
    // Grids of 3 and 2 points with strides 1 and 3 give a last curve of 2 + 3 = 5. Six curves must
    // then fit, which for m = 8 takes d >= 48.
    return (lastCurve + 1) * m <= d;
}

// Replaces the values in place. If a pointer is null or the table is invalid, they stay as they
// were.
void InterpolateDisplayTable(float* pValues, int count, const float* pParameters, const float* pTable,
                             std::size_t words)
{
    TableLayout t;
    if (pValues == nullptr || pParameters == nullptr || !ParseTable(pTable, words, &t))
        return;
    const int n = t.axes;
    const int m = t.points;
    double fraction[kMaxAxes];
    std::int64_t base = 0;
    // Axes whose position falls between two grid points; the others sit on one.
    int moving[kMaxAxes];
    int movingCount = 0;
    for (int j = 0; j < n; ++j) {
        const float* map = pTable + t.mapStart[j];
        // Each axis turns its parameter into a grid position through its map; a NaN parameter
        // counts as 0.
        const float x = ClampOrLow(pParameters[t.parameter[j]], 0.0f, 1.0f) * kMapSteps;
        // A value of 1.0 is map entry 23 with weight 1; entry 24 is never read.
        const int k = FloorWithin(x, 0, kMapSteps - 1);
        const float f = x - static_cast<float>(k);
        const float y = ClampOrLow((1.0f - f) * map[k] + f * map[k + 1], 0.0f, 1.0f);
        const int grid = t.gridPoints[j];
        const float z = static_cast<float>(grid - 1) * y;
        // With 5 grid points and y = 0.6, z is 2.4, giving g = 2 and r = 0.4. At y = 1, g is 3 and
        // r is 1, which moves the base one stride on.
        const int g = FloorWithin(z, 0, grid >= 2 ? grid - 2 : 0);
        const double r = ClampOrLow(z - static_cast<float>(g), 0.0f, 1.0f);
        base += static_cast<std::int64_t>(g) * t.stride[j];
        if (r >= 1.0)
            base += t.stride[j];
        else if (r > 0.0) {
            fraction[j] = r;
            moving[movingCount++] = j;
        }
    }

    float accumulator[kMaxPoints] = {};
    const float* curves = pTable + t.curveStart;
    // Bit i of c picks the upper grid point of moving axis i. Fractions 0.25 and 0.5 give the
    // weights 0.375, 0.125, 0.375 and 0.125, which add up to 1. Axes resting on a grid point are
    // left out, and each one halves the number of corners.
    const std::uint64_t corners = std::uint64_t{1} << movingCount;
    for (std::uint64_t c = 0; c < corners; ++c) {
        double w = 1.0;
        std::int64_t offset = base;
        for (int i = 0; i < movingCount; ++i) {
            const int j = moving[i];
            if ((c >> i) & 1u) {
                w *= fraction[j];
                offset += t.stride[j];
            } else {
                w *= 1.0 - fraction[j];
            }
        }
        if (w == 0.0)
            continue;
        const float* curve = curves + offset * m;
        for (int k = 0; k < m; ++k)
            accumulator[k] += static_cast<float>(w) * curve[k];
    }

    const int b = t.halfWidth;
    for (int i = 0; i < count; ++i) {
        float v = pValues[i] * t.scale;
        // NaN becomes 0, the middle of the curve, and not the low end that ClampOrLow would give.
        v = v != v ? 0.0f : ClampOrLow(v, -kBelowOne, kBelowOne);
        const float q = v * static_cast<float>(b);
        const int e = FloorWithin(q, -b, b > 0 ? b - 1 : 0);
        const float s = q - static_cast<float>(e);
        // With b = 4 and v = 0.6, q is 2.4, e is 2 and s is 0.4, so points 7 and 8 are blended 0.6
        // to 0.4. For v = -0.6, e is -3 and s is 0.6, which blends points 2 and 3.
        pValues[i] = (1.0f - s) * accumulator[b + 1 + e] + s * accumulator[b + 2 + e];
    }
}

bool IsPlainFileName(const std::string& sName)
{
    // The explicit length 3 keeps the NUL in the set; without it the string would end before that
    // character.
    return !sName.empty() && sName.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

bool ReadWholeFile(const std::string& sPath, std::string* pBytes)
{
    struct stat status {};
    // Only a regular file: a FIFO or a device would block or never end.
    if (::stat(sPath.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > kMaxFileBytes)
        return false;
    std::FILE* file = std::fopen(sPath.c_str(), "rb");
    if (file == nullptr)
        return false;
    pBytes->clear();
    char chunk[65536];
    bool ok = true;
    for (;;) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, file);
        pBytes->append(chunk, got);
        // Checked again while reading, as the file may have grown since stat.
        if (pBytes->size() > static_cast<std::size_t>(kMaxFileBytes)) {
            ok = false;
            break;
        }
        // A short read means either the end or an error, and ferror tells them apart.
        if (got < sizeof chunk) {
            ok = std::ferror(file) == 0;
            break;
        }
    }
    std::fclose(file);
    return ok;
}

// The first four bytes are not examined; the next four give the word count and the words follow.
// Extra bytes at the end are allowed. *pWords stays 0 unless a table is returned.
std::unique_ptr<float[]> ParseTableFile(const std::string& sBytes, std::size_t* pWords)
{
    *pWords = 0;
    if (sBytes.size() < 8)
        return nullptr;
    int32_t declared;
    std::memcpy(&declared, sBytes.data() + 4, sizeof declared);
    // W words must all be in the file: nothing is allocated for a claim it cannot back.
    if (declared < 0 || static_cast<std::size_t>(declared) > (sBytes.size() - 8) / 4)
        return nullptr;
    const auto words = static_cast<std::size_t>(declared);
    std::unique_ptr<float[]> table(new (std::nothrow) float[words > 0 ? words : 1]);
    if (!table)
        return nullptr;
    std::memcpy(table.get(), sBytes.data() + 8, words * sizeof(float));
    TableLayout layout;
    if (!ParseTable(table.get(), words, &layout))
        return nullptr;
    *pWords = words;
    return table;
}

// Reads the parameter count and the list length, then for each parameter a count and that many
// lines. *pNames is replaced only when everything was read.
bool ParseValueNames(BinaryStreamReader& reader, const std::string& sBytes,
                     std::vector<std::vector<std::string>>* pNames)
{
    reader.Reset();
    reader.Write(sBytes.data(), sBytes.size());
    const int32_t parameters = reader.ReadInt32(nullptr);
    const int32_t length = reader.ReadInt32(nullptr);
    // Every record holds at least its count word.
    if (reader.Failed() || parameters < 0 || parameters > kMaxParameters || length < 0 || length > kMaxValueNames ||
        static_cast<std::size_t>(parameters) > reader.Remaining() / 4)
        return false;
    std::vector<std::vector<std::string>> names(static_cast<std::size_t>(parameters),
                                                std::vector<std::string>(static_cast<std::size_t>(length)));
    for (auto& list : names) {
        const int32_t count = reader.ReadInt32(nullptr);
        // Each line takes at least its newline, except a last one without it, hence the + 1.
        if (reader.Failed() || count < 0 || static_cast<std::size_t>(count) > reader.Remaining() + 1)
            return false;
        for (int32_t j = 0; j < count; ++j) {
            // A line is needed but the data has ended (a last line without
            // its newline still counts).
            if (reader.Failed())
                return false;
            std::string line = reader.ReadLine(nullptr);
            // Lines beyond `length` are read and dropped to reach the next record; missing ones
            // stay empty strings.
            if (j < length)
                list[static_cast<std::size_t>(j)] = std::move(line);
        }
    }
    *pNames = std::move(names);
    return true;
}

}  // namespace DisplayData
