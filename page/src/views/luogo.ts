// Where a Bunch or a replica goes, or where an existing one is: the place chooser, and the
// flows that start from it (adding an existing replica, a sister replica). The places are the
// disk and, when this device can reach it, Google Drive online; the native side checks every
// path against what its dialogs handed out, and does every Drive request itself.

import { comando } from "../host";
import { traduci } from "../messaggi";
import { testoErrore, type Applicazione } from "../shell/applicazione";
import { crea, nuovoId } from "../shell/crea";
import { apriDialogo, conAttesa, conferma, piedeDialogo, testataDialogo } from "../shell/dialoghi";
import { iconaSvg } from "../shell/icone";
import type { BunchNoto } from "../shell/stato";
import { moduloDialogo } from "./modulo_dialogo";

export type ModoLuogo = "crea" | "sorella" | "aggiungi";

// A place picked: a path the disk dialog gave, or a Google account whose Drive takes it.
export type LuogoScelto = { tipo: "disco"; percorso: string } | { tipo: "drive"; account: string };

// A command's answer when the path lies in Google's desktop folder: the Drive way instead.
export interface ViaDrive {
    viaDrive?: true;
}

let driveDisponibile: Promise<boolean> | null = null;

// Asked once: whether this build and environment reach Google Drive.
export function conDrive(): Promise<boolean> {
    driveDisponibile ??= comando<boolean>("drive_disponibile").catch(() => false);
    return driveDisponibile;
}

interface Scelta {
    icona: string;
    nome: string;
    spiegazione: string;
    valore: "drive" | "disco";
}

function bottoneScelta(s: Scelta, chiudi: (v: "drive" | "disco") => void, primo: boolean): HTMLElement {
    const idNome = nuovoId("luogo");
    const idSpiegazione = nuovoId("luogo");
    return crea(
        "button",
        {
            type: "button",
            class: "scelta-luogo",
            autofocus: primo,
            "aria-labelledby": idNome,
            "aria-describedby": idSpiegazione,
            onclick: () => chiudi(s.valore),
        },
        iconaSvg(s.icona),
        crea("span", null, crea("strong", { id: idNome }, s.nome), crea("span", { id: idSpiegazione }, s.spiegazione)),
    );
}

// The Google account a Drive step works in: the only way in when none is known yet, else the
// person's choice among the known ones or another. Access to it is asked at once, so it is the
// most recent. Null when cancelled.
export async function scegliAccount(): Promise<string | null> {
    const noti = await comando<string[]>("google_account");
    const accedi = (account: string): Promise<string> =>
        conAttesa(traduci("Accesso a Google…"), () => comando<string>("google_accedi", { account }));
    if (noti.length === 0) return accedi("");
    const titolo = traduci("In quale account Google?");
    const scelto = await apriDialogo<string>(
        (chiudi) => [
            testataDialogo(titolo, "cloud"),
            crea(
                "p",
                { class: "dialogo-corpo" },
                traduci(
                    "Ogni replica su Google Drive sta nel Drive di un account. tovrin ricorda l'account di ogni replica e, quando serve, chiede l'accesso proprio a quello.",
                ),
            ),
            crea(
                "div",
                { class: "scelte-luogo" },
                noti.map((account, i) =>
                    crea(
                        "button",
                        { type: "button", class: "scelta-luogo", autofocus: i === 0, onclick: () => chiudi(account) },
                        iconaSvg("account_circle"),
                        crea("span", null, crea("strong", null, account)),
                    ),
                ),
                crea(
                    "button",
                    { type: "button", class: "scelta-luogo", onclick: () => chiudi("") },
                    iconaSvg("person_add"),
                    crea("span", null, crea("strong", null, traduci("Un altro account Google…"))),
                ),
            ),
            piedeDialogo(crea("button", { type: "button", class: "bottone", onclick: () => chiudi() }, traduci("Annulla"))),
        ],
        { etichetta: titolo },
    );
    if (scelto === undefined) return null;
    return accedi(scelto);
}

