// Where signing in leads: back to the route the owner was on when the session expired (given as
// `from` in the sign-in page's address), when that is one of the app's own routes; "/" otherwise.
import { NAV_ITEMS } from '../frame/nav';

const APP_ROUTES = new Set(NAV_ITEMS.map((item) => item.path));

export function isAppRoute(path: string): boolean {
  return APP_ROUTES.has(path);
}

export function returnRoute(search: string): string {
  const from = new URLSearchParams(search).get('from');
  return from !== null && APP_ROUTES.has(from) ? from : '/';
}
