#pragma once

#include <string>
#include <string_view>

#include "host/disco/errore_disco.h"

namespace tovrin {

// Path rules and failure texts shared by the disk commands.

inline constexpr std::string_view kNonTrovato = "__non_trovato__";

// Non-empty, not "." or "..", only ASCII letters, digits, "-", "." and "_".
bool componenteValida(std::string_view nome) noexcept;
// Refuses a folder that does not start with "/".
void percorsoAssoluto(std::string_view cartella);
// cartella joined with a block path of one or two valid components.
std::string unisciPercorso(std::string_view cartella, std::string_view percorso);
// cartella joined with one name, without doubling a trailing "/".
std::string unisci(std::string_view cartella, std::string_view nome);
// The folder that holds the path ("/" for "/x"); empty for "/" itself or a bare name.
std::string madreDi(std::string_view percorso);
// The last component, trailing "/" ignored.
std::string nomeDi(std::string_view percorso);
// True when cartella exists, or when it does not but its parent does (links followed).
bool esisteCartellaOMadre(std::string_view cartella);
bool esiste(const std::string& percorso) noexcept;

// "{operazione} non riuscita ({percorso}): {system reason}".
ErroreDisco erroreIo(std::string_view operazione, std::string_view percorso, int errore);
// Whether percorso is a symbolic link that leads to no file.
bool collegamentoPendente(const std::string& percorso) noexcept;
// The refusal of a dangling link where a new file would be created: creating it would create
// the link's target, wherever that is.
ErroreDisco collegamentoRifiutato(std::string_view operazione, std::string_view percorso);
ErroreDisco nonTrovato();
ErroreDisco cartellaNonTrovata(std::string_view cartella);

}  // namespace tovrin
