import type { Snippet } from '../snippets';

export function snippet(fields: Partial<Snippet> & { id: string }): Snippet {
  return {
    abbreviation: '',
    content: '',
    name: '',
    group: 'General',
    enabled: true,
    created: '2026-01-02T03:04:05.006Z',
    modified: '2026-01-02T03:04:05.006Z',
    ...fields,
  };
}
