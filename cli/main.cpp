#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

constexpr std::string_view kAiuto =
    "tovrin-cli " TOVRIN_VERSIONE
    ": il front end a riga di comando di tovrin.\n"
    "\n"
    "Uso: tovrin-cli COMANDO [ARGOMENTI]\n"
    "\n"
    "Opzioni:\n"
    "  --help, -h      mostra questo aiuto\n"
    "  --version       mostra la versione\n"
    "\n"
    "I comandi sui Bunch (crea, elenca, mostra, aggiungi, ...) arrivano con il motore.\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        std::fwrite(kAiuto.data(), 1, kAiuto.size(), stdout);
        return argc < 2 ? 2 : 0;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::puts("tovrin-cli " TOVRIN_VERSIONE);
        return 0;
    }
    std::fprintf(stderr, "Comando sconosciuto: %s\n", argv[1]);
    std::fputs("Usa tovrin-cli --help.\n", stderr);
    return 2;
}
