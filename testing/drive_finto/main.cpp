// A fake Google (sign-in and Drive) on 127.0.0.1 for the end-to-end tests and the figures.
// Prints "porta N" once it listens, then serves until killed.
#include <QCoreApplication>
#include <cstdio>
#include <string>

#include "testing/drive_finto/drive_finto.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::string account = "prova@example.com";
    quint16 porta = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string nome = argv[i];
        if (nome == "--account") account = argv[i + 1];
        if (nome == "--porta") porta = static_cast<quint16>(std::stoi(argv[i + 1]));
    }
    tovrin::DriveFinto finto(account);
    if (!finto.ascolta(porta)) {
        std::fprintf(stderr, "non riesco ad ascoltare\n");
        return 1;
    }
    std::printf("porta %u\n", static_cast<unsigned>(finto.porta()));
    std::fflush(stdout);
    return app.exec();
}
