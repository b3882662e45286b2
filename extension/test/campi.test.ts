import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { campiDaRiempire, loginInviato, type Campo } from "../src/campi";

// A field from a short description: "password", "email!" (hidden), "text-" (read-only),
// "text@2" (in form 2), "text~username" (autocomplete), "password=secret" (its value).
function campo(descrizione: string): Campo {
    const m = /^([a-z]*)(!?)(-?)(?:@(-?\d+))?(?:~([a-z -]+))?(?:=(.*))?$/.exec(descrizione);
    if (m === null) throw new Error(descrizione);
    return {
        tipo: m[1]!,
        visibile: m[2] === "",
        modificabile: m[3] === "",
        modulo: m[4] === undefined ? 0 : Number(m[4]),
        autocompletamento: m[5] ?? "",
        valore: m[6] ?? "",
    };
}
const campi = (...d: string[]): Campo[] => d.map(campo);

describe("where a login is written", () => {
    const casi: Array<[string, Campo[], number | null, number | null]> = [
        ["user then password", campi("text", "password"), 0, 1],
        ["the nearest user field before the password", campi("text", "email", "password"), 1, 2],
        ["a field marked username wins over a nearer one", campi("text~username", "text", "password"), 0, 2],
        ["no type counts as text", campi("", "password"), 0, 1],
        ["a user field after the password is not one", campi("password", "text"), null, 0],
        ["hidden or read-only user fields are skipped", campi("text", "email!", "text-", "password"), 0, 3],
        ["hidden password fields are skipped", campi("text", "password!", "text", "password"), 2, 3],
        ["read-only password fields are skipped", campi("password-", "password"), null, 1],
        ["a search box in another form is not the user", campi("text@1", "password@2"), null, 1],
        ["a field in no form pairs only with a password in none", campi("text@-1", "password@0"), null, 1],
        ["formless login", campi("text@-1", "password@-1"), 0, 1],
        ["the current password before a new one", campi("text", "password~new-password", "password~current-password"), 0, 2],
        ["otherwise the first password", campi("text", "password", "password"), 0, 1],
        ["checkbox and number fields are no user", campi("checkbox", "number", "password"), null, 2],
        ["tel only when marked username", campi("tel~username", "password"), 0, 1],
        ["first step: the field marked username", campi("text", "text~username"), 1, null],
        ["first step: the only email field", campi("text", "email"), 1, null],
        ["two email fields and no mark: nothing", campi("email", "email"), null, null],
        ["hidden username: nothing", campi("text!~username"), null, null],
        ["empty page", [], null, null],
    ];
    for (const [nome, c, utente, password] of casi)
        test(nome, () => assert.deepEqual(campiDaRiempire(c), { utente, password }));
});

describe("the login just submitted", () => {
    const casi: Array<[string, Campo[], { utente: string; password: string } | null]> = [
        ["user and password", campi("text=anna", "password=s3gr3to"), { utente: "anna", password: "s3gr3to" }],
        ["the user is trimmed, the password never", campi("email= anna@x.it ", "password= a b "), { utente: "anna@x.it", password: " a b " }],
        ["no user field", campi("password=p"), { utente: "", password: "p" }],
        ["an empty password is no login", campi("text=anna", "password="), null],
        ["a hidden password is no login", campi("text=anna", "password!=p"), null],
        ["an empty field before is passed over", campi("text=anna", "text=", "password=p"), { utente: "anna", password: "p" }],
        ["change of password: the new one", campi("text=anna", "password=vecchia", "password=nuova", "password=nuova"), { utente: "anna", password: "nuova" }],
        ["old and new: the last", campi("password=vecchia", "password=nuova"), { utente: "", password: "nuova" }],
        ["marked as new", campi("password~new-password=nuova", "password~current-password=vecchia"), { utente: "", password: "nuova" }],
        ["the user comes before the first password", campi("password=vecchia", "text=nota", "password=nuova"), { utente: "", password: "nuova" }],
        ["second step: the hidden username", campi("hidden!~username=anna", "password=p"), { utente: "anna", password: "p" }],
        ["a visible user wins over the hidden one", campi("hidden!~username=vecchio", "text=anna", "password=p"), { utente: "anna", password: "p" }],
        ["a user field of another form is not read", campi("text@1=cerca", "password@2=p"), { utente: "", password: "p" }],
    ];
    for (const [nome, c, atteso] of casi) test(nome, () => assert.deepEqual(loginInviato(c), atteso));
});
