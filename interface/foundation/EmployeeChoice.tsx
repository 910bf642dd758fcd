// The employee a page works for: the team loaded when the page opens (the first member chosen)
// and again on a resume or a retry, and the "员工：" picker of the page's toolbar.
import { itemsOf } from './answers';
import { useCallback, useEffect, useRef, useState } from 'react';
import { api, errorMessage } from './api';
import { useReloadOnResume } from './hooks/useReloadOnResume';
import { useRequestSequence } from './hooks/useRequestSequence';
import type { Employee, Id, ItemList } from './types';
import { useFreshness, type Freshness } from './widgets/StaleLine';
import { EmployeePicker } from './widgets/EmployeePicker';

export interface EmployeeChoice {
  employees: Employee[];
  /** Whether the team's answer (or its failure) has come. */
  loaded: boolean;
  selectedId: Id | null;
  setSelectedId: (id: Id | null) => void;
  /** The employee whose id is `value` (as the picker gives it), or null. */
  find: (value: string) => Employee | null;
  /**
   * Why the team could not be loaded while none has been shown (null once one was): a failure
   * is not an empty team.
   */
  error: string | null;
  /** When the team shown arrived, and whether a reload of it failed since (the team stays). */
  freshness: Freshness;
  /** Loads the team again; the choice stays when its employee is still there. */
  retry: () => void;
}

export function useEmployeeChoice(): EmployeeChoice {
  const [employees, setEmployees] = useState<Employee[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [selectedId, setSelectedId] = useState<Id | null>(null);
  const loads = useRequestSequence();
  const freshness = useFreshness();
  const { answered, failed } = freshness;
  const shown = useRef(false);

  const load = useCallback(() => {
    const ticket = loads.begin();
    api
      .get<ItemList<Employee>>('/employees')
      .then((answer) => {
        if (!ticket()) return;
        const list = itemsOf<Employee>(answer);
        setEmployees(list);
        setError(null);
        shown.current = true;
        answered();
        setSelectedId((cur) =>
          cur !== null && list.some((e) => String(e.id) === String(cur)) ? cur : list.length > 0 ? list[0].id : null,
        );
      })
      .catch((e) => {
        if (!ticket()) return;
        // A team shown from before stays, marked as old; without one the failure is said, never
        // shown as "no employees".
        if (shown.current) failed();
        else setError(errorMessage(e, '员工列表加载失败'));
      })
      .finally(() => {
        if (ticket()) setLoaded(true);
      });
  }, [loads, answered, failed]);

  useEffect(load, [load]);
  useReloadOnResume(load);

  const find = (value: string) => employees.find((e) => String(e.id) === value) ?? null;
  return { employees, loaded, selectedId, setSelectedId, find, error, freshness, retry: load };
}

export interface EmployeeSelectProps {
  employees: Employee[];
  selectedId: Id | null;
  /** Given the chosen employee's id as text (what `find` takes). */
  onChoose: (value: string) => void;
  className?: string;
}

/** The "员工：" picker of a page's toolbar. */
export function EmployeeSelect({ employees, selectedId, onChoose, className = '' }: EmployeeSelectProps) {
  return (
    <EmployeePicker
      label="员工："
      employees={employees}
      value={selectedId}
      onChange={(id) => {
        if (id !== null) onChoose(String(id));
      }}
      className={className}
    />
  );
}
