/*
 * Packs exports for download and unpacks files for import. On export, nomeEsportazione builds the
 * file name from a sanitized label and the local time, and impacchetta returns the content plain,
 * gzipped, or as an AES-256 ZIP built in memory by zipAes. On import, apriFileImport uses the
 * extension and the leading bytes to tell a sheet, gzip, ZIP or plain text apart. For a ZIP it
 * separates "needs a password" from "wrong password". Contents travel in BufferSicuro throughout.
 */
#include "app/io/impacchetta.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <zip.h>

#include <cstring>
#include <ctime>

#include "app/io/decomprimi.h"
#include "app/io/lettura.h"
#include "app/io/ora_locale.h"
#include "app/io/testo_sicuro.h"
#include "app/messages/messaggi.h"

namespace tovrin {

namespace {

// Accents dropped, runs of anything but ASCII letters, digits, ".", "_" and "-" made one "-".
std::string sicuroPerFile(std::string_view etichetta) {
    UErrorCode stato = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(stato);
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(
        icu::StringPiece(etichetta.data(), static_cast<int32_t>(etichetta.size())));
    // NFD splits an accented letter into its base and a combining mark, so "è" becomes "e" plus
    // U+0300. If the normalizer is unavailable, the text stays composed and accents become "-".
    if (nfd != nullptr && U_SUCCESS(stato)) s = nfd->normalize(s, stato);
    std::string r;
    bool trattino = false;
    for (int32_t i = 0; i < s.length();) {
        const UChar32 c = s.char32At(i);
        i += U16_LENGTH(c);
        // U+0300 to U+036F is the combining diacritical marks block; these marks are dropped.
        if (c >= 0x300 && c <= 0x36F) continue;
        const bool buono = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (buono) {
            r += static_cast<char>(c);
            trattino = false;
        } else if (!trattino) {
            r += '-';
            trattino = true;
        }
    }
    const std::size_t inizio = r.find_first_not_of('-');
    // A label with nothing usable, such as "  **  ", reduces to "-" and gets the fixed name
    // "bunch".
    if (inizio == std::string::npos) return "bunch";
    // Dashes are trimmed from both ends, so "--a.b_c--" becomes "a.b_c"; the result is then cut to
    // 40 bytes.
    r = r.substr(inizio, r.find_last_not_of('-') - inizio + 1);
    return r.substr(0, 40);
}

BufferSicuro zipAes(const BufferSicuro& contenuto, std::string_view nome,
                    const BufferSicuro& password, std::int64_t ms) {
    zip_error_t errore;
    zip_error_init(&errore);
    // An empty in-memory source becomes the archive's backing store. zip_source_keep adds a
    // reference so the source survives zip_close and can be read back afterwards.
    zip_source_t* archivio = zip_source_buffer_create(nullptr, 0, 0, &errore);
    if (archivio == nullptr) throw std::bad_alloc();
    zip_source_keep(archivio);
    zip_t* z = zip_open_from_source(archivio, ZIP_TRUNCATE, &errore);
    zip_error_fini(&errore);
    // Discards the archive if it is open, drops this function's reference to the source, and
    // throws; it never returns.
    const auto fallito = [&](zip_t* aperto) {
        if (aperto != nullptr) zip_discard(aperto);
        zip_source_free(archivio);
        throw Errore(traduci("Non riuscito: {0}", "ZIP"));
    };
    if (z == nullptr) fallito(nullptr);
    // The content is not copied here; zip_close reads it, so it must stay alive until then.
    zip_source_t* dati = zip_source_buffer(z, contenuto.data(), contenuto.size(), 0);
    if (dati == nullptr) fallito(z);
    const std::string n(nome);
    const zip_int64_t i = zip_file_add(z, n.c_str(), dati, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (i < 0) {
        // A source that failed to be added is not taken over by the archive, so it is freed here.
        zip_source_free(dati);
        fallito(z);
    }
    // libzip wants a C string; it wipes its own copy.
    BufferSicuro pw(password.size() + 1);
    std::memcpy(pw.data(), password.data(), password.size());
    const auto indice = static_cast<zip_uint64_t>(i);
    if (zip_set_file_compression(z, indice, ZIP_CM_DEFLATE, 9) != 0 ||
        zip_file_set_encryption(z, indice, ZIP_EM_AES_256,
                                reinterpret_cast<const char*>(pw.data())) != 0 ||
        zip_file_set_mtime(z, indice, static_cast<time_t>(ms / 1000), 0) != 0) {
        fallito(z);
    }
    // zip_close writes the finished archive into the kept source; after a failure the handle is
    // still open and is discarded.
    if (zip_close(z) != 0) fallito(z);
    BufferSicuro uscita;
    // Reads the written archive back: it seeks to the end for the size, returns to the start and
    // reads everything. A short read wipes the buffer, which leads to the error below.
    if (zip_source_open(archivio) == 0) {
        zip_source_seek(archivio, 0, SEEK_END);
        const zip_int64_t dimensione = zip_source_tell(archivio);
        zip_source_seek(archivio, 0, SEEK_SET);
        if (dimensione > 0) {
            uscita = BufferSicuro(static_cast<std::size_t>(dimensione));
            if (zip_source_read(archivio, uscita.data(), uscita.size()) != dimensione) {
                uscita.azzera();
            }
        }
        zip_source_close(archivio);
    }
    zip_source_free(archivio);
    if (uscita.empty()) throw Errore(traduci("Non riuscito: {0}", "ZIP"));
    return uscita;
}

std::size_t caratteri(std::string_view s) {
    std::size_t n = 0;
    for (const char c : s)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

[[noreturn]] void passwordSbagliata() {
    throw ErroreImportazione(traduci("Password dello ZIP sbagliata, o archivio rovinato."));
}

}  // namespace

std::string nomeEsportazione(std::string_view etichetta, std::int64_t ms,
                             std::string_view formato) {
    // The substrings follow the "YYYY-MM-DD HH:MM:SS" layout: ten characters of date, hours at
    // offset 11, minutes at offset 14.
    const std::string locale = dataOraLocaleMs(ms);  // "2024-03-01 09:30:00"
    return sicuroPerFile(etichetta) + "_" + locale.substr(0, 10) + "_" + locale.substr(11, 2) +
           "-" + locale.substr(14, 2) + "." + std::string(formato);
}

Pacchetto impacchetta(BufferSicuro contenuto, std::string_view nome, Imballo imballo,
                      const BufferSicuro* passwordZip, std::int64_t ms) {
    Pacchetto p;
    switch (imballo) {
        case Imballo::chiaro:
            p.nome = std::string(nome);
            p.tipo = finisceConMinuscole(nome, ".xml") ? "application/xml" : "application/json";
            p.byte = std::move(contenuto);
            return p;
        case Imballo::gzip:
            p.nome = std::string(nome) + ".gz";
            p.tipo = "application/gzip";
            p.byte = gzip(contenuto);
            return p;
        case Imballo::zip:
            break;
    }
    // Checked before any packing, so a ZIP request without a password throws too.
    if (passwordZip == nullptr || caratteri(passwordZip->testo()) < kPasswordZipMinima) {
        throw Errore(
            traduci("La password dello ZIP deve avere almeno {0} caratteri.", kPasswordZipMinima));
    }
    std::string base(nome);
    // One known extension is dropped, so "casa_2024.json" packs as "casa_2024.zip" while the entry
    // inside keeps the full name.
    for (const std::string_view e : {".json", ".xml"}) {
        if (finisceConMinuscole(base, e)) {
            base.resize(base.size() - e.size());
            break;
        }
    }
    p.nome = base + ".zip";
    p.tipo = "application/zip";
    p.byte = zipAes(contenuto, nome, *passwordZip, ms);
    return p;
}

FileImport apriFileImport(std::string_view nome, VistaByte byte, const BufferSicuro* passwordZip) {
    FileImport f;
    // Decided by the name alone; the bytes are not looked at, and may even be empty.
    if (finisceConMinuscole(nome, ".xlsx") || finisceConMinuscole(nome, ".csv") ||
        finisceConMinuscole(nome, ".tsv")) {
        f.tipo = FileImport::Tipo::foglio;
        return f;
    }
    // 1F 8B is the gzip magic number.
    if (byte.size() >= 2 && byte[0] == 0x1F && byte[1] == 0x8B) {
        f.testo = gunzip(byte);
        return f;
    }
    // A ZIP starts with "PK"; an .xlsx under another name reaches this branch and is recognized by
    // its xl/workbook.xml.
    if (byte.size() >= 2 && byte[0] == 'P' && byte[1] == 'K') {
        const auto zip = ArchivioZip::apri(byte);
        if (!zip) {
            // Unreadable without a password may be readable with one: ask first.
            if (passwordZip == nullptr) {
                f.tipo = FileImport::Tipo::servePassword;
                return f;
            }
            passwordSbagliata();
        }
        if (zip->trova("xl/workbook.xml")) {
            f.tipo = FileImport::Tipo::foglio;
            return f;
        }
        std::optional<std::int64_t> voce;
        // Takes the first matching entry in archive order and skips directories, which end in "/".
        for (std::int64_t i = 0; i < zip->voci() && !voce; ++i) {
            const std::string n = zip->nome(i);
            if (n.empty() || n.back() == '/') continue;
            if (finisceConMinuscole(n, ".json") || finisceConMinuscole(n, ".xml") ||
                finisceConMinuscole(n, ".tab"))
                voce = i;
        }
        if (!voce) throw ErroreImportazione(traduci("Nell'archivio non c'è un file JSON o XML."));
        // Without a password, an encrypted entry asks for one instead of attempting the read.
        if (passwordZip == nullptr && zip->cifrata(*voce)) {
            f.tipo = FileImport::Tipo::servePassword;
            return f;
        }
        auto testo = zip->leggi(*voce, passwordZip);
        if (!testo) {
            // A read that fails without a password still asks for one; a failure with a password
            // means a wrong password or damage.
            if (passwordZip == nullptr) {
                f.tipo = FileImport::Tipo::servePassword;
                return f;
            }
            passwordSbagliata();
        }
        f.testo = std::move(*testo);
        return f;
    }
    // Anything else passes through unchanged as text.
    f.testo = BufferSicuro::da(byte);
    return f;
}

}  // namespace tovrin
