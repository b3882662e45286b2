// Importing an exported file or a filled-in sheet into the open Bunch, writing the empty sheet,
// and deposits into a Bunch that is not open. Files are read natively: the page sees counts,
// row numbers and field names, never a value.

import { comando } from "../host";
import { traduci } from "../messaggi";
import { testoErrore, type Applicazione } from "../shell/applicazione";
import { crea, nuovoId } from "../shell/crea";
import { apriDialogo, conAttesa, conferma, piedeDialogo, testataDialogo } from "../shell/dialoghi";
import type { BunchNoto } from "../shell/stato";
import { campoPassword } from "./apri";
import {
    anteprima,
    eFoglio,
    foglioSenzaLogin,
    nomeDiFoglio,
    righeDeposito,
    righeRifiuti,
    type Deposito,
    type Lettura,
    type Rifiuto,
} from "./importa_testi";

const ESTENSIONI_FILE = ["tab", "json", "xml", "txt", "gz", "zip", "xlsx", "csv"];
const ESTENSIONI_FOGLIO = ["xlsx", "csv", "tsv"];

interface ChiedePassword {
    servePassword: true;
    nome: string;
}

function chiedePassword(v: unknown): v is ChiedePassword {
    return typeof v === "object" && v !== null && (v as { servePassword?: unknown }).servePassword === true;
}

// The password of an encrypted ZIP; undefined when the user cancels.
function passwordZip(nome: string): Promise<string | undefined> {
    const pw = campoPassword("zip-pw");
    const idTesto = nuovoId("zip-testo");
    return apriDialogo<string>(
        (chiudi, dialogo) => {
            dialogo.setAttribute("aria-describedby", idTesto);
            return crea(
                "form",
                {
                    class: "modulo",
                    onsubmit: (e: Event) => {
                        e.preventDefault();
                        if (pw.campo.value === "") return;
                        const valore = pw.campo.value;
                        pw.campo.value = "";
                        chiudi(valore);
                    },
                },
                testataDialogo(traduci("Password dello ZIP"), "lock"),
                crea(
                    "p",
                    { class: "dialogo-corpo", id: idTesto },
                    traduci("«{0}» è un archivio ZIP cifrato: scrivi la password scelta quando l'hai esportato.", nome),
                ),
                crea("label", { class: "etichetta-campo", for: "zip-pw" }, traduci("Password dello ZIP")),
                pw.riga,
                piedeDialogo(
                    crea(
                        "button",
                        {
                            type: "button",
                            class: "bottone",
                            onclick: () => {
                                pw.campo.value = "";
                                chiudi();
                            },
                        },
                        traduci("Annulla"),
                    ),
                    crea("button", { type: "submit", class: "bottone primario" }, traduci("Apri")),
                ),
            );
        },
        { etichetta: traduci("Password dello ZIP") },
    );
}

// Reads a picked file through `nome` (importa_leggi or deposita_leggi), asking the ZIP password
// when the native side wants one; undefined when that question is cancelled.
async function leggiConPassword<T>(
    nome: string,
    argomenti: Record<string, unknown>,
    attesa: string,
): Promise<T | undefined> {
    const prima = await conAttesa(attesa, () => comando<T | ChiedePassword>(nome, { ...argomenti, passwordZip: "" }));
    if (!chiedePassword(prima)) return prima;
    const password = await passwordZip(prima.nome);
    if (password === undefined) return undefined;
    let seconda: T | ChiedePassword;
    try {
        seconda = await conAttesa(attesa, () => comando<T | ChiedePassword>(nome, { ...argomenti, passwordZip: password }));
    } catch {
        throw new Error(traduci("Password dello ZIP sbagliata, o archivio rovinato."));
    }
    if (chiedePassword(seconda)) throw new Error(traduci("Password dello ZIP sbagliata, o archivio rovinato."));
    return seconda;
}

function scegliDaImportare(foglio: boolean): Promise<string | null> {
    return comando<string | null>("scegli_file", {
        titolo: foglio ? traduci("Scegli il foglio da importare") : traduci("Scegli il file da importare"),
        filtro: foglio ? traduci("Fogli") : traduci("File da importare"),
        estensioni: foglio ? ESTENSIONI_FOGLIO : ESTENSIONI_FILE,
    });
}

