import { createContext, useContext } from 'react';
import type { Backend } from '../backend/types';

export const BackendContext = createContext<Backend | null>(null);

export function useBackend(): Backend {
  const backend = useContext(BackendContext);
  if (!backend) throw new Error('no backend provided');
  return backend;
}
