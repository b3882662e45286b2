// Starts the real program offscreen in test mode and drives its page over the DevTools
// protocol.

import { spawn } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import CDP from "chrome-remote-interface";

export const PROGRAMMA = resolve(
    process.env.TOVRIN_PROGRAMMA ?? new URL("../build/release/host/tovrin", import.meta.url).pathname,
);

const pausa = (ms) => new Promise((r) => setTimeout(r, ms));

async function portaLibera() {
    const server = createServer();
    await new Promise((r) => server.listen(0, "127.0.0.1", r));
    const { port } = server.address();
    await new Promise((r) => server.close(r));
    return port;
}

export class Programma {
    static async avvia(argomenti = []) {
        const p = new Programma();
        await p.#avvia(argomenti);
        return p;
    }

    async #avvia(argomenti) {
        this.porta = await portaLibera();
        this.casa = mkdtempSync(join(tmpdir(), "tovrin-e2e-"));
        const env = {
            ...process.env,
            HOME: this.casa,
            XDG_RUNTIME_DIR: this.casa,
            TOVRIN_DATI: join(this.casa, "dati"),
            QT_QPA_PLATFORM: "offscreen",
            TOVRIN_TEST_DEVTOOLS: String(this.porta),
        };
        if (process.getuid?.() === 0) env.QTWEBENGINE_DISABLE_SANDBOX = "1";
        this.avviatoAlle = Date.now();
        this.processo = spawn(PROGRAMMA, argomenti, { env, stdio: ["ignore", "pipe", "pipe"] });
        this.stderr = "";
        this.processo.stderr.on("data", (d) => (this.stderr += d));
        this.processo.stdout.resume();
        this.uscita = new Promise((r) =>
            this.processo.on("exit", (codice, segnale) => r({ codice, segnale })),
        );
        this.finito = false;
        this.uscita.then(() => {
            this.finito = true;
            rmSync(this.casa, { recursive: true, force: true });
        });
    }

    // Connects to the page once it is served, and waits for its first screen.
    async collega(limiteMs = 60000) {
        const fine = Date.now() + limiteMs;
        while (!this.cdp) {
            if (this.finito) throw new Error(`il programma è uscito: ${this.stderr}`);
            if (Date.now() > fine) throw new Error("la pagina non è arrivata");
            try {
                const bersagli = await CDP.List({ host: "127.0.0.1", port: this.porta });
                const pagina = bersagli.find((b) => b.type === "page" && b.url.startsWith("tovrin://"));
                if (pagina) this.cdp = await CDP({ host: "127.0.0.1", port: this.porta, target: pagina });
            } catch {
                // not listening yet
            }
            if (!this.cdp) await pausa(100);
        }
        await this.attendi("['pronto', 'errore'].includes(document.getElementById('app')?.dataset.stato)", limiteMs);
        return this;
    }

    // Evaluates an expression in the page, awaiting a Promise; a rejection throws its text.
    async valuta(espressione) {
        const { result, exceptionDetails } = await this.cdp.Runtime.evaluate({
            expression: espressione,
            awaitPromise: true,
            returnByValue: true,
        });
        if (exceptionDetails)
            throw new Error(exceptionDetails.exception?.value ?? exceptionDetails.text);
        return result.value;
    }

    // The outcome of a host command as the page sees it: {valore} or {errore}.
    async comando(nome, argomenti) {
        const a = argomenti === undefined ? "" : `, ${JSON.stringify(argomenti)}`;
        return this.valuta(
            `window.tovrin.comando(${JSON.stringify(nome)}${a}).then((valore) => ({ valore }), (errore) => ({ errore }))`,
        );
    }

    async attendi(condizione, limiteMs = 10000) {
        const fine = Date.now() + limiteMs;
        while (!(await this.valuta(condizione))) {
            if (Date.now() > fine) throw new Error(`non avvenuto: ${condizione}`);
            await pausa(50);
        }
    }

    // Waits for the exit; null when the program is still running after limiteMs.
    async attendiUscita(limiteMs = 10000) {
        return Promise.race([this.uscita, pausa(limiteMs).then(() => null)]);
    }

    async chiudi() {
        await this.cdp?.close().catch(() => {});
        if (!this.finito) {
            this.processo.kill("SIGKILL");
            await this.uscita;
        }
    }

    // Resident and proportional memory of the program and every process it started, in MiB.
    memoria() {
        const figli = new Map();
        for (const voce of readdirSync("/proc")) {
            if (!/^\d+$/.test(voce)) continue;
            try {
                const stat = readFileSync(`/proc/${voce}/stat`, "utf8");
                const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
                if (!figli.has(ppid)) figli.set(ppid, []);
                figli.get(ppid).push(Number(voce));
            } catch {
                // gone meanwhile
            }
        }
        const albero = [this.processo.pid];
        for (let i = 0; i < albero.length; i++) albero.push(...(figli.get(albero[i]) ?? []));
        let rss = 0;
        let pss = 0;
        for (const pid of albero) {
            try {
                const righe = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
                rss += Number(/^Rss:\s+(\d+)/m.exec(righe)?.[1] ?? 0);
                pss += Number(/^Pss:\s+(\d+)/m.exec(righe)?.[1] ?? 0);
            } catch {
                // gone meanwhile
            }
        }
        return { processi: albero.length, rss: rss / 1024, pss: pss / 1024 };
    }
}
