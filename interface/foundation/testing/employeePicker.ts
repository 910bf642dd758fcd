// Test helper: the employee picker used as an owner uses it (open it, pick a name), so view tests
// do not depend on its markup.
import { fireEvent, screen, within } from '@testing-library/react';

const pickerButton = (testId = 'employee-picker') => screen.getByTestId(testId);

/** The name the picker shows. */
export const pickedEmployee = (testId?: string) => pickerButton(testId).textContent ?? '';

/** Opens the picker, returns the whole names it offers in order, and closes it again. */
export function offeredEmployees(testId?: string): string[] {
  const button = pickerButton(testId);
  fireEvent.click(button);
  const names = within(screen.getByRole('listbox')).getAllByRole('option').map((o) => o.getAttribute('title') ?? '');
  fireEvent.keyDown(screen.getByRole('combobox', { name: '搜索员工' }), { key: 'Escape' });
  return names;
}

/** Opens the picker and picks the employee of that whole name. */
export function pickEmployee(name: string, testId?: string) {
  fireEvent.click(pickerButton(testId));
  const option = within(screen.getByRole('listbox'))
    .getAllByRole('option')
    .find((o) => o.getAttribute('title') === name);
  if (!option) throw new Error(`no employee ${name} offered`);
  fireEvent.click(option);
}
