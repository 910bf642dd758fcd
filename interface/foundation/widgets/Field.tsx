import {
  useId,
  type ComponentType, type InputHTMLAttributes, type ReactNode, type SelectHTMLAttributes,
  type TextareaHTMLAttributes,
} from 'react';

/** The look of a text box: grey border, blue ring while focused. */
export const CONTROL_CLASS =
  'w-full rounded-lg border border-gray-200 px-3 py-2 text-sm outline-none transition-colors focus:border-accent focus:ring-2 focus:ring-blue-100';
// The same with room for an icon at the left.
const CONTROL_WITH_ICON_CLASS = CONTROL_CLASS.replace('px-3', 'pr-3 pl-9');

const LABEL_CLASS = 'mb-1 block text-sm font-medium text-gray-700';

type Control =
  | ({ as?: 'input' } & InputHTMLAttributes<HTMLInputElement>)
  | ({ as: 'textarea' } & TextareaHTMLAttributes<HTMLTextAreaElement>)
  | ({ as: 'select' } & SelectHTMLAttributes<HTMLSelectElement>);

export type FieldProps = Control & {
  /** The visible label, tied to the control. */
  label?: ReactNode;
  /** Replaces the look of the label. */
  labelClassName?: string;
  /** An icon inside the control's left edge. */
  icon?: ComponentType<{ className?: string; 'aria-hidden'?: boolean }>;
  /** A line of help below the control. */
  hint?: ReactNode;
  /** What is wrong with the value; marks the control invalid. */
  error?: ReactNode;
  /** Class names added to the control's look. */
  className?: string;
  /** Replaces the control's look altogether. */
  controlClassName?: string;
  /** Class names of the wrapper (there is one when a label, icon, hint or error is given). */
  wrapperClassName?: string;
};

/**
 * A text box, text area or list with its label, optional icon, hint and error. Without any of
 * those it is the bare control, so it can stand where a plain input stood.
 */
export function Field(props: FieldProps) {
  const {
    label, labelClassName = LABEL_CLASS, icon: Icon, hint, error, className = '', controlClassName,
    wrapperClassName, ...control
  } = props;
  const ownId = useId();
  const id = control.id ?? ownId;
  const hintId = hint ? `${id}-hint` : undefined;
  const errorId = error ? `${id}-error` : undefined;
  const described = [control['aria-describedby'], hintId, errorId].filter(Boolean).join(' ') || undefined;
  const look = [controlClassName ?? (Icon ? CONTROL_WITH_ICON_CLASS : CONTROL_CLASS), className].filter(Boolean).join(' ');
  const shared = {
    id: label || hint || error ? id : control.id,
    className: look,
    'aria-describedby': described,
    'aria-invalid': error ? true : control['aria-invalid'],
  };

  let box: ReactNode;
  if (control.as === 'textarea') {
    const { as: _as, ...rest } = control;
    box = <textarea {...rest} {...shared} />;
  } else if (control.as === 'select') {
    const { as: _as, ...rest } = control;
    box = <select {...rest} {...shared} />;
  } else {
    const { as: _as, ...rest } = control;
    box = <input {...rest} {...shared} />;
  }

  if (!label && !Icon && !hint && !error) return box;
  return (
    <div className={wrapperClassName}>
      {label && (
        <label htmlFor={id} className={labelClassName}>
          {label}
        </label>
      )}
      {Icon ? (
        <span className="relative block">
          <Icon className="pointer-events-none absolute top-1/2 left-3 h-4 w-4 -translate-y-1/2 text-gray-400" aria-hidden />
          {box}
        </span>
      ) : (
        box
      )}
      {hint && (
        <p id={hintId} className="mt-1 text-xs text-gray-400">
          {hint}
        </p>
      )}
      {error && (
        <p id={errorId} className="mt-1 text-xs text-red-600">
          {error}
        </p>
      )}
    </div>
  );
}
