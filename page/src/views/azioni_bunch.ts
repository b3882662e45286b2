// The menus of a Bunch card and of its replica rows, and what each entry asks before the
// native side does it. Which replica entries apply is the native side's answer
// (azioni_replica), the same rule its commands refuse by.

import { comando } from "../host";
import { traduci } from "../messaggi";
import { testoErrore, type Applicazione } from "../shell/applicazione";
import { crea, nuovoId } from "../shell/crea";
import { apriDialogo, conAttesa, conferma, impostaOccupato, piedeDialogo, testataDialogo } from "../shell/dialoghi";
import { apriMenu, type VoceMenu } from "../shell/menu";
import type { BunchNoto, CopiaNota } from "../shell/stato";
import { controlloLogin } from "./controllo_login";
import { sceltaEsportazione } from "./esporta";
import { proceduraRepliche } from "./famiglia";
import { depositaFile, depositiRicevuti } from "./importa";
import { creaReplicaSorella, scegliLuogo } from "./luogo";
import { vociUtenti } from "./utenti";
import { cambiaPassword } from "./cambio_password";
import { creaChiaveRecupero } from "./recupero";

// What other views do for the panel, replaceable by whoever wires them differently.
export const azioniEsterne: {
    // A sister replica in a new place (the place views).
    creaSorella: (app: Applicazione, bunch: BunchNoto) => void | Promise<void>;
} = {
    creaSorella: creaReplicaSorella,
};

const MASSIMO_NOME = 60;

export interface AzioniReplica {
    viva: boolean;
    rimovibile: boolean | null;
    morta: boolean;
    mortaChiusa: boolean;
    preferita: boolean;
    dissocia: boolean;
    riassocia: boolean;
    converti: boolean;
    ultima: boolean;
}

// Runs an operation as the user's; a failure becomes "Non riuscito: …", or the bare text.
async function esegui(app: Applicazione, fai: () => Promise<void>, soloTesto = false): Promise<void> {
    if (!soloTesto) {
        await app.conGesto(fai);
        return;
    }
    await app.conGesto(async () => {
        try {
            await fai();
        } catch (errore) {
            app.avviso(testoErrore(errore));
        }
    });
}

// --- the card's menu ---

async function rinomina(b: BunchNoto): Promise<void> {
    const idCampo = nuovoId("nome");
    const idAiuto = nuovoId("aiuto");
    const campo = crea("input", {
        id: idCampo,
        class: "campo",
        value: b.etichetta,
        maxlength: String(MASSIMO_NOME),
        autocomplete: "off",
        spellcheck: false,
        "aria-describedby": idAiuto,
        autofocus: true,
    });
    const stato = crea("p", { class: "riga-stato", role: "status", "aria-live": "polite" });
    await apriDialogo<boolean>(
        (chiudi, dialogo) => {
            const salva = crea("button", { type: "submit", class: "bottone primario" }, traduci("Salva"));
            const modulo = crea(
                "form",
                {
                    class: "modulo",
                    onsubmit: async (e: Event) => {
                        e.preventDefault();
                        impostaOccupato(dialogo, true);
                        salva.disabled = true;
                        try {
                            await comando("rinomina_bunch", { id: b.id, etichetta: campo.value });
                            impostaOccupato(dialogo, false);
                            chiudi(true);
                        } catch (errore) {
                            impostaOccupato(dialogo, false);
                            salva.disabled = false;
                            stato.classList.add("errore");
                            stato.textContent = testoErrore(errore);
                            campo.setAttribute("aria-invalid", "true");
                            campo.focus();
                        }
                    },
                },
                testataDialogo(traduci("Rinomina"), "edit"),
                crea("label", { class: "etichetta-campo", for: idCampo }, traduci("Nome su questo dispositivo")),
                campo,
                crea(
                    "p",
                    { class: "riga-stato", id: idAiuto },
                    traduci("Cambia solo il nome mostrato qui; i file non cambiano."),
                ),
                stato,
                piedeDialogo(
                    crea("button", { type: "button", class: "bottone", onclick: () => chiudi(false) }, traduci("Annulla")),
                    salva,
                ),
            );
            campo.addEventListener("input", () => {
                campo.removeAttribute("aria-invalid");
                stato.classList.remove("errore");
                stato.textContent = "";
            });
            return modulo;
        },
        { etichetta: traduci("Rinomina") },
    );
}

async function sincronizzaOra(app: Applicazione, b: BunchNoto): Promise<void> {
    await esegui(app, async () => {
        const esito = await comando<{ completo: boolean; copiati: number }>("sincronizza_bunch", {
            id: b.id,
        });
        app.avviso(
            esito.completo
                ? traduci("Tutte le repliche sono allineate ({0} file copiati).", esito.copiati)
                : traduci("Allineamento parziale: alcune repliche non rispondono."),
        );
    });
}

