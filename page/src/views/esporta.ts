// "Esporta…" on a Bunch card: the choice of what to export, and the encrypted single file for
// another device. The file is built and written natively, at the path the save dialog gave.

import { comando } from "../host";
import { traduci } from "../messaggi";
import { testoFallimento, type Applicazione } from "../shell/applicazione";
import { crea, nuovoId } from "../shell/crea";
import { apriDialogo, conAttesa, conferma, piedeDialogo, testataDialogo } from "../shell/dialoghi";
import { iconaSvg } from "../shell/icone";
import type { BunchNoto } from "../shell/stato";
import { campoPassword } from "./apri";
import { MINIMO_ZIP, puoEsportare, type Imballo } from "./importa_testi";

interface Scelta {
    icona: string;
    titolo: string;
    spiegazione: string;
    fai: (app: Applicazione, b: BunchNoto) => Promise<void>;
}

// The kinds of export, in their order.
function scelte(): Scelta[] {
    return [
        {
            icona: "lock",
            titolo: traduci("File tovrin cifrato"),
            spiegazione: traduci(
                "Il Bunch intero, cifrato: si apre solo con la password. Per un altro dispositivo o una copia di sicurezza.",
            ),
            fai: fileDiTrasferimento,
        },
        {
            icona: "description",
            titolo: "JSON",
            spiegazione: traduci("Tutti i login, per reimportarli con «Importa»: in un ZIP con password, compresso o in chiaro."),
            fai: (app, b) => esportaInChiaro(app, b, "json"),
        },
        {
            icona: "description",
            titolo: "XML",
            spiegazione: traduci("Come il JSON, in XML, per altri programmi: in un ZIP con password, compresso o in chiaro."),
            fai: (app, b) => esportaInChiaro(app, b, "xml"),
        },
    ];
}

export async function sceltaEsportazione(app: Applicazione, b: BunchNoto): Promise<void> {
    const titolo = traduci("Esporta «{0}»", b.etichetta);
    const scelta = await apriDialogo<Scelta>(
        (chiudi) => [
            testataDialogo(titolo, "ios_share"),
            crea(
                "div",
                { class: "scelte-luogo" },
                scelte().map((s, i) => {
                    const idNome = nuovoId("scelta");
                    const idSpiegazione = nuovoId("spiegazione");
                    return crea(
                        "button",
                        {
                            type: "button",
                            class: "scelta-luogo",
                            autofocus: i === 0,
                            "aria-labelledby": idNome,
                            "aria-describedby": idSpiegazione,
                            onclick: () => chiudi(s),
                        },
                        iconaSvg(s.icona),
                        crea(
                            "span",
                            null,
                            crea("strong", { id: idNome }, s.titolo),
                            crea("span", { id: idSpiegazione }, s.spiegazione),
                        ),
                    );
                }),
            ),
            piedeDialogo(
                crea("button", { type: "button", class: "bottone", onclick: () => chiudi() }, traduci("Annulla")),
            ),
        ],
        { etichetta: titolo },
    );
    if (scelta !== undefined) await scelta.fai(app, b);
}

async function fileDiTrasferimento(app: Applicazione, b: BunchNoto): Promise<void> {
    const si = await conferma(
        traduci("Creare un file di trasferimento?"),
        traduci(
            "È il Bunch intero, cifrato, in un solo file: si legge solo con la password. Puoi mandarlo per posta, in chat o su una chiavetta, ma la password MAI insieme al file: dilla a voce. Sull'altro dispositivo: «Aggiungi una replica esistente» → il file. Poi crea lì una replica ponte (Google Drive), altrimenti le due copie si allontanano.",
        ),
        traduci("Crea il file"),
        false,
        "ios_share",
    );
    if (!si) return;
    await app.conGesto(async () => {
        const nome = await comando<string>("nome_file_bunch", { etichetta: b.etichetta });
        const percorso = await comando<string | null>("salva_file", {
            titolo: traduci("Dove salvo il file di trasferimento?"),
            nome,
            filtro: "tovrin",
            estensioni: ["tovrin"],
        });
        if (percorso === null) return;
        const scritto = await conAttesa(traduci("Creo il file di trasferimento…"), () =>
            comando<{ nome: string; kb: number }>("file_trasferimento", { id: b.id, fileSalvato: percorso }),
        );
        app.avviso(
            traduci(
                "File di trasferimento salvato: {0} ({1} KB). Mandalo, ma la password mai insieme.",
                scritto.nome,
                scritto.kb,
            ),
            undefined,
            10000,
        );
    });
}

