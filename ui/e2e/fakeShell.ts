import type { UiEvent } from '../src/backend/types';

/** A shell answer: what the real shell's envelope carries, {ok, value} or {ok: false, error}. */
export type Answer = { ok: true; value: unknown } | { ok: false; error: string };

export interface FakeShellScript {
  /** The answer to each command by name; a command without one is declined as the shell does. */
  answers: Record<string, Answer>;
}

export interface FakeShellControl {
  /** Every command the page called, with its arguments, in order. */
  calls: { cmd: string; args: Record<string, unknown> }[];
  /** Emits "ui-event" to every listener the page holds, as the shell's emission does. */
  emit(payload: UiEvent): void;
}

declare global {
  interface Window {
    __fakeShell?: FakeShellControl;
  }
}

/**
 * Installs the shell's two bridge objects before the page's script runs, which makes the page use
 * its IpcBackend. Runs inside the page (serialised by Playwright): it must not use anything from
 * this module's scope.
 */
export function installFakeShell(script: FakeShellScript): void {
  const callbacks = new Map<number, (payload: unknown) => void>();
  const listeners = new Map<number, { event: string; handler: number }>();
  let nextCallback = 1;
  let nextListener = 1;
  const calls: FakeShellControl['calls'] = [];

  const ipc = {
    invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
      calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
      if (cmd === 'event:listen') {
        const id = nextListener++;
        listeners.set(id, { event: String(args.event), handler: Number(args.handler) });
        return Promise.resolve(id);
      }
      if (cmd === 'event:unlisten') {
        listeners.delete(Number(args.eventId));
        return Promise.resolve(null);
      }
      const answer = script.answers[cmd];
      if (!answer) return Promise.reject(`unknown command ${cmd}`);
      // A fresh copy each time, as a value decoded from the shell's JSON would be.
      return answer.ok ? Promise.resolve(JSON.parse(JSON.stringify(answer.value))) : Promise.reject(answer.error);
    },
    transformCallback(fn: (payload: unknown) => void): number {
      const id = nextCallback++;
      callbacks.set(id, fn);
      return id;
    },
    runCallback(id: number, payload: unknown): void {
      callbacks.get(id)?.(payload);
    },
  };
  const events = {
    unregisterListener(_event: string, listenerId: number): void {
      const listener = listeners.get(listenerId);
      if (listener) callbacks.delete(listener.handler);
    },
  };
  const target = window as unknown as Record<string, unknown>;
  target.__QUELMAR_IPC__ = ipc;
  target.__QUELMAR_EVENTS__ = events;
  window.__fakeShell = {
    calls,
    emit(payload) {
      for (const [id, listener] of listeners) {
        if (listener.event === 'ui-event') ipc.runCallback(listener.handler, { event: 'ui-event', id, payload });
      }
    },
  };
}
