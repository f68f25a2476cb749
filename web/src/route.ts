export type View = 'manager' | 'quick';

/** Window "quick" loads "index.html#/quick"; every other address is the manager. */
export function viewFor(hash: string): View {
  return hash.startsWith('#/quick') ? 'quick' : 'manager';
}