interface RichiestaEsportazione {
    imballo: Imballo;
    password: string;
    passwordZip: string;
}

// The dialog of a JSON or XML export: how to pack it, the passwords, and the warning ticked.
function moduloEsportazione(b: BunchNoto, formato: "json" | "xml"): Promise<RichiestaEsportazione | undefined> {
    const titolo = traduci("Esporta {0}", formato.toUpperCase());
    const nomeGruppo = nuovoId("imballo");
    const idLegenda = nuovoId("legenda");
    let imballo: Imballo = "zip";
    const zip = campoPassword(nuovoId("zip"));
    const ripeti = campoPassword(nuovoId("ripeti-zip"));
    const bunch = campoPassword(nuovoId("password"));
    const capito = crea("input", { type: "checkbox", id: nuovoId("capito") });
    const esporta = crea("button", { type: "submit", class: "bottone pericolo", disabled: true }, traduci("Esporta"));
    const diversi = crea("p", { class: "riga-stato errore", "aria-live": "polite" });
    const spiegazione = crea("p", { class: "avvertenza", "aria-live": "polite" });
    const campiZip = crea(
        "div",
        null,
        crea("label", { class: "etichetta-campo", for: zip.campo.id }, traduci("Password dello ZIP (almeno {0} caratteri)", MINIMO_ZIP)),
        zip.riga,
        crea("label", { class: "etichetta-campo", for: ripeti.campo.id }, traduci("Ripeti la password dello ZIP")),
        ripeti.riga,
        diversi,
    );
    const campi = (): Parameters<typeof puoEsportare>[0] => ({
        imballo,
        passwordBunch: bunch.campo.value,
        zip: zip.campo.value,
        ripeti: ripeti.campo.value,
        capito: capito.checked,
    });
    const aggiorna = (): void => {
        campiZip.hidden = imballo !== "zip";
        spiegazione.textContent =
            imballo === "zip"
                ? traduci(
                      "Lo ZIP è cifrato con AES-256: senza la sua password non si legge. Si apre con 7-Zip, Keka, The Unarchiver, WinRAR o Windows 11 (NON con «Utility Archivio» di macOS). Usa una password diversa da quella del Bunch.",
                  )
                : traduci(
                      "Il file conterrà TUTTE le password di «{0}» in chiaro{1}: chiunque lo legga (un programma di backup, la sincronizzazione del cloud, chi usa questo computer) vede tutto. Salvalo in un posto sicuro, usalo e cancellalo appena puoi.",
                      b.etichetta,
                      imballo === "gzip" ? traduci(" (compresso con gzip, che NON ha password)") : "",
                  );
        diversi.textContent =
            ripeti.campo.value !== "" && zip.campo.value !== ripeti.campo.value
                ? traduci("Le due password non coincidono.")
                : "";
        esporta.disabled = !puoEsportare(campi());
    };
    for (const e of [zip.campo, ripeti.campo, bunch.campo, capito]) e.addEventListener("input", aggiorna);
    capito.addEventListener("change", aggiorna);
    const scelta = (valore: Imballo, testo: string, aiuto: string): HTMLElement =>
        crea(
            "label",
            { class: "spunta" },
            crea("input", {
                type: "radio",
                name: nomeGruppo,
                value: valore,
                checked: valore === imballo,
                onchange: () => {
                    imballo = valore;
                    aggiorna();
                },
            }),
            crea("span", null, crea("strong", null, testo), " — ", aiuto),
        );
    const svuota = (): void => {
        for (const c of [zip.campo, ripeti.campo, bunch.campo]) c.value = "";
    };
    aggiorna();
    return apriDialogo<RichiestaEsportazione>(
        (chiudi) =>
            crea(
                "form",
                {
                    class: "modulo",
                    onsubmit: (e: Event) => {
                        e.preventDefault();
                        if (!puoEsportare(campi())) return;
                        const richiesta = {
                            imballo,
                            password: bunch.campo.value,
                            passwordZip: imballo === "zip" ? zip.campo.value : "",
                        };
                        svuota();
                        chiudi(richiesta);
                    },
                },
                testataDialogo(titolo, "ios_share"),
                crea(
                    "fieldset",
                    { class: "gruppo-scelte", role: "radiogroup", "aria-labelledby": idLegenda },
                    crea("legend", { id: idLegenda, class: "etichetta-campo" }, traduci("Come salvare il file")),
                    scelta("zip", traduci("ZIP con password"), traduci("cifrato, consigliato")),
                    scelta("gzip", traduci("Compresso gzip"), traduci("più piccolo, ma leggibile da chiunque")),
                    scelta("chiaro", traduci("In chiaro"), traduci("leggibile da chiunque")),
                ),
                spiegazione,
                campiZip,
                crea("label", { class: "etichetta-campo", for: bunch.campo.id }, traduci("Password del Bunch (di nuovo)")),
                bunch.riga,
                crea(
                    "label",
                    { class: "spunta", for: capito.id },
                    capito,
                    traduci("Ho capito che cosa contiene il file e chi lo può leggere."),
                ),
                piedeDialogo(
                    crea(
                        "button",
                        {
                            type: "button",
                            class: "bottone",
                            onclick: () => {
                                svuota();
                                chiudi();
                            },
                        },
                        traduci("Annulla"),
                    ),
                    esporta,
                ),
            ),
        { etichetta: titolo },
    );
}

