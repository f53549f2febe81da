import { useEffect, useState, type ReactNode } from 'react';
import type { ConnectionDef, ConnectionKind, Parity, SerialPortEntry } from '../backend/types';
import { INITIAL_FORM, buildConnectionDef, type ConnectionForm } from '../lib/definitions';
import { useBackend } from './BackendContext';

interface Props {
  onClose: () => void;
  onCreate: (def: ConnectionDef) => void;
}

const KIND_OPTIONS: [ConnectionKind, string][] = [
  ['tcp_master', 'TCP Master'],
  ['tcp_slave', 'TCP Slave'],
  ['rtu_master', 'RTU Master'],
];

function Field({ caption, children }: { caption: string; children: ReactNode }) {
  return (
    <label className="field">
      {caption}
      {children}
    </label>
  );
}

export function NewConnectionDialog({ onClose, onCreate }: Props) {
  const backend = useBackend();
  const [form, setForm] = useState<ConnectionForm>(INITIAL_FORM);
  const [ports, setPorts] = useState<SerialPortEntry[]>([]);
  const set = <K extends keyof ConnectionForm>(key: K, value: ConnectionForm[K]) => setForm((f) => ({ ...f, [key]: value }));
  const text = (key: 'name' | 'host' | 'port' | 'unit' | 'timeout' | 'baud', mono = true) => (
    <input className={mono ? 'mono' : undefined} value={form[key]} onChange={(e) => set(key, e.target.value)} />
  );

  // Like a definition the backend refuses, one the page cannot build leaves the dialog open as typed.
  const create = () => {
    const def = buildConnectionDef(form);
    if (def) onCreate(def);
  };

  useEffect(() => {
    let open = true;
    backend.listSerialPorts().then(
      (list) => {
        if (!open) return;
        setPorts(list);
        if (list.length > 0) set('serialPort', list[0]!.name);
      },
      () => {},
    );
    return () => {
      open = false;
    };
  }, [backend]);

  return (
    <div className="modal-backdrop" onClick={onClose}>
      <div className="modal" role="dialog" aria-modal="true" onClick={(e) => e.stopPropagation()}>
        <div className="modal-head">
          <h3>New connection</h3>
          <button type="button" className="icon-btn" onClick={onClose}>
            ✕
          </button>
        </div>
        <div className="kind-switch">
          {KIND_OPTIONS.map(([kind, label]) => (
            <button
              type="button"
              key={kind}
              className={form.kind === kind ? 'kind-opt is-active' : 'kind-opt'}
              onClick={() => set('kind', kind)}
            >
              {label}
            </button>
          ))}
        </div>
        <div className="form-grid">
          <Field caption="Name">{text('name', false)}</Field>
          {form.kind === 'tcp_master' && (
            <>
              <Field caption="Host">{text('host')}</Field>
              <Field caption="Port">{text('port')}</Field>
              <Field caption="Unit ID">{text('unit')}</Field>
              <Field caption="Timeout (ms)">{text('timeout')}</Field>
            </>
          )}
          {form.kind === 'rtu_master' && (
            <>
              <Field caption="Serial port">
                <select value={form.serialPort} onChange={(e) => set('serialPort', e.target.value)}>
                  {ports.length === 0 ? (
                    <option value="">no ports found</option>
                  ) : (
                    ports.map((p, i) => (
                      <option key={i} value={p.name}>
                        {p.name} — {p.description}
                      </option>
                    ))
                  )}
                </select>
              </Field>
              <Field caption="Baud">{text('baud')}</Field>
              <Field caption="Parity">
                <select value={form.parity} onChange={(e) => set('parity', e.target.value as Parity)}>
                  <option value="none">None</option>
                  <option value="even">Even</option>
                  <option value="odd">Odd</option>
                </select>
              </Field>
              <Field caption="Unit ID">{text('unit')}</Field>
            </>
          )}
          {form.kind === 'tcp_slave' && (
            <>
              <Field caption="Bind port">{text('port')}</Field>
              <label className="field field-check">
                Answer any unit ID
                <input type="checkbox" checked={form.anyUnit} onChange={(e) => set('anyUnit', e.target.checked)} />
              </label>
              {!form.anyUnit && <Field caption="Unit ID">{text('unit')}</Field>}
              <p className="field-note">Seeds 16 holding registers (0–15) you can edit live.</p>
            </>
          )}
        </div>
        <div className="modal-foot">
          <button type="button" className="btn btn-ghost" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="btn-primary" onClick={create}>
            Create &amp; start
          </button>
        </div>
      </div>
    </div>
  );
}
