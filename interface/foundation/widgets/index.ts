export { Toast, useToast, TOAST_OK_MS } from './Toast';
export type { ToastMessage, ToastState, ToastType, ToastProps } from './Toast';
export { LoadingSkeleton, SkeletonList, ErrorBanner, EmptyState, PageEmptyState, PageAlert, renderIcon } from './LoadStates';
export type { SkeletonShape, ErrorBannerProps, EmptyStateProps, PageEmptyStateProps, PageAlertProps, IconInput } from './LoadStates';
export { FloatingNotice } from './FloatingNotice';
export type { FloatingNoticeProps } from './FloatingNotice';
export { PublishStatusBadge, publishStatusLook } from './PublishStatusBadge';
export { TipCard } from './TipCard';
export type { TipCardProps } from './TipCard';
export { StatTile, DashboardStatTile, RoiStatTile, TaskStatTile, ReportStatTile } from './StatTile';
export type {
  StatTileProps, DashboardStatTileProps, DashboardTileColor, RoiStatTileProps, PlainStatTileProps,
} from './StatTile';
export { Spinner } from './Spinner';
export { Dialog, DialogTitle, focusableIn } from './Dialog';
export type { DialogProps } from './Dialog';
export { Button, buttonClass } from './Button';
export type { ButtonProps, ButtonVariant, ButtonSize } from './Button';
export { Field, CONTROL_CLASS } from './Field';
export type { FieldProps } from './Field';
export { BrandMark } from './BrandMark';
export { StaleLine, FreshnessLine, useFreshness, staleOf } from './StaleLine';
export type { StaleLineProps, Freshness } from './StaleLine';
export { CANCELLED_TEXT, CancelButton } from './cancellable';
export type { CancelButtonProps } from './cancellable';
export { BOARD_WIDTH, FORM_WIDTH } from './pageWidth';
