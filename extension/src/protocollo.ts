// The conversation with tovrin through native messaging: requests numbered by `n`, answers
// matched by the same number, and the reading of each kind of answer. Everything that goes
// wrong becomes an answer `{errore: code}`, so callers have one path.

export const APPLICAZIONE = "app.tovrin";

// Codes this side makes, next to the ones tovrin and its relay send.
export const ASSENTE = "assente"; // no native host installed for this browser
export const VIETATO = "vietato"; // the host does not list this extension
export const INTERROTTO = "interrotto"; // the host went away before answering
export const TEMPO_SCADUTO = "tovrin non ha risposto in tempo";
export const RISPOSTA_NON_VALIDA = "risposta non valida";

export type Richiesta =
    | { tipo: "stato"; gettone?: string }
    | { tipo: "abbina"; codice: string; browser: string }
    | { tipo: "cerca"; gettone: string; url: string }
    | { tipo: "valori"; gettone: string; url: string; rec: Rec }
    | { tipo: "verifica"; gettone: string; url: string; utente: string; password: string }
    | { tipo: "salva"; gettone: string; url: string; utente: string; password: string };

export type Risposta = Record<string, unknown>;

// A record's handle as tovrin gives it; handed back untouched.
export type Rec = string | number;

// How long an answer may take: pairing waits for the user at the desktop (tovrin gives up
// after 120 s), everything else is a lookup.
export const ATTESA_ABBINA_MS = 130_000;
export const ATTESA_MS = 30_000;

export function errore(codice: string): Risposta {
    return { errore: codice };
}

// The code of an error answer, or null for an answer that is not one.
export function erroreDi(r: Risposta): string | null {
    return typeof r["errore"] === "string" ? r["errore"] : null;
}

// Why a port or a one-off message failed, from the browser's text.
export function causaChiusura(testo: string | undefined): string {
    if (testo === undefined) return INTERROTTO;
    if (/not found|no such native application/i.test(testo)) return ASSENTE;
    if (/forbidden|not allowed|not permitted/i.test(testo)) return VIETATO;
    return INTERROTTO;
}

export interface PortaNativa {
    postMessage(messaggio: unknown): void;
    disconnect(): void;
    readonly onMessage: { addListener(f: (messaggio: unknown) => void): void };
    readonly onDisconnect: { addListener(f: () => void): void };
}

export interface Orologio {
    dopo(ms: number, f: () => void): unknown;
    annulla(sveglia: unknown): void;
}

export const orologioVero: Orologio = {
    dopo: (ms, f) => setTimeout(f, ms),
    annulla: (sveglia) => clearTimeout(sveglia as ReturnType<typeof setTimeout>),
};

interface Attesa {
    risolvi: (r: Risposta) => void;
    sveglia: unknown;
}

// One port to the host, opened on the first request and again after it closes. `apri` makes
// the port; `causa` tells, once it closed, why (the browser's last error text).
export class Collegamento {
    private porta: PortaNativa | null = null;
    private readonly attese = new Map<number, Attesa>();
    private prossimo = 1;

    constructor(
        private readonly apri: () => PortaNativa,
        private readonly causa: (porta: PortaNativa) => string | undefined,
        private readonly orologio: Orologio = orologioVero,
    ) {}

    numero(): number {
        return this.prossimo++;
    }

    chiedi(richiesta: Richiesta, attesaMs = ATTESA_MS): Promise<Risposta> {
        const n = this.numero();
        return new Promise((risolvi) => {
            let porta: PortaNativa;
            try {
                porta = this.aperta();
            } catch (e) {
                risolvi(errore(causaChiusura(e instanceof Error ? e.message : undefined)));
                return;
            }
            const sveglia = this.orologio.dopo(attesaMs, () => {
                this.attese.delete(n);
                risolvi(errore(TEMPO_SCADUTO));
            });
            this.attese.set(n, { risolvi, sveglia });
            try {
                porta.postMessage({ ...richiesta, n });
            } catch (e) {
                this.chiusa(porta, causaChiusura(e instanceof Error ? e.message : undefined));
            }
        });
    }

    // Opens the port now, if it is not open: the browser keeps the background alive while
    // one is open, which a long wait elsewhere needs.
    aperta(): PortaNativa {
        if (this.porta !== null) return this.porta;
        const porta = this.apri();
        this.porta = porta;
        porta.onMessage.addListener((m) => this.ricevi(m));
        porta.onDisconnect.addListener(() => this.chiusa(porta, causaChiusura(this.causa(porta))));
        return porta;
    }

    inAttesa(): number {
        return this.attese.size;
    }

    private ricevi(messaggio: unknown): void {
        if (typeof messaggio !== "object" || messaggio === null || Array.isArray(messaggio)) {
            this.rispondiTutte(errore(RISPOSTA_NON_VALIDA));
            return;
        }
        const r = messaggio as Risposta;
        const n = r["n"];
        // Without a number the host could not read a request: nobody's answer, everybody's.
        if (n === undefined || n === null) {
            this.rispondiTutte(erroreDi(r) === null ? errore(RISPOSTA_NON_VALIDA) : r);
            return;
        }
        if (typeof n !== "number") return;
        const attesa = this.attese.get(n);
        if (attesa === undefined) return; // late, after its time ran out
        this.attese.delete(n);
        this.orologio.annulla(attesa.sveglia);
        const { n: _, ...risposta } = r;
        attesa.risolvi(risposta);
    }

