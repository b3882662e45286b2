// Starts the real program offscreen in test mode and drives its page over the DevTools
// protocol.

import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import CDP from "chrome-remote-interface";

export const PROGRAMMA = resolve(
    process.env.TOVRIN_PROGRAMMA ?? new URL("../build/release/host/tovrin", import.meta.url).pathname,
);

export const CLI = resolve(
    process.env.TOVRIN_CLI ?? new URL("../build/release/cli/tovrin-cli", import.meta.url).pathname,
);

// Runs tovrin-cli on a data folder, as a person would in a terminal; answers its output.
// The password of every test Bunch.
export const PASSWORD = "cavallo-batteria-graffetta-42";

export function cli(dati, ...argomenti) {
    return execFileSync(CLI, argomenti, {
        env: {
            ...process.env,
            TOVRIN_DATI: dati,
            TOVRIN_PASSWORD: PASSWORD,
            LC_ALL: "C.UTF-8",
        },
        encoding: "utf8",
        stdio: ["ignore", "pipe", "pipe"],
    });
}

const pausa = (ms) => new Promise((r) => setTimeout(r, ms));

// The text of every notice on screen, as an expression for valuta() and attendi().
export const TESTO_NOTIFICHE = "[...document.querySelectorAll('.notifica')].map((n) => n.innerText).join('\\n')";

// A window in Italian over a data folder of its own in a new folder `casa`, with the Bunch
// "Prova" (a light derivation) made by tovrin-cli in casa/Prova.tovrin and opened; the file
// pickers are answered from the file `scelte`. prepara(dati, bunch) runs before the window
// starts.
export async function finestraConProva(prefisso, prepara = () => {}, ambiente = {}) {
    const casa = mkdtempSync(join(tmpdir(), prefisso));
    const dati = join(casa, "dati");
    const scelte = join(casa, "scelte");
    writeFileSync(scelte, "");
    const bunch = join(casa, "Prova.tovrin");
    cli(dati, "crea", bunch, "--etichetta", "Prova", "--kdf-ops", "1", "--kdf-mem", "8192");
    prepara(dati, bunch);
    const p = await Programma.avvia([], {
        ambiente: { TOVRIN_DATI: dati, TOVRIN_TEST_SCELTE: scelte, LC_ALL: "it_IT.UTF-8", ...ambiente },
    });
    await p.collega();
    await p.apriBunch("Prova");
    return { p, casa, dati, scelte };
}

export async function portaLibera() {
    const server = createServer();
    await new Promise((r) => server.listen(0, "127.0.0.1", r));
    const { port } = server.address();
    await new Promise((r) => server.close(r));
    return port;
}

export class Programma {
    // ambiente: variables added to the program's environment. prova: false starts it outside
    // test mode (no TOVRIN_TEST_DEVTOOLS), where nothing can drive its page.
    static async avvia(argomenti = [], { ambiente = {}, prova = true } = {}) {
        const p = new Programma();
        await p.#avvia(argomenti, ambiente, prova);
        return p;
    }

