import { useCallback, useEffect, useRef, useState } from 'react';
import type {
  Backend,
  BitTable,
  ConnectionDef,
  ConnectionSummary,
  MapDef,
  PollDef,
  PollOutcome,
  RegisterTable,
  UiEvent,
  WriteOp,
} from '../backend/types';
import { trafficTimestamp } from '../lib/time';
import { BackendContext } from './BackendContext';
import { ConnectionTree } from './ConnectionTree';
import { DeviceSimulator } from './DeviceSimulator';
import { EmptyState } from './EmptyState';
import { isSlave } from './kinds';
import { NewConnectionDialog } from './NewConnectionDialog';
import { PollGrid } from './PollGrid';
import { StatusBar } from './StatusBar';
import { Toolbar } from './Toolbar';
import { TrafficLog } from './TrafficLog';
import { MAX_TRAFFIC_LINES, appendLines, type TrafficLine } from './traffic';
import { saveDownload } from './download';
import { onBeat } from '../lib/beat';

export const SLAVE_MAP_REFRESH_MS = 700;
// Drawing new traffic lines costs the window a frame, and without a GPU a frame is expensive
// whatever it shows: what arrives between two beats of the page (lib/beat.ts) is drawn together on
// the next one, in the frame the lamps' pulse steps in anyway. A flood is thus drawn at most once a
// beat, the frames between staying free for the rest of the page and for command answers. One
// flush draws at most MAX_LINES_PER_FLUSH new lines.
const MAX_LINES_PER_FLUSH = MAX_TRAFFIC_LINES;

type Outcomes = Map<number, Map<number, PollOutcome>>;

const NO_POLLS: PollDef[] = [];
const NO_OUTCOMES: ReadonlyMap<number, PollOutcome> = new Map();
const ignore = () => {};

export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

/** Events that arrive between two frames, applied to the state together. */
interface Pending {
  lines: TrafficLine[];
  outcomes: [number, number, PollOutcome][];
  scheduled: boolean;
}

