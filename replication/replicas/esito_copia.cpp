/*
 * Builds and explains the outcome of aligning one replica. Constructors fill an EsitoCopia with
 * its state and fixed texts, testoEsito turns it into the text kept in the record, and causaDi
 * sorts it into a Causa that problemaDi words for the panel. For unreachable replicas the cause
 * comes from words in the error text: senzaNomi first removes the names the user chose, and
 * minuscole lower-cases the rest so matching ignores case.
 */
#include "replication/replicas/esito_copia.h"

#include <array>

namespace tovrin {

namespace {

// Empty when j is not an object or the field is missing or not a string, so two headers that both
// lack "id" compare equal.
std::string testoDi(const nlohmann::ordered_json& j, const char* campo) {
    if (!j.is_object()) return {};
    auto it = j.find(campo);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only ASCII A–Z change; accented bytes stay as they are, so rule words must already be lower
// case.
std::string minuscole(std::string testo) {
    for (char& c : testo) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return testo;
}

// The error text without what the user named: the path inside the host's
// "{operation} non riuscita ({path}): {reason}", the folder after "Cartella non trovata: ",
// and labels between « and ».
std::string senzaNomi(std::string_view errore) {
    std::string testo(errore);
    // rfind takes the last "): ", so a path that itself contains "): " is still removed whole. For
    // example, "Lettura non riuscita (/Rete/a): No such file" keeps "Lettura non riuscita (): No
    // such file". The chiusa >= aperta check skips a "): " that sits before the path.
    constexpr std::string_view kIo = " non riuscita (";
    if (const auto inizio = testo.find(kIo); inizio != std::string::npos) {
        const auto aperta = inizio + kIo.size();
        if (const auto chiusa = testo.rfind("): "); chiusa != std::string::npos && chiusa >= aperta)
            testo.erase(aperta, chiusa - aperta);
    }
    constexpr std::string_view kCartella = "Cartella non trovata: ";
    // Everything after the prefix is dropped, folder name and any text after it.
    if (const auto p = testo.find(kCartella); p != std::string::npos)
        testo.erase(p + kCartella.size());
    constexpr std::string_view kApre = "«", kChiude = "»";
    // Empties each «…» pair and keeps the marks; the next search starts just past the opening
    // mark, and an unclosed « stops the loop.
    for (auto p = testo.find(kApre); p != std::string::npos; p = testo.find(kApre, p + 1)) {
        const auto fine = testo.find(kChiude, p + kApre.size());
        if (fine == std::string::npos) break;
        testo.erase(p + kApre.size(), fine - p - kApre.size());
    }
    return testo;
}

// 13 slots fit the longest list; shorter lists are padded with empty views, which causaDi skips.
struct Regola {
    Causa causa;
    std::array<std::string_view, 13> parole;
};

// In this order; the first rule with a word in the text wins. Beside the error names of the
// platforms, the system's own wording of the same failures ("Operation not permitted",
// "Connection timed out") as the disk commands report them, and the container's "non c'è più"
// for a file that is gone.
constexpr std::array<Regola, 4> kRegole = {{
    {Causa::permesso,
     {"notallowed", "permission", "permesso", "denied", "eacces", "eperm", "securityerror",
      "non consent", "not permitted"}},
    {Causa::spazio, {"enospc", "no space", "quota", "spazio"}},
    {Causa::rete,
     {"network", "fetch", "timeout", "etimedout", "econnrefused", "offline", "rete", "timed out",
      "connection refused"}},
    {Causa::nonTrovata,
     {"notfound", "not found", "enoent", "no such", "non trovat", "non esiste", "inesistente",
      "staccat", "non raggiungibile", "irraggiungibil", "nessun bunch trovato", "manca",
      "non c'è più"}},
}};

}  // namespace

// Fallback for values outside the enumeration.
std::string_view testoStato(StatoCopia stato) {
    switch (stato) {
        case StatoCopia::allineata:
            return "allineata";
        case StatoCopia::irraggiungibile:
            return "irraggiungibile";
        case StatoCopia::discorde:
            return "discorde";
        case StatoCopia::incompleta:
            return "incompleta";
    }
    return "irraggiungibile";
}

EsitoCopia esitoAllineata(std::string id, std::size_t ricevuti) {
    return {std::move(id), StatoCopia::allineata, ricevuti, false, std::nullopt};
}

EsitoCopia esitoIrraggiungibile(std::string id, std::string errore) {
    return {std::move(id), StatoCopia::irraggiungibile, 0, false, std::move(errore)};
}

EsitoCopia esitoDiscorde(std::string id, const nlohmann::ordered_json& riferimento,
                         const nlohmann::ordered_json& testata) {
    // The same "id" means the same Bunch with a different header (kTestataDiversa); otherwise
    // kAltroBunch.
    const bool stessoBunch = testoDi(riferimento, "id") == testoDi(testata, "id");
    return {std::move(id), StatoCopia::discorde, 0, false,
            std::string(stessoBunch ? testi_esito::kTestataDiversa : testi_esito::kAltroBunch)};
}

EsitoCopia esitoIncompleta(std::string id, bool inBlocco, std::size_t ricevuti) {
    return {std::move(id), StatoCopia::incompleta, ricevuti, false,
            std::string(inBlocco ? testi_esito::kGuastiInBlocco : testi_esito::kGuastiUnoAUno)};
}

// Only an unreachable replica with no header created reports false.
bool haTestata(const EsitoCopia& esito) {
    return esito.testataCreata || esito.stato != StatoCopia::irraggiungibile;
}

// The constructors always set an error for discorde and incompleta; a missing one would give
// "discorde: ".
std::string testoEsito(const EsitoCopia& e) {
    const std::string errore = e.errore.value_or("");
    switch (e.stato) {
        case StatoCopia::allineata:
            return "allineata";
        case StatoCopia::irraggiungibile:
            return errore.empty() ? "non raggiungibile" : "non raggiungibile: " + errore;
        case StatoCopia::discorde:
            return "discorde: " + errore;
        case StatoCopia::incompleta:
            return "incompleta: " + errore;
    }
    return errore;
}

std::string_view codiceCausa(Causa causa) {
    switch (causa) {
        case Causa::permesso:
            return "permesso";
        case Causa::spazio:
            return "spazio";
        case Causa::rete:
            return "rete";
        case Causa::nonTrovata:
            return "non-trovata";
        case Causa::altroBunch:
            return "altro-bunch";
        case Causa::testataDiversa:
            return "testata-diversa";
        case Causa::fileGuasti:
            return "file-guasti";
        case Causa::sconosciuta:
            return "sconosciuta";
    }
    return "sconosciuta";
}

std::optional<Causa> causaDi(StatoCopia stato, std::string_view errore) {
    switch (stato) {
        case StatoCopia::allineata:
            return std::nullopt;
        case StatoCopia::discorde:
            // kAltroBunch contains "altro bunch" once lower-cased; any other text, kTestataDiversa
            // included, means testataDiversa.
            return minuscole(std::string(errore)).find("altro bunch") != std::string::npos
                       ? Causa::altroBunch
                       : Causa::testataDiversa;
        case StatoCopia::incompleta:
            return Causa::fileGuasti;
        case StatoCopia::irraggiungibile:
            break;
    }
    // Names are removed before matching, so in the earlier example "/Rete" cannot select rete and
    // "no such" gives nonTrovata; text matching no rule, an empty one included, is sconosciuta.
    const std::string testo = minuscole(senzaNomi(errore));
    for (const auto& regola : kRegole) {
        for (const auto parola : regola.parole) {
            if (!parola.empty() && testo.find(parola) != std::string::npos) return regola.causa;
        }
    }
    return Causa::sconosciuta;
}

std::optional<Causa> causaDi(const EsitoCopia& esito) {
    return causaDi(esito.stato, esito.errore.value_or(""));
}

// occasionale only changes the wording for nonTrovata, for a removable disk that is not plugged
// in.
std::string_view problemaDi(Causa causa, bool occasionale) {
    switch (causa) {
        case Causa::permesso:
            return "accesso alla cartella non concesso";
        case Causa::spazio:
            return "il disco è pieno";
        case Causa::rete:
            return "il servizio o la rete non rispondono";
        case Causa::nonTrovata:
            return occasionale ? "non collegata (disco rimovibile)" : "la cartella non si trova";
        case Causa::altroBunch:
            return "in quella cartella c'è un altro Bunch";
        case Causa::testataDiversa:
            return "stesso Bunch, ma la testata è diversa: non la tocco";
        case Causa::fileGuasti:
            return "alcuni file sono guasti in tutte le repliche raggiunte";
        case Causa::sconosciuta:
            return "problema non riconosciuto";
    }
    return "problema non riconosciuto";
}

}  // namespace tovrin
