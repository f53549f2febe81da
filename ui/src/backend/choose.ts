import { IpcBackend, type ShellWindow } from './ipc';
import { MockBackend } from './mock';
import type { Backend } from './types';

/** Inside the application window the shell's bridge objects are present; anywhere else, the demo. */
export function chooseBackend(win: ShellWindow | undefined): Backend {
  if (win && (win.__QUELMAR_IPC__ || win.__QUELMAR_EVENTS__)) return new IpcBackend(win);
  return new MockBackend();
}