    private chiusa(porta: PortaNativa, causa: string): void {
        if (this.porta !== porta) return;
        this.porta = null;
        try {
            porta.disconnect();
        } catch {
            // already closed
        }
        this.rispondiTutte(errore(causa));
    }

    private rispondiTutte(r: Risposta): void {
        const attese = [...this.attese.values()];
        this.attese.clear();
        for (const a of attese) {
            this.orologio.annulla(a.sveglia);
            a.risolvi({ ...r });
        }
    }
}

// One request through a one-off message (a host process of its own), so that a long wait does
// not hold up the port's requests, which the host answers in order.
export async function chiediUnaVolta(
    invia: (messaggio: object) => Promise<unknown>,
    richiesta: Richiesta,
    n: number,
    attesaMs: number,
    orologio: Orologio = orologioVero,
): Promise<Risposta> {
    let sveglia: unknown;
    const scaduta = new Promise<Risposta>((risolvi) => {
        sveglia = orologio.dopo(attesaMs, () => risolvi(errore(TEMPO_SCADUTO)));
    });
    const risposta = invia({ ...richiesta, n }).then(
        (m): Risposta => {
            if (typeof m !== "object" || m === null || Array.isArray(m)) return errore(RISPOSTA_NON_VALIDA);
            const { n: numero, ...resto } = m as Risposta;
            if (numero === n) return resto;
            return erroreDi(resto) !== null && (numero === undefined || numero === null)
                ? resto
                : errore(RISPOSTA_NON_VALIDA);
        },
        (e: unknown) => errore(causaChiusura(e instanceof Error ? e.message : String(e))),
    );
    try {
        return await Promise.race([risposta, scaduta]);
    } finally {
        orologio.annulla(sveglia);
    }
}

// The answers, read strictly: anything unexpected is "risposta non valida", never a guess.

export interface Stato {
    abbinato: boolean;
    aperto: boolean;
    bunch: string;
}

export interface Voce {
    rec: Rec;
    nome: string;
    utente: string;
    totp: boolean;
}

export interface Valori {
    utente: string;
    password: string;
    codice2fa?: string;
}

export type Letta<T> = { ok: true; valore: T } | { ok: false; errore: string };

function fallita<T>(r: Risposta): Letta<T> {
    return { ok: false, errore: erroreDi(r) ?? RISPOSTA_NON_VALIDA };
}

const eTesto = (v: unknown): v is string => typeof v === "string";
const eRec = (v: unknown): v is Rec => typeof v === "string" || (typeof v === "number" && Number.isFinite(v));

export function leggiStato(r: Risposta): Letta<Stato> {
    const { abbinato, aperto, bunch } = r;
    if (erroreDi(r) !== null || typeof abbinato !== "boolean" || typeof aperto !== "boolean")
        return fallita(r);
    return { ok: true, valore: { abbinato, aperto, bunch: eTesto(bunch) ? bunch : "" } };
}

// The token tovrin hands over after pairing: 32 bytes in base64url without padding.
export const eGettone = (v: unknown): v is string => typeof v === "string" && /^[A-Za-z0-9_-]{43}$/.test(v);

export function leggiGettone(r: Risposta): Letta<string> {
    return eGettone(r["gettone"]) && erroreDi(r) === null ? { ok: true, valore: r["gettone"] } : fallita(r);
}

// The proposals; an entry that is not well formed is left out rather than shown half.
export function leggiVoci(r: Risposta): Letta<Voce[]> {
    const voci = r["voci"];
    if (erroreDi(r) !== null || !Array.isArray(voci)) return fallita(r);
    const lette: Voce[] = [];
    for (const v of voci as unknown[]) {
        if (typeof v !== "object" || v === null) continue;
        const { rec, nome, utente, totp } = v as Record<string, unknown>;
        if (!eRec(rec) || !eTesto(nome)) continue;
        lette.push({ rec, nome, utente: eTesto(utente) ? utente : "", totp: totp === true });
    }
    return { ok: true, valore: lette };
}

export function leggiValori(r: Risposta): Letta<Valori> {
    const { utente, password, codice2fa } = r;
    if (erroreDi(r) !== null || !eTesto(utente) || !eTesto(password)) return fallita(r);
    const valori: Valori = { utente, password };
    if (eTesto(codice2fa) && codice2fa !== "") valori.codice2fa = codice2fa;
    return { ok: true, valore: valori };
}

export interface Verifica {
    tipo: "uguale" | "aggiorna" | "nuovo";
    nome: string;
}

export function leggiVerifica(r: Risposta): Letta<Verifica> {
    const { tipo, nome } = r;
    if (erroreDi(r) !== null || (tipo !== "uguale" && tipo !== "aggiorna" && tipo !== "nuovo"))
        return fallita(r);
    return { ok: true, valore: { tipo, nome: eTesto(nome) ? nome : "" } };
}

export interface Salvataggio {
    esito: "uguale" | "aggiornato" | "creato";
    nome: string;
}

export function leggiSalvataggio(r: Risposta): Letta<Salvataggio> {
    const { esito, nome } = r;
    if (erroreDi(r) !== null || (esito !== "uguale" && esito !== "aggiornato" && esito !== "creato"))
        return fallita(r);
    return { ok: true, valore: { esito, nome: eTesto(nome) ? nome : "" } };
}
