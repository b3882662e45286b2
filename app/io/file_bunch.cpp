/*
 * Ties import and export together. leggiFileImport asks apriFileImport what the bytes are, then
 * gives sheets to leggiFoglio with the original bytes and gives text to leggiEsportazione.
 * esportaBunch collects the live logins, serializes them as XML or JSON, and packs them under a
 * name built from the Bunch's label and the time. contiImport only counts a Lettura's contents.
 */
#include "app/io/file_bunch.h"

#include "app/io/leggi_esportazione.h"
#include "app/io/leggi_foglio.h"
#include "app/io/scrivi_esportazione.h"

namespace tovrin {

std::optional<Lettura> leggiFileImport(std::string_view nome, VistaByte byte,
                                       const BufferSicuro* passwordZip) {
    const FileImport file = apriFileImport(nome, byte, passwordZip);
    switch (file.tipo) {
        case FileImport::Tipo::servePassword:
            return std::nullopt;
        case FileImport::Tipo::foglio:
            // The sheet reader gets the original name and bytes, because apriFileImport does not
            // unpack sheets.
            return leggiFoglio(nome, byte);
        case FileImport::Tipo::testo:
            break;
    }
    return leggiEsportazione(file.testo.testo());
}

std::vector<Login> loginDaEsportare(Cassaforte& c) {
    std::vector<Login> logins;
    for (const VoceElenco& riga : c.elenco()) {
        if (riga.eliminato) continue;
        // An entry whose body cannot be read is skipped without error.
        std::optional<Corpo> corpo = c.corpo(riga.rec);
        if (!corpo) continue;
        logins.push_back(Login{*riga.testata, std::move(*corpo)});
    }
    return logins;
}

Pacchetto esportaBunch(Cassaforte& c, std::string_view formato, Imballo imballo,
                       const BufferSicuro* passwordZip, std::int64_t ms) {
    const std::vector<Login> logins = loginDaEsportare(c);
    // Any format other than "xml" produces JSON.
    BufferSicuro contenuto = formato == "xml" ? esportazioneXml(logins) : esportazioneJson(logins);
    // A missing label becomes an empty string, which sicuroPerFile turns into "bunch".
    const std::string etichetta = c.testata().value("etichetta", std::string());
    return impacchetta(std::move(contenuto), nomeEsportazione(etichetta, ms, formato), imballo,
                       passwordZip, ms);
}

ContiImport contiImport(const Lettura& lettura) {
    ContiImport conti;
    conti.login = lettura.voci.size();
    for (const Voce& v : lettura.voci) {
        conti.elementi += v.elementi.size();
        for (const ElementoVoce& e : v.elementi)
            conti.obsoleti += e.obsoletoDal.has_value();
    }
    return conti;
}

}  // namespace tovrin
