import '@fontsource/ibm-plex-sans/400.css';
import '@fontsource/ibm-plex-sans/500.css';
import '@fontsource/ibm-plex-sans/600.css';
import '@fontsource/ibm-plex-mono/400.css';
import '@fontsource/ibm-plex-mono/500.css';
import '@fontsource/ibm-plex-mono/600.css';
import './styles/theme.css';
import { createRoot } from 'react-dom/client';
import { chooseBackend } from './backend/choose';
import type { ShellWindow } from './backend/ipc';
import { App } from './components/App';
import { keepPulsesOnBeat } from './lib/pulse';

// Decided once, when the script loads; every component uses this one instance.
const backend = chooseBackend(typeof window === 'undefined' ? undefined : (window as ShellWindow));

keepPulsesOnBeat(document);
createRoot(document.getElementById('root')!).render(<App backend={backend} />);
