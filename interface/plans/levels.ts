import type { TeamPackage } from '../foundation/types';
import { lookUp } from '../foundation/answers';

export interface LevelLook {
  key: 'beginner' | 'intermediate' | 'advanced';
  label: string;
  color: string;
}

export const LEVELS: Readonly<Record<LevelLook['key'], LevelLook>> = {
  beginner: { key: 'beginner', label: '入门', color: '#10b981' },
  intermediate: { key: 'intermediate', label: '进阶', color: '#f59e0b' },
  advanced: { key: 'advanced', label: '高级', color: '#ef4444' },
};

/** The level of a `difficulty` key; an unknown key is shown as beginner. */
export function levelLook(difficulty: unknown): LevelLook {
  return lookUp<LevelLook>(LEVELS, difficulty, LEVELS.beginner);
}

/** The packages whose name, industry or description contains the search text, any case. */
export function filterPackages(packages: readonly TeamPackage[], search: string): TeamPackage[] {
  if (search === '') return [...packages];
  const needle = search.toLowerCase();
  return packages.filter((p) =>
    [p.name, p.industry, p.description].some((t) => typeof t === 'string' && t.toLowerCase().includes(needle)),
  );
}
