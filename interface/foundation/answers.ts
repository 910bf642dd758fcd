// Readers for the shapes list endpoints answer with.
import type { Id } from './types';

/** The `items` list of an object answer; anything else is an empty list. */
export function itemsOf<T>(answer: unknown): T[] {
  if (answer && typeof answer === 'object' && Array.isArray((answer as { items?: unknown }).items)) {
    return (answer as { items: T[] }).items;
  }
  return [];
}

/**
 * A list answer that backends give either as the bare list or as an object whose `items` holds
 * it; both are read, anything else is an empty list.
 */
export function listOf<T>(answer: unknown): T[] {
  if (Array.isArray(answer)) return answer as T[];
  return itemsOf<T>(answer);
}

/** An identifier that can go into a request path (not missing, not empty). */
export const hasId = (id: Id | null | undefined): id is Id => id !== undefined && id !== null && id !== '';
