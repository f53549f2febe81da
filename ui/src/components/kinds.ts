const KINDS: Record<string, { badge: string; label: string }> = {
  tcp_master: { badge: 'M', label: 'TCP master' },
  rtu_master: { badge: 'M', label: 'RTU master' },
  tcp_slave: { badge: 'S', label: 'TCP slave' },
};

export const isSlave = (kind: string) => kind === 'tcp_slave';
export const kindBadge = (kind: string) => KINDS[kind]?.badge ?? 'M';
export const kindLabel = (kind: string) => KINDS[kind]?.label ?? kind;
