import { invoke } from './bridge';

export interface Snippet {
  id: string;
  abbreviation: string;
  content: string;
  name: string;
  group: string;
  enabled: boolean;
  created: string;
  modified: string;
}

/** The store as the shell holds it; an unreadable answer counts as empty. */
export async function loadSnippets(): Promise<Snippet[]> {
  try {
    const store = await invoke<{ snippets?: Snippet[] } | null>('load_snippets');
    return Array.isArray(store?.snippets) ? store.snippets : [];
  } catch {
    return [];
  }
}

/** Sends the whole list; not awaited by callers, so failures only reach the console. */
export function saveSnippets(snippets: Snippet[]): void {
  invoke('save_snippets', { store: { snippets } }).catch((error: unknown) => console.error('save_snippets', error));
}

export function newSnippet(): Snippet {
  const now = new Date().toISOString();
  return {
    id: crypto.randomUUID(),
    abbreviation: '',
    content: '',
    name: '',
    group: 'General',
    enabled: true,
    created: now,
    modified: now,
  };
}

function query(text: string): string {
  return text.trim().toLowerCase();
}

/** Manager search: abbreviation, name or group; accents are not folded. */
export function filterSnippets(snippets: Snippet[], search: string): Snippet[] {
  const q = query(search);
  if (!q) return snippets;
  return snippets.filter((s) => [s.abbreviation, s.name, s.group].some((field) => field.toLowerCase().includes(q)));
}

export const quickLimit = 8;

/** Quick search: abbreviation or name only, the first eight in store order. */
export function quickResults(snippets: Snippet[], search: string): Snippet[] {
  const q = query(search);
  const found = q
    ? snippets.filter((s) => s.abbreviation.toLowerCase().includes(q) || s.name.toLowerCase().includes(q))
    : snippets;
  return found.slice(0, quickLimit);
}
