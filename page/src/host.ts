// The page's way to the host: commands that answer with a Promise, and one listener for
// the host's events (richiesta-chiusura, and later the browser's requests and the
// engine's changes).

import { daBase64Url } from "./base64url";

interface OggettoHost {
    chiama(id: number, nome: string, argomenti: string): void;
    risposta: SegnaleQt<[number, string]>;
    evento: SegnaleQt<[string, string]>;
}

type EsitoHost =
    | { ok: true; valore: unknown }
    | { ok: true; byte: string }
    | { ok: false; errore: string; nome?: string };

// A command's failure: the host's text, and the class of the engine's error when it has one
// ("ErroreCassaforte", "ErroreLuogo", …), for the few screens that word some apart.
export class ErroreHost extends Error {
    constructor(
        messaggio: string,
        readonly nome?: string,
    ) {
        super(messaggio);
    }
}

export type Ascoltatore = (nome: string, dati: unknown) => void;

interface InAttesa {
    risolvi: (valore: unknown) => void;
    rifiuta: (errore: ErroreHost) => void;
}

const inAttesa = new Map<number, InAttesa>();
let prossimoId = 1;
let ascoltatore: Ascoltatore | null = null;
// Events that arrive before anyone listens wait here, so an early close request is not lost.
const eventiPrecedenti: Array<[string, unknown]> = [];

const host: Promise<OggettoHost> = new Promise((risolvi, rifiuta) => {
    if (typeof qt === "undefined" || typeof QWebChannel === "undefined") {
        rifiuta("canale con il programma non disponibile");
        return;
    }
    new QWebChannel(qt.webChannelTransport, (canale) => {
        const oggetto = canale.objects["tovrin"] as OggettoHost;
        oggetto.risposta.connect(riceviRisposta);
        oggetto.evento.connect(riceviEvento);
        risolvi(oggetto);
    });
});

function riceviRisposta(id: number, testo: string): void {
    const attesa = inAttesa.get(id);
    if (attesa === undefined) return;
    inAttesa.delete(id);
    const esito = JSON.parse(testo) as EsitoHost;
    if (!esito.ok) attesa.rifiuta(new ErroreHost(esito.errore, esito.nome));
    else if ("byte" in esito) attesa.risolvi(daBase64Url(esito.byte));
    else attesa.risolvi(esito.valore);
}

function riceviEvento(nome: string, testo: string): void {
    const dati: unknown = JSON.parse(testo);
    if (ascoltatore === null) eventiPrecedenti.push([nome, dati]);
    else ascoltatore(nome, dati);
}

// Calls a host command. The Promise is rejected with an ErroreHost; a result of
// bytes arrives as an ArrayBuffer.
export async function comando<T = unknown>(
    nome: string,
    argomenti: Record<string, unknown> = {},
): Promise<T> {
    const oggetto = await host;
    return new Promise<T>((risolvi, rifiuta) => {
        const id = prossimoId++;
        inAttesa.set(id, { risolvi: (v) => risolvi(v as T), rifiuta });
        oggetto.chiama(id, nome, JSON.stringify(argomenti));
    });
}

// Sets the one listener of the host's events.
export function ascoltaEventi(nuovo: Ascoltatore): void {
    ascoltatore = nuovo;
    for (const [nome, dati] of eventiPrecedenti.splice(0)) nuovo(nome, dati);
}
