// Changing the open Bunch's password: the form (typed twice, the strength rule, the two
// boxes), the long rewrite behind a busy dialog, then what became of each replica. The
// native side checks the strength again and does all the work.

import { comando } from "../host";
import { traduci } from "../messaggi";
import { testoFallimento, type Applicazione } from "../shell/applicazione";
import { crea, nuovoId } from "../shell/crea";
import { apriDialogo, conAttesa, impostaOccupato, piedeDialogo, testataDialogo } from "../shell/dialoghi";
import type { BunchNoto } from "../shell/stato";
import { avvisaMaiuscole, campoPassword } from "./apri";
import { spunta } from "./modulo_dialogo";
import { barraRobustezza, seguiRobustezza } from "./robustezza";

interface EsitoReplica {
    replica: string;
    esito: "sostituita" | "lapide-in-attesa";
    errore?: string;
}

interface Cambio {
    idNuovo: string;
    login: number;
    eliminatiLasciati: number;
    repliche: EsitoReplica[];
}

function rigaReplica(r: EsitoReplica): string {
    return (
        r.replica +
        " — " +
        (r.esito === "sostituita"
            ? traduci("riscritta con il Bunch nuovo")
            : traduci("non raggiungibile ora: diventerà lapide appena raggiungibile ({0})", r.errore ?? ""))
    );
}

function mostraEsito(fatto: Cambio, sospetto: boolean): Promise<unknown> {
    const titolo = traduci("Password cambiata");
    return apriDialogo(
        (chiudi) => [
            testataDialogo(titolo, "check"),
            crea(
                "div",
                { class: "dialogo-corpo paragrafi esito-cambio" },
                crea(
                    "p",
                    null,
                    traduci(
                        "Il Bunch nuovo non ha ancora una chiave di recupero: creala dal menu ⋮ → «Chiave di recupero…» e stampala.",
                    ),
                ),
                crea("p", null, traduci("{0} login nel Bunch nuovo; {1} login eliminati non portati.", fatto.login, fatto.eliminatiLasciati)),
                crea(
                    "ul",
                    { class: "repliche-cambio" },
                    fatto.repliche.map((r) =>
                        crea("li", { class: r.esito === "sostituita" ? "" : "in-attesa" }, rigaReplica(r)),
                    ),
                ),
                sospetto
                    ? crea(
                          "p",
                          { class: "attenzione" },
                          traduci(
                              "Se qualcuno conosce la password vecchia, può ancora aprire le COPIE vecchie del Bunch che ha già preso (esportazioni, backup, repliche non raggiungibili): cambia le password dei login più importanti nei loro siti, e dai la nuova chiave dei depositi a chi deposita.",
                          ),
                      )
                    : null,
            ),
            piedeDialogo(
                crea("button", { type: "button", class: "bottone primario", autofocus: true, onclick: () => chiudi() }, traduci("Chiudi")),
            ),
        ],
        { etichetta: titolo },
    );
}

