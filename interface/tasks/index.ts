// What the task center offers other views on purpose: the discoveries panel (also on the
// dashboard) and the SOP review (also a tab of the settings page).
export { DiscoveriesPanel } from './DiscoveriesPanel';
export { SopReviewPanel } from './SopReviewPanel';
