import { expect, it } from 'vitest';
import { viewFor } from './route';

it.each([
  ['#/quick', 'quick'],
  ['#/quick/', 'quick'],
  ['#/quickly', 'quick'],
  ['#/quick?x=1', 'quick'],
  ['', 'manager'],
  ['#', 'manager'],
  ['#/', 'manager'],
  ['#quick', 'manager'],
  ['#/Quick', 'manager'],
  ['#/main', 'manager'],
  ['#x#/quick', 'manager'],
])('fragment %j shows the %s view', (hash, view) => {
  expect(viewFor(hash)).toBe(view);
});
