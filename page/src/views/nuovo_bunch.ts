// Creating a Bunch: its name and password (the strength is the native rule's, asked as the
// user types), the place, then the creation itself. The password leaves the page only for the
// native side, and the fields are emptied when the dialog goes.

import { comando } from "../host";
import { traduci } from "../messaggi";
import { testoErrore, type Applicazione } from "../shell/applicazione";
import { crea, nuovoId } from "../shell/crea";
import { apriDialogo, conAttesa, piedeDialogo, testataDialogo } from "../shell/dialoghi";
import { avvisaMaiuscole, avvisoNonSalvare, campoPassword } from "./apri";
import { accountPerCartellaDrive, creaReplicaSorella, scegliLuogo, type ViaDrive } from "./luogo";
import { barraRobustezza, seguiRobustezza } from "./robustezza";

interface Richiesta {
    etichetta: string;
    password: string;
}

function moduloNuovo(app: Applicazione): Promise<Richiesta | undefined> {
    const idNome = nuovoId("nome");
    const idPassword = nuovoId("password");
    const idRipeti = nuovoId("ripeti");
    const nome = crea("input", {
        id: idNome,
        class: "campo",
        maxlength: "60",
        autocomplete: "off",
        value: app.foto.cassaforti.length === 0 ? traduci("Personale") : "",
    });
    const password = campoPassword(idPassword);
    const ripeti = campoPassword(idRipeti);
    const barra = barraRobustezza();
    const aiuto = crea("p", { class: "riga-stato", id: nuovoId("aiuto"), "aria-live": "polite" });
    const diversi = crea("p", { class: "riga-stato errore", "aria-live": "polite" });
    const maiuscole = crea("p", { class: "riga-stato", "aria-live": "polite" });
    avvisaMaiuscole(password.campo, maiuscole);
    avvisaMaiuscole(ripeti.campo, maiuscole);
    const capito = crea("input", { type: "checkbox", id: nuovoId("capito") });
    const avanti = crea("button", { type: "submit", class: "bottone primario", disabled: true }, traduci("Avanti"));
    password.campo.setAttribute("aria-describedby", aiuto.id);

    let forte = false;
    const aggiorna = (): void => {
        const uguali = password.campo.value === ripeti.campo.value;
        diversi.textContent = ripeti.campo.value !== "" && !uguali ? traduci("Le due password non coincidono.") : "";
        avanti.disabled = !(forte && uguali && capito.checked && nome.value.trim() !== "");
    };
    seguiRobustezza(password.campo, barra, (f, riga) => {
        forte = f;
        aiuto.textContent = riga;
        aggiorna();
    });
    for (const e of [ripeti.campo, nome, capito]) e.addEventListener("input", aggiorna);
    capito.addEventListener("change", aggiorna);

    return apriDialogo<Richiesta>(
        (chiudi) =>
            crea(
                "form",
                {
                    class: "modulo nuovo-bunch",
                    onsubmit: (e: Event) => {
                        e.preventDefault();
                        if (avanti.disabled) return;
                        const richiesta = { etichetta: nome.value.trim(), password: password.campo.value };
                        password.campo.value = "";
                        ripeti.campo.value = "";
                        chiudi(richiesta);
                    },
                },
                testataDialogo(traduci("Nuovo Bunch"), "add"),
                crea("label", { class: "etichetta-campo", for: idNome }, traduci("Nome")),
                nome,
                crea(
                    "p",
                    { class: "riga-stato" },
                    traduci("Il nome si vede anche senza password (è scritto in chiaro nel file tovrin.json)."),
                ),
                crea("label", { class: "etichetta-campo", for: idPassword }, traduci("Password del Bunch")),
                password.riga,
                barra,
                aiuto,
                crea("label", { class: "etichetta-campo", for: idRipeti }, traduci("Ripeti la password")),
                ripeti.riga,
                diversi,
                maiuscole,
                avvisoNonSalvare(),
                crea(
                    "label",
                    { class: "spunta", for: capito.id },
                    capito,
                    traduci("Ho capito: se dimentico questa password nessuno — neanche l'app — potrà recuperare i dati."),
                ),
                piedeDialogo(
                    crea(
                        "button",
                        {
                            type: "button",
                            class: "bottone",
                            onclick: () => {
                                password.campo.value = "";
                                ripeti.campo.value = "";
                                chiudi();
                            },
                        },
                        traduci("Annulla"),
                    ),
                    avanti,
                ),
            ),
        { etichetta: traduci("Nuovo Bunch"), pieno: true },
    ).finally(() => {
        password.campo.value = "";
        ripeti.campo.value = "";
    });
}

// A Bunch made in a folder the person picks, as the user's action: the chooser, then the
// native command in a busy dialog, then the new Bunch's login list and the notice of `fatto`.
// A cancelled choice does nothing; a failure is told as `fallito` words it. The password is dropped
// whatever happens.
export interface BunchInCartella<T> {
    etichetta: string;
    password: string;
    attesa: string;
    riga: string;
    comando: string;
    // The same on Google Drive (with the account in place of the folder); none: disk only.
    drive?: { comando: string; riga: string };
    fallito: (errore: string) => string;
    fatto: (esito: T) => void;
}

export async function bunchInCartella<T>(app: Applicazione, d: BunchInCartella<T>): Promise<void> {
    await app.conGesto(async () => {
        let esito: (T & ViaDrive) | undefined;
        try {
            const luogo = await scegliLuogo("crea", d.etichetta, d.drive === undefined);
            if (luogo === null) return;
            let account = luogo.tipo === "drive" ? luogo.account : null;
            if (luogo.tipo === "disco") {
                esito = await conAttesa(d.attesa, (riga) => {
                    riga(d.riga);
                    return comando<T & ViaDrive>(d.comando, {
                        etichetta: d.etichetta,
                        password: d.password,
                        cartellaScelta: luogo.percorso,
                    });
                });
                if (esito.viaDrive === true) {
                    account = await accountPerCartellaDrive(app);
                    if (account === null) return;
                }
            }
            if (account !== null && d.drive !== undefined) {
                const { comando: nome, riga: rigaDrive } = d.drive;
                const su = account;
                esito = await conAttesa(d.attesa, (riga) => {
                    riga(rigaDrive);
                    return comando<T & ViaDrive>(nome, { etichetta: d.etichetta, password: d.password, account: su });
                });
            }
        } catch (errore) {
            app.avviso(d.fallito(testoErrore(errore)), undefined, 10000);
            return;
        } finally {
            d.password = "";
        }
        if (esito === undefined) return;
        await app.aggiorna();
        app.vai("#/login");
        d.fatto(esito);
    });
}

export async function nuovoBunch(app: Applicazione): Promise<void> {
    const richiesta = await moduloNuovo(app);
    if (richiesta === undefined) return;
    await bunchInCartella<{ id: string; etichetta: string }>(app, {
        etichetta: richiesta.etichetta,
        password: richiesta.password,
        attesa: traduci("Creo il Bunch «{0}»…", richiesta.etichetta),
        riga: traduci("Cifro e scrivo il Bunch."),
        comando: "crea_bunch",
        drive: {
            comando: "crea_bunch_drive",
            riga: traduci("Cifro e scrivo il Bunch su Google Drive: può volerci qualche secondo."),
        },
        fallito: (errore) => traduci("Creazione non riuscita: {0}", errore),
        fatto: (creato) =>
            app.avviso(
                traduci("Bunch «{0}» creato e aperto.", creato.etichetta),
                { testo: traduci("Nuova replica"), fai: () => void creaReplicaSorella(app, creato) },
                8000,
            ),
    });
    richiesta.password = "";
}
