// AI work (a command, a generation) may take up to two minutes; the owner can end the wait with
// 取消, which aborts the request (the API client then fails it at once and drops a late answer).

/** What a cancelled request reads as. */
export const CANCELLED_TEXT = '已取消';
