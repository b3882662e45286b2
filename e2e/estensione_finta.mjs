// Stands in for the browser extension: starts the real program in relay mode, as Chromium
// starts a native-messaging host, and speaks native messaging to it.

import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { PROGRAMMA } from "./programma.mjs";

export const ID_ESTENSIONE = readFileSync(new URL("../extension/ID", import.meta.url), "utf8").trim();

// dati: the data folder of the window to reach (TOVRIN_DATI).
export class Estensione {
    constructor(dati) {
        this.relay = spawn(PROGRAMMA, [`chrome-extension://${ID_ESTENSIONE}/`], {
            env: { ...process.env, TOVRIN_DATI: dati },
            stdio: ["pipe", "pipe", "inherit"],
        });
        this.letti = Buffer.alloc(0);
        this.attese = [];
        this.n = 0;
        this.relay.stdout.on("data", (pezzo) => {
            this.letti = Buffer.concat([this.letti, pezzo]);
            while (this.letti.length >= 4 && this.letti.length >= 4 + this.letti.readUInt32LE(0)) {
                const lunghezza = this.letti.readUInt32LE(0);
                const risposta = JSON.parse(this.letti.subarray(4, 4 + lunghezza).toString("utf8"));
                this.letti = this.letti.subarray(4 + lunghezza);
                this.attese.shift()?.(risposta);
            }
        });
    }

    // The answer to one message; `n` numbers it, as the extension does.
    chiedi(messaggio) {
        const byte = Buffer.from(JSON.stringify({ ...messaggio, n: ++this.n }), "utf8");
        const testa = Buffer.alloc(4);
        testa.writeUInt32LE(byte.length);
        this.relay.stdin.write(Buffer.concat([testa, byte]));
        return new Promise((r) => this.attese.push(r));
    }

    chiudi() {
        this.relay.stdin.end();
        return new Promise((r) => this.relay.once("exit", r));
    }
}
