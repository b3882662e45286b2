// What the browser bridge reads from outside: the lines a local process writes to the socket,
// the frames a browser writes to the relay, and the page addresses inside them. Lines stay
// within their limit, and nothing read crashes the reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/browser/indirizzi_browser.h"
#include "core/crypto/codifiche.h"
#include "host/ponte_browser/cornici.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
    const std::string_view testo(reinterpret_cast<const char*>(dati), n);
    // The first byte cuts the input where a read would end.
    const std::size_t taglio = n == 0 ? 0 : dati[0] % n;
    tovrin::LettoreRighe lettore;
    for (const std::string_view pezzo : {testo.substr(0, taglio), testo.substr(taglio)}) {
        for (const std::string& riga : lettore.aggiungi(pezzo)) {
            if (riga.size() > tovrin::kMassimoMessaggio || riga.find('\n') != std::string::npos)
                std::abort();
            if (tovrin::utf8Valido(riga)) (void)nlohmann::json::parse(riga, nullptr, false);
        }
        if (lettore.inSospeso() > tovrin::kMassimoMessaggio) std::abort();
    }
    const tovrin::MessaggioBrowser m = tovrin::leggiMessaggioBrowser(testo);
    (void)tovrin::rispostaPerBrowser(testo, m.n);
    (void)tovrin::hostDellaPagina(testo);
    (void)tovrin::hostDelLogin(testo);
    (void)tovrin::origineDellaPagina(testo);
    return 0;
}