// "Cambia la password…" on the open Bunch's card, and the step after an opening by recovery
// code. True once the password changed.
export async function cambiaPassword(app: Applicazione, b: BunchNoto): Promise<boolean> {
    const aperta = app.foto.aperta;
    if (aperta?.id !== b.id) {
        app.avviso(traduci("Apri il Bunch per cambiarne la password."));
        return false;
    }
    const conRecupero = aperta.conRecupero;
    const titolo = traduci("Cambiare la password di «{0}»?", b.etichetta);
    const adesso = campoPassword(nuovoId("adesso"));
    const nuova = campoPassword(nuovoId("nuova"));
    (conRecupero ? nuova : adesso).campo.autofocus = true;
    const ripeti = campoPassword(nuovoId("ripeti"));
    const barra = barraRobustezza();
    const robustezza = crea("p", { class: "riga-stato", id: nuovoId("robustezza"), "aria-live": "polite" });
    // Under the repeated field: the two that differ, or Caps Lock on, whichever came last.
    const diverse = crea("p", { class: "riga-stato errore", "aria-live": "polite" });
    for (const c of [adesso, nuova, ripeti]) avvisaMaiuscole(c.campo, diverse);
    nuova.campo.setAttribute("aria-describedby", robustezza.id);
    nuova.campo.autocomplete = "new-password";
    ripeti.campo.autocomplete = "new-password";
    const sospetto = spunta(nuovoId("sospetto"), traduci("Temo che qualcuno conosca la password di adesso"));
    const capito = spunta(
        nuovoId("capito"),
        traduci("Ho capito: se dimentico la password nuova nessuno potrà recuperare i dati."),
    );
    const cambia = crea("button", { type: "submit", class: "bottone primario", disabled: true }, traduci("Cambia la password"));

    let forte = false;
    const aggiorna = (): void => {
        const uguali = nuova.campo.value === ripeti.campo.value;
        diverse.textContent = ripeti.campo.value !== "" && !uguali ? traduci("Le due password non coincidono.") : "";
        cambia.disabled = !(
            (conRecupero || adesso.campo.value !== "") &&
            forte &&
            uguali &&
            capito.casella.checked
        );
    };
    seguiRobustezza(nuova.campo, barra, (f, _riga, bit) => {
        forte = f;
        robustezza.textContent = traduci(
            "Robustezza: {0} bit{1}",
            bit,
            f ? "" : traduci(" — troppo debole (almeno 12 caratteri e 60 bit)"),
        );
        aggiorna();
    });
    for (const c of [adesso.campo, ripeti.campo]) c.addEventListener("input", aggiorna);
    capito.casella.addEventListener("change", aggiorna);

    const fatto = await apriDialogo<Cambio>(
        (chiudi, dialogo) =>
            crea(
                "form",
                {
                    class: "modulo modulo-cambio-password",
                    onsubmit: async (e: Event) => {
                        e.preventDefault();
                        if (cambia.disabled) return;
                        impostaOccupato(dialogo, true);
                        let esito: Cambio | undefined;
                        await app.conGesto(async () => {
                            try {
                                esito = await conAttesa(traduci("Cambio la password di «{0}»…", b.etichetta), (riga) => {
                                    riga(traduci("Ricifro tutti i login con la chiave nuova e riscrivo le repliche."));
                                    return comando<Cambio>("cambia_password", {
                                        password: conRecupero ? "" : adesso.campo.value,
                                        nuova: nuova.campo.value,
                                    });
                                });
                            } catch (errore) {
                                app.avviso(testoFallimento(errore), undefined, 12000);
                            }
                        });
                        impostaOccupato(dialogo, false);
                        if (esito !== undefined) chiudi(esito);
                    },
                },
                testataDialogo(titolo, "password"),
                crea(
                    "p",
                    { class: "dialogo-corpo" },
                    traduci(
                        "tovrin riscrive tutto il Bunch con una chiave nuova e la password nuova, e lo mette al posto del vecchio in ogni replica raggiungibile (stesso file, stesso link di Drive; su Drive cancella anche le versioni vecchie). La storia delle versioni dei login non passa nel Bunch nuovo. Le repliche che ora non si raggiungono diventano lapidi appena tornano raggiungibili: aggiungile di nuovo al Bunch nuovo da lì. Gli altri dispositivi dovranno aggiungere una replica del Bunch nuovo («Aggiungi una replica esistente») e aprirlo con la password nuova.",
                    ),
                ),
                conRecupero
                    ? crea("p", { class: "riga-stato" }, traduci("Hai aperto con la chiave di recupero: la password di prima non serve."))
                    : [
                          crea("label", { class: "etichetta-campo", for: adesso.campo.id }, traduci("Password di adesso")),
                          adesso.riga,
                      ],
                crea("label", { class: "etichetta-campo", for: nuova.campo.id }, traduci("Password nuova")),
                nuova.riga,
                barra,
                robustezza,
                crea("label", { class: "etichetta-campo", for: ripeti.campo.id }, traduci("Ripeti la password nuova")),
                ripeti.riga,
                diverse,
                sospetto.riga,
                capito.riga,
                piedeDialogo(
                    crea("button", { type: "button", class: "bottone", onclick: () => chiudi() }, traduci("Annulla")),
                    cambia,
                ),
            ),
        { etichetta: titolo },
    );
    // However the dialog ended, the typed passwords go with it.
    for (const c of [adesso, nuova, ripeti]) c.campo.value = "";
    if (fatto === undefined) return false;
    await app.aggiorna();
    await mostraEsito(fatto, sospetto.casella.checked);
    return true;
}
