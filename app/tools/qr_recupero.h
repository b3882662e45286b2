#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tovrin {

// The QR symbol of a recovery code, for the sheet: byte mode, error correction M, the smallest
// version that holds it (version 3 for the 36 characters).
struct SimboloQr {
    int moduli = 0;           // modules per side
    std::vector<bool> scuri;  // row by row
    bool scuro(int x, int y) const { return scuri[static_cast<std::size_t>(y * moduli + x)]; }
};

SimboloQr simboloQr(std::string_view testo);

// The dark modules as one SVG path, each row's runs as rectangles, shifted by a quiet zone of
// `margine` modules on every side (the standard's 4): the drawing spans moduli + 2 * margine.
inline constexpr int kMargineQr = 4;
std::string percorsoSvg(const SimboloQr& simbolo, int margine = kMargineQr);

}  // namespace tovrin
