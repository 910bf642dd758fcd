import type { ButtonHTMLAttributes, ReactNode, Ref } from 'react';
import { Spinner } from './Spinner';

export type ButtonVariant = 'primary' | 'secondary' | 'danger' | 'ghost' | 'plain';
export type ButtonSize = 'sm' | 'md' | 'lg' | 'icon' | 'none';

// A disabled filled button turns grey with a text that can still be read; faded, its white text
// on a pale colour would not be.
const FILLED_DISABLED = 'disabled:bg-gray-200 disabled:text-gray-600 disabled:shadow-none disabled:hover:bg-gray-200';

const VARIANT: Record<ButtonVariant, string> = {
  primary: `bg-accent font-medium text-white hover:bg-blue-700 ${FILLED_DISABLED}`,
  secondary: 'border border-gray-200 bg-white text-gray-700 hover:bg-gray-50',
  danger: `bg-red-600 font-medium text-white hover:bg-red-700 ${FILLED_DISABLED}`,
  ghost: 'text-gray-500 hover:bg-gray-100 hover:text-gray-700',
  // Colours come from the caller's class names.
  plain: '',
};

// An icon-only ghost button is quieter than one with a text.
const GHOST_ICON = 'text-gray-400 hover:bg-gray-100 hover:text-gray-600';

const SIZE: Record<ButtonSize, string> = {
  sm: 'px-3 py-1.5 text-sm',
  md: 'px-4 py-2 text-sm',
  lg: 'px-5 py-2.5 text-sm',
  icon: 'p-1.5',
  none: '',
};

const SPINNER: Record<ButtonSize, string> = {
  sm: 'h-3.5 w-3.5',
  md: 'h-4 w-4',
  lg: 'h-4 w-4',
  icon: 'h-4 w-4',
  none: 'h-4 w-4',
};

// Base classes a caller's class name may replace: kept only when the caller gives none of the
// same kind, since two utilities of one kind do not reliably override each other.
const REPLACEABLE: readonly [kind: RegExp, base: string][] = [
  [/(^|\s)(flex|inline-flex|block|inline-block|grid)(\s|$)/, 'inline-flex'],
  [/(^|\s)items-/, 'items-center'],
  [/(^|\s)justify-/, 'justify-center'],
  [/(^|\s)rounded(-|\s|$)/, 'rounded-lg'],
  [/(^|\s)gap-/, 'gap-1.5'],
  [/(^|\s)disabled:opacity-/, 'disabled:opacity-60'],
];

const FIXED =
  'transition-colors disabled:cursor-not-allowed ' +
  'focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent focus-visible:ring-offset-1';

/** The class names of a button of the given look, with the caller's extra ones. */
export function buttonClass(variant: ButtonVariant, size: ButtonSize, extra = '', iconOnly = false): string {
  const filled = variant === 'primary' || variant === 'danger';
  // A filled button is never faded when disabled, whatever the caller asks: it turns grey.
  if (filled) extra = extra.replace(/(^|\s)disabled:opacity-\S+/g, ' ').trim();
  const base = REPLACEABLE.filter(([kind]) => !kind.test(extra) && !(filled && kind.source.includes('opacity'))).map(([, cls]) => cls);
  const colour = variant === 'ghost' && iconOnly ? GHOST_ICON : VARIANT[variant];
  return [FIXED, ...base, colour, SIZE[size], extra].filter(Boolean).join(' ');
}

interface ButtonOwnProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'type'> {
  type?: 'button' | 'submit' | 'reset';
  ref?: Ref<HTMLButtonElement>;
  variant?: ButtonVariant;
  size?: ButtonSize;
  /** While set the button is disabled, says so (aria-busy) and shows a spinner. */
  busy?: boolean;
  /** Shown before the text; the spinner takes its place while busy. */
  icon?: ReactNode;
  /** Size classes of the spinner; by default they follow the button's size. */
  spinnerClassName?: string;
}

/** A button with a text has its name from it; one with only an icon must be given a name. */
export type ButtonProps =
  | (ButtonOwnProps & { children: ReactNode })
  | (ButtonOwnProps & { children?: undefined; 'aria-label': string });

export function Button({
  type = 'button',
  variant = 'secondary',
  size = 'md',
  busy = false,
  icon,
  spinnerClassName,
  disabled,
  className = '',
  children,
  ...rest
}: ButtonProps) {
  const iconOnly = children === undefined || children === null || children === false;
  return (
    <button
      type={type}
      disabled={disabled || busy}
      aria-busy={busy || undefined}
      className={buttonClass(variant, size, className, iconOnly)}
      {...rest}
    >
      {busy ? <Spinner className={spinnerClassName ?? SPINNER[size]} /> : icon}
      {children}
    </button>
  );
}
