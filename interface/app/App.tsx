import { BrowserRouter } from 'react-router-dom';
import { AppRoutes } from './routes';
import { ViewErrorBoundary } from '../foundation/widgets/ViewErrorBoundary';

/**
 * Navigations are plain updates, not transitions: the address and the sidebar's active item
 * change at the click, while a view whose code is still loading shows the frame's placeholder
 * (in a transition React would keep the old page, sidebar included, until the code arrived).
 */
export function App() {
  return (
    <BrowserRouter useTransitions={false}>
      {/* Whatever fails above the views (the frame, the sign-in page) leaves a message, never a
          blank window. */}
      <ViewErrorBoundary scope="window">
        <AppRoutes />
      </ViewErrorBoundary>
    </BrowserRouter>
  );
}
