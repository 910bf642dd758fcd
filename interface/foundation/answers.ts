// Readers for the shapes list endpoints answer with.
import type { Id } from './types';

/** A plain object (not null, not a list): the only kind of entry a record list holds. */
export const isRecord = (v: unknown): v is Record<string, unknown> =>
  v !== null && typeof v === 'object' && !Array.isArray(v);

/** The records of a list: null, texts, numbers and nested lists are skipped. */
export function recordsOf<T>(list: unknown): T[] {
  return Array.isArray(list) ? (list.filter(isRecord) as T[]) : [];
}

/** The records of an answer's member (`items` unless told); anything else is an empty list. */
export function itemsOf<T>(answer: unknown, member = 'items'): T[] {
  return isRecord(answer) ? recordsOf<T>(answer[member]) : [];
}

/**
 * A list answer of records that backends give either as the bare list or as an object whose `items` holds
 * it; both are read, anything else is an empty list.
 */
export function listOf<T>(answer: unknown): T[] {
  if (Array.isArray(answer)) return recordsOf<T>(answer);
  return itemsOf<T>(answer);
}

/** An identifier that can go into a request path (not missing, not empty). */
export const hasId = (id: Id | null | undefined): id is Id => id !== undefined && id !== null && id !== '';

/**
 * The entry of `table` under `key` when `key` is a text naming one of the table's own entries
 * (never an inherited name such as "toString"); `fallback` otherwise. The one lookup behind the
 * views' tables of labels, colours and icons.
 */
export function lookUp<T, F = T>(table: Readonly<Record<string, T>>, key: unknown, fallback: F): T | F {
  return typeof key === 'string' && Object.prototype.hasOwnProperty.call(table, key) ? table[key] : fallback;
}

/**
 * A field of an answer shown as text: a text as it is, a finite number written out, anything else
 * (an object, a list, null) empty, so that a record of an odd shape never takes a view down.
 */
export function textOf(v: unknown): string {
  if (typeof v === 'string') return v;
  if (typeof v === 'number' && Number.isFinite(v)) return String(v);
  return '';
}