// Every login in clear as JSON or XML: asked here, checked and written natively.
async function esportaInChiaro(app: Applicazione, b: BunchNoto, formato: "json" | "xml"): Promise<void> {
    if (app.foto.aperta?.id !== b.id) {
        app.avviso(traduci("Apri il Bunch per esportarne i login."));
        return;
    }
    const richiesta = await moduloEsportazione(b, formato);
    if (richiesta === undefined) return;
    await app.conGesto(async () => {
        try {
            const { nome } = await comando<{ nome: string }>("nome_esportazione", {
                formato,
                imballo: richiesta.imballo,
            });
            const estensione = nome.slice(nome.lastIndexOf(".") + 1);
            const percorso = await comando<string | null>("salva_file", {
                titolo: traduci("Dove salvo l'esportazione?"),
                nome,
                filtro: estensione.toUpperCase(),
                estensioni: [estensione],
            });
            if (percorso === null) return;
            const esito = await conAttesa(traduci("Preparo l'esportazione…"), (riga) => {
                riga(traduci("Verifico la password."));
                return comando<{ login: number; percorso: string; protetto: boolean }>("esporta", {
                    fileSalvato: percorso,
                    formato,
                    imballo: richiesta.imballo,
                    password: richiesta.password,
                    passwordZip: richiesta.passwordZip,
                });
            });
            app.avviso(
                traduci(
                    "Esportati {0} login in {1}. {2}",
                    esito.login,
                    esito.percorso,
                    esito.protetto
                        ? traduci("Il file è cifrato: tieni da parte la password dello ZIP.")
                        : traduci("Il file NON è protetto: cancellalo appena puoi."),
                ),
                undefined,
                12000,
            );
        } catch (errore) {
            app.avviso(testoFallimento(errore), undefined, 10000);
        }
    });
}
