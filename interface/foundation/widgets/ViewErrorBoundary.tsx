// Catches what a view throws while drawing (for example an answer of an unexpected shape), so
// that the frame and sidebar stay usable: the view's place shows a short message and "重试",
// which mounts the view again.
import { Component, Fragment, type ErrorInfo, type ReactNode } from 'react';
import { AlertTriangle, RotateCw } from 'lucide-react';

export interface ViewErrorBoundaryProps {
  children: ReactNode;
}

interface State {
  failed: boolean;
  /** Counts the retries; a new count mounts the view afresh. */
  attempt: number;
}

export class ViewErrorBoundary extends Component<ViewErrorBoundaryProps, State> {
  state: State = { failed: false, attempt: 0 };

  static getDerivedStateFromError(): Partial<State> {
    return { failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error('View failed to render:', error, info.componentStack);
  }

  private retry = () => this.setState((s) => ({ failed: false, attempt: s.attempt + 1 }));

  render() {
    if (!this.state.failed) return <Fragment key={this.state.attempt}>{this.props.children}</Fragment>;
    return (
      <div role="alert" data-testid="view-error" className="mx-auto flex max-w-md flex-col items-center px-6 py-20 text-center">
        <AlertTriangle className="h-10 w-10 text-amber-500" aria-hidden />
        <p className="mt-4 text-base font-semibold text-gray-900">页面出错了</p>
        <p className="mt-1 text-sm text-gray-600">收到了无法显示的数据，其他页面不受影响。</p>
        <button
          type="button"
          onClick={this.retry}
          className="mt-5 inline-flex items-center gap-1.5 rounded-lg bg-accent px-4 py-2 text-sm font-medium text-white shadow-sm transition-colors hover:bg-blue-700 focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-accent"
        >
          <RotateCw className="h-4 w-4" aria-hidden />
          重试
        </button>
      </div>
    );
  }
}
