// Writes its arguments, each ended by a NUL byte, to the file named by TOVRIN_ARGOMENTI_IN.
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const char* destinazione = std::getenv("TOVRIN_ARGOMENTI_IN");
    if (destinazione == nullptr) return 2;
    const std::string provvisorio = std::string(destinazione) + ".parziale";
    std::FILE* file = std::fopen(provvisorio.c_str(), "wb");
    if (file == nullptr) return 1;
    for (int i = 1; i < argc; ++i)
        std::fwrite(argv[i], 1, std::string(argv[i]).size() + 1, file);
    std::fclose(file);
    // Renamed when complete, so the test never reads half of it.
    return std::rename(provvisorio.c_str(), destinazione) == 0 ? 0 : 1;
}
