// Full-page loads (the interface starts afresh at the address). Kept in one object so that tests
// can watch it.
export const pageNavigation = {
  reloadAt(path: string): void {
    window.location.assign(path);
  },
};

// An employee whose detail another view asked the team page to open (a roster row's "查看详情").
// Taken once: the team page opens it when its list holds that employee.
let employeeAsked: string | null = null;

export const employeeDetailRequest = {
  ask(id: string | number): void {
    employeeAsked = String(id);
  },
  /** The asked employee's id, or null when none was asked for. */
  peek(): string | null {
    return employeeAsked;
  },
  /** Forgets the request once it was served. */
  clear(): void {
    employeeAsked = null;
  },
};
