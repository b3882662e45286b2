// The login route of the open Bunch. The list, the search and the login card fill it.

import { traduci } from "../messaggi";
import type { Applicazione } from "../shell/applicazione";
import { crea } from "../shell/crea";

export function vistaLogin(app: Applicazione): HTMLElement[] {
    return [crea("h1", { class: "titolo-vista" }, app.foto.aperta?.etichetta ?? traduci("Login"))];
}