interface EsitoImportazione {
    creati: string[];
    aggiornati: string[];
    rifiutati: Rifiuto[];
}

function mostraRifiutati(titolo: string, rifiutati: readonly Rifiuto[]): Promise<unknown> {
    return apriDialogo(
        (chiudi) => [
            testataDialogo(titolo, "warning"),
            crea(
                "ul",
                { class: "dialogo-corpo", "aria-label": traduci("Login rifiutati") },
                rifiutati.map((r) => crea("li", null, righeRifiuti([r]))),
            ),
            piedeDialogo(
                crea("button", { type: "button", class: "bottone primario", onclick: () => chiudi() }, traduci("Chiudi")),
            ),
        ],
        { etichetta: titolo },
    );
}

function distruggiFoglio(nome: string): Promise<unknown> {
    const titolo = traduci("Distruggi il foglio o mettilo al sicuro");
    return apriDialogo(
        (chiudi) => [
            testataDialogo(titolo, "warning", true),
            crea(
                "p",
                { class: "dialogo-corpo" },
                traduci(
                    "«{0}» contiene i tuoi login in chiaro: chi lo trova li può leggere. Controlla che siano in tovrin, poi distruggilo: cancellalo e svuota il cestino; se è passato da Google Drive cancellalo anche lì e svuota il cestino di Drive; attento ai salvataggi automatici di Excel, ai download del browser e agli allegati di posta.",
                    nome,
                ),
            ),
            crea(
                "p",
                { class: "dialogo-corpo" },
                traduci(
                    "Se preferisci conservarlo, tienilo solo in un luogo sicuro: un archivio cifrato (per esempio uno ZIP con AES-256) o un disco cifrato, mai in chiaro su un disco sincronizzato, nella posta o in un foglio condiviso.",
                ),
            ),
            piedeDialogo(
                crea(
                    "button",
                    { type: "button", class: "bottone primario", autofocus: true, onclick: () => chiudi() },
                    traduci("Ho capito"),
                ),
            ),
        ],
        { etichetta: titolo },
    );
}

// "Importa un file esportato…" (any readable file) or "Importa un foglio Excel o Google…".
export async function importa(app: Applicazione, soloFogli: boolean): Promise<void> {
    await app.conGesto(async () => {
        const percorso = await scegliDaImportare(soloFogli);
        if (percorso === null) return;
        let l: Lettura | undefined;
        try {
            l = await leggiConPassword<Lettura>("importa_leggi", { fileScelto: percorso }, traduci("Leggo il file…"));
        } catch (errore) {
            if (nomeDiFoglio(percorso)) app.avviso(traduci("Foglio non leggibile: {0}", testoErrore(errore)), undefined, 10000);
            else app.avviso(testoErrore(errore), undefined, 10000);
            return;
        }
        if (l === undefined) return;
        const foglio = eFoglio(l);
        const vuoto = foglio ? foglioSenzaLogin(l) : null;
        if (vuoto !== null) {
            await comando("importa_annulla");
            app.avviso(vuoto, undefined, 10000);
            return;
        }
        const { titolo, frasi } = anteprima(l);
        if (!(await conferma(titolo, frasi, traduci("Importa"), false, "upload"))) {
            await comando("importa_annulla");
            return;
        }
        let esito: EsitoImportazione;
        try {
            esito = await conAttesa(traduci("Importo i login…"), (riga) => {
                riga(traduci("Unisco {0} login al Bunch e li cifro.", l.login));
                return comando<EsitoImportazione>("importa_esegui");
            });
        } catch (errore) {
            app.avviso(traduci("Importazione non riuscita: {0}", testoErrore(errore)), undefined, 10000);
            return;
        }
        const riassunto = traduci(
            "Importazione: {0} creati, {1} aggiornati, {2} rifiutati.",
            esito.creati.length,
            esito.aggiornati.length,
            esito.rifiutati.length,
        );
        if (esito.rifiutati.length > 0) await mostraRifiutati(riassunto, esito.rifiutati);
        else app.avviso(riassunto, undefined, 8000);
        if (foglio) await distruggiFoglio(l.nome);
    });
}