export function vociScheda(app: Applicazione, b: BunchNoto): VoceMenu[] {
    const voci: VoceMenu[] = [
        { icona: "edit", testo: traduci("Rinomina"), fai: () => rinomina(b) },
        { icona: "sync", testo: traduci("Sincronizza ora"), fai: () => sincronizzaOra(app, b) },
        { icona: "add", testo: traduci("Crea una replica"), fai: () => azioniEsterne.creaSorella(app, b) },
        {
            icona: "upload",
            testo: traduci("Deposita un file senza aprire…"),
            separatore: true,
            fai: () => depositaFile(app, b),
        },
        { icona: "ios_share", testo: traduci("Esporta…"), fai: () => sceltaEsportazione(app, b) },
    ];
    // Then, with the Bunch open, the procedure, received deposits and the users; check and
    // repair, the login check, recovery and the password follow as they come; deletion last.
    if (app.foto.aperta?.id === b.id)
        voci.push(
            { icona: "checklist", testo: traduci("Sistema le repliche…"), fai: () => proceduraRepliche(app, b) },
            { icona: "download", testo: traduci("Depositi ricevuti"), fai: () => depositiRicevuti(app) },
            ...vociUtenti(app, b),
            { icona: "shield", testo: traduci("Controllo dei login…"), fai: () => controlloLogin(app) },
            { icona: "key", testo: traduci("Chiave di recupero…"), fai: () => creaChiaveRecupero(app, b) },
            { icona: "password", testo: traduci("Cambia la password…"), fai: () => void cambiaPassword(app, b) },
        );
    return voci;
}

export function menuScheda(app: Applicazione, b: BunchNoto, ancora: HTMLElement): void {
    apriMenu(ancora, vociScheda(app, b));
}

// --- a replica's menu ---

// The question before declaring a replica dead, wherever it is asked.
export function confermaMorta(): Promise<boolean> {
    return conferma(
        traduci("Dichiarare morta questa replica?"),
        traduci(
            "Su tutti i dispositivi smetterà di essere aspettata: non trattiene più l'uscita e non risulta più «da allineare». I suoi file, se esistono ancora, non si toccano; se ricompare potrai dire che è di nuovo viva.",
        ),
        traduci("Dichiara morta"),
        true,
    );
}

async function dichiaraMorta(app: Applicazione, b: BunchNoto, c: CopiaNota, chiusa: boolean): Promise<void> {
    if (chiusa) {
        app.avviso(traduci("Apri il Bunch: la decisione si scrive dentro, così vale su tutti i dispositivi."));
        return;
    }
    if (!(await confermaMorta())) return;
    await esegui(app, async () => {
        await comando("replica_morta", { id: b.id, copia: c.id, valore: true });
        app.avviso(traduci("Replica dichiarata morta."));
    });
}

async function riassocia(app: Applicazione, b: BunchNoto, c: CopiaNota): Promise<void> {
    await esegui(app, async () => {
        const esito = await comando<{ allineata: boolean }>("riassocia_replica", { id: b.id, copia: c.id });
        app.avviso(
            esito.allineata
                ? traduci("Replica riassociata e allineata.")
                : traduci("Replica riassociata; la allineo appena è raggiungibile."),
        );
    });
}

async function dissocia(app: Applicazione, b: BunchNoto, c: CopiaNota): Promise<void> {
    const si = await conferma(
        traduci("Dissociare questa replica?"),
        traduci(
            "Da questo dispositivo smetterà di ricevere e dare modifiche. I file restano dove sono e puoi riassociarla quando vuoi: si riallineerà da sola.",
        ),
        traduci("Dissocia"),
    );
    if (!si) return;
    await esegui(
        app,
        async () => {
            await comando("dissocia_replica", { id: b.id, copia: c.id });
            app.avviso(traduci("Replica dissociata."), {
                testo: traduci("Annulla"),
                fai: () => void riassocia(app, b, c),
            });
        },
        true,
    );
}

async function togli(app: Applicazione, b: BunchNoto, c: CopiaNota, ultima: boolean): Promise<void> {
    const si = await conferma(
        traduci("Togliere la replica dall'elenco?"),
        ultima
            ? traduci(
                  "È l'ultima replica nota: il Bunch sparirà da questo pannello. I file NON vengono cancellati e puoi riaggiungerlo.",
              )
            : traduci("Questo dispositivo la dimentica. I file NON vengono cancellati."),
        traduci("Togli"),
        true,
    );
    if (!si) return;
    await esegui(app, () => comando("togli_replica", { id: b.id, copia: c.id }).then(() => undefined), true);
}

