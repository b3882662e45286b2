#!/usr/bin/env node
// Figures of the real window, measured inside its page (no polling in between):
//   - opening a Bunch at the default key derivation: from pressing Enter in the password dialog
//     to the logins route, and the apri_bunch command alone (the native part), beside one bare
//     Argon2id derivation at the same parameters (bench_crypto);
//   - redrawing the Bunch panel with 20 Bunches of 6 replicas each;
//   - typing one character in the search field of a Bunch of 10,000 logins to the list redrawn
//     (at most 500 rows drawn), median and worst;
//   - a browser extension's "cerca" over the bridge with those 10,000 logins open: from the
//     native message written to the relay to its answer read back, and the relay's memory.
// Run after a release build: node bench/figure_finestra.mjs

import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { Estensione } from "../e2e/estensione_finta.mjs";
import { Programma, cli } from "../e2e/programma.mjs";

const PASSWORD = "cavallo-batteria-graffetta-42";
const GIRI = 7;

const mediana = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const ms = (v) => `${v.toFixed(1)} ms`;

function argon2id() {
    const programma = resolve("build/release/bench/bench_crypto");
    const uscita = execFileSync(programma, ["--benchmark_filter=argon2id/predefinito", "--benchmark_format=json"], {
        encoding: "utf8",
    });
    const riga = JSON.parse(uscita).benchmarks[0];
    return riga.real_time;
}

async function apertura(casa) {
    const dati = join(casa, "dati-apertura");
    cli(dati, "crea", join(casa, "apertura.tovrin"), "--etichetta", "Tempo");
    const p = await Programma.avvia([], { ambiente: { TOVRIN_DATI: dati, LC_ALL: "it_IT.UTF-8" } });
    try {
        await p.collega();
        const id = await p.valuta("window.tovrin.app.foto.cassaforti[0].id");
        const comando = [];
        const finestra = [];
        for (let giro = 0; giro < GIRI; ++giro) {
            await p.comando("blocca", {});
            await p.attendi("window.tovrin.app.foto.aperta === null");
            const t = await p.valuta(`(async () => {
                const t0 = performance.now();
                await window.tovrin.comando("apri_bunch", { id: ${JSON.stringify(id)}, password: ${JSON.stringify(PASSWORD)} });
                return performance.now() - t0;
            })()`);
            comando.push(t);
            await p.comando("blocca", {});
            await p.attendi("window.tovrin.app.foto.aperta === null");
            await p.valuta("location.hash = '#/cassaforti'");
            await p.clicca("Apri Tempo");
            await p.attendi("document.activeElement?.type === 'password'");
            await p.cdp.Input.insertText({ text: PASSWORD });
            await p.valuta(`window.__inizio = null; window.__fine = null;
                document.addEventListener("submit", () => { window.__inizio = performance.now(); }, { capture: true, once: true });
                window.addEventListener("hashchange", function h() {
                    if (location.hash !== "#/login") return;
                    window.removeEventListener("hashchange", h);
                    requestAnimationFrame(() => { window.__fine = performance.now(); });
                });`);
            await p.premi("Enter");
            await p.attendi("window.__fine !== null", 30000);
            finestra.push(await p.valuta("window.__fine - window.__inizio"));
        }
        return { comando: mediana(comando), finestra: mediana(finestra) };
    } finally {
        await p.chiudi();
    }
}

async function ridisegno(casa) {
    const dati = join(casa, "dati-pannello");
    for (let b = 0; b < 20; ++b) {
        const cartella = join(casa, `b${b}`);
        mkdirSync(cartella);
        const etichetta = `Bunch ${b + 1}`;
        cli(dati, "crea", join(cartella, "r0.tovrin"), "--etichetta", etichetta, "--kdf-ops", "1", "--kdf-mem", "8192");
        for (let r = 1; r < 6; ++r) cli(dati, "replica", "crea", etichetta, join(cartella, `r${r}.tovrin`));
    }
    const p = await Programma.avvia([], { ambiente: { TOVRIN_DATI: dati, LC_ALL: "it_IT.UTF-8" } });
    try {
        await p.collega();
        await p.attendi("document.querySelectorAll('.scheda-bunch').length === 20", 30000);
        await p.attendi("window.tovrin.app.foto.sincronia.fase !== 'in-corso'", 60000);
        // The maps and the warnings have arrived once their sections are drawn.
        await p.attendi("document.querySelectorAll('.mappa-scheda').length === 20", 30000);
        const tempi = await p.valuta(`(() => {
            const tempi = [];
            for (let i = 0; i < 15; ++i) {
                const t0 = performance.now();
                window.tovrin.app.disegna();
                void document.body.offsetHeight;
                tempi.push(performance.now() - t0);
            }
            return tempi;
        })()`);
        const righe = await p.valuta("document.querySelectorAll('.riga-replica').length");
        return { mediana: mediana(tempi), peggiore: Math.max(...tempi), righe };
    } finally {
        await p.chiudi();
    }
}

