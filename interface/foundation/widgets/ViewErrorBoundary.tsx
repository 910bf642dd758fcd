// Catches what a view throws while drawing (for example an answer of an unexpected shape), so
// that the frame and sidebar stay usable: the view's place shows a short message and "重试",
// which mounts the view again. A view whose code could not be loaded says so, and its "重试"
// loads the page again at the same route (the browser would keep the failed module otherwise).
// Above the frame and the sign-in page the same boundary keeps the window from going blank.
import { Component, Fragment, type ErrorInfo, type ReactNode } from 'react';
import { AlertTriangle, RotateCw } from 'lucide-react';
import { pageNavigation } from '../navigation';

/** The failure of fetching a view's code (not of drawing it). */
export class ViewCodeError extends Error {
  override name = 'ViewCodeError' as const;
  constructor(cause: unknown) {
    super(cause instanceof Error ? cause.message : String(cause));
    Object.setPrototypeOf(this, new.target.prototype);
  }
}

export interface ViewErrorBoundaryProps {
  children: ReactNode;
  /** "view" (default): one view's place; "window": everything below the window's top. */
  scope?: 'view' | 'window';
}

interface State {
  failed: 'no' | 'drawing' | 'code';
  /** Counts the retries; a new count mounts the view afresh. */
  attempt: number;
}

const TEXTS = {
  drawing: { title: '页面出错了', text: '收到了无法显示的数据，其他页面不受影响。' },
  code: { title: '页面未能加载', text: '这个页面的程序文件没有加载成功，请检查后重试。' },
  window: { title: '界面出错了', text: '收到了无法显示的数据，重试将重新载入当前页面。' },
} as const;

const reloadHere = () => pageNavigation.reloadAt(window.location.pathname + window.location.search);

export class ViewErrorBoundary extends Component<ViewErrorBoundaryProps, State> {
  state: State = { failed: 'no', attempt: 0 };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { failed: error instanceof ViewCodeError ? 'code' : 'drawing' };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error('View failed to render:', error, info.componentStack);
  }

  private retry = () => {
    if (this.state.failed === 'code' || this.props.scope === 'window') {
      reloadHere();
      return;
    }
    this.setState((s) => ({ failed: 'no', attempt: s.attempt + 1 }));
  };

  render() {
    if (this.state.failed === 'no') return <Fragment key={this.state.attempt}>{this.props.children}</Fragment>;
    const whole = this.props.scope === 'window';
    const { title, text } = whole ? TEXTS.window : TEXTS[this.state.failed];
    return (
      <div
        role="alert"
        data-testid={whole ? 'window-error' : 'view-error'}
        className={`mx-auto flex max-w-md flex-col items-center px-6 text-center ${whole ? 'min-h-full justify-center py-10' : 'py-20'}`}
      >
        <AlertTriangle className="h-10 w-10 text-amber-500" aria-hidden />
        <p className="mt-4 text-base font-semibold text-gray-900">{title}</p>
        <p className="mt-1 text-sm text-gray-600">{text}</p>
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
