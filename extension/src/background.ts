// The extension's background: the only part that talks to tovrin. It keeps the pairing token,
// answers the popup, fills a tab on the popup's request and offers to save the logins the
// content script reports.

import { codiceCasuale, questoBrowser } from "./abbinamento";
import { api } from "./api";
import {
    CAMBIATO,
    type AllaPagina,
    type DallaPagina,
    type DalPopup,
    type EsitoPopup,
    type EsitoRisposta,
    type Situazione,
} from "./interni";
import { scegliLingua, traduci } from "./lingua";
import {
    APPLICAZIONE,
    ASSENTE,
    ATTESA_ABBINA_MS,
    Collegamento,
    INTERROTTO,
    chiediUnaVolta,
    errore,
    erroreDi,
    leggiGettone,
    leggiSalvataggio,
    leggiStato,
    leggiValori,
    leggiVerifica,
    leggiVoci,
    type Rec,
    type Richiesta,
    type Risposta,
} from "./protocollo";
import type { EsitoRiempimento } from "./riempi";
import { eSitoWeb, host } from "./siti";
import { DURATA_MS, Sospesi } from "./sospesi";
import { testiProposta, testoErrore, testoNonSalvato, testoSalvataggio } from "./testi";

scegliLingua();

const collegamento = new Collegamento(
    () => api().runtime.connectNative(APPLICAZIONE),
    (porta) => (porta as chrome.runtime.Porta).error?.message ?? api().runtime.lastError?.message,
);

// The token lives in the extension's local storage and nowhere else.
const CHIAVE_GETTONE = "gettone";

async function gettone(): Promise<string | null> {
    const letto = (await api().storage.local.get(CHIAVE_GETTONE))[CHIAVE_GETTONE];
    return typeof letto === "string" && letto !== "" ? letto : null;
}

// A request that needs the token. tovrin no longer knowing it means pairing again.
async function chiediAbbinato(richiesta: (gettone: string) => Richiesta): Promise<Risposta> {
    const g = await gettone();
    if (g === null) return errore("non-abbinato");
    const r = await collegamento.chiedi(richiesta(g));
    if (erroreDi(r) === "non-abbinato") await api().storage.local.remove(CHIAVE_GETTONE);
    return r;
}

// Pairing: one at a time, owned here because the popup closes as soon as the user turns to
// tovrin's dialog.
let codiceInAttesa: string | null = null;
let avviso: { testo: string; buono: boolean } | null = null;

function avvisaPopup(): void {
    api()
        .runtime.sendMessage({ tipo: CAMBIATO })
        .catch(() => undefined); // no popup open
}

async function abbina(codice: string): Promise<void> {
    // The open port keeps the background alive through the wait.
    try {
        collegamento.aperta();
    } catch {
        // the one-off message below reports it
    }
    const r = await chiediUnaVolta(
        (m) => api().runtime.sendNativeMessage(APPLICAZIONE, m),
        { tipo: "abbina", codice, browser: questoBrowser() },
        collegamento.numero(),
        ATTESA_ABBINA_MS,
    );
    const letto = leggiGettone(r);
    if (!letto.ok) {
        avviso = { testo: testoErrore(letto.errore), buono: false };
        return;
    }
    await api().storage.local.set({ [CHIAVE_GETTONE]: letto.valore });
    avviso = { testo: traduci("Browser collegato a tovrin."), buono: true };
}

function collega(): void {
    if (codiceInAttesa !== null) return;
    const codice = codiceCasuale();
    codiceInAttesa = codice;
    avviso = null;
    abbina(codice)
        .catch(() => {
            avviso = { testo: testoErrore(INTERROTTO), buono: false };
        })
        .finally(() => {
            codiceInAttesa = null;
            avvisaPopup();
        });
}

