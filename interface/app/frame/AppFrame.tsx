import { Outlet } from 'react-router-dom';
import { Sidebar } from './Sidebar';
import { BackendStatusBar } from './BackendStatusBar';

/** The signed-in frame: sidebar and routed view side by side, status bar along the bottom. */
export function AppFrame() {
  return (
    <div className="flex h-full flex-col">
      <div className="flex min-h-0 flex-1">
        <Sidebar />
        <main className="min-w-0 flex-1 overflow-y-auto bg-gray-50">
          <Outlet />
        </main>
      </div>
      <BackendStatusBar />
    </div>
  );
}
