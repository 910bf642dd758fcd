// What the employee market offers other views on purpose: the team-expansion hint (shown in the
// task center).
export { TeamExpansionHint } from './TeamExpansionHint';
