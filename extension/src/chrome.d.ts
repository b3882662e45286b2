// The few extension APIs the extension uses, in their promise form (Chromium 102+, Firefox 115+:
// the same calls exist as `chrome.*` in Chromium and `browser.*` in Firefox).

declare namespace chrome {
    interface Evento<F> {
        addListener(f: F): void;
        removeListener(f: F): void;
    }

    namespace runtime {
        interface Porta {
            postMessage(messaggio: unknown): void;
            disconnect(): void;
            readonly onMessage: Evento<(messaggio: unknown) => void>;
            readonly onDisconnect: Evento<(porta: Porta) => void>;
            // Firefox tells why a port closed here; Chromium in runtime.lastError.
            readonly error?: { message?: string } | null;
        }

        interface Mittente {
            id?: string;
            url?: string;
            frameId?: number;
            tab?: tabs.Scheda;
        }

        const id: string;
        const lastError: { message?: string } | undefined;
        function getURL(percorso: string): string;
        function connectNative(applicazione: string): Porta;
        function sendNativeMessage(applicazione: string, messaggio: object): Promise<unknown>;
        function sendMessage(messaggio: unknown): Promise<unknown>;
        // Returning true keeps sendResponse valid after the listener returns.
        const onMessage: Evento<
            (messaggio: unknown, mittente: Mittente, rispondi: (risposta?: unknown) => void) => boolean | undefined
        >;
    }

    namespace storage {
        interface Area {
            get(chiavi: string | string[]): Promise<Record<string, unknown>>;
            set(valori: Record<string, unknown>): Promise<void>;
            remove(chiavi: string | string[]): Promise<void>;
        }
        const local: Area;
    }

    namespace tabs {
        interface Scheda {
            id?: number;
            url?: string;
        }
        function query(filtro: { active?: boolean; currentWindow?: boolean }): Promise<Scheda[]>;
        function sendMessage(scheda: number, messaggio: unknown, opzioni?: { frameId?: number }): Promise<unknown>;
        const onRemoved: Evento<(scheda: number) => void>;
    }

    namespace scripting {
        interface Bersaglio {
            tabId: number;
            frameIds?: number[];
        }
        interface Risultato {
            frameId: number;
            result?: unknown;
        }
        function executeScript(iniezione: { target: Bersaglio; files: string[] }): Promise<Risultato[]>;
        function executeScript<A extends unknown[]>(iniezione: {
            target: Bersaglio;
            func: (...argomenti: A) => unknown;
            args: A;
        }): Promise<Risultato[]>;
    }

    namespace i18n {
        function getUILanguage(): string;
    }
}
