import { Suspense, useEffect } from 'react';
import { Outlet, useLocation } from 'react-router-dom';
import { ViewErrorBoundary } from '../../foundation/widgets/ViewErrorBoundary';
import { Sidebar } from './Sidebar';
import { BackendStatusBar } from './BackendStatusBar';
import { fetchStoredSessionUser, useSessionStore } from '../../foundation/session';
import { SessionRenewDialog } from '../signin/SessionRenewDialog';

/**
 * The signed-in frame: sidebar and routed view side by side, status bar along the bottom. A view
 * that fails while drawing (or whose code cannot be loaded) shows its error in its own place.
 */
export function AppFrame() {
  const { pathname } = useLocation();
  const expired = useSessionStore((s) => s.expired);
  // A session taken from storage at start knows its token only: ask who owns it.
  const knownUser = useSessionStore((s) => s.user !== null);
  useEffect(() => {
    if (!knownUser) void fetchStoredSessionUser();
  }, [knownUser]);
  return (
    <div className="flex h-full flex-col">
      <div className="flex min-h-0 flex-1">
        <Sidebar />
        <main className="min-w-0 flex-1 overflow-y-auto bg-gray-50">
          {/* Each view has its own boundary: a view that fails leaves the frame and the other views. */}
          <ViewErrorBoundary key={pathname}>
            {/* A view whose code is still on its way shows an empty main area; the frame stays. */}
            <Suspense fallback={<div className="h-full" aria-busy="true" data-testid="view-loading" />}>
              <Outlet />
            </Suspense>
          </ViewErrorBoundary>
        </main>
      </div>
      <BackendStatusBar />
      {/* The session ended: the password is asked for over the page, which stays as it is. */}
      {expired && <SessionRenewDialog />}
    </div>
  );
}
