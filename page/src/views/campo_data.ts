// The date-and-time fields of obsolescence: shown in local time, sent as ISO in UTC. An empty
// or unreadable field sends null, which the native side takes as "now" or "not known".

import { crea } from "../shell/crea";

// The field, filled with `valore` (an ISO time), now, or nothing.
export function campoData(id: string, valore: string | null | "adesso"): HTMLInputElement {
    const campo = crea("input", { id, type: "datetime-local", class: "campo" });
    const data = valore === "adesso" ? new Date() : valore === null ? null : new Date(valore);
    if (data !== null && !Number.isNaN(data.getTime())) {
        data.setSeconds(0, 0);
        campo.value = new Date(data.getTime() - data.getTimezoneOffset() * 60000).toISOString().slice(0, 16);
    }
    return campo;
}

export function dataDaCampo(campo: HTMLInputElement): string | null {
    if (campo.value === "") return null;
    const data = new Date(campo.value);
    return Number.isNaN(data.getTime()) ? null : data.toISOString();
}