async function digitazione(casa) {
    const file = join(casa, "diecimila.tovrin");
    execFileSync(resolve("build/release/bench/genera_bunch"), [file, "10000", "--kdf-minimo"], {
        env: { ...process.env, TOVRIN_PASSWORD: PASSWORD },
        stdio: "ignore",
    });
    const dati = join(casa, "dati-digitazione");
    cli(dati, "bunch");
    cli(dati, "replica", "aggiungi", file, file);
    const p = await Programma.avvia([], { ambiente: { TOVRIN_DATI: dati, LC_ALL: "it_IT.UTF-8" } });
    try {
        await p.collega();
        const etichetta = await p.valuta("window.tovrin.app.foto.cassaforti[0].etichetta");
        await p.clicca(`Apri ${etichetta}`);
        await p.attendi("document.activeElement?.type === 'password'");
        await p.cdp.Input.insertText({ text: PASSWORD });
        await p.premi("Enter");
        await p.attendi("document.querySelectorAll('.riga-login').length === 500", 60000);
        await p.valuta(`window.__tempi = []; window.__inizio = null;
            const campo = document.getElementById("ricerca");
            campo.addEventListener("input", () => { window.__inizio = performance.now(); }, { capture: true });
            new MutationObserver(() => {
                if (window.__inizio === null) return;
                const inizio = window.__inizio;
                window.__inizio = null;
                requestAnimationFrame(() => window.__tempi.push(performance.now() - inizio));
            }).observe(document.querySelector(".elenco-login"), { childList: true });
            campo.focus();`);
        // Each character narrows or widens the list: it is redrawn every time.
        for (const testo of ["s", "se", "ser", "serv", "servi", "serviz", "servizi", "servizio", "servizio 1", "servizio 12", "servizio 1", "servizio", ""]) {
            await p.valuta(`(() => { const c = document.getElementById("ricerca"); c.value = ${JSON.stringify(testo)}; c.dispatchEvent(new Event("input", { bubbles: true })); })()`);
            await new Promise((r) => setTimeout(r, 400));
        }
        const tempi = await p.valuta("window.__tempi");
        const ponte = await cercaDalBrowser(p, dati);
        return { mediana: mediana(tempi), peggiore: Math.max(...tempi), n: tempi.length, ponte };
    } finally {
        await p.chiudi();
    }
}

// Pairs a stand-in extension through the window, then times "cerca" round trips.
async function cercaDalBrowser(p, dati) {
    const estensione = new Estensione(dati);
    try {
        const abbinato = estensione.chiedi({ tipo: "abbina", codice: "1234", browser: "Chromium" });
        await p.clicca("Collega");
        const { gettone } = await abbinato;
        const tempi = [];
        for (let giro = 0; giro < 21; ++giro) {
            const t0 = performance.now();
            const { voci } = await estensione.chiedi({ tipo: "cerca", gettone, url: `https://servizio${giro + 1}.esempio.it/accesso` });
            tempi.push(performance.now() - t0);
            if (voci.length !== 1) throw new Error(`cerca: ${voci.length} proposte invece di 1`);
        }
        const stato = readFileSync(`/proc/${estensione.relay.pid}/status`, "utf8");
        const picco = Number(/VmHWM:\s+(\d+)/.exec(stato)[1]);
        return { mediana: mediana(tempi), peggiore: Math.max(...tempi), piccoKiB: picco };
    } finally {
        await estensione.chiudi();
    }
}

const casa = mkdtempSync(join(tmpdir(), "tovrin-figure-"));
try {
    const argon = argon2id();
    const a = await apertura(casa);
    console.log(`Argon2id at the default parameters (bench_crypto): ${ms(argon)}`);
    console.log(`apri_bunch command from the page (native and bridge): ${ms(a.comando)} = ${(a.comando / argon).toFixed(2)} × Argon2id`);
    console.log(`Enter in the password dialog to the logins drawn: ${ms(a.finestra)} = ${(a.finestra / argon).toFixed(2)} × Argon2id`);
    const r = await ridisegno(casa);
    console.log(`Bunch panel redraw, 20 Bunches × 6 replicas (${r.righe} rows): median ${ms(r.mediana)}, worst ${ms(r.peggiore)}`);
    const d = await digitazione(casa);
    console.log(`A character typed in the search of 10,000 logins to the list redrawn (${d.n} keystrokes): median ${ms(d.mediana)}, worst ${ms(d.peggiore)}`);
    console.log(`"cerca" from the browser's relay to its answer, 10,000 logins open (21 requests): median ${ms(d.ponte.mediana)}, worst ${ms(d.ponte.peggiore)}; relay peak memory ${(d.ponte.piccoKiB / 1024).toFixed(1)} MiB`);
} finally {
    rmSync(casa, { recursive: true, force: true });
}
