import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { PollGrid } from '../src/components/PollGrid';
import type { PollDef, PollOutcome } from '../src/backend/types';
import { master, poll } from './scripted';

function renderGrid(props: { polls: PollDef[]; outcomes?: [number, PollOutcome][]; format?: string; order?: string }) {
  const handlers = { onFormat: vi.fn(), onOrder: vi.fn(), onWrite: vi.fn(), onWriteRefused: vi.fn() };
  const make = (p: typeof props) => (
    <PollGrid
      conn={master(1, 'Field master')}
      polls={p.polls}
      outcomes={new Map(p.outcomes ?? [])}
      format={p.format ?? 'u16'}
      order={p.order ?? 'abcd'}
      {...handlers}
    />
  );
  const view = render(make(props));
  return { ...handlers, rerender: (p: typeof props) => view.rerender(make(p)) };
}

const regs = (...values: number[]): PollOutcome => ({ status: 'registers', values });
const rows = () => [...document.querySelectorAll('.reg-table tbody tr')].map((tr) => [...tr.children].map((td) => td.textContent));
const wordOrder = () => screen.getByLabelText('word order') as HTMLSelectElement;

describe('PollGrid', () => {
  it('shows a master without polls', () => {
    renderGrid({ polls: [] });
    expect(screen.getByText('This connection has no polls.')).toBeInTheDocument();
    expect(screen.getByText('Select a poll to view its data.')).toHaveClass('grid-hint');
    expect(document.querySelector('.grid-subhead')).toBeNull();
    expect(wordOrder()).toBeDisabled();
    expect(screen.getByLabelText('format')).toBeEnabled();
    expect(document.querySelector('.write-bar')).toBeNull();
  });

  it('waits for the first response with the write bar already there', () => {
    renderGrid({ polls: [poll(1, 'read_holding', 0, 8)] });
    expect(screen.getByText('Waiting for first response…')).toBeInTheDocument();
    expect(document.querySelector('.subhead-range')).toHaveTextContent('8 points @ 40001 · every 700 ms');
    expect(document.querySelector('.subhead-fn')).toHaveTextContent('Read Holding Registers (FC03)');
    expect(screen.getByText('Write holding')).toBeInTheDocument();
    expect(wordOrder()).toBeEnabled();
  });

  it.each<[string, PollDef, PollOutcome, string, string[][]]>([
    ['u16 rows', poll(1, 'read_holding', 100, 2), regs(0x0001, 0xffff), 'u16', [['100', '40101', '0001', '1'], ['101', '40102', 'FFFF', '65535']]],
    ['u32 over a group', poll(1, 'read_input', 0, 3), regs(0x0001, 0x86a0, 7), 'u32', [['0', '30001', '0001 86A0', '100000']]],
    ['u64 over ten registers', poll(1, 'read_holding', 0, 10), regs(0, 0, 0, 1, 0, 0, 0, 2, 9, 9), 'u64', [['0', '40001', '0000 0000 0000 0001', '1'], ['4', '40005', '0000 0000 0000 0002', '2']]],
    ['f64 over three registers', poll(1, 'read_holding', 0, 3), regs(1, 2, 3), 'f64', []],
    ['coils', poll(1, 'read_coils', 0, 2), { status: 'bits', values: [true, false] }, 'u32', [['0', '00001', 'ON'], ['1', '00002', 'OFF']]],
    ['discrete inputs', poll(1, 'read_discrete_inputs', 5, 1), { status: 'bits', values: [true] }, 'u16', [['5', '10006', 'ON']]],
  ])('draws %s', (_label, p, outcome, format, want) => {
    renderGrid({ polls: [p], outcomes: [[p.id, outcome]], format });
    expect(screen.getAllByRole('columnheader').map((th) => th.textContent)).toEqual(
      outcome.status === 'bits' ? ['ADDR', 'REF', 'STATE'] : ['ADDR', 'REF', 'HEX', 'VALUE'],
    );
    expect(rows()).toEqual(want);
  });

  it.each<[PollOutcome, string, string, string]>([
    [{ status: 'exception', code: 2, text: 'ILLEGAL DATA ADDRESS' }, 'banner banner-exc', 'EXC 02', 'ILLEGAL DATA ADDRESS'],
    [{ status: 'exception', code: 11, text: 'GATEWAY TARGET DEVICE FAILED TO RESPOND' }, 'banner banner-exc', 'EXC 11', 'GATEWAY TARGET DEVICE FAILED TO RESPOND'],
    [{ status: 'error', text: 'timed out' }, 'banner banner-err', 'ERR', 'timed out'],
  ])('shows %j as a banner', (outcome, cls, badge, text) => {
    renderGrid({ polls: [poll(1)], outcomes: [[1, outcome]] });
    expect(document.querySelector('.banner')!.className).toBe(cls);
    expect(document.querySelector('.banner-code')).toHaveTextContent(badge);
    expect(document.querySelector('.banner-text')).toHaveTextContent(text);
    expect(document.querySelector('.reg-table')).toBeNull();
  });

  it('redraws only the values whose text changes', () => {
    const p = poll(1, 'read_holding', 0, 2);
    const grid = renderGrid({ polls: [p], outcomes: [[1, regs(5, 6)]] });
    const [first, second] = [...document.querySelectorAll('.val-anim')];
    grid.rerender({ polls: [p], outcomes: [[1, regs(5, 7)]] });
    const after = [...document.querySelectorAll('.val-anim')];
    expect(after[0]).toBe(first);
    expect(after[1]).not.toBe(second);
    expect(after[1]).toHaveTextContent('7');
    grid.rerender({ polls: [p], outcomes: [[1, regs(5, 7)]], format: 'hex16' });
    expect([...document.querySelectorAll('.val-anim')].map((e) => e.textContent)).toEqual(['0x0005', '0x0007']);
    expect(document.querySelectorAll('.val-anim')[0]).not.toBe(first);
  });

  it('passes format and word order choices up', async () => {
    const grid = renderGrid({ polls: [poll(1)] });
    await userEvent.selectOptions(screen.getByLabelText('format'), 'Float 32-bit');
    await userEvent.selectOptions(wordOrder(), 'Little-endian (DCBA)');
    expect(grid.onFormat).toHaveBeenCalledWith('f32');
    expect(grid.onOrder).toHaveBeenCalledWith('dcba');
    expect([...(screen.getByLabelText('format') as HTMLSelectElement).options].map((o) => o.value)).toEqual([
      'u16', 'i16', 'hex16', 'u32', 'i32', 'f32', 'u64', 'i64', 'f64',
    ]);
  });

  it('shares the address between the two write bars and writes coils', async () => {
    const grid = renderGrid({ polls: [poll(1, 'read_holding'), poll(2, 'read_coils'), poll(3, 'read_discrete_inputs')] });
    const address = screen.getByRole('textbox', { name: 'address' });
    await userEvent.clear(address);
    await userEvent.type(address, '7');
    await userEvent.click(screen.getByText('poll 2'));
    expect(screen.queryByText('Write holding')).toBeNull();
    expect(screen.getByRole('textbox', { name: 'address' })).toHaveValue('7');
    expect(wordOrder()).toBeDisabled();
    await userEvent.click(screen.getByText('Set ON'));
    await userEvent.click(screen.getByText('Set OFF'));
    expect(grid.onWrite.mock.calls).toEqual([[{ op: 'coil', addr: 7, on: true }], [{ op: 'coil', addr: 7, on: false }]]);
    await userEvent.click(screen.getByText('poll 3'));
    expect(document.querySelector('.write-bar')).toBeNull();
  });

  it('keeps the selected poll id across masters and falls back to the first poll', async () => {
    const grid = renderGrid({ polls: [poll(1), poll(2)] });
    await userEvent.click(screen.getByText('poll 2'));
    grid.rerender({ polls: [poll(2, 'read_coils'), poll(3)] });
    expect(document.querySelector('.poll-tab.is-active')).toHaveTextContent('poll 2');
    grid.rerender({ polls: [poll(4), poll(5)] });
    expect(document.querySelector('.poll-tab.is-active')).toHaveTextContent('poll 4');
    grid.rerender({ polls: [poll(2), poll(4)] });
    expect(document.querySelector('.poll-tab.is-active')).toHaveTextContent('poll 4');
  });

  it('labels the tabs with lamp and short function', () => {
    renderGrid({ polls: [{ ...poll(1, 'read_discrete_inputs'), enabled: false }] });
    const tab = document.querySelector('.poll-tab')!;
    expect(tab.querySelector('.led-mini')).toHaveClass('led-off');
    expect(tab.querySelector('.poll-tab-fn')).toHaveTextContent('discrete inputs');
  });
});
