#pragma once
// Display tables and value names of recognised plug-ins, read from the
// "DisplayData" folder of the QSX plug-in folder. Both files come from outside:
// every field is checked before it is used, and a file that fails is refused
// whole (no table, no names).
//
// A display table is one float array: header words n, m, d, b (int bits), n
// grid strides, a scale, a block of d curve words of m points each, then n
// axis descriptors {parameter index, L, G, L map values}.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class BinaryStreamReader;

namespace DisplayData {

constexpr int kMaxAxes = 30;           // n < 31
constexpr int kMaxPoints = 1000;       // m
constexpr int kMaxParameters = 3000;   // parameter values handed to the lookup
constexpr int kMapSteps = 23;          // map[k] is the position for value k / 23
constexpr int kMaxCurveCount = 2000;   // points a request may ask for
// A lookup blends up to 2^n grid curves, each weighed over n axes and added
// over m points: a table whose 2^n × (m + n) exceeds this is refused, so no
// lookup costs more.
constexpr std::int64_t kMaxLookupWork = std::int64_t{1} << 20;
constexpr int kMaxValueNames = 1000;   // N of the value-name file
constexpr std::int64_t kMaxFileBytes = 64ll << 20;

// Where the checked fields of a table sit; built on the stack, no allocation.
struct TableLayout {
    int axes = 0;      // n
    int points = 0;    // m
    int halfWidth = 0; // b
    float scale = 1.0f;
    std::size_t curveStart = 0;  // word of the curve block
    int stride[kMaxAxes] = {};
    int parameter[kMaxAxes] = {};
    int gridPoints[kMaxAxes] = {};
    std::size_t mapStart[kMaxAxes] = {};  // word of map[0]
};

// Checks a table of `words` words; true and the layout when every field holds:
// n < 31, 0 < m <= 1000, 2^n × (m + n) <= kMaxLookupWork, 0 <= b with
// m >= 2b + 2, the curve block inside the
// table and every grid corner's curve inside the block, per axis a parameter
// index 0..2999, L >= 24, G >= 1, the map inside the table and finite in [0, 1].
bool ParseTable(const float* pTable, std::size_t words, TableLayout* pLayout);

// values[0..count) in and out: the multi-linear grid curve at the parameter
// values p[0..kMaxParameters), read at each input position. Does nothing for
// a table that fails ParseTable. Allocates nothing.
void InterpolateDisplayTable(float* pValues, int count, const float* pParameters, const float* pTable,
                             std::size_t words);

// Whether a name from a plug-in can stand in a file name of the folder: not
// empty, no path separator, no NUL.
bool IsPlainFileName(const std::string& sName);

// The whole of a regular file of at most kMaxFileBytes; false otherwise.
bool ReadWholeFile(const std::string& sPath, std::string* pBytes);

// The table of a display-table file, checked; null when the file fails.
std::unique_ptr<float[]> ParseTableFile(const std::string& sBytes, std::size_t* pWords);

// Value names from the bytes of a value-name file, read through `reader`:
// P and N, then per parameter a count and that many lines. P must fit in the
// file (at most 3000), N at most 1000, counts not negative; names past N are
// read and dropped. False, and `pNames` untouched, when the file fails.
bool ParseValueNames(BinaryStreamReader& reader, const std::string& sBytes,
                     std::vector<std::vector<std::string>>* pNames);

}  // namespace DisplayData
