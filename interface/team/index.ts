// What the team page offers other views on purpose: the growth view (also a mode of the task
// center).
export { GrowthPanel } from './GrowthPanel';