// Writes the empty sheet where the save dialog says.
export async function scaricaFoglio(app: Applicazione): Promise<void> {
    await app.conGesto(async () => {
        const percorso = await comando<string | null>("salva_file", {
            titolo: traduci("Dove salvo il foglio per importare?"),
            nome: traduci("tovrin-foglio-importazione.xlsx"),
            filtro: "XLSX",
            estensioni: ["xlsx"],
        });
        if (percorso === null) return;
        await comando<{ nome: string }>("foglio_importazione", { fileSalvato: percorso });
        app.avviso(
            traduci("Foglio salvato in {0}: leggi «info», compila «data» e importalo.", percorso),
            undefined,
            10000,
        );
    });
}

// "Deposita un file senza aprire…": the logins of a file, sealed for the Bunch without its password.
export async function depositaFile(app: Applicazione, b: BunchNoto): Promise<void> {
    await app.conGesto(async () => {
        const percorso = await scegliDaImportare(false);
        if (percorso === null) return;
        let l: Lettura | undefined;
        try {
            l = await leggiConPassword<Lettura>(
                "deposita_leggi",
                { id: b.id, fileScelto: percorso },
                traduci("Leggo il file…"),
            );
        } catch (errore) {
            app.avviso(testoErrore(errore), undefined, 10000);
            return;
        }
        if (l === undefined) return;
        const vuoto = eFoglio(l) ? foglioSenzaLogin(l) : null;
        if (vuoto !== null || l.login === 0) {
            await comando("importa_annulla");
            app.avviso(vuoto ?? traduci("Niente da depositare."), undefined, 10000);
            return;
        }
        // The import's summary, its last sentence (about this Bunch) replaced by the deposit's.
        const frasi = anteprima(l).frasi.slice(0, -1);
        frasi.push(
            traduci(
                "Il deposito si cifra con la chiave pubblica del Bunch: da qui non si potrà più leggerlo. Verrà applicato alla prossima apertura, su qualunque dispositivo.",
            ),
        );
        const titolo = traduci("Depositare {0} login?", l.login);
        if (!(await conferma(titolo, frasi, traduci("Deposita"), false, "download"))) {
            await comando("importa_annulla");
            return;
        }
        let esito: { nome: string; replica: string; login: number };
        try {
            esito = await conAttesa(traduci("Deposito il file…"), (riga) => {
                riga(traduci("Cifro {0} login con la chiave pubblica del Bunch.", l.login));
                return comando<{ nome: string; replica: string; login: number }>("deposita_esegui");
            });
        } catch (errore) {
            app.avviso(traduci("Deposito non riuscito: {0}", testoErrore(errore)), undefined, 10000);
            return;
        }
        app.avviso(traduci("Deposito scritto in «{0}»: lo porto anche alle altre repliche.", esito.replica), undefined, 10000);
    });
}

// "Depositi ricevuti": what the open Bunch applied, the latest first.
export async function depositiRicevuti(app: Applicazione): Promise<void> {
    await app.conGesto(async () => {
        const elenco = await comando<Deposito[]>("depositi_ricevuti");
        const titolo = traduci("Depositi ricevuti");
        await apriDialogo(
            (chiudi) => [
                testataDialogo(titolo, "download"),
                elenco.length === 0
                    ? crea("p", { class: "dialogo-corpo" }, traduci("Nessun deposito finora."))
                    : crea(
                          "ul",
                          { class: "dialogo-corpo", "aria-label": titolo },
                          elenco.map((d) =>
                              crea(
                                  "li",
                                  { class: "deposito-ricevuto" },
                                  // Who and when first; the file's name, a fingerprint, last and quiet.
                                  righeDeposito(d).map((r, i) => crea(i === 0 ? "strong" : "span", null, r)),
                                  crea("span", { class: "nome-deposito" }, d.nome),
                              ),
                          ),
                      ),
                piedeDialogo(
                    crea(
                        "button",
                        { type: "button", class: "bottone primario", autofocus: true, onclick: () => chiudi() },
                        traduci("Chiudi"),
                    ),
                ),
            ],
            { etichetta: titolo },
        );
    });
}
