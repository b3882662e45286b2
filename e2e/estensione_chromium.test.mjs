// The companion extension in Debian's Chromium: loaded into a headless browser whose
// native-messaging host is this program, it pairs through the window and fills a login form
// served on 127.0.0.1, only when asked to.

import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { join, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import CDP from "chrome-remote-interface";
import { ID_ESTENSIONE } from "./estensione_finta.mjs";
import { CLI, PROGRAMMA, TESTO_NOTIFICHE, finestraConProva, portaLibera } from "./programma.mjs";

const CHROMIUM = "/usr/bin/chromium";
const ESTENSIONE = resolve(new URL("../build/estensione/chromium", import.meta.url).pathname);
const CATALOGO = JSON.parse(readFileSync(new URL("../assets/catalogo.json", import.meta.url), "utf8"));
const pausa = (ms) => new Promise((r) => setTimeout(r, ms));

const PAGINA_LOGIN = `<!doctype html><html lang="it"><head><meta charset="utf-8"><title>Accedi</title></head>
<body><form action="/entra" method="post">
<label>Utente <input name="utente" type="text" autocomplete="username"></label>
<label>Password <input name="password" type="password" autocomplete="current-password"></label>
<button>Entra</button></form></body></html>`;

// Evaluates an expression in a page over its own DevTools connection.
async function valuta(cdp, espressione) {
    const { result, exceptionDetails } = await cdp.Runtime.evaluate({
        expression: espressione,
        awaitPromise: true,
        returnByValue: true,
    });
    if (exceptionDetails) throw new Error(exceptionDetails.exception?.description ?? exceptionDetails.text);
    return result.value;
}

async function attendi(cdp, espressione, limiteMs = 15000) {
    const fine = Date.now() + limiteMs;
    while (!(await valuta(cdp, espressione))) {
        if (Date.now() > fine) throw new Error(`non avvenuto: ${espressione}`);
        await pausa(100);
    }
}

// Clicks the popup's button whose accessible name (aria-label, else text) is nome.
function premi(cdp, nome) {
    return attendi(
        cdp,
        `(() => { const b = [...document.querySelectorAll("button")].find((b) => (b.getAttribute("aria-label") ?? b.textContent).trim() === ${JSON.stringify(nome)} && !b.disabled); b?.click(); return b !== undefined; })()`,
    );
}

describe("extension in Chromium", { skip: !existsSync(CHROMIUM) && "Chromium is not installed" }, () => {
    let server;
    let porta;
    let p;
    let casa;
    let chromium;
    let browser;
    let cdpPorta;
    before(async () => {
        assert.ok(existsSync(join(ESTENSIONE, "manifest.json")), "build the extension first: scripts/estensione.sh");
        server = createServer((_, risposta) => {
            risposta.writeHead(200, { "content-type": "text/html; charset=utf-8" });
            risposta.end(PAGINA_LOGIN);
        });
        await new Promise((r) => server.listen(0, "127.0.0.1", r));
        porta = server.address().port;
        let dati;
        ({ p, casa, dati } = await finestraConProva("tovrin-chromium-", (d, bunch) => {
            execFileSync(CLI, ["aggiungi", bunch, "--descrizione", "Sito di prova", "--codice", "prova",
                "--url-accesso", `http://127.0.0.1:${porta}/`, "--utente", "anna",
                "--elemento", "password=Segreta-123", "--segreto", "password"], {
                env: { ...process.env, TOVRIN_DATI: d, TOVRIN_PASSWORD: "cavallo-batteria-graffetta-42" },
                stdio: ["ignore", "pipe", "pipe"],
            });
        }));

        // The browser finds this program as its native-messaging host through the manifest
        // tovrin-cli writes into its user-data folder.
        const configurazione = join(casa, "config");
        const profilo = join(configurazione, "chromium");
        mkdirSync(profilo, { recursive: true });
        const ambiente = { ...process.env, HOME: casa, XDG_CONFIG_HOME: configurazione, TOVRIN_DATI: dati };
        assert.equal(execFileSync(CLI, ["browser", "collega", "--programma", PROGRAMMA], { env: ambiente, encoding: "utf8" }), "Chromium\n");
        const manifesto = JSON.parse(readFileSync(join(profilo, "NativeMessagingHosts", "app.tovrin.json"), "utf8"));
        assert.deepEqual(manifesto.allowed_origins, [`chrome-extension://${ID_ESTENSIONE}/`]);

        cdpPorta = await portaLibera();
        const argomenti = ["--headless=new", `--remote-debugging-port=${cdpPorta}`, `--user-data-dir=${profilo}`,
            `--load-extension=${ESTENSIONE}`, `--disable-extensions-except=${ESTENSIONE}`, "--no-first-run",
            "--no-default-browser-check", "--disable-gpu", `http://127.0.0.1:${porta}/login`];
        if (process.getuid?.() === 0) argomenti.unshift("--no-sandbox");
        // A group of its own: its helper processes go with it at the end.
        chromium = spawn(CHROMIUM, argomenti, { env: ambiente, stdio: "ignore", detached: true });
        const fine = Date.now() + 30000;
        for (;;) {
            try {
                const { webSocketDebuggerUrl } = await CDP.Version({ port: cdpPorta });
                browser = await CDP({ target: webSocketDebuggerUrl });
                break;
            } catch (errore) {
                if (Date.now() > fine) throw errore;
                await pausa(200);
            }
        }
    });
    after(async () => {
        await browser?.close().catch(() => {});
        if (chromium?.exitCode === null) {
            const uscito = new Promise((r) => chromium.once("exit", r));
            try {
                process.kill(-chromium.pid, "SIGKILL");
            } catch {
                // Gone already.
            }
            await uscito;
        }
        await p?.chiudi();
        server?.close();
        // A helper process may still be closing its files for a moment.
        rmSync(casa, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    });

    // The login page's tab, and a DevTools connection to it.
    async function schedaLogin() {
        const fine = Date.now() + 15000;
        for (;;) {
            const { targetInfos } = await browser.Target.getTargets({ filter: [{}] });
            const scheda = targetInfos.find((t) => t.type === "tab" && t.url.includes("/login"));
            const pagina = targetInfos.find((t) => t.type === "page" && t.url.includes("/login"));
            if (scheda && pagina) return { scheda, pagina: await CDP({ port: cdpPorta, target: pagina.targetId }) };
            if (Date.now() > fine) throw new Error("la pagina di login non si è aperta");
            await pausa(200);
        }
    }

    // Opens the toolbar popup over the login tab, as a click on its button would.
    async function apriPopup(scheda) {
        await browser.send("Extensions.triggerAction", { id: ID_ESTENSIONE, targetId: scheda.targetId });
        const fine = Date.now() + 15000;
        for (;;) {
            const { targetInfos } = await browser.Target.getTargets();
            const popup = targetInfos.find((t) => t.type === "page" && t.url.endsWith("/popup.html"));
            if (popup) return CDP({ port: cdpPorta, target: popup.targetId });
            if (Date.now() > fine) throw new Error("il riquadro dell'estensione non si è aperto");
            await pausa(200);
        }
    }

    test("pairs by the code shown on both sides, then fills the page's form on a click", async () => {
        const { scheda, pagina } = await schedaLogin();
        await attendi(pagina, "document.querySelector('input[type=password]') !== null");
        // Nothing is filled by itself.
        await pausa(500);
        assert.equal(await valuta(pagina, "document.querySelector('input[type=password]').value"), "");

        const popup = await apriPopup(scheda);
        // Headless Chromium speaks English whatever it is told: the extension follows it.
        inglese = !(await valuta(popup, "chrome.i18n.getUILanguage()")).startsWith("it");
        await premi(popup, t("Collega a tovrin"));
        await attendi(popup, "document.querySelector('.codice-grande') !== null");
        const codice = await valuta(popup, "document.querySelector('.codice-grande').textContent");
        await p.attendi("document.querySelector('dialog[open] .codice-abbinamento') !== null", 15000);
        assert.equal(await p.valuta("document.querySelector('dialog[open] .codice-abbinamento').textContent"), codice);
        await p.clicca("Collega");

        await attendi(popup, "document.body.innerText.includes('Sito di prova')");
        await premi(popup, t("Riempi la pagina con «{0}»", "Sito di prova"));
        await attendi(pagina, "document.querySelector('input[type=password]').value === 'Segreta-123'");
        assert.equal(await valuta(pagina, "document.querySelector('input[name=utente]').value"), "anna");
        await popup.close();
        await pagina.close();
    });

    test("a login submitted on the page is offered for saving, and saved on the user's click", async () => {
        const { pagina } = await schedaLogin();
        await valuta(pagina, `(() => {
            document.querySelector("input[name=utente]").value = "bruno";
            document.querySelector("input[type=password]").value = "Nuova-456";
        })()`);
        // A person's click: the extension ignores submissions a script makes.
        await cliccaNodo(pagina, await nodo(pagina, (n) => n.nodeName === "BUTTON" && testoDi(n) === "Entra"));
        await attendi(pagina, "document.querySelector('tovrin-domanda') !== null", 20000);
        // The question lives in a closed shadow tree the page cannot read; DevTools can.
        const domanda = await nodo(pagina, (n) => n.nodeName === "TOVRIN-DOMANDA");
        const salva = trova(domanda, (n) => n.nodeName === "BUTTON" && testoDi(n) === t("Salva"));
        assert.ok(salva, "the question has no save button");
        await cliccaNodo(pagina, salva);
        await p.attendi(`/Login «127\\.0\\.0\\.1» salvato dal browser\\./.test(${TESTO_NOTIFICHE})`, 15000);
        await pagina.close();
    });
});

let inglese = false;
const t = (italiano, ...argomenti) => {
    const testo = inglese ? CATALOGO[italiano] : italiano;
    return argomenti.reduce((r, a, i) => r.replace(`{${i}}`, a), testo);
};

// The page's nodes, shadow trees included, as DevTools sees them.
function trova(radice, prova) {
    if (prova(radice)) return radice;
    for (const figlio of [...(radice.children ?? []), ...(radice.shadowRoots ?? [])]) {
        const trovato = trova(figlio, prova);
        if (trovato) return trovato;
    }
    return null;
}

const testoDi = (n) => (n.children ?? []).map((f) => (f.nodeType === 3 ? f.nodeValue : testoDi(f))).join("").trim();

async function nodo(cdp, prova, limiteMs = 15000) {
    const fine = Date.now() + limiteMs;
    for (;;) {
        const { root } = await cdp.DOM.getDocument({ depth: -1, pierce: true });
        const trovato = trova(root, prova);
        if (trovato) return trovato;
        if (Date.now() > fine) throw new Error("nodo non trovato");
        await pausa(200);
    }
}

// A real mouse click in the middle of the node.
async function cliccaNodo(cdp, n) {
    const { model } = await cdp.DOM.getBoxModel({ backendNodeId: n.backendNodeId });
    const [x1, y1, , , x3, y3] = model.content;
    const x = (x1 + x3) / 2;
    const y = (y1 + y3) / 2;
    for (const type of ["mousePressed", "mouseReleased"])
        await cdp.Input.dispatchMouseEvent({ type, x, y, button: "left", clickCount: 1 });
}