async function situazione(url: string): Promise<Situazione> {
    const s: Situazione = {
        stato: "errore",
        bunch: "",
        voci: [],
        paginaWeb: eSitoWeb(url),
        codice: codiceInAttesa,
        avviso: avviso?.testo ?? null,
        avvisoBuono: avviso?.buono ?? false,
    };
    avviso = null;
    const g = await gettone();
    const stato = leggiStato(
        await collegamento.chiedi(g === null ? { tipo: "stato" } : { tipo: "stato", gettone: g }),
    );
    if (!stato.ok && stato.errore !== "non-abbinato") {
        const e = stato.errore;
        if (e === ASSENTE || e === "chiusa") s.stato = e;
        else s.avviso ??= testoErrore(e);
        return s;
    }
    // A token tovrin no longer knows is dropped: the popup offers pairing again.
    if (!stato.ok || !stato.valore.abbinato || g === null) {
        if (g !== null) await api().storage.local.remove(CHIAVE_GETTONE);
        s.stato = "non-abbinato";
        return s;
    }
    s.bunch = stato.valore.bunch;
    if (!stato.valore.aperto) {
        s.stato = "bloccato";
        return s;
    }
    s.stato = "aperto";
    if (!s.paginaWeb) return s;
    const voci = leggiVoci(await chiediAbbinato((gettone) => ({ tipo: "cerca", gettone, url })));
    if (voci.ok) s.voci = voci.valore;
    else if (voci.errore === "non-abbinato") s.stato = "non-abbinato";
    else if (voci.errore === "bloccato") s.stato = "bloccato";
    else s.avviso ??= testoErrore(voci.errore);
    return s;
}

// Runs in the tab's top frame, where riempi.js has just defined tovrinRiempi: on its own, as
// the browser passes only its text.
function chiamaRiempi(richiesto: string, utente: string, password: string): EsitoRiempimento {
    const riempi = globalThis.tovrinRiempi;
    globalThis.tovrinRiempi = undefined;
    return typeof riempi === "function" ? riempi(richiesto, utente, password) : "non-pronto";
}

async function riempi(scheda: number, url: string, rec: Rec): Promise<EsitoPopup> {
    const nonPosso = { ok: false, errore: traduci("Non posso riempire questa pagina.") } as const;
    if (!eSitoWeb(url)) return nonPosso;
    const valori = leggiValori(await chiediAbbinato((gettone) => ({ tipo: "valori", gettone, url, rec })));
    if (!valori.ok) return { ok: false, errore: testoErrore(valori.errore) };
    let esito: unknown;
    try {
        const bersaglio = { tabId: scheda, frameIds: [0] };
        await api().scripting.executeScript({ target: bersaglio, files: ["riempi.js"] });
        const [risultato] = await api().scripting.executeScript({
            target: bersaglio,
            func: chiamaRiempi,
            args: [url, valori.valore.utente, valori.valore.password],
        });
        esito = risultato?.result;
    } catch {
        return nonPosso;
    }
    switch (esito as EsitoRiempimento) {
        case "riempito":
            return { ok: true };
        case "pagina-cambiata":
            return { ok: false, errore: traduci("La pagina è cambiata: non ho riempito niente.") };
        case "nessun-campo":
            return { ok: false, errore: traduci("In questa pagina non trovo dove scrivere il login.") };
        default:
            return nonPosso;
    }
}

async function codice2fa(url: string, rec: Rec): Promise<EsitoPopup> {
    const valori = leggiValori(await chiediAbbinato((gettone) => ({ tipo: "valori", gettone, url, rec })));
    if (!valori.ok) return { ok: false, errore: testoErrore(valori.errore) };
    const codice = valori.valore.codice2fa;
    if (codice === undefined) return { ok: false, errore: traduci("Questo login non ha un codice 2FA.") };
    return { ok: true, codice };
}

// Saving: the login the page reported waits here while the user is asked.
const sospesi = new Sospesi(() => {
    const byte = crypto.getRandomValues(new Uint8Array(12));
    return [...byte].map((b) => b.toString(16).padStart(2, "0")).join("");
});

function domandaPer(scheda: number): AllaPagina | null {
    const d = sospesi.daMostrare(scheda, Date.now());
    if (d === null) return null;
    return {
        tipo: "domanda",
        domanda: {
            id: d.id,
            ...testiProposta(d.proposta),
            rinuncia: traduci("Non ora"),
            restaMs: d.restaMs,
        },
    };
}

const MASSIMO_CAMPO = 4096;

