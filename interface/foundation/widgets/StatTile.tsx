import type { ReactNode } from 'react';
import { renderIcon, type IconInput } from './LoadStates';
import { formatFigure } from '../format';

/** A figure as a tile shows it: a number grouped (at most one decimal), anything else as given. */
export function tileFigure(value: ReactNode): ReactNode {
  return typeof value === 'number' ? formatFigure(value, 1) : value;
}
import { useLegibleColour } from '../legibleColour';

export type DashboardTileColor = 'blue' | 'green' | 'orange' | 'purple';

const DASHBOARD_COLORS: Record<DashboardTileColor, string> = {
  blue: 'bg-blue-50 text-blue-600',
  green: 'bg-green-50 text-green-600',
  orange: 'bg-orange-50 text-orange-600',
  purple: 'bg-purple-50 text-purple-600',
};

export interface DashboardStatTileProps {
  icon: IconInput;
  label: string;
  value: ReactNode;
  color: DashboardTileColor;
  subtitle?: string;
}

/** Dashboard tile: icon square, figure above the label; a value of 0 shows as "—". */
export function DashboardStatTile({ icon, label, value, color, subtitle }: DashboardStatTileProps) {
  return (
    <div className="rounded-xl border border-gray-200 bg-white p-4">
      <div className={`flex h-9 w-9 items-center justify-center rounded-lg ${DASHBOARD_COLORS[color] ?? DASHBOARD_COLORS.blue}`}>
        {renderIcon(icon, 'h-5 w-5')}
      </div>
      <p className="mt-3 text-2xl font-bold text-gray-900">{value === 0 ? '—' : tileFigure(value)}</p>
      <p className="mt-0.5 text-sm text-gray-500">{label}</p>
      {subtitle && <p className="mt-0.5 text-xs text-gray-400">{subtitle}</p>}
    </div>
  );
}

export interface RoiStatTileProps {
  label: string;
  value: ReactNode;
  suffix?: string;
  icon: IconInput;
  /** Accent as "#rrggbb". */
  color: string;
  desc?: ReactNode;
}

/** ROI tile: header of tinted icon square and label, figure with suffix, description below. */
export function RoiStatTile({ label, value, suffix, icon, color, desc }: RoiStatTileProps) {
  const legible = useLegibleColour();
  return (
    <div className="rounded-xl border border-gray-100 p-4 transition-colors hover:border-gray-300">
      <div className="flex items-center gap-2">
        <div
          className="flex h-8 w-8 items-center justify-center rounded-lg"
          style={{ backgroundColor: `${color}14`, color: legible(color, { ratio: 3 }) }}
        >
          {renderIcon(icon, 'h-4 w-4')}
        </div>
        <span className="text-sm text-gray-500">{label}</span>
      </div>
      <p className="mt-3 flex items-baseline gap-1">
        <span className="text-2xl font-bold text-gray-900">{tileFigure(value)}</span>
        {suffix && <span className="text-sm text-gray-500">{suffix}</span>}
      </p>
      {desc !== undefined && desc !== null && desc !== '' && <div className="mt-1 text-xs text-gray-400">{desc}</div>}
    </div>
  );
}

export interface PlainStatTileProps {
  label: string;
  value: ReactNode;
  /** Text colour of the figure: a CSS colour ("#2563eb") or a utility class ("text-blue-600"). */
  color?: string;
}

function figureColor(color: string | undefined): { className: string; style?: { color: string } } {
  if (!color) return { className: 'text-gray-900' };
  if (color.startsWith('text-')) return { className: color };
  return { className: '', style: { color } };
}

/** Task tile: white, bordered, centred. */
export function TaskStatTile({ label, value, color }: PlainStatTileProps) {
  const fig = figureColor(color);
  return (
    <div className="rounded-xl border border-gray-200 bg-white px-4 py-3 text-center">
      <p className={`text-2xl font-bold ${fig.className}`} style={fig.style}>
        {tileFigure(value)}
      </p>
      <p className="mt-0.5 text-sm text-gray-500">{label}</p>
    </div>
  );
}

/** Report tile: light grey fill, no border, centred. */
export function ReportStatTile({ label, value, color }: PlainStatTileProps) {
  const fig = figureColor(color);
  return (
    <div className="rounded-xl bg-gray-50 px-4 py-3 text-center">
      <p className={`text-2xl font-bold ${fig.className}`} style={fig.style}>
        {tileFigure(value)}
      </p>
      <p className="mt-0.5 text-sm text-gray-500">{label}</p>
    </div>
  );
}

export type StatTileProps =
  | ({ variant: 'dashboard' } & DashboardStatTileProps)
  | ({ variant: 'roi' } & RoiStatTileProps)
  | ({ variant: 'task' } & PlainStatTileProps)
  | ({ variant: 'report' } & PlainStatTileProps);

/** The statistic tile family; pick the variant of the view that shows it. */
export function StatTile(props: StatTileProps) {
  switch (props.variant) {
    case 'dashboard': {
      const { variant: _v, ...rest } = props;
      return <DashboardStatTile {...rest} />;
    }
    case 'roi': {
      const { variant: _v, ...rest } = props;
      return <RoiStatTile {...rest} />;
    }
    case 'task': {
      const { variant: _v, ...rest } = props;
      return <TaskStatTile {...rest} />;
    }
    default: {
      const { variant: _v, ...rest } = props;
      return <ReportStatTile {...rest} />;
    }
  }
}