// The place the user picked, or null when cancelled at any step.
export async function scegliLuogo(modo: ModoLuogo, etichetta: string, soloDisco = false): Promise<LuogoScelto | null> {
    const titolo =
        modo === "crea"
            ? traduci("Dove metto il Bunch?")
            : modo === "sorella"
              ? traduci("Dove metto la replica?")
              : traduci("Dove si trova la replica?");
    const testo =
        modo === "aggiungi"
            ? traduci(
                  "Scegli il file del Bunch (.tovrin). Le repliche-cartella di prima si aggiungono ancora con «Replica-cartella (formato vecchio)».",
              )
            : traduci(
                  "L'app crea il file «{0}»: tutto il Bunch, cifrato, in un solo file.",
                  await comando<string>("nome_file_bunch", { etichetta }),
              );
    const scelte: Scelta[] = [];
    if (!soloDisco && (await conDrive()))
        scelte.push({
            icona: "cloud",
            nome: traduci("Google Drive (online)"),
            spiegazione:
                modo === "aggiungi"
                    ? traduci(
                          "Incolla l'ID o il link della replica su Drive che ti hanno mandato (o che hai copiato da un altro dispositivo).",
                      )
                    : traduci(
                          "La replica ponte consigliata: si raggiunge da tutti i dispositivi, anche dal telefono. tovrin vede solo i file che crea lui.",
                      ),
            valore: "drive",
        });
    scelte.push({
        icona: modo === "aggiungi" ? "description" : "folder",
        nome: modo === "aggiungi" ? traduci("File sul disco…") : traduci("Cartella sul disco…"),
        spiegazione:
            modo === "aggiungi"
                ? traduci("Il file .tovrin, su questo computer, su una chiavetta o in rete.")
                : traduci("Una cartella qualsiasi di questo computer, di una chiavetta o della rete: lì nasce il file."),
        valore: "disco",
    });
    const tipo = await apriDialogo<"drive" | "disco">(
        (chiudi) => [
            testataDialogo(titolo, modo === "aggiungi" ? "folder_open" : "folder"),
            crea("p", { class: "dialogo-corpo" }, testo),
            crea(
                "div",
                { class: "scelte-luogo" },
                scelte.map((s, i) => bottoneScelta(s, chiudi, i === 0)),
            ),
            piedeDialogo(crea("button", { type: "button", class: "bottone", onclick: () => chiudi() }, traduci("Annulla"))),
        ],
        { etichetta: titolo },
    );
    if (tipo === undefined) return null;
    if (tipo === "drive") {
        const account = await scegliAccount();
        return account === null ? null : { tipo: "drive", account };
    }
    const percorso =
        modo === "aggiungi"
            ? await comando<string | null>("scegli_file", {
                  titolo: traduci("File del Bunch"),
                  filtro: traduci("Bunch tovrin"),
                  estensioni: ["tovrin"],
              })
            : await comando<string | null>("scegli_cartella", { titolo: traduci("Dove creare il Bunch") });
    return percorso === null ? null : { tipo: "disco", percorso };
}

// A folder picked inside Google's desktop folder: said so, and the Drive account asked for.
export async function accountPerCartellaDrive(app: Applicazione): Promise<string | null> {
    app.avviso(
        traduci(
            "Cartella di Google Drive per il desktop: creo il file su Google Drive online (via API), così nessuna modifica si perde. Con lo stesso account comparirà comunque in quella cartella.",
        ),
        undefined,
        10000,
    );
    return scegliAccount();
}

interface Aggiunta extends ViaDrive {
    etichetta: string;
    impronta: string;
    sorella: boolean;
    avviso?: string;
}

// The identifier or link of a Drive replica, pasted; the replica is added as the dialog's
// action, so a wrong text is told there and can be mended.
async function aggiungiDaDrive(account: string): Promise<Aggiunta | null> {
    const id = nuovoId("drive");
    const campo = crea("input", {
        id,
        class: "campo",
        autocomplete: "off",
        spellcheck: false,
        autofocus: true,
        placeholder: traduci("ID o link del file su Drive"),
    });
    let aggiunta: Aggiunta | null = null;
    const fatto = await moduloDialogo(
        traduci("Replica su Google Drive"),
        "cloud",
        crea(
            "div",
            { class: "dialogo-corpo" },
            crea(
                "p",
                null,
                traduci(
                    "Incolla l'ID della replica (lo mostra il pannello Bunch dell'altro dispositivo, con «Copia ID» o «Condividi») oppure il link del file.",
                ),
            ),
            crea("label", { for: id, class: "etichetta-campo" }, traduci("ID o link")),
            campo,
        ),
        traduci("Apri"),
        async () => {
            aggiunta = await comando<Aggiunta>("aggiungi_replica_drive", { account, testo: campo.value });
        },
    );
    return fatto ? aggiunta : null;
}

