// The employee a page works for: the team loaded once (the first member chosen), and the
// "员工：" select of the page's toolbar.
import { itemsOf } from './answers';
import { useEffect, useState } from 'react';
import { api } from './api';
import type { Employee, Id, ItemList } from './types';

export interface EmployeeChoice {
  employees: Employee[];
  /** Whether the team's answer (or its failure) has come. */
  loaded: boolean;
  selectedId: Id | null;
  setSelectedId: (id: Id | null) => void;
  /** The employee whose id is `value` (as the select gives it), or null. */
  find: (value: string) => Employee | null;
}

export function useEmployeeChoice(): EmployeeChoice {
  const [employees, setEmployees] = useState<Employee[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [selectedId, setSelectedId] = useState<Id | null>(null);

  useEffect(() => {
    let alive = true;
    api
      .get<ItemList<Employee>>('/employees')
      .then((answer) => {
        if (!alive) return;
        const list = itemsOf<Employee>(answer);
        setEmployees(list);
        setSelectedId(list.length > 0 ? list[0].id : null);
      })
      .catch(() => {
        // Silent: no employees to choose from.
      })
      .finally(() => {
        if (alive) setLoaded(true);
      });
    return () => {
      alive = false;
    };
  }, []);

  const find = (value: string) => employees.find((e) => String(e.id) === value) ?? null;
  return { employees, loaded, selectedId, setSelectedId, find };
}

export interface EmployeeSelectProps {
  employees: Employee[];
  selectedId: Id | null;
  onChoose: (value: string) => void;
  className?: string;
}

export function EmployeeSelect({ employees, selectedId, onChoose, className = 'flex items-center gap-2' }: EmployeeSelectProps) {
  return (
    <label className={`${className} text-sm text-gray-600`}>
      员工：
      <select
        value={selectedId === null ? '' : String(selectedId)}
        onChange={(e) => onChoose(e.target.value)}
        className="rounded-lg border border-gray-200 bg-white px-3 py-1.5 text-sm text-gray-900 outline-none transition-colors hover:border-gray-300 focus:border-accent focus:ring-2 focus:ring-blue-100"
      >
        {employees.map((e) => (
          <option key={String(e.id)} value={String(e.id)}>
            {e.name}
          </option>
        ))}
      </select>
    </label>
  );
}
