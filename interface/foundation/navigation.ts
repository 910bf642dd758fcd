// Full-page loads (the interface starts afresh at the address). Kept in one object so that tests
// can watch it.
export const pageNavigation = {
  reloadAt(path: string): void {
    window.location.assign(path);
  },
};
