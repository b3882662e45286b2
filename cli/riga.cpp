/*
 * Parses a command's arguments against its Forma into positional arguments and a map from each
 * option to every value it was given. Options, their values and the count of positional arguments
 * are all checked here, so a command only reads the result through ha, valore and valori. intero
 * converts one option's text into a number with the same usage-error style.
 */
#include "cli/riga.h"

#include "app/messages/messaggi.h"

namespace tovrin::cli {

// The last occurrence wins. A switch gives an empty string.
std::optional<std::string> Riga::valore(const std::string& o) const {
    const auto it = opzioni.find(o);
    if (it == opzioni.end()) return std::nullopt;
    return it->second.back();
}

// A copy of every value, in the order given on the line.
std::vector<std::string> Riga::valori(const std::string& o) const {
    const auto it = opzioni.find(o);
    return it == opzioni.end() ? std::vector<std::string>{} : it->second;
}

Riga leggiRiga(const Forma& forma, const std::vector<std::string>& args) {
    Riga r;
    // Starts at 1: args[0] is the command's name.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Anything without a leading "--" is positional, including "-" and "-x".
        if (!a.starts_with("--")) {
            r.posizionali.push_back(a);
            continue;
        }
        std::string nome = a;
        std::optional<std::string> valore;
        // Split at the first '=': "--note=a=b" gives the name "--note" and the value "a=b".
        if (const auto uguale = a.find('='); uguale != std::string::npos) {
            nome = a.substr(0, uguale);
            valore = a.substr(uguale + 1);
        }
        // Refused whatever form the command has, with or without "=value".
        if (nome == "--password") {
            throw ErroreUso(traduci(
                "La password non si passa come argomento: usa TOVRIN_PASSWORD o --password-file."));
        }
        const bool conValore = forma.conValore.contains(nome) || forma.ripetibili.contains(nome);
        if (!conValore && !forma.interruttori.contains(nome)) {
            throw ErroreUso(traduci("Opzione sconosciuta: {0}.", nome));
        }
        if (conValore) {
            if (!valore) {
                if (i + 1 >= args.size()) throw ErroreUso(traduci("Manca il valore di {0}.", nome));
                // A value given without '=' is the next argument, even one that begins with "--".
                valore = args[++i];
            }
            if (!forma.ripetibili.contains(nome) && r.opzioni.contains(nome)) {
                throw ErroreUso(traduci("Opzione ripetuta: {0}.", nome));
            }
            r.opzioni[nome].push_back(*valore);
        } else {
            if (valore) throw ErroreUso(traduci("L'opzione {0} non vuole un valore.", nome));
            // Each occurrence of a switch records an empty value, so repeating a switch is
            // allowed.
            r.opzioni[nome].push_back("");
        }
    }
    // The count is checked only after every option has been read.
    if (r.posizionali.size() < forma.posizionali ||
        r.posizionali.size() > forma.posizionali + forma.facoltativi) {
        throw ErroreUso(traduci("Argomenti sbagliati per {0}.", args[0]));
    }
    return r;
}

// std::stoll skips leading spaces and takes a sign, so " 12" and "-3" pass. "12x" stops at 2 of 3
// characters and is refused. Out-of-range text throws from stoll and is refused as non-numeric.
std::int64_t intero(const std::string& testo, const std::string& opzione) {
    std::size_t fine = 0;
    std::int64_t n = 0;
    try {
        n = std::stoll(testo, &fine);
    } catch (const std::exception&) {
        fine = 0;
    }
    if (testo.empty() || fine != testo.size()) {
        throw ErroreUso(traduci("Valore non numerico per {0}: {1}.", opzione, testo));
    }
    return n;
}

}  // namespace tovrin::cli
