/*
 * Builds the table rows for the disk commands. Each row names a command, its typed arguments and
 * whether its result goes out as JSON or as bytes. It also wraps a handler that calls the matching
 * host/disco function. Every row passes its handler through nelPool via riga. Handlers that take
 * dati decode it themselves with decodificaDati before the disk call.
 */
#include "host/comandi_file.h"

#include "host/disco/comandi_disco.h"

namespace tovrin {

using nlohmann::json;

namespace {

using T = TipoArgomento;

// Keeps each row to a single call and puts every handler through nelPool, so no disk command in
// this table skips it.
Comando riga(std::string_view nome, std::vector<Argomento> argomenti, TipoRisultato risultato,
             GestoreSincrono gestore) {
    return {nome, std::move(argomenti), risultato, nelPool(std::move(gestore))};
}

}  // namespace

std::vector<Comando> comandiFile() {
    // J results go out as a JSON value. B results, used only by the two read commands, carry raw
    // bytes.
    const auto J = TipoRisultato::json;
    const auto B = TipoRisultato::byte;
    // dati arrives as text and is decoded here, so a bad encoding fails with the command's own
    // "Dati non validi: …" rather than an argument error.
    return {
        riga("file_leggi", {{"percorso", T::testo}}, B,
             [](const Argomenti& a) -> Risultato { return fileLeggi(a.testo("percorso")); }),
        riga("luogo_leggi", {{"cartella", T::testo}, {"percorso", T::testo}}, B,
             [](const Argomenti& a) -> Risultato {
                 return luogoLeggi(a.testo("cartella"), a.testo("percorso"));
             }),
        riga("luogo_elenca", {{"cartella", T::testo}, {"sotto", T::testo}}, J,
             [](const Argomenti& a) -> Risultato {
                 return json(luogoElenca(a.testo("cartella"), a.testo("sotto")));
             }),
        riga("luogo_scrivi_se_non_esiste",
             {{"cartella", T::testo}, {"percorso", T::testo}, {"dati", T::testo}}, J,
             [](const Argomenti& a) -> Risultato {
                 // Decoding first means bad data fails before the location is touched.
                 const Byte dati = decodificaDati(a.testo("dati"));
                 return json(
                     luogoScriviSeNonEsiste(a.testo("cartella"), a.testo("percorso"), dati));
             }),
        riga("luogo_sottocartelle_tovrin", {{"cartella", T::testo}}, J,
             [](const Argomenti& a) -> Risultato {
                 return json(luogoSottocartelleTovrin(a.testo("cartella")));
             }),
        riga("file_accoda",
             {{"percorso", T::testo},
              {"posizione", T::intero},
              {"dati", T::testo},
              {"lunghezzaVista", T::intero}},
             J,
             [](const Argomenti& a) -> Risultato {
                 const Byte dati = decodificaDati(a.testo("dati"));
                 // fileAccoda also gets posizione and lunghezzaVista. When the length on disk
                 // differs from what the page last saw, it writes nothing and answers false.
                 return json(fileAccoda(a.testo("percorso"), a.intero("posizione"), dati,
                                        a.intero("lunghezzaVista")));
             }),
        riga("file_sostituisci",
             {{"percorso", T::testo}, {"dati", T::testo}, {"lunghezzaVista", T::interoONull, true}},
             J,
             [](const Argomenti& a) -> Risultato {
                 const Byte dati = decodificaDati(a.testo("dati"));
                 // The row's trailing true lets the page omit lunghezzaVista, read here with
                 // interoONull. cerca_bunch marks profondita the same way.
                 return json(
                     fileSostituisci(a.testo("percorso"), dati, a.interoONull("lunghezzaVista")));
             }),
        riga("file_distruggi", {{"percorso", T::testo}}, J,
             [](const Argomenti& a) -> Risultato {
                 fileDistruggi(a.testo("percorso"));
                 // The page gets null as the value, so success is still told apart from an error
                 // answer.
                 return json(nullptr);
             }),
        riga("file_tovrin_in", {{"cartella", T::testo}}, J,
             [](const Argomenti& a) -> Risultato {
                 return json(fileTovrinIn(a.testo("cartella")));
             }),
        riga("cerca_bunch", {{"cartella", T::testo}, {"profondita", T::interoONull, true}}, J,
             [](const Argomenti& a) -> Risultato {
                 return json(cercaBunch(a.testo("cartella"), a.interoONull("profondita")));
             }),
        riga("in_cartella_google_drive", {{"percorso", T::testo}}, J,
             [](const Argomenti& a) -> Risultato {
                 return json(inCartellaGoogleDrive(a.testo("percorso")));
             }),
        riga("cartelle_drive", {}, J,
             [](const Argomenti&) -> Risultato { return json(cartelleDrive()); }),
        riga("cartella_telefono", {}, J,
             [](const Argomenti&) -> Risultato { return json(cartellaTelefono()); }),
    };
}

}  // namespace tovrin