    async #avvia(argomenti, ambiente, prova) {
        this.porta = await portaLibera();
        this.casa = mkdtempSync(join(tmpdir(), "tovrin-e2e-"));
        const env = {
            ...process.env,
            HOME: this.casa,
            XDG_RUNTIME_DIR: this.casa,
            TOVRIN_DATI: join(this.casa, "dati"),
            QT_QPA_PLATFORM: "offscreen",
            ...ambiente,
        };
        if (prova) env.TOVRIN_TEST_DEVTOOLS = String(this.porta);
        else if (!("TOVRIN_TEST_DEVTOOLS" in ambiente)) delete env.TOVRIN_TEST_DEVTOOLS;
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
            `window.tovrin.comando(${JSON.stringify(nome)}${a}).then((valore) => ({ valore }), (errore) => ({ errore: errore instanceof Error ? errore.message : errore }))`,
        );
    }

    // What a person sees: the trimmed text of the page's visible body, dialogs included.
    async testo() {
        return this.valuta("document.body.innerText");
    }

    // Clicks, with the real mouse, the visible control (button, link, menu item, option) whose
    // accessible name (aria-label, else its text) is nome. Waits for it to appear.
    // tasto "right" for the context menu; modificatori as CDP's bit mask (8 = Shift).
    async clicca(nome, limiteMs = 10000, { tasto = "left", modificatori = 0 } = {}) {
        const trova = `(() => {
            const nome = ${JSON.stringify(nome)};
            const sel = "button, a[href], [role=menuitem], [role=option], [role=button]";
            const tutti = [...document.querySelectorAll(sel)].filter((e) => {
                const per = e.getAttribute("aria-labelledby");
                const n = (
                    e.getAttribute("aria-label") ??
                    (per ? per.split(" ").map((id) => document.getElementById(id)?.textContent ?? "").join(" ") : e.textContent) ??
                    ""
                ).trim();
                // Inside a closed <details> (its summary apart) a control still has boxes, but
                // nobody sees it.
                const chiuso = e.closest("details:not([open])");
                const nascosto = chiuso !== null && !chiuso.querySelector(":scope > summary")?.contains(e);
                return n === nome && e.getClientRects().length > 0 && !nascosto && !e.closest("[inert]");
            });
            const e = tutti.at(-1);
            if (!e) return null;
            e.scrollIntoView({ block: "center" });
            const r = e.getBoundingClientRect();
            return [r.left + r.width / 2, r.top + r.height / 2];
        })()`;
        const fine = Date.now() + limiteMs;
        let punto = await this.valuta(trova);
        while (punto === null) {
            if (Date.now() > fine) throw new Error(`non trovo «${nome}» sullo schermo`);
            await pausa(50);
            punto = await this.valuta(trova);
        }
        await this.premiPunto(punto, tasto, modificatori);
    }

    // Clicks the element the expression gives (a table cell, say), which must be on screen.
    async cliccaElemento(espressione, { tasto = "left", modificatori = 0 } = {}) {
        const punto = await this.valuta(`(() => {
            const e = ${espressione};
            if (!e) return null;
            e.scrollIntoView({ block: "center" });
            const r = e.getBoundingClientRect();
            return [r.left + r.width / 2, r.top + r.height / 2];
        })()`);
        if (punto === null) throw new Error(`non trovo ${espressione}`);
        await this.premiPunto(punto, tasto, modificatori);
    }

    async premiPunto([x, y], tasto, modificatori) {
        await this.cdp.Input.dispatchMouseEvent({ type: "mouseMoved", x, y, modifiers: modificatori });
        for (const type of ["mousePressed", "mouseReleased"])
            await this.cdp.Input.dispatchMouseEvent({ type, x, y, button: tasto, clickCount: 1, modifiers: modificatori });
    }

    // Presses one key as the keyboard would: "Escape", "ArrowDown", "Enter", "Tab", or a
    // character; modificatori as CDP's bit mask (2 = Ctrl).
    async premi(tasto, modificatori = 0) {
        const speciali = {
            Escape: { code: "Escape", windowsVirtualKeyCode: 27 },
            Enter: { code: "Enter", windowsVirtualKeyCode: 13, text: "\r" },
            Tab: { code: "Tab", windowsVirtualKeyCode: 9 },
            ArrowDown: { code: "ArrowDown", windowsVirtualKeyCode: 40 },
            ArrowUp: { code: "ArrowUp", windowsVirtualKeyCode: 38 },
        };
        const base = speciali[tasto] ?? {
            code: `Key${tasto.toUpperCase()}`,
            windowsVirtualKeyCode: tasto.toUpperCase().charCodeAt(0),
            ...(modificatori === 0 ? { text: tasto } : {}),
        };
        await this.cdp.Input.dispatchKeyEvent({ type: "keyDown", key: tasto, modifiers: modificatori, ...base });
        await this.cdp.Input.dispatchKeyEvent({ type: "keyUp", key: tasto, modifiers: modificatori, ...base });
    }

    // Sets the viewport, as a window of that size would have.
    async finestra(larghezza, altezza) {
        await this.cdp.Emulation.setDeviceMetricsOverride({
            width: larghezza,
            height: altezza,
            deviceScaleFactor: 1,
            mobile: false,
        });
    }

    // Opens a known Bunch from the panel as a person does: its button, the password, Enter.
    // Waits for the logins and for the alignment that follows an opening, and closes the sync
    // panel's note, which would cover the lower part of the window.
    async apriBunch(etichetta, password = PASSWORD) {
        await this.clicca(`Apri ${etichetta}`);
        await this.attendi("document.activeElement?.type === 'password'");
        await this.cdp.Input.insertText({ text: password });
        await this.premi("Enter");
        await this.attendi("location.hash.startsWith('#/login')", 20000);
        await this.attendi("window.tovrin.app.foto.sincronia.fase !== 'in-corso'", 20000);
        if (await this.valuta("document.querySelector('.pannello-sync:not([hidden])') !== null")) await this.clicca("Chiudi");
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

    // The program and every process it started (down to profondita generations), by pid.
    processi({ profondita = Infinity } = {}) {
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
        let generazione = [this.processo.pid];
        const albero = [...generazione];
        for (let g = 0; g < profondita && generazione.length > 0; g++) {
            generazione = generazione.flatMap((pid) => figli.get(pid) ?? []);
            albero.push(...generazione);
        }
        return albero;
    }

    // Waits until the web engine runs a renderer, that is, it is loading the page. Renderers
    // are forked by a zygote and keep its command line: they are the program's grandchildren.
    async attendiRenderer(limiteMs = 60000) {
        const fine = Date.now() + limiteMs;
        for (;;) {
            if (this.finito) throw new Error(`il programma è uscito: ${this.stderr}`);
            const figli = new Set(this.processi({ profondita: 1 }));
            if (this.processi().some((pid) => !figli.has(pid))) return;
            if (Date.now() > fine) throw new Error("nessun renderer");
            await pausa(100);
        }
    }

    // The TCP sockets listening in the program or any process it started, as "address:port"
    // (IPv4 dotted, IPv6 in the kernel's hexadecimal form).
    porteInAscolto() {
        const inAscolto = new Map();
        for (const tabella of ["/proc/net/tcp", "/proc/net/tcp6"]) {
            let righe = [];
            try {
                righe = readFileSync(tabella, "utf8").trim().split("\n").slice(1);
            } catch {
                continue; // no IPv6
            }
            for (const riga of righe) {
                const campi = riga.trim().split(/\s+/);
                if (campi[3] !== "0A") continue; // LISTEN
                let [indirizzo, porta] = campi[1].split(":");
                if (indirizzo.length === 8)
                    indirizzo = indirizzo.match(/../g).reverse().map((b) => parseInt(b, 16)).join(".");
                inAscolto.set(campi[9], `${indirizzo}:${parseInt(porta, 16)}`);
            }
        }
        const trovate = new Set();
        for (const pid of this.processi()) {
            let fd = [];
            try {
                fd = readdirSync(`/proc/${pid}/fd`);
            } catch {
                continue; // gone meanwhile
            }
            for (const f of fd) {
                try {
                    const inode = /^socket:\[(\d+)\]$/.exec(readlinkSync(`/proc/${pid}/fd/${f}`))?.[1];
                    if (inode && inAscolto.has(inode)) trovate.add(inAscolto.get(inode));
                } catch {
                    // closed meanwhile
                }
            }
        }
        return [...trovate];
    }

    // Resident and proportional memory of the program and every process it started, in MiB.
    memoria() {
        const albero = this.processi();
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
