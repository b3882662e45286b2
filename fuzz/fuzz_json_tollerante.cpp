// The readers take lines nobody escaped: any text is a value or an error that says where.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/io/json_tollerante.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
    const std::string_view testo(reinterpret_cast<const char*>(dati), n);
    for (const bool tollerante : {false, true}) {
        try {
            if (tollerante)
                tovrin::jsonTollerante(testo);
            else
                tovrin::leggiJson(testo);
        } catch (const tovrin::ErroreJson& e) {
            if (std::string_view(e.what()).find("(posizione ") == std::string_view::npos) {
                std::abort();
            }
        }
    }
    return 0;
}
