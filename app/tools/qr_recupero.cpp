/*
 * Turns text into a QR symbol with libqrencode and draws its dark modules as an SVG path.
 * simboloQr copies the module bits out of the library's buffer, and LiberaQr wipes and frees that
 * buffer on every exit. percorsoSvg then reads only the copied SimboloQr.
 */
#include "app/tools/qr_recupero.h"

#include <qrencode.h>
#include <sodium.h>

#include <memory>
#include <stdexcept>

namespace tovrin {

namespace {

// The symbol holds the code: its bytes are wiped before they go back to the heap.
struct LiberaQr {
    void operator()(QRcode* qr) const noexcept {
        sodium_memzero(qr->data,
                       static_cast<std::size_t>(qr->width) * static_cast<std::size_t>(qr->width));
        QRcode_free(qr);
    }
};

}  // namespace

SimboloQr simboloQr(std::string_view testo) {
    // Version 0 lets the library pick the smallest version that fits. A null result throws.
    std::unique_ptr<QRcode, LiberaQr> qr(
        QRcode_encodeData(static_cast<int>(testo.size()),
                          reinterpret_cast<const unsigned char*>(testo.data()), 0, QR_ECLEVEL_M));
    if (!qr) throw std::runtime_error("QR non generato");
    SimboloQr s;
    s.moduli = qr->width;
    s.scuri.resize(static_cast<std::size_t>(qr->width) * static_cast<std::size_t>(qr->width));
    for (std::size_t i = 0; i < s.scuri.size(); ++i)
        s.scuri[i] = (qr->data[i] & 1U) != 0;
    return s;
}

std::string percorsoSvg(const SimboloQr& simbolo, int margine) {
    std::string d;
    for (int y = 0; y < simbolo.moduli; ++y) {
        for (int x = 0; x < simbolo.moduli;) {
            if (!simbolo.scuro(x, y)) {
                ++x;
                continue;
            }
            int fine = x;
            while (fine < simbolo.moduli && simbolo.scuro(fine, y))
                ++fine;
            // For example, a dark run at x = 2 to 4 in row 0 with a margin of 4 becomes M6
            // 4h3v1h-3z.
            d += "M" + std::to_string(x + margine) + " " + std::to_string(y + margine) + "h" +
                 std::to_string(fine - x) + "v1h-" + std::to_string(fine - x) + "z";
            x = fine;
        }
    }
    return d;
}

}  // namespace tovrin
