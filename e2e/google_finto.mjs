// The fake Google (sign-in and Drive) on 127.0.0.1, the program built beside the window, and
// the environment that points tovrin at it.

import { spawn } from "node:child_process";
import { resolve } from "node:path";

export const DRIVE_FINTO = resolve(
    process.env.TOVRIN_DRIVE_FINTO ??
        new URL("../build/release/testing/drive_finto/tovrin-drive-finto", import.meta.url).pathname,
);

export async function googleFinto(account = "prova@example.com") {
    const processo = spawn(DRIVE_FINTO, ["--account", account], { stdio: ["ignore", "pipe", "inherit"] });
    const porta = await new Promise((risolvi, rifiuta) => {
        let letto = "";
        processo.stdout.on("data", (d) => {
            letto += d;
            const m = /porta (\d+)/.exec(letto);
            if (m) risolvi(Number(m[1]));
        });
        processo.on("exit", () => rifiuta(new Error("the fake Google did not start")));
    });
    const radice = `http://127.0.0.1:${porta}`;
    return {
        radice,
        ambiente: {
            TOVRIN_GOOGLE_CLIENT_ID: "client-di-prova",
            TOVRIN_GOOGLE_CLIENT_SECRET: "segreto-di-prova",
            TOVRIN_GOOGLE_AUTH: `${radice}/o/oauth2/v2/auth`,
            TOVRIN_GOOGLE_TOKEN: `${radice}/token`,
            TOVRIN_GOOGLE_REVOKE: `${radice}/revoke`,
            TOVRIN_GOOGLE_API: radice,
            BROWSER: new URL("./browser_google.mjs", import.meta.url).pathname,
        },
        // What the fake Drive holds: id, nome, dimensione, revisioni, proprieta of each file.
        file: async () => (await fetch(`${radice}/_finto/file`)).json(),
        ferma: () => processo.kill(),
    };
}
