// The snapshot the native side sends with every change ("cambio") and answers to "stato":
// everything the shell draws from. The page keeps no other copy of the engine's state.

export interface CopiaNota {
    id: string;
    tipo: string;
    descrizione: string;
    rif: string;
    formato?: string;
    dissociata?: boolean;
    daAllineare?: boolean;
    morta?: boolean;
    occasionale?: boolean;
    lapide?: { quando: string; nomeDispositivo: string; etichetta: string };
    ultimoEsito?: string;
    ultimoAllineamento?: string;
    attiva: boolean;
    inAttesa: boolean;
    // Google Drive replicas only: whose Drive, and the file's web address.
    account?: string;
    link?: string;
}

export interface BunchNoto {
    id: string;
    etichetta: string;
    // Not secret: the same on every device that holds this Bunch.
    impronta: string;
    aggiunta: string;
    ultimaApertura: string | null;
    copiaPreferita: string | null;
    inAttesa: number;
    copie: CopiaNota[];
}

export interface VoceAllineamento {
    id: string;
    descrizione: string;
    tipo: string;
    occasionale: boolean;
    stato: string;
    ricevuti: number;
    errore: string | null;
    causa: string | null;
}

export interface Allineamento {
    idBunch: string;
    etichetta: string;
    iniziata: number;
    finita: number | null;
    passo: string;
    fatto: number;
    totale: number;
    origine: "utente" | "automatica";
    esito: string | null;
    errore: string | null;
    copie: VoceAllineamento[];
}

export interface Permessi {
    invita: boolean;
    amministra: boolean;
}

export interface UtenteBunch {
    id: string;
    nome: string;
    fondatore: boolean;
    permessi: Permessi;
    revocato: boolean;
    uscito: boolean;
    // Of the signing key; compared aloud, never secret.
    impronta: string;
    io: boolean;
}

// The users of the open Bunch: who opened it, their permissions, and everyone in it.
// Who sees a login, as its card receives it once the Bunch has several users.
export interface ChiLoVede {
    privato: boolean;
    proprietario: { id: string; nome: string };
    accesso: Array<{ id: string; nome: string; accesso: "lettura" | "modifica"; tolto: boolean }>;
    mio: boolean;
    posso: "tutti" | "lettura" | "proprietario" | "modifica";
}

export interface UtentiBunch {
    attivi: boolean;
    multiutente: boolean;
    io: string;
    fondatore: boolean;
    impronta: string;
    permessi: Permessi;
    epoca: number;
    inSospeso: number;
    tardivi: number;
    nascosti: number;
    improntaFondatore: string;
    elenco: UtenteBunch[];
}

export type Fase = "in-corso" | "in-attesa" | "errore" | "ferma";

export interface Fotografia {
    dispositivo: { id: string; nome: string };
    cassaforti: BunchNoto[];
    // elenco names the open Bunch's listing; it changes with every change of its logins.
    aperta: {
        id: string;
        etichetta: string;
        copia: string | null;
        elenco: string;
        utenti: UtentiBunch;
        // Opened with a recovery key: a new key needs no password.
        conRecupero: boolean;
    } | null;
    sincronia: {
        fase: Fase;
        inAttesa: number;
        programmata: number | null;
        riprova: boolean;
        lavori: number;
        corrente: Allineamento | null;
    };
    puoUscire: boolean;
    // Set on a "cambio" caused by another program changing the registry.
    daFuori?: boolean;
}

export interface Impostazioni {
    tema: "auto" | "chiaro" | "scuro";
    lingua: "it" | "en";
    bloccoMinuti: number;
    appuntiSecondi: number;
    riservata: boolean;
    sincroniaMinuti: number;
    violazioni: boolean;
    biometria: boolean;
    [altra: string]: unknown;
}
