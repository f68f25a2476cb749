/**
 * The largest filtered list drawn in full. Above it only the rows in and near the visible part of
 * the list are in the page. Measured with bench/scale, search keys at 150 rows (drawn in full) cost
 * more than at 151 (windowed): a full list is never the cheaper one, so it stays as small as
 * Quillbox allows, 100 rows. In a module of its own so that the page build can write it down for
 * the benchmark that measures both sides of it.
 */
export const fullListLimit = 100;
