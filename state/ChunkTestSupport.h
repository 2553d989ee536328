#pragma once
// Seeded mutations of valid bytes for the chunk tests: flipped bits, changed,
// dropped and inserted bytes.

#include <random>
#include <string>

namespace QuorvelChunkTest {

inline std::string Mutated(std::string bytes, std::mt19937& random)
{
    const int edits = 1 + static_cast<int>(random() % 6);
    for (int e = 0; e < edits && !bytes.empty(); ++e) {
        const std::size_t at = random() % bytes.size();
        switch (random() % 4) {
        case 0: bytes[at] = static_cast<char>(random()); break;
        case 1: bytes[at] = static_cast<char>(bytes[at] ^ (1 << (random() % 8))); break;
        case 2: bytes.erase(at, 1 + random() % 8); break;
        default: bytes.insert(at, 1 + random() % 3, static_cast<char>(random())); break;
        }
    }
    return bytes;
}

}  // namespace QuorvelChunkTest