async function accesso(scheda: number, url: string, utente: string, password: string): Promise<void> {
    if (!eSitoWeb(url) || password === "" || password.length > MASSIMO_CAMPO || utente.length > MASSIMO_CAMPO)
        return;
    // Not paired: nothing to ask.
    if ((await gettone()) === null) return;
    const id = sospesi.metti(scheda, { url, utente, password }, Date.now());
    if (id === null) return;
    setTimeout(() => sospesi.scarta(scheda, id), DURATA_MS);
    const verifica = leggiVerifica(
        await chiediAbbinato((gettone) => ({ tipo: "verifica", gettone, url, utente, password })),
    );
    if (!verifica.ok || verifica.valore.tipo === "uguale") {
        sospesi.scarta(scheda, id);
        return;
    }
    const nome = verifica.valore.nome || host(url);
    if (!sospesi.proponi(scheda, id, { tipo: verifica.valore.tipo, nome }, Date.now())) return;
    const domanda = domandaPer(scheda);
    // A page that is going away misses it; the next one asks when it loads.
    if (domanda !== null) api().tabs.sendMessage(scheda, domanda, { frameId: 0 }).catch(() => undefined);
}

async function risposta(scheda: number, id: string, salva: boolean): Promise<EsitoRisposta> {
    if (!salva) {
        sospesi.scarta(scheda, id);
        return { testo: null, buono: true };
    }
    const login = sospesi.prendi(scheda, id, Date.now());
    if (login === null)
        return { testo: traduci("La proposta è scaduta: il login non è stato salvato."), buono: false };
    const { url, utente, password } = login;
    const esito = leggiSalvataggio(
        await chiediAbbinato((gettone) => ({ tipo: "salva", gettone, url, utente, password })),
    );
    return esito.ok
        ? { testo: testoSalvataggio(esito.valore), buono: true }
        : { testo: testoNonSalvato(esito.errore), buono: false };
}

// Who may ask what: the popup page of this extension, or the content script of a tab's top
// frame. Anything else is not answered.
function dalPopup(m: chrome.runtime.Mittente): boolean {
    const popup = api().runtime.getURL("popup.html");
    return m.id === api().runtime.id && m.tab === undefined && (m.url ?? "").startsWith(popup);
}

function schedaDellaPagina(m: chrome.runtime.Mittente): number | null {
    const scheda = m.tab?.id;
    return m.id === api().runtime.id && scheda !== undefined && scheda >= 0 && m.frameId === 0 ? scheda : null;
}

const eTesto = (v: unknown): v is string => typeof v === "string";
const eRec = (v: unknown): v is Rec => typeof v === "string" || typeof v === "number";

function perIlPopup(m: Partial<Record<string, unknown>>): Promise<unknown> | null {
    const messaggio = m as Partial<DalPopup>;
    switch (messaggio.tipo) {
        case "situazione":
            return eTesto(m["url"]) ? situazione(m["url"]) : null;
        case "collega":
            collega();
            return Promise.resolve({ ok: true });
        case "riempi":
            return typeof m["scheda"] === "number" && eTesto(m["url"]) && eRec(m["rec"])
                ? riempi(m["scheda"], m["url"], m["rec"])
                : null;
        case "codice2fa":
            return eTesto(m["url"]) && eRec(m["rec"]) ? codice2fa(m["url"], m["rec"]) : null;
        default:
            return null;
    }
}

function perLaPagina(scheda: number, url: string, m: Partial<Record<string, unknown>>): Promise<unknown> | null {
    const messaggio = m as Partial<DallaPagina>;
    switch (messaggio.tipo) {
        case "accesso":
            if (!eTesto(m["utente"]) || !eTesto(m["password"])) return null;
            void accesso(scheda, url, m["utente"], m["password"]);
            return Promise.resolve(null);
        case "pronto":
            return Promise.resolve(domandaPer(scheda));
        case "risposta":
            return eTesto(m["id"]) && typeof m["salva"] === "boolean"
                ? risposta(scheda, m["id"], m["salva"])
                : null;
        default:
            return null;
    }
}

api().runtime.onMessage.addListener((messaggio, mittente, rispondi) => {
    if (typeof messaggio !== "object" || messaggio === null) return undefined;
    const m = messaggio as Partial<Record<string, unknown>>;
    let lavoro: Promise<unknown> | null = null;
    if (dalPopup(mittente)) lavoro = perIlPopup(m);
    else {
        const scheda = schedaDellaPagina(mittente);
        // The address the browser knows for the frame, not one the page could make up.
        if (scheda !== null && mittente.url !== undefined) lavoro = perLaPagina(scheda, mittente.url, m);
    }
    if (lavoro === null) return undefined;
    lavoro.then(rispondi, () => rispondi(undefined));
    return true;
});

api().tabs.onRemoved.addListener((scheda) => sospesi.scarta(scheda));