// A folder replica of the earlier format becomes a file; the folder is detached only once the
// file is in line, and never deleted.
async function converti(app: Applicazione, b: BunchNoto, c: CopiaNota): Promise<void> {
    const si = await conferma(
        traduci("Convertire in un file?"),
        traduci(
            "Scegli dove mettere il file nuovo: l'app ci copia tutto il Bunch, cifrato, e controlla che sia allineato. Solo allora smette di usare la cartella su questo dispositivo. La cartella NON viene cancellata: gli altri dispositivi possono continuare a usarla finché non la convertono, poi la cancelli tu.",
        ),
        traduci("Scegli il luogo"),
    );
    if (!si) return;
    await esegui(app, async () => {
        const luogo = await scegliLuogo("sorella", b.etichetta, true);
        if (luogo?.tipo !== "disco") return;
        const esito = await conAttesa(traduci("Converti in file…"), () =>
            comando<{ dissociata: boolean }>("converti_in_file", {
                id: b.id,
                copia: c.id,
                cartellaScelta: luogo.percorso,
            }),
        );
        app.avviso(
            esito.dissociata
                ? traduci("Convertita: il Bunch ora è anche in un file; la cartella è dissociata (non cancellata).")
                : traduci("Il file è stato creato ma non è ancora allineato: la cartella resta in uso. Riprova più tardi."),
            undefined,
            10000,
        );
    });
}

// The entries in their order, for what the native side allows now.
export function vociReplica(app: Applicazione, b: BunchNoto, c: CopiaNota, a: AzioniReplica): VoceMenu[] {
    const semplice = (nome: string, argomenti: Record<string, unknown>, avviso?: string) => () =>
        esegui(app, async () => {
            await comando(nome, { id: b.id, copia: c.id, ...argomenti });
            if (avviso !== undefined) app.avviso(avviso);
        });
    const voci: VoceMenu[] = [];
    if (a.viva)
        voci.push({
            icona: "history",
            testo: traduci("È di nuovo viva: torna replica"),
            fai: semplice("replica_morta", { valore: false }, traduci("Replica di nuovo attiva.")),
        });
    if (a.rimovibile !== null)
        voci.push({
            icona: "usb",
            testo: a.rimovibile ? traduci("Non è un disco rimovibile") : traduci("È su chiavetta o disco rimovibile"),
            fai: semplice("replica_rimovibile", { valore: !a.rimovibile }),
        });
    if (a.morta)
        voci.push({
            icona: "error",
            testo: a.mortaChiusa ? traduci("Dichiara morta… (apri prima il Bunch)") : traduci("Dichiara morta…"),
            fai: () => dichiaraMorta(app, b, c, a.mortaChiusa),
        });
    if (a.converti)
        voci.push({ icona: "description", testo: traduci("Converti in file…"), fai: () => converti(app, b, c) });
    if (a.preferita)
        voci.push({
            icona: "star",
            testo: traduci("Apri da questa per prima"),
            fai: semplice("preferisci_replica", {}),
        });
    if (a.riassocia)
        voci.push({ icona: "sync", testo: traduci("Riassocia (torna replica)"), fai: () => riassocia(app, b, c) });
    else if (a.dissocia)
        voci.push({
            icona: "cloud_off",
            testo: traduci("Dissocia (smetti di sincronizzare)"),
            fai: () => dissocia(app, b, c),
        });
    voci.push({
        icona: "delete",
        testo: traduci("Togli dall'elenco"),
        separatore: true,
        pericolo: true,
        fai: () => togli(app, b, c, a.ultima),
    });
    // "Cancella questa replica…" follows with deletion.
    return voci;
}

export async function menuReplica(
    app: Applicazione,
    b: BunchNoto,
    c: CopiaNota,
    ancora: HTMLElement,
): Promise<void> {
    let azioni: AzioniReplica;
    try {
        azioni = await comando<AzioniReplica>("azioni_replica", { id: b.id, copia: c.id });
    } catch (errore) {
        app.avviso(traduci("Non riuscito: {0}", testoErrore(errore)));
        return;
    }
    // The panel may have been redrawn meanwhile: the menu goes to the row's new button.
    const fuoco = `replica ${b.id} ${c.id}`;
    const dove = ancora.isConnected
        ? ancora
        : Array.from(document.querySelectorAll<HTMLElement>("[data-fuoco]")).find(
              (e) => e.dataset["fuoco"] === fuoco,
          );
    if (dove === undefined) return;
    apriMenu(dove, vociReplica(app, b, c, azioni));
}
