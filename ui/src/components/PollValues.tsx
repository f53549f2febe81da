import { memo } from 'react';
import type { PollDef, PollOutcome } from '../backend/types';
import { RegTable } from './RegTable';
import { exceptionBadge, formatValue, hex4, refNumber, registerCount } from '../lib/format';

interface Props {
  poll: PollDef;
  outcome: PollOutcome;
  format: string;
  order: string;
  registerView: boolean;
}

function BitRows({ poll, values }: { poll: PollDef; values: boolean[] }) {
  return (
    <RegTable columns={['ADDR', 'REF', 'STATE']}>
        {values.map((on, i) => (
          <tr key={i}>
            <td className="mono dim">{poll.start + i}</td>
            <td className="mono">{refNumber(poll.function, poll.start + i)}</td>
            <td>
              <span key={on ? 'on' : 'off'} className={on ? 'bit-pill bit-on val-anim' : 'bit-pill bit-off val-anim'}>
                {on ? 'ON' : 'OFF'}
              </span>
            </td>
          </tr>
        ))}
    </RegTable>
  );
}

function RegisterRows({ poll, values, format, order, registerView }: Omit<Props, 'outcome'> & { values: number[] }) {
  const n = registerView ? registerCount(format) : 1;
  const offsets: number[] = [];
  for (let k = 0; k + n <= values.length; k += n) offsets.push(k);
  return (
    <RegTable columns={['ADDR', 'REF', 'HEX', 'VALUE']}>
        {offsets.map((k) => {
          const text = formatValue(values, k, format, order);
          return (
          <tr key={k}>
            <td className="mono dim">{poll.start + k}</td>
            <td className="mono">{refNumber(poll.function, poll.start + k)}</td>
            <td className="mono hex">{values.slice(k, k + n).map(hex4).join(' ')}</td>
            <td className="mono value">
              {/* Keyed by its text, the value is a new element whenever it changes: the flash replays. */}
              <span key={text} className="val-anim">
                {text}
              </span>
            </td>
          </tr>
          );
        })}
    </RegTable>
  );
}

export const PollValues = memo(function PollValues(props: Props) {
  const { outcome } = props;
  switch (outcome.status) {
    case 'exception':
      return (
        <div className="banner banner-exc">
          <span className="banner-code">{exceptionBadge(outcome.code)}</span>
          <span className="banner-text">{outcome.text}</span>
        </div>
      );
    case 'error':
      return (
        <div className="banner banner-err">
          <span className="banner-code">ERR</span>
          <span className="banner-text">{outcome.text}</span>
        </div>
      );
    case 'bits':
      return <BitRows poll={props.poll} values={outcome.values} />;
    default:
      return <RegisterRows {...props} values={outcome.values} />;
  }
});