function avvisaAggiunta(app: Applicazione, aggiunta: Aggiunta): void {
    if (aggiunta.avviso !== undefined) app.avviso(aggiunta.avviso, undefined, 12000);
    else if (aggiunta.sorella) app.avviso(traduci("Aggiunta come replica di «{0}» e allineata.", aggiunta.etichetta));
    else
        app.avviso(
            traduci("Bunch «{0}» aggiunto (impronta {1}): aprilo con la sua password.", aggiunta.etichetta, aggiunta.impronta),
            undefined,
            10000,
        );
}

export async function aggiungiReplicaEsistente(app: Applicazione): Promise<void> {
    await app.conGesto(async () => {
        const luogo = await scegliLuogo("aggiungi", "");
        if (luogo === null) return;
        let aggiunta: Aggiunta | null;
        if (luogo.tipo === "drive") {
            aggiunta = await aggiungiDaDrive(luogo.account);
        } else {
            aggiunta = await conAttesa(traduci("Aggiungi una replica esistente"), () =>
                comando<Aggiunta>("aggiungi_replica", { fileScelto: luogo.percorso }),
            );
            if (aggiunta.viaDrive === true) {
                // Google's desktop folder keeps only the last writer: the same Bunch is used
                // through Drive online.
                const account = await scegliAccount();
                if (account === null) return;
                aggiunta = await conAttesa(traduci("Collego via Google Drive online…"), () =>
                    comando<Aggiunta>("collega_via_drive", { fileScelto: luogo.percorso, account }),
                );
            }
        }
        if (aggiunta === null) return;
        app.vai("#/cassaforti");
        avvisaAggiunta(app, aggiunta);
    });
}

export async function creaReplicaSorella(app: Applicazione, bunch: Pick<BunchNoto, "id" | "etichetta">): Promise<void> {
    await app.conGesto(async () => {
        const luogo = await scegliLuogo("sorella", bunch.etichetta);
        if (luogo === null) return;
        let account = luogo.tipo === "drive" ? luogo.account : null;
        let esito: { completo: boolean } & ViaDrive = { completo: false };
        if (luogo.tipo === "disco") {
            esito = await conAttesa(traduci("Crea una replica"), () =>
                comando<{ completo: boolean } & ViaDrive>("crea_sorella", { id: bunch.id, cartellaScelta: luogo.percorso }),
            );
            if (esito.viaDrive === true) {
                account = await accountPerCartellaDrive(app);
                if (account === null) return;
            }
        }
        if (account !== null) {
            const su = account;
            esito = await conAttesa(traduci("Creo il file su Google Drive…"), () =>
                comando<{ completo: boolean }>("crea_sorella_drive", { id: bunch.id, account: su }),
            );
        }
        app.avviso(
            esito.completo
                ? traduci("Replica creata e allineata.")
                : traduci("Replica creata; alcune repliche non sono raggiungibili."),
        );
    });
}

// A replica in Google's desktop folder moves to Drive online: a new replica there, and the
// folder's one is detached here only once the new one is in line. Its file stays.
export async function passaADrive(app: Applicazione, b: Pick<BunchNoto, "id" | "etichetta">, idCopia: string): Promise<void> {
    await app.conGesto(async () => {
        const nome = await comando<string>("nome_file_bunch", { etichetta: `${b.etichetta}-online` });
        const si = await conferma(
            traduci("Passare a Google Drive online?"),
            traduci(
                "Creo una replica nuova su Google Drive online («{0}»), la allineo, e solo se è allineata smetto di usare su questo computer la replica nella cartella. Il file nella cartella resta: quando anche gli altri computer useranno quella online, cancellalo con «Cancella questa replica…».",
                nome,
            ),
            traduci("Passa a Drive online"),
        );
        if (!si) return;
        const account = await scegliAccount();
        if (account === null) return;
        let fatto: boolean;
        try {
            fatto = (
                await conAttesa(traduci("Passo a Google Drive online…"), (riga) => {
                    riga(traduci("Creo il file su Google Drive."));
                    return comando<{ fatto: boolean }>("passa_a_drive", { id: b.id, copia: idCopia, account });
                })
            ).fatto;
        } catch (errore) {
            app.avviso(traduci("Non riuscito: {0}", testoErrore(errore)), undefined, 10000);
            return;
        }
        app.avviso(
            fatto
                ? traduci("Fatto: il Bunch è ora anche su Google Drive online; la replica nella cartella è dissociata qui (non cancellata).")
                : traduci(
                      "La replica online è stata creata ma non risulta ancora allineata: la cartella resta in uso. Riprova con «Sincronizza ora».",
                  ),
            undefined,
            10000,
        );
    });
}
