// What the Bunch cards need beyond the snapshot, asked of the native side (avvisi_bunch): the
// single-replica warning, the recovered conflict copies and the family of each Bunch. Asked
// again only when what it depends on changed, or when an action says so.

import { comando } from "../host";
import type { Applicazione } from "../shell/applicazione";
import { dialogoAperto } from "../shell/dialoghi";
import type { Fotografia } from "../shell/stato";

export interface ConflittoRipreso {
    copia: string;
    descrizione: string;
    blocchi: number;
    // Taken back from the place's own versions (Google Drive), not from a copy beside it.
    versione: boolean;
}

export interface Rilievo {
    genere: "isola" | "ponte-unico" | "dispositivo-assente" | "stesso-disco" | "da-collegare";
    ponte?: string;
    nome?: string;
    giorni?: number;
    disco?: string;
    quante?: number;
}

export interface Duplicato {
    genere: "stessa-via" | "copiata";
    repliche: { id: string; descrizione: string }[];
    // stessa-via: the folder record to take off the list; copiata: the one to renew.
    togli?: string | null;
    nuova?: string | null;
}

// A replica the open Bunch knows, and how it stands from this device.
export interface SorellaNota {
    id: string;
    descrizione: string;
    tipo: string;
    occasionale: boolean;
    morta: string | null;
    giorni: number | null;
    vista: { nome: string; quando: string } | null;
    situazione: "collegata" | "dissociata" | "non-qui" | "non-collegata";
    copia: string | null;
}

export interface Famiglia {
    aperta: boolean;
    proceduraVista: boolean;
    rilievi: Rilievo[];
    duplicati: Duplicato[];
    sorelle: SorellaNota[];
    riassunto: { dispositivi: number; ponti: number; pontiQui: number } | null;
}

export interface AvvisiBunch {
    unica: "drive" | "browser" | "sincronizzata" | "altro" | null;
    conflitti: ConflittoRipreso[];
    famiglia: Famiglia;
    // Replicas in Google's desktop folder, when Drive online is at hand.
    cartellaDrive: { copia: string; descrizione: string }[];
}

let avvisi: Record<string, AvvisiBunch> = {};
let chiaveAvvisi = "";

function dipendenze(foto: Fotografia): string {
    return JSON.stringify([
        foto.cassaforti.map((b) => [b.id, b.copie.map((c) => [c.id, c.attiva, c.rif, c.morta, c.occasionale])]),
        foto.aperta,
        foto.sincronia.corrente?.finita ?? null,
    ]);
}

export function avvisiDi(idBunch: string): AvvisiBunch | undefined {
    return avvisi[idBunch];
}

// Called at every draw of the panel.
export function aggiornaAvvisi(app: Applicazione): void {
    const chiave = dipendenze(app.foto);
    if (chiave === chiaveAvvisi) return;
    chiaveAvvisi = chiave;
    comando<Record<string, AvvisiBunch>>("avvisi_bunch")
        .then((nuovi) => {
            if (JSON.stringify(nuovi) === JSON.stringify(avvisi)) return;
            avvisi = nuovi;
            // Never behind a dialog: the next change draws it.
            if (app.rotta.vista === "cassaforti" && !dialogoAperto()) app.disegna();
        })
        .catch(() => {
            chiaveAvvisi = "";
        });
}

// After an action whose effect the snapshot does not show (a replica marked unreachable).
export function rinfrescaAvvisi(app: Applicazione): void {
    chiaveAvvisi = "";
    aggiornaAvvisi(app);
}
