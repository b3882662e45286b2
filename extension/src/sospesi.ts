// Logins typed into pages, held in the background's memory while the user is asked whether
// to save them: one per tab, dropped once answered, dismissed or two minutes old.

export const DURATA_MS = 120_000;

export interface Login {
    url: string;
    utente: string;
    password: string;
}

export interface Proposta {
    tipo: "nuovo" | "aggiorna";
    nome: string;
}

interface Voce extends Login {
    id: string;
    scade: number;
    // Set once tovrin said the login is new or changed; until then nothing is shown.
    proposta: Proposta | null;
}

export class Sospesi {
    private readonly voci = new Map<number, Voce>();

    constructor(private readonly nuovoId: () => string) {}

    private viva(scheda: number, adesso: number): Voce | null {
        const v = this.voci.get(scheda);
        if (v === undefined) return null;
        if (adesso < v.scade) return v;
        this.voci.delete(scheda);
        return null;
    }

    // A login just submitted in a tab; it replaces the tab's previous one. Null when the very
    // same login already waits there: a click on the submit button and the form's submission
    // report it twice.
    metti(scheda: number, login: Login, adesso: number): string | null {
        const v = this.viva(scheda, adesso);
        if (v !== null && v.url === login.url && v.utente === login.utente && v.password === login.password)
            return null;
        const id = this.nuovoId();
        this.voci.set(scheda, { ...login, id, scade: adesso + DURATA_MS, proposta: null });
        return id;
    }

    // tovrin's verdict on the login `id`; false when it is no longer the one waiting.
    proponi(scheda: number, id: string, proposta: Proposta, adesso: number): boolean {
        const v = this.viva(scheda, adesso);
        if (v === null || v.id !== id) return false;
        v.proposta = proposta;
        return true;
    }

    // What the tab's page should offer, without the password, and for how much longer.
    daMostrare(scheda: number, adesso: number): { id: string; proposta: Proposta; restaMs: number } | null {
        const v = this.viva(scheda, adesso);
        if (v === null || v.proposta === null) return null;
        return { id: v.id, proposta: { ...v.proposta }, restaMs: v.scade - adesso };
    }

    // Takes the login `id` out for the user's answer: it is no longer held afterwards.
    prendi(scheda: number, id: string, adesso: number): (Login & Proposta) | null {
        const v = this.viva(scheda, adesso);
        if (v === null || v.id !== id || v.proposta === null) return null;
        this.voci.delete(scheda);
        return { url: v.url, utente: v.utente, password: v.password, ...v.proposta };
    }

    // Drops the tab's login, only the one `id` when given.
    scarta(scheda: number, id?: string): void {
        const v = this.voci.get(scheda);
        if (v !== undefined && (id === undefined || v.id === id)) this.voci.delete(scheda);
    }

    quante(): number {
        return this.voci.size;
    }
}