export function App({ backend }: { backend: Backend }) {
  const [conns, setConns] = useState<ConnectionSummary[]>([]);
  const [selection, setSelection] = useState<number | null>(null);
  const [polls, setPolls] = useState<Map<number, PollDef[]>>(new Map());
  const [outcomes, setOutcomes] = useState<Outcomes>(new Map());
  const [lines, setLines] = useState<TrafficLine[]>([]);
  const [format, setFormat] = useState('u16');
  const [order, setOrder] = useState('abcd');
  const [dialogOpen, setDialogOpen] = useState(false);
  const [status, setStatus] = useState('ready');
  const [frames, setFrames] = useState(0);
  const [slaveMap, setSlaveMap] = useState<MapDef | null>(null);

  const frameTally = useRef(0);
  const nextLineKey = useRef(0);
  const editing = useRef(false);
  const pending = useRef<Pending>({ lines: [], outcomes: [], scheduled: false });
  const valuesShown = useRef(false);

  const refresh = useCallback(async () => {
    try {
      const list = await backend.listConnections();
      setConns(list);
      setSelection((current) => {
        if (current !== null) return current;
        return (list.find((c) => !isSlave(c.kind)) ?? list[0])?.id ?? null;
      });
      const next = new Map<number, PollDef[]>();
      for (const c of list) {
        if (!isSlave(c.kind)) next.set(c.id, await backend.getPolls(c.id));
      }
      setPolls(next);
    } catch {
      // A refresh that fails is abandoned; what it had already set stays.
    }
  }, [backend]);

  // A flood of events must not redraw the page once per event: traffic lines and outcomes are
  // gathered and applied together on the next beat; what one flush cannot draw waits for the beat
  // after. The buffer never holds more lines than could be shown.
  const flush = useCallback((reschedule: () => void) => {
    const batch = pending.current;
    const lines = batch.lines.splice(0, MAX_LINES_PER_FLUSH);
    const outcomes = batch.outcomes;
    batch.outcomes = [];
    batch.scheduled = false;
    setFrames(frameTally.current);
    if (lines.length > 0) setLines((prev) => appendLines(prev, lines));
    if (outcomes.length > 0) {
      valuesShown.current = true;
      setOutcomes((prev) => {
        const next: Outcomes = new Map(prev);
        const touched = new Set<number>();
        for (const [conn, pollId, outcome] of outcomes) {
          if (!touched.has(conn)) {
            next.set(conn, new Map(prev.get(conn)));
            touched.add(conn);
          }
          next.get(conn)!.set(pollId, outcome);
        }
        return next;
      });
    }
    if (batch.lines.length > 0) reschedule();
  }, []);

  useEffect(() => {
    let cancel = ignore;
    const schedule = () => {
      if (pending.current.scheduled) return;
      pending.current.scheduled = true;
      const run = () => {
        cancel = ignore;
        flush(schedule);
      };
      if (valuesShown.current) {
        cancel = onBeat(run);
      } else {
        // Until the first poll outcome is shown, what arrives is shown as soon as the shell's batch
        // that brought it has been handled: the page has no live value to show yet.
        const timer = setTimeout(run, 0);
        cancel = () => clearTimeout(timer);
      }
    };
    const handle = (event: UiEvent) => {
      switch (event.type) {
        case 'traffic': {
          frameTally.current += 1;
          const batch = pending.current.lines;
          batch.push({
            key: nextLineKey.current++,
            conn: event.conn,
            dir: event.dir,
            hex: event.hex,
            note: event.note,
            ts: trafficTimestamp(),
          });
          if (batch.length > 2 * MAX_TRAFFIC_LINES) batch.splice(0, batch.length - MAX_TRAFFIC_LINES);
          schedule();
          break;
        }
        case 'poll':
          pending.current.outcomes.push([event.conn, event.poll_id, event.outcome]);
          schedule();
          break;
        case 'conn_state':
          void refresh();
          break;
        case 'write_result':
          setStatus(event.ok ? 'write accepted' : `write failed: ${event.text}`);
          break;
        default:
          break;
      }
    };
    void refresh();
    const unsubscribe = backend.onEvent((event) => {
      if (event && typeof event === 'object') handle(event);
    });
    return () => {
      cancel();
      unsubscribe();
    };
  }, [backend, refresh, flush]);

  // The page says "workspace saved" once it has handed the file over; the window writes it later
  // and may fail, and then its text replaces what the page said.
  useEffect(() => backend.onSaveFailed?.((detail) => setStatus(`save failed: ${detail}`)), [backend]);

  // The selected slave's map is fetched now and every SLAVE_MAP_REFRESH_MS, except while a register
  // cell is being edited; every new connection list or selection starts the polling afresh.
  useEffect(() => {
    const conn = conns.find((c) => c.id === selection);
    if (!conn || !isSlave(conn.kind)) {
      setSlaveMap(null);
      return;
    }
    let current = true;
    const fetchMap = () => {
      if (editing.current) return;
      backend.getSlaveMap(conn.id).then((map) => {
        if (current) setSlaveMap(map);
      }, ignore);
    };
    fetchMap();
    const timer = setInterval(fetchMap, SLAVE_MAP_REFRESH_MS);
    return () => {
      current = false;
      clearInterval(timer);
    };
  }, [backend, conns, selection]);

  const openDialog = useCallback(() => setDialogOpen(true), []);
  const closeDialog = useCallback(() => setDialogOpen(false), []);

  const onStart = useCallback(
    (id: number) => {
      backend.startConnection(id).then(refresh, ignore);
    },
    [backend, refresh],
  );
  const onStop = useCallback(
    (id: number) => {
      backend.stopConnection(id).then(refresh, ignore);
    },
    [backend, refresh],
  );
  const onRemove = useCallback(
    (id: number) => {
      backend.removeConnection(id).then(() => {
        setSelection((current) => (current === id ? null : current));
        return refresh();
      }, ignore);
    },
    [backend, refresh],
  );
  const onCreate = useCallback(
    async (def: ConnectionDef) => {
      try {
        const id = await backend.addConnection(def);
        await backend.startConnection(id);
        setSelection(id);
        setDialogOpen(false);
        await refresh();
      } catch {
        // The dialog stays open with what was typed; nothing is shown.
      }
    },
    [backend, refresh],
  );
  const onWrite = useCallback(
    (op: WriteOp) => {
      if (selection === null) return;
      backend.writeValue(selection, op).catch((error: unknown) => setStatus(`write failed: ${errorText(error)}`));
    },
    [backend, selection],
  );
  const onWriteRefused = useCallback((reason: string) => setStatus(`write failed: ${reason}`), []);
  // A slave-map edit is followed at once by a fetch, so the view shows what the backend now holds.
  const editSlave = useCallback(
    (edit: (id: number) => Promise<unknown>) => {
      if (selection === null) return;
      edit(selection)
        .then(() => backend.getSlaveMap(selection))
        .then(setSlaveMap, ignore);
    },
    [backend, selection],
  );
  const onSetRegisters = useCallback(
    (table: RegisterTable, start: number, values: number[]) =>
      editSlave((id) => backend.setSlaveRegisters(id, table, start, values)),
    [backend, editSlave],
  );
  const onSetBits = useCallback(
    (table: BitTable, start: number, values: boolean[]) => editSlave((id) => backend.setSlaveBits(id, table, start, values)),
    [backend, editSlave],
  );
  const onEditing = useCallback((value: boolean) => {
    editing.current = value;
  }, []);
  const onSave = useCallback(() => {
    backend.saveWorkspace().then((text) => {
      saveDownload(text, 'workspace.qlws');
      setStatus('workspace saved');
    }, ignore);
  }, [backend]);

  const selected = conns.find((c) => c.id === selection) ?? null;
  let centre;
  if (!selected) centre = <EmptyState onNew={openDialog} />;
  else if (isSlave(selected.kind))
    centre = (
      <DeviceSimulator conn={selected} map={slaveMap} onSetRegisters={onSetRegisters} onSetBits={onSetBits} onEditing={onEditing} />
    );
  else
    centre = (
      <PollGrid
        conn={selected}
        polls={polls.get(selected.id) ?? NO_POLLS}
        outcomes={outcomes.get(selected.id) ?? NO_OUTCOMES}
        format={format}
        order={order}
        onFormat={setFormat}
        onOrder={setOrder}
        onWrite={onWrite}
        onWriteRefused={onWriteRefused}
      />
    );

  return (
    <BackendContext.Provider value={backend}>
      <div className={dialogOpen ? 'app dialog-open' : 'app'}>
        <div className="scanlines" aria-hidden="true" />
        <Toolbar isMock={backend.isMock} onNew={openDialog} onSave={onSave} />
        <div className="body">
          <ConnectionTree
            conns={conns}
            selected={selection}
            onSelect={setSelection}
            onStart={onStart}
            onStop={onStop}
            onRemove={onRemove}
            onAdd={openDialog}
          />
          <main className="center">
            {centre}
            <TrafficLog lines={lines} conns={conns} />
          </main>
        </div>
        <StatusBar conn={selected} frames={frames} status={status} isMock={backend.isMock} />
        {dialogOpen && <NewConnectionDialog onClose={closeDialog} onCreate={onCreate} />}
      </div>
    </BackendContext.Provider>
  );
}
