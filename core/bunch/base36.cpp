/*
 * Renders a number in lower-case base 36: digits are pushed least significant first, zero-padded
 * to the width, then reversed so the most significant comes first.
 */
#include "core/bunch/base36.h"

#include <algorithm>

namespace tovrin {

std::string inBase36(std::uint64_t n, std::size_t larghezza) {
    static constexpr char cifre[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string s;
    do {
        s.push_back(cifre[n % 36]);
        n /= 36;
    } while (n > 0);
    if (s.size() < larghezza) s.append(larghezza - s.size(), '0');
    std::reverse(s.begin(), s.end());
    return s;
}

}  // namespace tovrin
