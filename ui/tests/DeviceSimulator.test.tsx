import { act, fireEvent, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { CellInput } from '../src/components/CellInput';
import { DeviceSimulator } from '../src/components/DeviceSimulator';
import type { MapDef } from '../src/backend/types';
import { newSlaveMap } from '../src/lib/definitions';
import { emptyMap, slave } from './scripted';

function renderSimulator(map: MapDef | null) {
  const handlers = { onSetRegisters: vi.fn(), onSetBits: vi.fn(), onEditing: vi.fn() };
  const view = render(<DeviceSimulator conn={slave(1, 'Quelmar device')} map={map} {...handlers} />);
  return { ...handlers, rerender: (m: MapDef) => view.rerender(<DeviceSimulator conn={slave(1, 'Quelmar device')} map={m} {...handlers} />) };
}

const section = (title: string) => screen.getByText(title).closest('.slave-section') as HTMLElement;
const rowsOf = (el: HTMLElement) =>
  [...el.querySelectorAll('tbody tr')].map((tr) => [...tr.children].map((td) => td.querySelector('input')?.value ?? td.textContent));

describe('DeviceSimulator', () => {
  it('waits for the first map', () => {
    renderSimulator(null);
    expect(screen.getByText('Loading device map…')).toHaveClass('grid-hint');
    expect(document.querySelector('.subhead-range')).toHaveTextContent('edit any table — masters read what you set here');
  });

  it('shows a new slave: 16 holding registers and three empty tables', () => {
    renderSimulator(newSlaveMap());
    const holding = section('Holding registers');
    expect(within(holding).getByText('16 pts')).toBeInTheDocument();
    const rows = rowsOf(holding);
    expect(rows[0]).toEqual(['0', '40001', '0000', '0']);
    expect(rows[15]).toEqual(['15', '40016', '0096', '150']);
    for (const title of ['Input registers', 'Coils', 'Discrete inputs']) {
      expect(within(section(title)).getByText('0 pts')).toBeInTheDocument();
      expect(within(section(title)).getByText('no points defined')).toBeInTheDocument();
    }
  });

  it('lists every point of overlapping ranges in range order, without padding references', () => {
    renderSimulator({
      holding: [],
      input: [{ start: 2, values: [1, 2] }, { start: 3, values: [9] }],
      coils: [{ start: 0, values: [true] }],
      discrete: [{ start: 0, values: [false] }],
    });
    expect(rowsOf(section('Input registers'))).toEqual([['2', '30003', '0001', '1'], ['3', '30004', '0002', '2'], ['3', '30004', '0009', '9']]);
    expect(within(section('Input registers')).getByText('3 pts')).toBeInTheDocument();
    expect(rowsOf(section('Coils'))).toEqual([['0', '1', 'ON']]);
    expect(rowsOf(section('Discrete inputs'))).toEqual([['0', '10001', 'OFF']]);
  });

  it('sends one value per edit and reports editing', async () => {
    const sim = renderSimulator({ ...emptyMap(), holding: [{ start: 0, values: [0, 0, 0, 7] }], coils: [{ start: 0, values: [false, false, false, false, false, true] }] });
    const cell = screen.getByDisplayValue('7');
    await userEvent.click(cell);
    expect(sim.onEditing).toHaveBeenLastCalledWith(true);
    await userEvent.clear(cell);
    await userEvent.type(cell, '300{Enter}');
    expect(sim.onSetRegisters).toHaveBeenCalledWith('holding', 3, [300]);
    expect(sim.onEditing).toHaveBeenLastCalledWith(false);
    await userEvent.click(screen.getByText('ON'));
    expect(sim.onSetBits).toHaveBeenCalledWith('coils', 5, [false]);
    sim.rerender({ ...emptyMap(), holding: [{ start: 0, values: [0, 0, 0, 300] }] });
    expect(screen.getByText('012C')).toBeInTheDocument();
  });

  it('counts focus across cells: moving from one cell to the next keeps editing on', () => {
    const sim = renderSimulator({ ...emptyMap(), holding: [{ start: 0, values: [1, 2] }] });
    const [a, b] = screen.getAllByRole('textbox');
    act(() => a!.focus());
    act(() => b!.focus());
    expect(sim.onEditing.mock.calls.map(([v]) => v)).toEqual([true, false, true]);
    act(() => b!.blur());
    expect(sim.onEditing).toHaveBeenLastCalledWith(false);
    expect(sim.onSetRegisters).not.toHaveBeenCalled();
  });

  it('stops reporting editing when the view goes while a cell has the focus', () => {
    const handlers = { onSetRegisters: vi.fn(), onSetBits: vi.fn(), onEditing: vi.fn() };
    const map = { ...emptyMap(), holding: [{ start: 0, values: [1] }] };
    const view = render(<DeviceSimulator conn={slave(1)} map={map} {...handlers} />);
    act(() => screen.getByRole('textbox').focus());
    view.unmount();
    expect(handlers.onEditing).toHaveBeenLastCalledWith(false);
    expect(handlers.onSetRegisters).not.toHaveBeenCalled();
  });
});

describe('CellInput', () => {
  function renderCell(value: number) {
    const onCommit = vi.fn();
    const focus = vi.fn();
    const view = render(<CellInput value={value} onCommit={onCommit} focus={focus} />);
    const input = screen.getByRole('textbox') as HTMLInputElement;
    return { onCommit, focus, input, rerender: (v: number) => view.rerender(<CellInput value={v} onCommit={onCommit} focus={focus} />) };
  }

  it.each([
    ['-1', [65535]],
    ['70000', [4464]],
    ['12.9', [12]],
    ['0x1F', [31]],
    ['', [0]],
    ['  8 ', [8]],
    ['abc', []],
    ['Infinity', []],
  ])('commits %j as %j on leaving', (text, sent) => {
    const cell = renderCell(5);
    act(() => cell.input.focus());
    fireEvent.change(cell.input, { target: { value: text } });
    act(() => cell.input.blur());
    expect(cell.onCommit.mock.calls.map(([v]) => v)).toEqual(sent);
    expect(cell.focus.mock.calls.map(([d]) => d)).toEqual([1, -1]);
  });

  it('leaves typed text alone while focused and sends it when changed', () => {
    const cell = renderCell(5);
    act(() => cell.input.focus());
    fireEvent.change(cell.input, { target: { value: '6' } });
    cell.rerender(9);
    expect(cell.input.value).toBe('6');
    act(() => cell.input.blur());
    expect(cell.onCommit.mock.calls).toEqual([[6]]);
  });

  // Clicking through cells must not write their old numbers back: over a value a master wrote
  // meanwhile, or as new ranges of a stopped slave's saved map.
  it.each([
    ['untouched', []],
    ['typed over and put back', ['7', '5']],
  ])('sends nothing for a cell left %s, and shows the newer value', (_label, typing) => {
    const cell = renderCell(5);
    act(() => cell.input.focus());
    for (const text of typing) fireEvent.change(cell.input, { target: { value: text } });
    cell.rerender(9);
    expect(cell.input.value).toBe('5');
    act(() => cell.input.blur());
    expect(cell.onCommit).not.toHaveBeenCalled();
    expect(cell.input.value).toBe('9');
    expect(cell.focus.mock.calls.map(([d]) => d)).toEqual([1, -1]);
  });

  it('keeps showing text that was not sent until the value next changes', () => {
    const cell = renderCell(5);
    act(() => cell.input.focus());
    fireEvent.change(cell.input, { target: { value: 'abc' } });
    act(() => cell.input.blur());
    cell.rerender(5);
    expect(cell.input.value).toBe('abc');
    cell.rerender(11);
    expect(cell.input.value).toBe('11');
  });
});
